/*
 * Sets up an AVI source filter in one of two exclusive ways, with m_mode keeping them apart. Load
 * opens a file through AVIFile and wraps a stream it finds in a cut list of one element, so the
 * pins play cut lists in either mode. SetClipList instead adds one pin per call for a list made by
 * the caller. The pins' position objects hold the lists and streams, so releasing clips means
 * calling LetGo on those positions. The interface methods that touch mode or pins run under the
 * filter's state lock, and changes need a stopped filter.
 */
#include "orvis/AviFileSource.h"

#include "com/oleauto.h"
#include "cutlist/AudioTrimoraElement.h"
#include "cutlist/Trimora.h"
#include "cutlist/VideoTrimoraElement.h"
#include "dshow/mtype.h"
#include "dshow/uuids.h"
#include "orvis/AviStreamPin.h"
#include "orvis/ClipStreamPosition.h"

#include <vfw/vfw.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// Counted in bytes after the conversion to ANSI in Load; a longer name is refused there, not
// shortened.
constexpr size_t kMaxName = 259;

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoType},
};

// The unchecked cast holds because the pins made in Load and SetClipList derive from
// CAviStreamPin. A new kind of pin must do so too.
CAviStreamPin* PinAt(CSource* filter, int n) {
    return static_cast<CAviStreamPin*>(filter->GetPin(n));
}

// The major type of a pin's type, or GUID_NULL when it cannot be read.
GUID MajorTypeOf(CAviStreamPin* pin) {
    // Reading fails once the pin has no stream, for instance after its clips were let go, so
    // callers must treat GUID_NULL as "unknown", not as a third type.
    CMediaType mt;
    if (FAILED(pin->CurrentMediaType(&mt)))
        return GUID_NULL;
    return mt.majortype;
}

} // namespace

const AMOVIESETUP_FILTER g_AviFileSourceSetup = {
    &CLSID_AviFileSource, u"Vorkel AVI Source", 0x400000, 1, kPins, nullptr};

CUnknown* CAviFileSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CAviFileSource(pUnk, phr);
    if (!filter && phr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CAviFileSource::CAviFileSource(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource("Vorkel AVI Source", pUnk, CLSID_AviFileSource, phr) {
    // Must come before any other AVIFile call and is paired with AVIFileExit in the destructor.
    AVIFileInit();
}

// A pin takes itself off the filter when deleted, which is what lowers GetPinCount and ends the
// loop.
CAviFileSource::~CAviFileSource() {
    // The pins' positions let go of their lists and streams before the library closes.
    while (GetPinCount() > 0)
        delete PinAt(this, GetPinCount() - 1);
    AVIFileExit();
}

STDMETHODIMP CAviFileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IClipListSource)
        return GetInterface(static_cast<IClipListSource*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Works on a stopped filter that has no mode yet. The mode is set before the file is opened, so a
// second Load or a cut list is refused from then on, even if the open fails.
STDMETHODIMP CAviFileSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
    CAutoLock lock(pStateLock());
    if (!IsStopped() || m_mode != 0 || !pszFileName)
        return E_FAIL;
    m_mode = 1;
    m_fileName = std::u16string(pszFileName).substr(0, 259);
    const std::string name = telvio::com::WideToAnsi(std::u16string_view(pszFileName));
    if (name.size() > kMaxName)
        return E_FAIL;
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, name.c_str(), OF_READ, nullptr) != AVIERR_OK)
        return E_FAIL;
    AVIFILEINFOA info = {};
    if (AVIFileInfoA(file, &info, sizeof info) != AVIERR_OK) {
        AVIFileRelease(file);
        return E_FAIL;
    }
    // No type, or one that is neither video nor audio, asks for both kinds; a video or audio type
    // limits the pins to that kind.
    const bool video = !pmt || (pmt->majortype != MEDIATYPE_Video && pmt->majortype != MEDIATYPE_Audio) ||
                       pmt->majortype == MEDIATYPE_Video;
    const bool audio = !pmt || (pmt->majortype != MEDIATYPE_Video && pmt->majortype != MEDIATYPE_Audio) ||
                       pmt->majortype == MEDIATYPE_Audio;
    HRESULT result = S_OK;
    for (int kind = 0; kind < 2 && SUCCEEDED(result); ++kind) {
        if ((kind == 0 && !video) || (kind == 1 && !audio))
            continue;
        // n counts within one kind, and the loop ends when AVIFile has no such stream. With one
        // video and two audio streams, video 1 is not found, then audio 0 and 1 bring the pins to
        // dwStreams, 3, and the loop stops.
        for (LONG n = 0; GetPinCount() < static_cast<int>(info.dwStreams); ++n) {
            PAVISTREAM stream = nullptr;
            if (AVIFileGetStream(file, &stream, kind == 0 ? streamtypeVIDEO : streamtypeAUDIO, n) != AVIERR_OK)
                break;
            // AVIFile gives milliseconds, the timeline counts 100 ns units: 2000 ms become
            // 20,000,000.
            const LONGLONG length =
                static_cast<LONGLONG>(AVIStreamSampleToTime(stream, AVIStreamLength(stream))) * 10000;
            AVIStreamRelease(stream);
            const DWORD frames = static_cast<DWORD>(CTrimora::TimeToFrames(4, length));
            // One element covers the stream from 0 to its full length in frames, and n tells it
            // which stream of its kind to open.
            auto* list = new CTrimora(4);
            CTrimoraElement* element = nullptr;
            if (kind == 0)
                element = new CVideoTrimoraElement(frames, CString(name.c_str()), 0, frames, 0, frames, 0, 0,
                                                   static_cast<DWORD>(n));
            else
                element = new CAudioTrimoraElement(frames, CString(name.c_str()), 0, frames, 0, frames, 0, 0, 0,
                                                   static_cast<DWORD>(n));
            // Once appended, the element is left to the list; if the list does not take it, it
            // must be released here.
            if (list->Append(element) != S_OK)
                element->ExternalRelease();
            const std::u16string pinName =
                (kind == 0 ? u"Video " : u"Audio ") + telvio::com::AnsiToWide(std::to_string(n));
            HRESULT hr = S_OK;
            CAviStreamPin* pin = nullptr;
            if (kind == 0)
                pin = new (std::nothrow) CAviVideoPin(&hr, this, pinName.c_str(), list->GetClipList());
            else
                pin = new (std::nothrow) CAviAudioPin(&hr, this, pinName.c_str(), list->GetClipList());
            // Drops the creator's reference whether or not the pin came up, so the list lives on
            // through the pin's position.
            list->ExternalRelease();
            if (!pin || FAILED(hr)) {
                result = E_FAIL;
                break;
            }
        }
    }
    // The elements carry the file name, not this handle, so it can be closed now.
    AVIFileRelease(file);
    return result;
}

