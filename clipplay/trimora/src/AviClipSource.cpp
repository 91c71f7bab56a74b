/*
 * Turns cut lists into a source filter with at most one video and one audio pin. SetClipList makes
 * the pin for a list, and RegisterList feeds the list's file segments to the reader that both pins
 * share. StartStreams then starts one reader run for the connected pins, first registering the
 * lists again if ReleaseClipFiles dropped their files. Lists change and files are released only
 * while the filter is stopped, and a seek is accepted only between runs.
 */
#include "trimora/AviClipSource.h"

#include "com/oleauto.h"
#include "dshow/uuids.h"
#include "trimora/ClipStreamPin.h"
#include "user/winuser.h"
#include "win32/registry.h"

#include <new>

namespace {

// The reader applies the same limit to the names it is given, so the two values belong together.
constexpr size_t kMaxName = 259;

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
// Registration describes a video output of any subtype; the pins a filter really has are those
// SetClipList creates.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoType},
};

// A missing key, a missing value or one of another type means no beep. A value longer than four
// bytes does too, because the query then fails for lack of room.
bool BeepWanted() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{324A4321-4C74-11D1-84EB-444553540000}", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    const bool on =
        RegQueryValueExA(key, "Beep", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value != 0;
    RegCloseKey(key);
    return on;
}

} // namespace

const AMOVIESETUP_FILTER g_AviClipSourceSetup = {
    &CLSID_AviClipSource, u"Vorkel AVI Cut List", 0x400000, 1, kPins, nullptr};

