/*
 * Answers DirectShow seeking calls for a splitter's pin, in media time or in frame numbers.
 * SetPositions is the centre: it refreshes duration and frame count, turns frames into time and
 * picks the byte the splitter seeks to, from the index if there is one, else from the stream's own
 * stamps or by proportion. The time it seeks to becomes the base from which GetCurrentPosition
 * counts. The chosen format decides the units of both, so a client sets it before passing or
 * reading positions.
 */
#include "lagsplit/MpegPosPassThru.h"

#include "dshow/uuids.h"
#include "lagsplit/MPEG2SplitterFilter.h"

#include <algorithm>
#include <cmath>

namespace {
// One second in DirectShow's 100 ns units; the frame and byte conversions scale by it.
constexpr LONGLONG kUnits = 10000000;
constexpr DWORD kCaps = 0x2F;
constexpr DWORD kAbsoluteReturnTime = AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime;
} // namespace

// The splitter is used without a null check, so the caller must pass a valid one. Positions are in
// media time until SetTimeFormat picks frames.
MpegPosPassThru::MpegPosPassThru(CMPEG2SplitterFilter* splitter, LPUNKNOWN pUnk, HRESULT* phr, IPin* pin, bool segment)
    : CPosPassThru(TEXT("MpegPosPassThru"), pUnk, phr, pin), m_splitter(splitter), m_format(TIME_FORMAT_MEDIA_TIME),
      m_segment(segment) {}

STDMETHODIMP MpegPosPassThru::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = kCaps;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = kCaps;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME || *pFormat == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

STDMETHODIMP MpegPosPassThru::GetTimeFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    if (m_format != TIME_FORMAT_MEDIA_TIME && m_format != TIME_FORMAT_FRAME)
        return S_FALSE;
    *pFormat = m_format;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::IsUsingTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    return *pFormat == m_format ? S_OK : S_FALSE;
}

STDMETHODIMP MpegPosPassThru::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    if (*pFormat != TIME_FORMAT_MEDIA_TIME && *pFormat != TIME_FORMAT_FRAME)
        return S_FALSE;
    m_format = *pFormat;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    *pDuration = m_format == TIME_FORMAT_FRAME ? m_splitter->GetFrameCount() : m_splitter->GetDuration();
    return S_OK;
}

// Reports the end of the stream in the current format, not a stop passed to SetPositions.
STDMETHODIMP MpegPosPassThru::GetStopPosition(LONGLONG* pStop) {
    return GetDuration(pStop);
}

// Without a frame rate nothing is divided: the conversion is refused.
STDMETHODIMP MpegPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                const GUID* pSourceFormat) {
    if (!pTarget)
        return E_POINTER;
    const GUID& target = pTargetFormat ? *pTargetFormat : m_format;
    const GUID& source = pSourceFormat ? *pSourceFormat : m_format;
    double r = m_splitter->GetFrameRate();
    if (r == 0)
        return S_FALSE;
    if (target == TIME_FORMAT_MEDIA_TIME && source == TIME_FORMAT_FRAME) {
        *pTarget = static_cast<LONGLONG>(double(Source) * kUnits / r);
        return S_OK;
    }
    // Frame 1 at 30 frames per second becomes 333333 units, which converts back to 0.999999; the
    // added 0.1 lifts it over 1, so that truncation gives frame 1 and not 0.
    if (target == TIME_FORMAT_FRAME && source == TIME_FORMAT_MEDIA_TIME) {
        *pTarget = static_cast<LONGLONG>(r * double(Source) * 0.0000001 + 0.1);
        return S_OK;
    }
    return S_FALSE;
}

void MpegPosPassThru::Refresh() {
    m_D = m_Dcopy = m_splitter->GetDuration();
    m_F = m_splitter->GetFrameCount();
    // An index replaces the splitter's own count: each entry stands for a group of 12 frames, so
    // 250 entries give 3000.
    if (CMPEG2SplitterFilter::IndexCount() != 0)
        m_F = 12 * CMPEG2SplitterFilter::IndexCount();
}

