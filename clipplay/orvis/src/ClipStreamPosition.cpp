/*
 * Plays the elements of a cut list through one pin, one AVI stream at a time, by turning a window
 * on the list's timeline into a range of samples in the current element's file. SetCurrentElement
 * opens that stream, with the derived classes supplying the stream index and buffer sizes, and
 * ApplyWindow then hands the range to the pin. Seeks look the element up by time and apply the
 * window with a flush; Advance steps to the neighbouring element without one. Times are in units
 * of 100 ns, and the element, stream and window members are shared under m_pLock.
 */
#include "orvis/ClipStreamPosition.h"

#include "com/oleauto.h"
#include "dshow/uuids.h"
#include "orvis/AviStreamPin.h"

#include <algorithm>
#include <cmath>

namespace {

// The limit is in bytes of the converted ANSI name, without its terminating zero.
constexpr size_t kMaxName = 259;

} // namespace

CClipStreamPosition::CClipStreamPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock,
                                         CAviStreamPin* pPin, IClipList* pList, DWORD fccKind)
    : CStreamPosition(pName, pUnk, phr, pLock, pPin), m_pPin(pPin), m_pList(pList), m_fccKind(fccKind) {
    // This reference is held until LetGo(true); no reference is taken here on the pin.
    if (m_pList)
        m_pList->AddRef();
}

CClipStreamPosition::~CClipStreamPosition() {
    LetGo(true);
}

HRESULT CClipStreamPosition::Initialize() {
    // The lock is taken again in SetCurrentElement and ApplyWindow, which works because a CCritSec
    // may be re-entered by the thread that owns it.
    CAutoLock lock(m_pLock);
    if (!m_pList)
        return E_FAIL;
    LONGLONG duration = 0;
    m_pList->GetDuration(&duration);
    // The window opens as the whole list at normal speed, so play needs no seek beforehand.
    m_Stop = m_Duration = duration;
    m_Start = 0;
    m_Rate = 1.0;
    IAMCutListElement* first = nullptr;
    HRESULT hr = m_pList->GetFirstElement(&first);
    if (FAILED(hr))
        return hr;
    hr = SetCurrentElement(first);
    while (SUCCEEDED(hr) && m_pElement && m_pElement->IsNull() == S_OK) {
        hr = StepNext();
        // 1 is a success code that FAILED would let through; it means the list ran out before an
        // element with a file was found.
        if (hr == 1)
            return E_FAIL;
    }
    if (FAILED(hr))
        return hr;
    return ApplyWindow(false);
}

// With list false only the element and its stream go and the list stays. Each pointer is cleared
// after its release, so a second call does nothing.
void CClipStreamPosition::LetGo(bool list) {
    CAutoLock lock(m_pLock);
    if (m_pElement)
        m_pElement->Release();
    m_pElement = nullptr;
    if (m_pStream)
        AVIStreamRelease(m_pStream);
    m_pStream = nullptr;
    if (list && m_pList) {
        m_pList->Release();
        m_pList = nullptr;
    }
}

// Rounds up to the next sample start. At 25 samples a second, 400000 is sample 1, while 410000 is
// 1.025, less 0.01 still above 1, and gives 2.
LONG CClipStreamPosition::TimeToSamples(LONGLONG t) const {
    if (!m_info.dwRate || !m_info.dwScale)
        return 0;
    // A time a hundredth of a sample past a sample's start is that sample: a host's rounded frame rate (29.970
    // for 30000/1001) must not push a cut onto the next frame.
    return static_cast<LONG>(std::ceil(static_cast<double>(t) * m_info.dwRate / (m_info.dwScale * 1e7) - 0.01));
}

// Multiplies in 64 bits before dividing, and drops the fraction. At 30000/1001 sample 1 gives
// 333666, which TimeToSamples turns back into 1 because it rounds up.
LONGLONG CClipStreamPosition::SamplesToTime(LONG n) const {
    if (!m_info.dwRate)
        return 0;
    return static_cast<LONGLONG>(m_info.dwScale) * 10000000ll * n / m_info.dwRate;
}

