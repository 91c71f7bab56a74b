// The output pins of the cut-list filter: each plays its list's segments as the reader fills the buffers its
// feeder thread hands over, and reads the next frame itself when none is ready. CClipVideoPin drives seeking;
// CClipAudioPin only records its positions.
#pragma once

#include "dshow/source.h"
#include "position/StreamPosition.h"

#include <atomic>
#include <memory>

class CAviClipSource;
class CClipStreamPin;

// Hands the pin's empty buffers to the reader as they come free, waiting inside the allocator while every
// buffer is out. While the allocator is not committed it waits for a command or for the pin's commit. While the
// pin's streaming thread keeps up by reading for itself, the reader is given buffers at most every
// kSelfReadPause ms: each hand-over wakes the reader and the feeder, which costs more than the reads.
class CSampleFeeder : public CAMThread {
public:
    explicit CSampleFeeder(CClipStreamPin* pPin) : m_pPin(pPin), m_evCommitted(TRUE) {}
    enum { CMD_END = 1 };
    static constexpr DWORD kSelfReadPause = 10;
    void SetCommitted(bool committed) { committed ? m_evCommitted.Set() : m_evCommitted.Reset(); }

protected:
    DWORD ThreadProc() override;

private:
    CClipStreamPin* m_pPin;
    CAMEvent m_evCommitted;
};

class CClipStreamPin : public CSourceStream, public IStreamPositionOwner {
public:
    CClipStreamPin(LPCTSTR pObjectName, HRESULT* phr, CAviClipSource* pFilter, LPCWSTR pName, int kind);
    ~CClipStreamPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Position owner.
    void CurrentTime(LONGLONG* pTime) override;
    void StopTime(LONGLONG* pTime) override;
    HRESULT SeekTo(LONGLONG start) override;
    void SetStopTime(LONGLONG stop) override;
    LONG TimeToSamples(LONGLONG time) override;
    LONGLONG SamplesToTime(LONG samples) override;
    void SetDuration(LONGLONG duration);

    int Kind() const { return m_kind; }
    CAviClipSource* ClipSource() const { return m_pClipSource; }
    CCritSec* PinLock() { return &m_cPinLock; }
    // True once if the streaming thread has read a frame for itself since the last call.
    bool TakeReadForItself() { return m_bReadForItself.exchange(false, std::memory_order_relaxed); }

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

protected:
    HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }
    HRESULT DoBufferProcessingLoop() override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

    CAviClipSource* m_pClipSource;
    std::unique_ptr<CStreamPosition> m_pPosition;
    CSampleFeeder m_feeder;
    CCritSec m_cPinLock;
    int m_kind;
    LONGLONG m_rtCurrent = 0;
    LONGLONG m_rtStop = 0;
    std::atomic<bool> m_bReadForItself{false};
};

class CClipVideoPin : public CClipStreamPin {
public:
    CClipVideoPin(HRESULT* phr, CAviClipSource* pFilter);

protected:
    HRESULT GetMediaType(CMediaType* pMediaType) override;
};

class CClipAudioPin : public CClipStreamPin {
public:
    CClipAudioPin(HRESULT* phr, CAviClipSource* pFilter);

protected:
    HRESULT GetMediaType(CMediaType* pMediaType) override;
};
