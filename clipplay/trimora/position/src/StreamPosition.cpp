/*
 * Serves the seeking calls made on a source pin, in 100 ns media time or in samples. Requested
 * times rest in m_Start, m_Stop and m_Duration, while queries for the current and stop positions
 * ask the pin through m_pOwner. SetPositions turns the caller's values into new times with
 * ComputePositions, stores them and passes them to the pin; the passive class stops after storing.
 * The conversion helpers read the time format without locking, so their callers hold m_pLock.
 */
#include "position/StreamPosition.h"

#include "dshow/uuids.h"

namespace {

// The positioning mode is a two-bit number, not two flags: kIncremental has the bits of both other
// modes, so a stop mode is compared after masking.
constexpr DWORD kPositioningMask = 3;
constexpr DWORD kAbsolute = 1, kRelative = 2, kIncremental = 3;
constexpr DWORD kReturnTime = 8;

} // namespace

CStreamPosition::CStreamPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock,
                                 IStreamPositionOwner* pOwner)
    : CSourcePosition(pName, pUnk, phr, pLock), m_pOwner(pOwner), m_TimeFormat(TIME_FORMAT_MEDIA_TIME) {}

STDMETHODIMP CStreamPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourcePosition::NonDelegatingQueryInterface(riid, ppv);
}

// The stored stop and the pin's own stop change under one lock, so a caller that reads either sees
// the same new value. m_Start is left alone.
void CStreamPosition::SetDuration(LONGLONG duration) {
    CAutoLock lock(m_pLock);
    m_Duration = duration;
    m_Stop = duration;
    m_pOwner->SetStopTime(duration);
}

// On false, *pValue is untouched. The format is read here, so the caller must hold m_pLock or
// SetTimeFormat could change it between the two tests.
bool CStreamPosition::ToFormat(LONGLONG time, LONGLONG* pValue) {
    if (m_TimeFormat == TIME_FORMAT_MEDIA_TIME) {
        *pValue = time;
        return true;
    }
    if (m_TimeFormat == TIME_FORMAT_SAMPLE) {
        *pValue = static_cast<LONGLONG>(m_pOwner->TimeToSamples(time));
        return true;
    }
    return false;
}

// The pin counts samples in a LONG, so a sample value must fit 32 bits. Media time passes through
// at full width.
bool CStreamPosition::FromFormat(LONGLONG value, LONGLONG* pTime) {
    if (m_TimeFormat == TIME_FORMAT_MEDIA_TIME) {
        *pTime = value;
        return true;
    }
    if (m_TimeFormat == TIME_FORMAT_SAMPLE) {
        *pTime = m_pOwner->SamplesToTime(static_cast<LONG>(value));
        return true;
    }
    return false;
}

STDMETHODIMP CStreamPosition::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = kCapabilities;
    return S_OK;
}

STDMETHODIMP CStreamPosition::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    // Absolute seeking is refused here, whatever else is asked; the caller's flags stay as they were.
    return (*pCapabilities & AM_SEEKING_CanSeekAbsolute) != 0 ? S_FALSE : S_OK;
}

STDMETHODIMP CStreamPosition::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    return *pFormat == TIME_FORMAT_SAMPLE || *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

// Samples are preferred, yet the constructor starts in media time: a caller that sets no format
// goes on working in 100 ns units.
STDMETHODIMP CStreamPosition::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_SAMPLE;
    return S_OK;
}

STDMETHODIMP CStreamPosition::GetTimeFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pFormat = m_TimeFormat;
    return S_OK;
}

STDMETHODIMP CStreamPosition::IsUsingTimeFormat(const GUID* pFormat) {
    CAutoLock lock(m_pLock);
    // Null is the current format.
    if (!pFormat)
        return S_OK;
    return *pFormat == m_TimeFormat ? S_OK : S_FALSE;
}

// Null succeeds and keeps the current format; an unknown one fails and keeps it too. The stored
// times need no conversion here, since they do not depend on the format.
STDMETHODIMP CStreamPosition::SetTimeFormat(const GUID* pFormat) {
    CAutoLock lock(m_pLock);
    if (!pFormat)
        return S_OK;
    if (*pFormat != TIME_FORMAT_SAMPLE && *pFormat != TIME_FORMAT_MEDIA_TIME)
        return E_FAIL;
    m_TimeFormat = *pFormat;
    return S_OK;
}

STDMETHODIMP CStreamPosition::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    return ToFormat(m_Duration, pDuration) ? S_OK : E_FAIL;
}

STDMETHODIMP CStreamPosition::GetStopPosition(LONGLONG* pStop) {
    if (!pStop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    LONGLONG stop = 0;
    m_pOwner->StopTime(&stop);
    return ToFormat(stop, pStop) ? S_OK : E_FAIL;
}

STDMETHODIMP CStreamPosition::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    LONGLONG current = 0;
    m_pOwner->CurrentTime(&current);
    return ToFormat(current, pCurrent) ? S_OK : E_FAIL;
}

// A null format stands for the current one. With media time current, a null target and a source of
// TIME_FORMAT_SAMPLE turn a sample count into 100 ns units.
STDMETHODIMP CStreamPosition::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                const GUID* pSourceFormat) {
    if (!pTarget)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    const GUID target = pTargetFormat ? *pTargetFormat : m_TimeFormat;
    const GUID source = pSourceFormat ? *pSourceFormat : m_TimeFormat;
    if (target == TIME_FORMAT_SAMPLE && source == TIME_FORMAT_MEDIA_TIME) {
        *pTarget = static_cast<LONGLONG>(m_pOwner->TimeToSamples(Source));
        return S_OK;
    }
    if (target == TIME_FORMAT_MEDIA_TIME && source == TIME_FORMAT_SAMPLE) {
        *pTarget = m_pOwner->SamplesToTime(static_cast<LONG>(Source));
        return S_OK;
    }
    return E_FAIL;
}