// Takes over the caller's reference to pElement, even when it fails. The old stream is released
// first, so a file that cannot be opened leaves m_pStream null and ApplyWindow then fails.
HRESULT CClipStreamPosition::SetCurrentElement(IAMCutListElement* pElement) {
    CAutoLock lock(m_pLock);
    if (m_pElement)
        m_pElement->Release();
    m_pElement = pElement;
    if (m_pStream)
        AVIStreamRelease(m_pStream);
    m_pStream = nullptr;
    if (!pElement)
        return E_FAIL;
    // A null element has no file to open: the result is success without a stream, so callers must
    // test IsNull before applying the window.
    if (pElement->IsNull() == S_OK) {
        m_rtTrimIn = 0;
        m_rtTrimOut = 0xFFFFFFFF;
        return S_OK;
    }
    IAMFileCutListElement* file = nullptr;
    HRESULT hr = pElement->QueryInterface(IID_IAMFileCutListElement, reinterpret_cast<void**>(&file));
    if (FAILED(hr))
        return hr;
    LPWSTR wideName = nullptr;
    LONGLONG trimLength = 0, origin = 0, split = 0;
    if (FAILED(hr = file->GetFileName(&wideName)) ||
        FAILED(hr = pElement->GetElementStartPosition(&m_rtElementStart)) ||
        FAILED(hr = pElement->GetElementDuration(&m_rtElementDuration)) ||
        FAILED(hr = file->GetTrimLength(&trimLength)) || FAILED(hr = file->GetTrimInPosition(&m_rtTrimIn)) ||
        FAILED(hr = file->GetTrimOutPosition(&m_rtTrimOut)) || FAILED(hr = file->GetOriginPosition(&origin))) {
        // The name is fetched first, so it may already be allocated when a later call in the chain
        // fails.
        if (wideName)
            CoTaskMemFree(wideName);
        file->Release();
        return hr;
    }
    const std::string name = telvio::com::WideToAnsi(std::u16string_view(wideName));
    CoTaskMemFree(wideName);
    // File time per unit of timeline time: a trim of 60000000 over an element of 30000000 gives
    // 2.0. A trim out before the trim in gives a negative speed, which means reverse play; a zero
    // duration gives 0 instead of a division by zero.
    m_dSpeed = m_rtElementDuration ? static_cast<double>(m_rtTrimOut - m_rtTrimIn) / m_rtElementDuration : 0;
    // Has to come before AVIFileGetStream, which uses the m_nStreamIndex it sets.
    hr = ReadElementStream(pElement);
    if (FAILED(hr)) {
        m_rtElementStart = m_rtElementDuration = m_rtTrimIn = m_rtTrimOut = 0;
        file->Release();
        return hr;
    }
    // A name longer than a path may be is refused, never cut to another name.
    PAVIFILE avi = nullptr;
    if (name.size() > kMaxName || AVIFileOpenA(&avi, name.c_str(), OF_READ, nullptr) != AVIERR_OK) {
        file->Release();
        return E_FAIL;
    }
    AVIFILEINFOA fileInfo = {};
    hr = AVIFileInfoA(avi, &fileInfo, sizeof fileInfo) == AVIERR_OK &&
                 AVIFileGetStream(avi, &m_pStream, m_fccKind, static_cast<LONG>(m_nStreamIndex)) == AVIERR_OK
             ? S_OK
             : E_FAIL;
    // Only the file handle goes here; m_pStream stays in use until the next element or LetGo.
    AVIFileRelease(avi);
    if (SUCCEEDED(hr))
        hr = AVIStreamInfoA(m_pStream, &m_info, sizeof m_info);
    // Needs both m_pStream and m_info, so it follows AVIStreamInfoA.
    if (SUCCEEDED(hr))
        hr = SizeBuffers();
    if (SUCCEEDED(hr))
        hr = file->GetElementSplitOffset(&split);
    file->Release();
    if (FAILED(hr))
        return hr;
    return m_info.dwLength == 0 ? E_FAIL : S_OK;
}

