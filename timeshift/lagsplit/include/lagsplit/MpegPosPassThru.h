// Seeking of the time-shift splitter's output pins: a time or frame position becomes the byte position of the
// group of pictures that holds it, through the GOP index (or in proportion to the length without one).
#pragma once

#include "dshow/ctlutil.h"

class CMPEG2SplitterFilter;

class MpegPosPassThru : public CPosPassThru {
public:
    static constexpr LONGLONG kOpenStop = 0x7F00000000000000LL;

    MpegPosPassThru(CMPEG2SplitterFilter* splitter, LPUNKNOWN pUnk, HRESULT* phr, IPin* pin, bool segment);

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    // IMediaPosition
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;

    // The byte position of the last seek (for tests and traces).
    LONGLONG LastBytePosition() const { return m_llLastByte; }

private:
    void Refresh();

    CMPEG2SplitterFilter* m_splitter;
    GUID m_format;
    LONGLONG m_D = 0, m_Dcopy = 0;
    LONGLONG m_F = 0;
    LONGLONG m_lastStart = -1, m_lastStop = -1;
    LONGLONG m_lastStartTime = 0;
    LONGLONG m_lastPosition = 0; // the position last seen while running, kept while paused
    LONGLONG m_savedStop = 0;
    LONGLONG m_sentStop = kOpenStop;
    double m_seekingRate = 1.0;
    double m_positionRate = 1.0;
    bool m_segment;
    LONGLONG m_llLastByte = 0;
};
