// CStreamPosition: the IMediaSeeking and IMediaPosition of a source pin, aggregated into the pin. It keeps the
// requested times and passes start and stop changes to the pin; CPassiveStreamPosition only records them.
#pragma once

#include "dshow/srcpos.h"
#include "dshow/strmif.h"

// What a position object needs of the pin that owns it.
class IStreamPositionOwner {
public:
    virtual void CurrentTime(LONGLONG* pTime) = 0;
    virtual void StopTime(LONGLONG* pTime) = 0;
    virtual HRESULT SeekTo(LONGLONG start) = 0;
    virtual void SetStopTime(LONGLONG stop) = 0;
    virtual LONG TimeToSamples(LONGLONG time) = 0;
    virtual LONGLONG SamplesToTime(LONG samples) = 0;

protected:
    ~IStreamPositionOwner() = default;
};

class CStreamPosition : public CSourcePosition, public IMediaSeeking {
public:
    CStreamPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock, IStreamPositionOwner* pOwner);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The pin's stop time, Stop and Duration all become the list's duration.
    void SetDuration(LONGLONG duration);

    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;

    static constexpr DWORD kCapabilities = 127;

protected:
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

    // A value of the time format from 100 ns and back; false for a format this object does not speak.
    bool ToFormat(LONGLONG time, LONGLONG* pValue);
    bool FromFormat(LONGLONG value, LONGLONG* pTime);
    // The new current and stop of SetPositions; false when neither is given.
    void ComputePositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags, bool* pHasStart,
                          LONGLONG* pStart, bool* pHasStop, LONGLONG* pNewStop);
    void ReturnTimes(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags);

    IStreamPositionOwner* m_pOwner;
    GUID m_TimeFormat;
};

class CPassiveStreamPosition : public CStreamPosition {
public:
    using CStreamPosition::CStreamPosition;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;

protected:
    HRESULT ChangeStart() override { return S_OK; }
    HRESULT ChangeStop() override { return S_OK; }
};