// Cuts the element's trim range down to the part inside m_Start to m_Stop, then converts it from
// timeline time to file time to samples.
HRESULT CClipStreamPosition::ApplyWindow(bool flush) {
    CAutoLock lock(m_pLock);
    if (!m_pStream)
        return E_FAIL;
    const LONGLONG elementEnd = m_rtElementStart + m_rtElementDuration;
    // Timeline time from the window's start to the element's: a start of 10000000 and an element
    // at 30000000 give 20000000. It is 0 when the window starts inside the element.
    const LONGLONG offset = m_Start < m_rtElementStart ? m_rtElementStart - m_Start : 0;
    LONGLONG fileStart = 0, fileEnd = 0;
    if (m_dSpeed >= 0) {
        // With the element at 10000000, trim in 5000000 and speed 2, a start of 13000000 lies
        // 3000000 into the element and gives file time 11000000.
        fileStart = m_Start <= m_rtElementStart
                        ? m_rtTrimIn
                        : m_rtTrimIn + static_cast<LONGLONG>((m_Start - m_rtElementStart) * m_dSpeed);
        fileEnd = m_Stop >= elementEnd ? m_rtTrimOut
                                       : m_rtTrimIn + static_cast<LONGLONG>((m_Stop - m_rtElementStart) * m_dSpeed);
    } else {
        // In reverse the trim in is the later file time, so the window's start sets the end of the
        // range and its stop sets the beginning. With trim in 50000000, an element at 0 and speed
        // -1, a start of 10000000 gives fileEnd 40000000.
        const double k = -m_dSpeed;
        fileEnd = m_Start <= m_rtElementStart ? m_rtTrimIn
                                              : m_rtTrimIn - static_cast<LONGLONG>((m_Start - m_rtElementStart) * k);
        fileStart =
            m_Stop >= elementEnd ? m_rtTrimOut : m_rtTrimIn - static_cast<LONGLONG>((m_Stop - m_rtElementStart) * k);
    }
    // A stop before the start would turn the range round; it becomes empty instead.
    if (fileStart > fileEnd)
        fileStart = fileEnd;
    const LONG length = static_cast<LONG>(m_info.dwLength);
    // Both ends round the same way, so a cut ending at a time and another starting there neither
    // share nor lose a sample. The clamp keeps trims beyond the file within its length.
    const LONG first = std::clamp<LONG>(TimeToSamples(fileStart), 0, length);
    const LONG end = std::clamp<LONG>(TimeToSamples(fileEnd), 0, length);
    return m_pPin->SetStream(m_pStream, m_lBufferSize, m_lSamplesPerRead, offset, first, end, m_Rate * m_dSpeed, flush);
}

// Returns 1, a success code, when no element is found to play, so callers must test for it apart
// from FAILED.
HRESULT CClipStreamPosition::SeekElement(LONGLONG time) {
    CAutoLock lock(m_pLock);
    if (!m_pList)
        return E_FAIL;
    IAMCutListElement* element = nullptr;
    if (m_pList->GetElementAtTime(time, &element) != S_OK || !element)
        return 1;
    HRESULT hr = SetCurrentElement(element);
    // A null element holds nothing to play: go on to the next.
    while (SUCCEEDED(hr) && m_pElement && m_pElement->IsNull() == S_OK) {
        hr = StepNext();
        if (hr == 1)
            return 1;
    }
    return hr;
}

// Returns 1 at the last element and leaves it current. Takes no lock itself: the callers hold it.
HRESULT CClipStreamPosition::StepNext() {
    if (!m_pElement)
        return E_FAIL;
    if (m_pElement->IsLastElement() == S_OK)
        return 1;
    IAMCutListElement* next = nullptr;
    // The list's cursor stands on the current element.
    IAMCutListElement* at = nullptr;
    if (m_pList->GetElementAtTime(m_rtElementStart, &at) == S_OK && at)
        at->Release();
    if (m_pList->GetNextElement(&next) != S_OK || !next)
        return E_FAIL;
    return SetCurrentElement(next);
}

HRESULT CClipStreamPosition::StepPrevious() {
    if (!m_pElement)
        return E_FAIL;
    if (m_pElement->IsFirstElement() == S_OK)
        return 1;
    IAMCutListElement* previous = nullptr;
    IAMCutListElement* at = nullptr;
    // As in StepNext, the lookup serves to place the list's cursor, and the reference it returns
    // is given back at once.
    if (m_pList->GetElementAtTime(m_rtElementStart, &at) == S_OK && at)
        at->Release();
    if (m_pList->GetPreviousElement(&previous) != S_OK || !previous)
        return E_FAIL;
    return SetCurrentElement(previous);
}