// Works from the old m_Start and m_Stop without changing them, so the caller can compute both
// times before it stores either. For the start, the absolute bit is tested first and wins when
// both bits are set.
void CStreamPosition::ComputePositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags,
                                       bool* pHasStart, LONGLONG* pStart, bool* pHasStop, LONGLONG* pNewStop) {
    *pHasStart = false;
    *pHasStop = false;
    LONGLONG value = 0;
    if (pCurrent && (dwCurrentFlags & kAbsolute) && FromFormat(*pCurrent, &value)) {
        *pHasStart = true;
        *pStart = value;
    } else if (pCurrent && (dwCurrentFlags & kRelative) && FromFormat(*pCurrent, &value)) {
        *pHasStart = true;
        *pStart = m_Start + value;
    }
    if (pStop && FromFormat(*pStop, &value)) {
        switch (dwStopFlags & kPositioningMask) {
        case kAbsolute:
            *pHasStop = true;
            *pNewStop = value;
            break;
        case kRelative:
            *pHasStop = true;
            *pNewStop = m_Stop + value;
            break;
        // An incremental stop is a length measured from the new start, if one was given. An
        // absolute start of 20000000 with a stop value of 10000000 gives a stop of 30000000.
        case kIncremental:
            *pHasStop = true;
            *pNewStop = (*pHasStart ? *pStart : m_Start) + value;
            break;
        default:
            break;
        }
    }
}

// Must run after the new times are stored, so that the caller gets the ones now in force. A mode
// of 0 with the return flag reads a time without moving it.
void CStreamPosition::ReturnTimes(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    if (pCurrent && (dwCurrentFlags & kReturnTime))
        *pCurrent = m_Start;
    if (pStop && (dwStopFlags & kReturnTime))
        *pStop = m_Stop;
}

STDMETHODIMP CStreamPosition::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags) {
    CAutoLock lock(m_pLock);
    bool hasStart = false, hasStop = false;
    LONGLONG start = 0, stop = 0;
    ComputePositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags, &hasStart, &start, &hasStop, &stop);
    // The request is stored before the pin is told, and the start goes to the pin ahead of the
    // stop.
    if (hasStart) {
        m_Start = start;
        m_pOwner->SeekTo(m_Start);
    }
    if (hasStop) {
        m_Stop = stop;
        m_pOwner->SetStopTime(m_Stop);
    }
    ReturnTimes(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    return S_OK;
}

// Shares the arithmetic of the base but leaves out SeekTo and SetStopTime, so what the pin plays
// does not move. GetCurrentPosition goes on reporting the pin's own time.
STDMETHODIMP CPassiveStreamPosition::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                  DWORD dwStopFlags) {
    CAutoLock lock(m_pLock);
    bool hasStart = false, hasStop = false;
    LONGLONG start = 0, stop = 0;
    ComputePositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags, &hasStart, &start, &hasStop, &stop);
    if (hasStart)
        m_Start = start;
    if (hasStop)
        m_Stop = stop;
    ReturnTimes(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    return S_OK;
}

// Either pointer may be null. A failure on the stop leaves the current position already written.
STDMETHODIMP CStreamPosition::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    CAutoLock lock(m_pLock);
    LONGLONG t = 0;
    if (pCurrent) {
        m_pOwner->CurrentTime(&t);
        if (!ToFormat(t, pCurrent))
            return E_FAIL;
    }
    if (pStop) {
        m_pOwner->StopTime(&t);
        if (!ToFormat(t, pStop))
            return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP CStreamPosition::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    CAutoLock lock(m_pLock);
    // Zero is the same in both formats, so it needs no conversion.
    if (pEarliest)
        *pEarliest = 0;
    if (pLatest && !ToFormat(m_Duration, pLatest))
        return E_FAIL;
    return S_OK;
}

// Zero is refused before the lock is taken. Other rates are merely stored: neither this method nor
// ChangeRate tells the pin.
STDMETHODIMP CStreamPosition::SetRate(double dRate) {
    if (dRate == 0.0)
        return E_INVALIDARG;
    CAutoLock lock(m_pLock);
    m_Rate = dRate;
    return S_OK;
}

STDMETHODIMP CStreamPosition::GetRate(double* pdRate) {
    return get_Rate(pdRate);
}

STDMETHODIMP CStreamPosition::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// Answers in seconds whatever the time format is: 15000000 units become 1.5.
STDMETHODIMP CStreamPosition::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    LONGLONG t = 0;
    m_pOwner->CurrentTime(&t);
    *pllTime = static_cast<double>(t) / 1e7;
    return S_OK;
}

// Sends on the start that the base class has already put in m_Start for an IMediaPosition caller,
// and returns the pin's own result.
HRESULT CStreamPosition::ChangeStart() {
    CAutoLock lock(m_pLock);
    return m_pOwner->SeekTo(m_Start);
}

HRESULT CStreamPosition::ChangeStop() {
    CAutoLock lock(m_pLock);
    m_pOwner->SetStopTime(m_Stop);
    return S_OK;
}

HRESULT CStreamPosition::ChangeRate() {
    return S_OK;
}
