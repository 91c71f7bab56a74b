// The output pins of the AVI source filter: each plays the span of samples its position object gives it, on the
// platform's source-stream thread; the video pin drops frames as the renderer's quality notices ask.
#pragma once

#include "dshow/source.h"
#include "position/StreamPosition.h"

#include <vfw/vfw.h>

#include <memory>
#include <vector>

class CClipStreamPosition;
struct IClipList;

class CAviStreamPin : public CSourceStream, public IStreamPositionOwner {
public:
    CAviStreamPin(LPCTSTR pObjectName, HRESULT* phr, CSource* pFilter, LPCWSTR pName);
    ~CAviStreamPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetStream(PAVISTREAM pStream, LONG bufferSize, LONG samplesPerRead, LONGLONG timeOffset, LONG first,
                      LONG end, double rate, bool flush);
    HRESULT SetRate(double rate);
    LONG CurrentSample() const { return m_lCurrent; }
    CClipStreamPosition* Position() const { return m_pPosition.get(); }
    CCritSec* PinLock() { return &m_cPinLock; }
    // The one type the pin offers, read from its current stream.
    HRESULT CurrentMediaType(CMediaType* pmt) { return GetMediaType(pmt); }

    // Position owner: the position object's own conversions.
    void CurrentTime(LONGLONG* pTime) override;
    void StopTime(LONGLONG* pTime) override;
    HRESULT SeekTo(LONGLONG) override { return S_OK; }
    void SetStopTime(LONGLONG) override {}
    LONG TimeToSamples(LONGLONG time) override;
    LONGLONG SamplesToTime(LONG samples) override;

protected:
    HRESULT OnThreadCreate() override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT DoBufferProcessingLoop() override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT GetMediaType(CMediaType* pMediaType) override;
    virtual HRESULT ReadSamples(BYTE* pBuffer, LONG cbBuffer, LONG* pBytes, LONG* pSamples);
    virtual void AfterFill() {}
    void PlaceAtKeyFrame();
    bool IsKeyFrame(LONG sample) const;

    std::unique_ptr<CClipStreamPosition> m_pPosition;
    CCritSec m_cPinLock;
    PAVISTREAM m_pStream = nullptr;
    LONG m_lBufferSize = 0;
    bool m_bDiscontinuity = true;
    LONG m_lFirst = 0, m_lEnd = 0;
    double m_dRate = 1.0;
    LONG m_lCurrent = 0;
    LONG m_lSamplesPerRead = 1;
    LONGLONG m_rtOffset = 0;
    // A play begun or moved: downstream learns where on the timeline the time stamps count from.
    bool m_bNewSegment = true;
    bool m_bVideo = false;
};

class CAviVideoPin : public CAviStreamPin {
public:
    CAviVideoPin(HRESULT* phr, CSource* pFilter, LPCWSTR pName, IClipList* pList);
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

protected:
    HRESULT OnThreadCreate() override;
    void AfterFill() override;

private:
    double m_dSkipFraction = 0, m_dSkipAccumulator = 0;
    LONG m_lFramesToSkip = 0;
};

class CAviAudioPin : public CAviStreamPin {
public:
    CAviAudioPin(HRESULT* phr, CSource* pFilter, LPCWSTR pName, IClipList* pList);
    HRESULT ResizeConversion();

protected:
    HRESULT ReadSamples(BYTE* pBuffer, LONG cbBuffer, LONG* pBytes, LONG* pSamples) override;

private:
    std::vector<BYTE> m_conversion;
    LONG m_lBlockSize = 0;
};