// Returns 1 when the window ends within the current element, and S_OK once the pin has its next
// range. A stop exactly at the element's end does not step on.
HRESULT CClipStreamPosition::Advance() {
    CAutoLock lock(m_pLock);
    if (!m_pElement)
        return E_FAIL;
    for (;;) {
        HRESULT hr = 1;
        if (m_Rate > 0 && m_Stop > m_rtElementStart + m_rtElementDuration)
            hr = StepNext();
        else if (m_Rate < 0 && m_Start < m_rtElementStart)
            hr = StepPrevious();
        if (hr != S_OK)
            return hr;
        if (m_pElement->IsNull() != S_OK)
            return ApplyWindow(false);
    }
}

HRESULT CClipStreamPosition::ChangeStart() {
    CAutoLock lock(m_pLock);
    const HRESULT hr = SeekElement(m_Start);
    if (hr == 1)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    return ApplyWindow(true);
}

// The current element stays; only its sample range is worked out again.
HRESULT CClipStreamPosition::ChangeStop() {
    return ApplyWindow(true);
}

HRESULT CClipStreamPosition::ChangeRate() {
    CAutoLock lock(m_pLock);
    return m_pPin->SetRate(m_Rate * m_dSpeed);
}

STDMETHODIMP CClipStreamPosition::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                               DWORD dwStopFlags) {
    CAutoLock lock(m_pLock);
    bool hasStart = false, hasStop = false;
    LONGLONG start = 0, stop = 0;
    // Works out the new times from the flags; a position not being set leaves its member as it
    // was.
    ComputePositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags, &hasStart, &start, &hasStop, &stop);
    if (hasStart)
        m_Start = start;
    if (hasStop)
        m_Stop = stop;
    ReturnTimes(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    // Only 1 is tested: when a file could not be opened there is no stream, and ApplyWindow below
    // reports that.
    if (SeekElement(m_Start) == 1)
        return E_FAIL;
    const HRESULT hr = ApplyWindow(true);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CClipStreamPosition::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    LONGLONG duration = 0;
    // Asked of the list each time, so the answer follows changes to the list; without a list it is
    // 0.
    if (m_pList)
        m_pList->GetDuration(&duration);
    m_Duration = duration;
    return ToFormat(duration, pDuration) ? S_OK : E_FAIL;
}

STDMETHODIMP CClipStreamPosition::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest)
        *pEarliest = 0;
    return pLatest ? GetDuration(pLatest) : S_OK;
}

STDMETHODIMP CClipStreamPosition::GetStopPosition(LONGLONG* pStop) {
    if (!pStop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    return ToFormat(m_Stop, pStop) ? S_OK : E_FAIL;
}

// The inverse of ApplyWindow's mapping: file time 11000000 with trim in 5000000, speed 2 and the
// element at 10000000 gives 13000000. A speed of 0 cannot be divided by and gives the element's
// start. The caller holds the lock.
LONGLONG CClipStreamPosition::CurrentTimeline() {
    const LONGLONG file = SamplesToTime(m_pPin->CurrentSample());
    if (m_dSpeed > 0)
        return m_rtElementStart + static_cast<LONGLONG>((file - m_rtTrimIn) / m_dSpeed);
    if (m_dSpeed < 0)
        return m_rtElementStart + static_cast<LONGLONG>((m_rtTrimIn - file) / -m_dSpeed);
    return m_rtElementStart;
}

STDMETHODIMP CClipStreamPosition::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    return ToFormat(CurrentTimeline(), pCurrent) ? S_OK : E_FAIL;
}

STDMETHODIMP CClipStreamPosition::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pllTime = static_cast<double>(CurrentTimeline()) / 1e7;
    return S_OK;
}

STDMETHODIMP CClipStreamPosition::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    CAutoLock lock(m_pLock);
    if (pCurrent && !ToFormat(CurrentTimeline(), pCurrent))
        return E_FAIL;
    if (pStop && !ToFormat(m_Stop, pStop))
        return E_FAIL;
    return S_OK;
}

// Zero is refused, since Advance picks its direction by the sign of m_Rate. The sample range is
// left alone; the pin gets the rate times the element's own speed.
STDMETHODIMP CClipStreamPosition::SetRate(double dRate) {
    if (dRate == 0.0)
        return E_INVALIDARG;
    CAutoLock lock(m_pLock);
    m_Rate = dRate;
    return m_pPin->SetRate(dRate * m_dSpeed);
}

