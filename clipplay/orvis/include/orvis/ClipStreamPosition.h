// CClipStreamPosition: the position object of an AVI source pin over a cut list. It maps the graph's window
// [Start, Stop] onto the element that covers it, opens that element's AVI stream and tells the pin which span of
// samples to play, at which rate and time offset; CClipVideoPosition and CClipAudioPosition size the buffers.
#pragma once

#include "clistel/IClipList.h"
#include "position/StreamPosition.h"

#include <vfw/vfw.h>

class CAviStreamPin;

class CClipStreamPosition : public CStreamPosition {
public:
    CClipStreamPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock, CAviStreamPin* pPin,
                        IClipList* pList, DWORD fccKind);
    ~CClipStreamPosition() override;

    // Stop and Duration from the list, its first element current and its window applied.
    HRESULT Initialize();

    // Conversions by the current stream's rate and scale.
    LONG TimeToSamples(LONGLONG t) const;
    LONGLONG SamplesToTime(LONG n) const;

    HRESULT ApplyWindow(bool flush);
    HRESULT SeekElement(LONGLONG time);
    // 1 when nothing more is to be played.
    HRESULT Advance();
    // Lets go of the element, the stream and (with the list) the list.
    void LetGo(bool list);
    IClipList* List() const { return m_pList; }
    // The window on the timeline, under the pin's lock.
    LONGLONG WindowStart() const { return m_Start; }
    LONGLONG WindowStop() const { return m_Stop; }
    double WindowRate() const { return m_Rate; }

    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;

protected:
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

    virtual HRESULT SetCurrentElement(IAMCutListElement* pElement);
    virtual HRESULT ReadElementStream(IAMCutListElement* pElement) = 0;
    virtual HRESULT SizeBuffers() = 0;
    HRESULT StepNext();
    HRESULT StepPrevious();
    // The timeline time of the pin's current sample, the inverse of the window's mapping.
    LONGLONG CurrentTimeline();

    CAviStreamPin* m_pPin;
    PAVISTREAM m_pStream = nullptr;
    AVISTREAMINFOA m_info = {};
    DWORD m_nStreamIndex = 0;
    IClipList* m_pList = nullptr;
    IAMCutListElement* m_pElement = nullptr;
    LONGLONG m_rtElementStart = 0, m_rtElementDuration = 0;
    LONGLONG m_rtTrimIn = 0, m_rtTrimOut = 0;
    double m_dSpeed = 1.0;
    LONG m_lBufferSize = 0, m_lSamplesPerRead = 1;
    DWORD m_fccKind;
};

class CClipVideoPosition : public CClipStreamPosition {
public:
    CClipVideoPosition(HRESULT* phr, CCritSec* pLock, CAviStreamPin* pPin, LPUNKNOWN pUnk, IClipList* pList);

protected:
    HRESULT ReadElementStream(IAMCutListElement* pElement) override;
    HRESULT SizeBuffers() override;
};

class CClipAudioPosition : public CClipStreamPosition {
public:
    CClipAudioPosition(HRESULT* phr, CCritSec* pLock, CAviStreamPin* pPin, LPUNKNOWN pUnk, IClipList* pList);

protected:
    HRESULT ReadElementStream(IAMCutListElement* pElement) override;
    HRESULT SizeBuffers() override;
};