STDMETHODIMP MpegPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags) {
    Refresh();
    // The stop goes upstream as it is; whether the source takes it changes nothing here.
    IMediaSeeking* peer = nullptr;
    if (SUCCEEDED(GetPeerSeeking(&peer)) && peer) {
        LONGLONG upstreamStop = m_D;
        peer->SetPositions(nullptr, AM_SEEKING_NoPositioning, &upstreamStop, AM_SEEKING_AbsolutePositioning);
        peer->Release();
    }
    double r = m_splitter->GetFrameRate();
    bool frames = m_format == TIME_FORMAT_FRAME;
    LONGLONG current = pCurrent ? *pCurrent : 0;
    LONGLONG stop = pStop ? *pStop : 0;

    // A repeated request seeks no second time. The comparison uses the caller's own values, which
    // is why they are stored below before any conversion to time. Position 0 is excepted, so a
    // rewind always seeks.
    if (current == m_lastStart && current != 0 && stop == m_lastStop) {
        if (frames && r != 0 && current <= m_F && dwCurrentFlags == kAbsoluteReturnTime && pCurrent)
            *pCurrent = static_cast<LONGLONG>((double(current) + 0.5) * kUnits / r);
        if (frames && r != 0 && dwStopFlags == kAbsoluteReturnTime && pStop)
            *pStop = static_cast<LONGLONG>(double(stop) * kUnits / r);
        return S_OK;
    }
    m_lastStart = current;
    m_lastStop = stop;
    LONGLONG L = m_splitter->PullDuration();

    LONGLONG reference = m_D;
    if (frames && r != 0 && current <= m_F && dwCurrentFlags == kAbsoluteReturnTime) {
        // Frames count from 0, so a seek to the frame count lands on the last frame: of 3000 at 25
        // per second, 3000 becomes 2999, then 1199600000 units. A count of 0 must not become -1.
        if (current == m_F && m_F != 0)
            current = m_F - 1;
        current = static_cast<LONGLONG>(double(current) * kUnits / r);
        reference = static_cast<LONGLONG>(double(m_F) * kUnits / r);
        if (pCurrent)
            *pCurrent = current;
    }
    if (frames && r != 0 && dwStopFlags == kAbsoluteReturnTime) {
        stop = static_cast<LONGLONG>(double(stop) * kUnits / r);
        if (pStop)
            *pStop = stop;
    }
    if (dwStopFlags != 0)
        m_savedStop = stop;
    else
        stop = m_savedStop;
    m_sentStop = kOpenStop;

    LONGLONG count = CMPEG2SplitterFilter::IndexCount();
    LONGLONG B = 0;
    if (count != 0 && r != 0) {
        // Seconds times rate over 12 gives the group: 10 s at 25 frames per second is 20.83, so
        // entry 20. Times past the end take the last entry, negative ones entry 0.
        LONGLONG g = static_cast<LONGLONG>(double(current) * 0.0000001 * r * (1.0 / 12));
        if (g < 0)
            g = 0;
        B = CMPEG2SplitterFilter::IndexEntry(g <= count ? g : count);
    } else if (m_splitter->HasStreamTimes()) {
        // A file of another maker has no index: its own time stamps find the group of pictures before the time.
        B = m_splitter->GroupBefore(current);
    } else if (reference > 0) {
        // L / kUnits is a byte count, so this takes the same share of the file as of the duration:
        // 30 s of 120 s in 1000000 bytes gives byte 250000.
        B = static_cast<LONGLONG>(double(current) * (double(L) / kUnits) / double(reference));
    }
    // An unindexed seek without a duration goes to byte 0.
    m_llLastByte = B;
    // GetCurrentPosition adds running time to the first value and returns the second while the
    // graph is not running, so both must move with the seek.
    m_lastStartTime = current;
    m_lastPosition = current;
    HRESULT hr = m_splitter->SeekToIndexed(current, B, L / kUnits);
    if (current == 0 && m_segment)
        m_splitter->ResetParser();
    return current == 0 ? S_OK : hr;
}

// Upstream is the time-shift source, which knows no time: the position is where the last seek started plus the
// stream time the graph has run since (what the renderers present now). While paused it stands still.
STDMETHODIMP MpegPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    // After a seek to 10 s and 2.5 s of running this gives 12.5 s; a negative stream time counts
    // as 0, so the position does not fall before the seek.
    REFERENCE_TIME elapsed = 0;
    if (m_splitter->RunningStreamTime(&elapsed))
        m_lastPosition = m_lastStartTime + std::max<REFERENCE_TIME>(0, elapsed);
    LONGLONG position = m_lastPosition;
    LONGLONG duration = m_splitter->GetDuration();
    if (duration > 0 && position > duration)
        position = duration;
    if (m_format == TIME_FORMAT_FRAME) {
        double r = m_splitter->GetFrameRate();
        if (r == 0)
            return S_FALSE;
        position = static_cast<LONGLONG>(r * double(position) * 0.0000001);
    }
    *pCurrent = position;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent)
        *pCurrent = 0;
    if (pStop)
        *pStop = m_splitter->GetDuration();
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    // m_D is filled only by Refresh, so it is read anew here to follow a growing file.
    Refresh();
    if (pEarliest)
        *pEarliest = 0;
    if (pLatest)
        *pLatest = m_D;
    return S_OK;
}

// The rate is kept for whoever asks: the pins deliver at the stream's own pace and the renderers' clock and the
// mixer play it. A rate of 0 has no meaning for a seeking interface.
STDMETHODIMP MpegPosPassThru::SetRate(double dRate) {
    if (dRate == 0.0)
        return E_INVALIDARG;
    m_seekingRate = dRate;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::GetRate(double* pdRate) {
    if (!pdRate)
        return E_POINTER;
    *pdRate = m_seekingRate;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::get_Duration(REFTIME* plength) {
    if (!plength)
        return E_POINTER;
    // REFTIME is in seconds.
    *plength = double(m_splitter->GetDuration()) / kUnits;
    return S_OK;
}

// Kept apart from the SetRate value, so neither interface changes the other's rate, and 0 is
// accepted here.
STDMETHODIMP MpegPosPassThru::put_Rate(double dRate) {
    m_positionRate = dRate;
    return S_OK;
}

STDMETHODIMP MpegPosPassThru::get_Rate(double* pdRate) {
    if (!pdRate)
        return E_POINTER;
    *pdRate = m_positionRate;
    return S_OK;
}