STDMETHODIMP CClipStreamPosition::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                    const GUID* pSourceFormat) {
    return CStreamPosition::ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
}

// streamtypeVIDEO makes AVIFileGetStream count m_nStreamIndex among the video streams only.
CClipVideoPosition::CClipVideoPosition(HRESULT* phr, CCritSec* pLock, CAviStreamPin* pPin, LPUNKNOWN pUnk,
                                       IClipList* pList)
    : CClipStreamPosition("Video clip position", pUnk, phr, pLock, pPin, pList, streamtypeVIDEO) {}

HRESULT CClipVideoPosition::ReadElementStream(IAMCutListElement* pElement) {
    IAMVideoCutListElement* video = nullptr;
    HRESULT hr = pElement->QueryInterface(IID_IAMVideoCutListElement, reinterpret_cast<void**>(&video));
    if (FAILED(hr))
        return hr;
    hr = video->GetStreamIndex(&m_nStreamIndex);
    video->Release();
    return hr;
}

HRESULT CClipVideoPosition::SizeBuffers() {
    m_lSamplesPerRead = 1;
    BITMAPINFOHEADER header = {};
    LONG size = sizeof header;
    if (AVIStreamReadFormat(m_pStream, 0, &header, &size) != AVIERR_OK || size < static_cast<LONG>(sizeof header))
        return E_FAIL;
    // Streams with this handler get a fixed buffer. Otherwise it is one uncompressed frame with
    // rows padded to 4 bytes: 10 pixels of 24 bits are 240 bits, rounded up to 256, or 32 bytes.
    // The height may be negative for top-down images, hence the abs.
    if (m_info.fccHandler == mmioFOURCC('d', 'm', 'b', '1'))
        m_lBufferSize = 0x28000;
    else
        m_lBufferSize =
            static_cast<LONG>(((header.biBitCount * header.biWidth + 31) & ~31) / 8 * std::abs(header.biHeight));
    return S_OK;
}

CClipAudioPosition::CClipAudioPosition(HRESULT* phr, CCritSec* pLock, CAviStreamPin* pPin, LPUNKNOWN pUnk,
                                       IClipList* pList)
    : CClipStreamPosition("Audio clip position", pUnk, phr, pLock, pPin, pList, streamtypeAUDIO) {}

HRESULT CClipAudioPosition::ReadElementStream(IAMCutListElement* pElement) {
    IAMAudioCutListElement* audio = nullptr;
    HRESULT hr = pElement->QueryInterface(IID_IAMAudioCutListElement, reinterpret_cast<void**>(&audio));
    if (FAILED(hr))
        return hr;
    hr = audio->GetStreamIndex(&m_nStreamIndex);
    audio->HasFadeIn();
    audio->HasFadeOut();
    audio->Release();
    return hr;
}

HRESULT CClipAudioPosition::SizeBuffers() {
    // A stream without a sample size cannot be cut into blocks.
    if (m_info.dwSampleSize == 0)
        return E_FAIL;
    const LONG suggested = m_info.dwSuggestedBufferSize ? static_cast<LONG>(m_info.dwSuggestedBufferSize)
                                                        : static_cast<LONG>(m_info.dwSampleSize);
    LONG bytes = 0, samples = 0;
    // With no buffer given, the call only reports how many bytes and samples a convenient read
    // would return.
    if (AVIStreamRead(m_pStream, 0, AVISTREAMREAD_CONVENIENT, nullptr, suggested, &bytes, &samples) != AVIERR_OK)
        return E_FAIL;
    // A read covers at least one second. If the convenient read is 800 samples at 8000 a second,
    // it is raised to 8000 samples, which at 4 bytes each need 32000 bytes.
    if (SamplesToTime(samples) >= 10000000) {
        m_lSamplesPerRead = samples;
        m_lBufferSize = bytes;
    } else {
        m_lSamplesPerRead = TimeToSamples(10000000);
        m_lBufferSize = m_lSamplesPerRead * static_cast<LONG>(m_info.dwSampleSize);
    }
    return S_OK;
}