CUnknown* CAviClipSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CAviClipSource(pUnk, phr);
    if (!filter && phr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CAviClipSource::CAviClipSource(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource("Vorkel AVI Cut List", pUnk, CLSID_AviClipSource, phr) {
    if (BeepWanted())
        MessageBeep(MB_OK);
    // A constructor cannot return failure, so a missing reader is reported through phr. The list
    // and stream methods use m_pReader untested and rely on that report being heeded.
    m_pReader.reset(new (std::nothrow) CAviSegmentReader);
    if (!m_pReader && phr)
        *phr = E_FAIL;
}

CAviClipSource::~CAviClipSource() {
    // The reader's thread is ended and its queued samples released first, while the pins those
    // samples serve still exist. The reader is missing if its allocation failed.
    if (m_pReader) {
        m_pReader->Stop();
        m_pReader->Reset();
    }
    // The pins go with the base; they ask nothing of the reader on the way.
    delete m_pVideoPin;
    delete m_pAudioPin;
    m_pVideoPin = nullptr;
    m_pAudioPin = nullptr;
    m_pReader.reset();
    if (m_pVideoList)
        m_pVideoList->Release();
    if (m_pAudioList)
        m_pAudioList->Release();
}

STDMETHODIMP CAviClipSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IClipListSource)
        return GetInterface(static_cast<IClipListSource*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Elements without a usable file name or positions are skipped, but a missing stream index, an
// overlong name or a segment the reader refuses fails the whole list. Segments added before such a
// failure stay in the reader.
HRESULT CAviClipSource::RegisterList(IClipList* pList, int kind) {
    CAutoLock lock(pStateLock());
    IAMCutListElement* element = nullptr;
    bool first = true;
    for (HRESULT hr = pList->GetFirstElement(&element); hr == S_OK && element; hr = pList->GetNextElement(&element)) {
        IAMFileCutListElement* file = nullptr;
        LPWSTR wideName = nullptr;
        REFERENCE_TIME trimIn = 0, trimOut = 0, start = 0;
        bool usable = SUCCEEDED(element->QueryInterface(IID_IAMFileCutListElement, reinterpret_cast<void**>(&file)));
        if (usable)
            usable = SUCCEEDED(file->GetFileName(&wideName)) && SUCCEEDED(file->GetTrimInPosition(&trimIn)) &&
                     SUCCEEDED(file->GetTrimOutPosition(&trimOut)) &&
                     SUCCEEDED(element->GetElementStartPosition(&start));
        std::string name;
        // Tests the pointer and not the result, so a name is freed even when one of the later
        // position calls failed.
        if (wideName) {
            name = telvio::com::WideToAnsi(std::u16string_view(wideName));
            CoTaskMemFree(wideName);
        }
        if (file)
            file->Release();
        if (!usable) {
            element->Release();
            element = nullptr;
            continue;
        }
        // The stream index comes from the interface of the list's own kind. An element that lacks
        // it leaves hrIndex failed and ends the registration.
        DWORD stream = 0;
        HRESULT hrIndex = E_FAIL;
        if (kind == 0) {
            IAMVideoCutListElement* video = nullptr;
            if (SUCCEEDED(element->QueryInterface(IID_IAMVideoCutListElement, reinterpret_cast<void**>(&video)))) {
                hrIndex = video->GetStreamIndex(&stream);
                video->Release();
            }
        } else {
            IAMAudioCutListElement* audio = nullptr;
            if (SUCCEEDED(element->QueryInterface(IID_IAMAudioCutListElement, reinterpret_cast<void**>(&audio)))) {
                hrIndex = audio->GetStreamIndex(&stream);
                audio->Release();
            }
        }
        element->Release();
        element = nullptr;
        // A name longer than a path may be is refused, never cut to another name.
        if (FAILED(hrIndex) || name.size() > kMaxName)
            return E_FAIL;
        if (first) {
            (kind == 0 ? m_videoFile : m_audioFile) = name;
            (kind == 0 ? m_videoStream : m_audioStream) = stream;
            first = false;
        }
        if (!m_pReader->AddSegment(kind, name.c_str(), stream, start, trimIn, trimOut))
            return E_FAIL;
    }
    // Needed when the enumeration ends with a result other than S_OK but still hands back an
    // element.
    if (element)
        element->Release();
    return S_OK;
}

// The media type picks the pin to create. The filter must be stopped, because the reader's segment
// lists are changed here without a lock that its thread would respect.
STDMETHODIMP CAviClipSource::SetClipList(IClipList* pList, AM_MEDIA_TYPE* pmt) {
    CAutoLock lock(pStateLock());
    if (!IsStopped())
        return E_FAIL;
    if (!pList) {
        m_pReader->Stop();
        m_pReader->Reset();
        if (pmt && pmt->majortype == MEDIATYPE_Video && m_pVideoList) {
            m_pVideoList->Release();
            m_pVideoList = nullptr;
        } else if (pmt && pmt->majortype == MEDIATYPE_Audio && m_pAudioList) {
            m_pAudioList->Release();
            m_pAudioList = nullptr;
        }
        return S_OK;
    }
    if (!pmt || GetPinCount() >= 2)
        return E_FAIL;
    if (GetPinCount() == 1 &&
        ((m_pVideoPin && pmt->majortype == MEDIATYPE_Video) || (m_pAudioPin && pmt->majortype == MEDIATYPE_Audio)))
        return E_FAIL;
    REFERENCE_TIME duration = 0;
    pList->GetDuration(&duration);
    if (pmt->majortype == MEDIATYPE_Video) {
        HRESULT hr = S_OK;
        // The pin's base class adds the pin to the filter during construction, which is what
        // GetPinCount counts on the next call.
        m_pVideoPin = new (std::nothrow) CClipVideoPin(&hr, this);
        if (!m_pVideoPin)
            return E_FAIL;
        if (FAILED(hr))
            return E_FAIL;
        m_pVideoPin->SetDuration(duration);
        pList->AddRef();
        m_pVideoList = pList;
        // bTemporalCompression carries frames per second times 1000 here: 29970 means 29.97. The
        // rate must be set before RegisterList, since the reader turns trim times into frame
        // numbers as segments are added.
        m_pReader->SetFrameRate(static_cast<double>(pmt->bTemporalCompression) / 1000.0);
        return SUCCEEDED(RegisterList(pList, 0)) ? S_OK : E_FAIL;
    }
    if (pmt->majortype == MEDIATYPE_Audio) {
        HRESULT hr = S_OK;
        m_pAudioPin = new (std::nothrow) CClipAudioPin(&hr, this);
        if (!m_pAudioPin)
            return E_FAIL;
        if (FAILED(hr))
            return E_FAIL;
        m_pAudioPin->SetDuration(duration);
        pList->AddRef();
        m_pAudioList = pList;
        return SUCCEEDED(RegisterList(pList, 1)) ? S_OK : E_FAIL;
    }
    return E_FAIL;
}

// Answers only while there is exactly one pin, when it is clear which list is meant. The caller
// must release the list it gets.
STDMETHODIMP CAviClipSource::GetClipList(IClipList** ppList) {
    CAutoLock lock(pStateLock());
    if (!ppList || GetPinCount() != 1)
        return E_FAIL;
    IClipList* list = m_pVideoPin ? m_pVideoList : m_pAudioList;
    *ppList = list;
    if (!list)
        return E_FAIL;
    list->AddRef();
    return S_OK;
}

STDMETHODIMP CAviClipSource::ReleaseClipFiles() {
    CAutoLock lock(pStateLock());
    if (!IsStopped())
        return E_FAIL;
    // The lists themselves are kept, so the next StartStreams can open the same files again from
    // them.
    m_bReregister = true;
    m_pReader->Reset();
    return S_OK;
}

// The first pin to call starts the run for both, and a later call finds the flag set and returns
// at once. Run kind 2 covers both streams when both pins are connected; otherwise the calling
// pin's kind is run.
bool CAviClipSource::StartStreams(int kind) {
    if (m_bStreamsStarted)
        return true;
    m_bStreamsStarted = true;
    if (!m_pReader->Prepare())
        return false;
    const bool both = m_pVideoPin && m_pVideoPin->IsConnected() && m_pAudioPin && m_pAudioPin->IsConnected();
    const int runKind = both ? 2 : kind;
    if (!m_bReregister)
        return m_pReader->Start(runKind);
    m_bReregister = false;
    if ((runKind == 0 || runKind == 2) && m_pVideoList && FAILED(RegisterList(m_pVideoList, 0)))
        return false;
    if ((runKind == 1 || runKind == 2) && m_pAudioList && FAILED(RegisterList(m_pAudioList, 1)))
        return false;
    // ReleaseClipFiles reset the reader, which put its read time back to 0, so the time is taken
    // again from a pin: the audio pin for an audio run, otherwise the video pin.
    LONGLONG current = 0;
    if (runKind == 1 && m_pAudioPin)
        m_pAudioPin->CurrentTime(&current);
    else if (m_pVideoPin)
        m_pVideoPin->CurrentTime(&current);
    m_pReader->SetReadTime(current);
    return m_pReader->Start(runKind);
}

// Stopping also zeroes the reader's read time, so a seek meant for the next run has to come after
// this call.
bool CAviClipSource::StopStreams() {
    m_bStreamsStarted = false;
    return m_pReader->Stop();
}

// Refused during a run, because the reader looks at its read time for the starting segment only in
// Start.
bool CAviClipSource::SeekStreams(LONGLONG time) {
    if (m_bStreamsStarted)
        return false;
    m_pReader->SetReadTime(time);
    m_rtSeekStart = time;
    return true;
}