// The caller frees both the name and the format block with CoTaskMemFree.
STDMETHODIMP CAviFileSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    CAutoLock lock(pStateLock());
    if (m_mode != 1 || m_fileName.empty() || !ppszFileName)
        return E_FAIL;
    auto* name = static_cast<WCHAR*>(CoTaskMemAlloc((m_fileName.size() + 1) * sizeof(WCHAR)));
    if (!name)
        return E_FAIL;
    std::memcpy(name, m_fileName.c_str(), (m_fileName.size() + 1) * sizeof(WCHAR));
    // A full type is given just for a single pin; with several pins no one type would fit, and the
    // generic values stay.
    if (pmt) {
        std::memset(pmt, 0, sizeof *pmt);
        pmt->bFixedSizeSamples = TRUE;
        pmt->lSampleSize = 1;
        if (GetPinCount() == 1) {
            CMediaType mt;
            if (SUCCEEDED(PinAt(this, 0)->CurrentMediaType(&mt))) {
                *static_cast<AM_MEDIA_TYPE*>(pmt) = mt;
                // The assignment copies pointers only, and mt frees its format block when it goes
                // out of scope. The caller therefore gets its own block, and no pUnk, for which no
                // reference was added.
                pmt->pUnk = nullptr;
                if (mt.cbFormat) {
                    pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mt.cbFormat));
                    if (!pmt->pbFormat) {
                        CoTaskMemFree(name);
                        return E_FAIL;
                    }
                    std::memcpy(pmt->pbFormat, mt.pbFormat, mt.cbFormat);
                }
            }
        }
    }
    *ppszFileName = name;
    return S_OK;
}

STDMETHODIMP CAviFileSource::SetClipList(IClipList* pList, AM_MEDIA_TYPE* pmt) {
    CAutoLock lock(pStateLock());
    if (!IsStopped())
        return E_FAIL;
    // A null list lets go of clips instead: those of pins matching pmt's major type, of pins whose
    // type cannot be read, or of every pin without pmt. The pins themselves stay.
    if (!pList) {
        if (m_mode != 2)
            return E_FAIL;
        for (int n = 0; n < GetPinCount(); ++n) {
            CAviStreamPin* pin = PinAt(this, n);
            const GUID major = MajorTypeOf(pin);
            if (!pmt || major == GUID_NULL || major == pmt->majortype)
                pin->Position()->LetGo(true);
        }
        return S_OK;
    }
    if (m_mode == 1 || !pmt || GetPinCount() >= 2)
        return E_FAIL;
    // The second pin must be of the other type. If the first pin's type cannot be read, that
    // cannot be checked, so the list is refused.
    if (GetPinCount() == 1) {
        const GUID major = MajorTypeOf(PinAt(this, 0));
        if (major == GUID_NULL || major == pmt->majortype)
            return E_FAIL;
    }
    HRESULT hr = S_OK;
    CAviStreamPin* pin = nullptr;
    if (pmt->majortype == MEDIATYPE_Video)
        pin = new (std::nothrow) CAviVideoPin(&hr, this, u"Video", pList);
    else if (pmt->majortype == MEDIATYPE_Audio)
        pin = new (std::nothrow) CAviAudioPin(&hr, this, u"Audio", pList);
    else
        return E_FAIL;
    if (!pin || FAILED(hr))
        return E_FAIL;
    m_mode = 2;
    return S_OK;
}

// Needs exactly one pin, since the call cannot say which list is meant. The caller must release
// the list it gets.
STDMETHODIMP CAviFileSource::GetClipList(IClipList** ppList) {
    CAutoLock lock(pStateLock());
    if (!ppList)
        return E_POINTER;
    *ppList = nullptr;
    if (GetPinCount() != 1)
        return E_FAIL;
    IClipList* list = PinAt(this, 0)->Position()->List();
    if (!list)
        return E_FAIL;
    list->AddRef();
    *ppList = list;
    return S_OK;
}

STDMETHODIMP CAviFileSource::ReleaseClipFiles() {
    CAutoLock lock(pStateLock());
    if (!IsStopped())
        return E_FAIL;
    // Keeps the lists and gives up the open elements and streams, hence the demand for a stopped
    // filter.
    for (int n = 0; n < GetPinCount(); ++n)
        PinAt(this, n)->Position()->LetGo(false);
    return S_OK;
}
