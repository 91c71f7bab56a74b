/*
 * Drives a DirectShow capture board whose live picture goes through an overlay mixer to a video
 * renderer, with tuner, TV audio and crossbar filters feeding the capture filter. The constructor
 * obtains the graph builder and the capture filter; CreateGraph connects the standing filters and
 * fetches the control interfaces that the tuner, source and picture methods use until
 * DestroyGraph. StartCapture adds a recording branch of multiplexer and file writer, and
 * StopCapture takes it off, both with the manager stopped. Formats set beforehand are only stored
 * until StartCapture applies them. Failures are traced and mostly thrown, while unsupported
 * operations trace and return.
 */
#include "WDMCCubeCaptureDevice.h"

#include "NubisInterfaces.h"
#include "core/LogError.h"

#include <com/objbase.h>
#include <dshow/avifilters.h>
#include <dshow/uuids.h>
#include <mm/mmsystem.h>
#include <win32/module.h>
#include <win32/paths.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

namespace {

// A 0 marks a failure whose HRESULT is not handed on; the trace line written just before the throw
// has the detail. Code that catches the exception must therefore not read 0 as success.
[[noreturn]] void Throw(HRESULT hr) {
    throw CCaptureDeviceException(hr);
}

// Does not throw, so each unsupported method carries on to its own fixed answer and a caller sees
// that answer, not an exception.
void NotImplemented(const char* operation) {
    TRACE_ERROR("CWDMCCubeCaptureDevice::%s -> function not implemented\n", operation);
}

// A connection of two pins found by the start of their names, without a media type.
FilterConnection ByName(IBaseFilter* out, const char16_t* outPin, IBaseFilter* in, const char16_t* inPin) {
    // The casts change only the pointer type: char16_t literals hold the 16-bit units that Windows
    // wide strings are made of.
    return FilterConnection{
        out, reinterpret_cast<LPCWSTR>(outPin), in, reinterpret_cast<LPCWSTR>(inPin), GUID_NULL, TRUE, GUID_NULL};
}

// Two pins to connect by name, with the trace text of a failure.
struct Link {
    IBaseFilter* out;
    const char16_t* outPin;
    IBaseFilter* in;
    const char16_t* inPin;
    const char* failure;
};

// Connects the links in turn; the first that fails is traced after the operation's prefix and thrown.
void ConnectLinks(CDirectShowManager* manager, const char* prefix, std::initializer_list<Link> links) {
    for (const Link& l : links) {
        // Only 1 counts as connected. Links made earlier in the list are not undone here:
        // StartCapture removes its two filters in its own handler, while after a failed
        // CreateGraph the filters stay in the manager until DestroyGraph.
        int r = manager->ConnectFilterAToFilterB(ByName(l.out, l.outPin, l.in, l.inPin));
        if (r != 1) {
            TRACE_ERROR("%s%sreturned %d\n", prefix, l.failure, r);
            Throw(0);
        }
    }
}

// A failed call on one of the board's interfaces is traced under the operation's name and thrown.
void ThrowIfFailed(HRESULT hr, const char* operation) {
    // Success codes other than S_OK, such as S_FALSE, pass this test. Callers run it before they
    // return a value, so a normal return from them means that the driver call succeeded.
    if (FAILED(hr)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::%s -> HRESULT = %X\n", operation, static_cast<unsigned>(hr));
        Throw(hr);
    }
}

// An interface of the capture filter's pin of a category (or of the filters upstream of it).
template <class T>
HRESULT FindPinInterface(ICaptureGraphBuilder2* builder, IBaseFilter* filter, const GUID& category, REFIID iid,
                         CComInterfacePointer<T>& holder) {
    // The null media type leaves the search unrestricted by type. &holder serves as the slot that
    // receives the interface pointer; where the holder object itself is wanted, the code takes
    // std::addressof instead.
    return builder->FindInterface(&category, nullptr, filter, iid, reinterpret_cast<void**>(&holder));
}

const char* const kCreate = "CWDMCCubeCaptureDevice::CreateGraph -> ";
const char* const kStart = "CWDMCCubeCaptureDevice::StartCapture -> ";

// File names are handed to the writer whole: a longer one is refused rather than cut.
bool FileNameToWide(const CString& name, std::u16string* out) {
    const int n = name.GetLength();
    if (n == 0 || n > MAX_PATH)
        return false;
    LPCSTR s = name;
    out->assign(s, s + n);
    // Each byte becomes the code unit of the same value. A signed char holding E9 is widened to
    // FFE9 by the assign above, and the cast cuts it back to 00E9; plain ASCII is unchanged.
    for (char16_t& c : *out)
        c = static_cast<unsigned char>(c);
    return true;
}

} // namespace

CWDMCCubeCaptureDevice::CWDMCCubeCaptureDevice(CDirectShowManager* pManager) : m_pManager(pManager) {
    TRACE_CALL("CWDMCCubeCaptureDevice::CWDMCCubeCaptureDevice\n");
    // Source 2 is the tuner, the value RequireTuner tests for. It is assumed from the start,
    // before SetSource has routed anything.
    m_nSource = 2;
    HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                  reinterpret_cast<void**>(&m_pBuilder));
    if (FAILED(hr)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::CWDMCCubeCaptureDevice -> couldn't create ICaptureGraphBuilder\n");
        Throw(hr);
    }
    CComInterfacePointer<IGraphBuilder> graph(m_pManager->GetGraphBuilder());
    // FindInterface searches the graph the builder is tied to. Without this call it would not work
    // on the graph that the manager fills, and the lookups in CreateGraph and later methods would
    // fail.
    hr = m_pBuilder->SetFiltergraph(graph);
    if (FAILED(hr)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::CWDMCCubeCaptureDevice -> SetFiltergraph HRESULT = %X\n",
                    static_cast<unsigned>(hr));
        Throw(hr);
    }
    // A null filter is let through here, so the object can exist without it; CreateGraph makes the
    // check and throws VFW_E_NO_CAPTURE_HARDWARE.
    m_pCaptureFilter.Attach(m_pManager->CreateFilterFromFriendlyName("", CLSID_VideoInputDeviceCategory));
}

// Has no teardown steps of its own: ending a recording and emptying the manager are done by
// DestroyGraph, which has to be called separately.
CWDMCCubeCaptureDevice::~CWDMCCubeCaptureDevice() = default;

template <class T>
void CWDMCCubeCaptureDevice::FindCaptureInterface(REFIID iid, CComInterfacePointer<T>& holder, const GUID& category) {
    // Used by CreateGraph, whose prefix the trace carries. The holder is one of the members that
    // later methods test for null, so a failed lookup throws at once and does not leave the device
    // half usable without notice.
    HRESULT hr = FindPinInterface(m_pBuilder, m_pCaptureFilter, category, iid, holder);
    if (FAILED(hr)) {
        TRACE_ERROR("%sFindInterface HRESULT = %X\n", kCreate, static_cast<unsigned>(hr));
        Throw(hr);
    }
}

float CWDMCCubeCaptureDevice::GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality) {
    float rate = 0.0f;
    if (pVideo)
        rate += quality * 1.1920929f; // 10,000,000 bit/s
    if (pAudio)
        rate += static_cast<float>(pAudio->nAvgBytesPerSec) / 1048576.0f;
    return rate;
}

// Builds from the display side back to the signal source: renderer and mixer, then the tuner
// filters, then the links between them. A throw midway leaves the filters added so far in the
// manager, and DestroyGraph clears them. The recording branch is not part of this graph;
// StartCapture adds it.
void CWDMCCubeCaptureDevice::CreateGraph() {
    if (!m_pCaptureFilter) {
        TRACE_ERROR("%sno capture filter\n", kCreate);
        Throw(VFW_E_NO_CAPTURE_HARDWARE);
    }
    m_pManager->AddFilter(m_pCaptureFilter, "Nubis DVstria Codec");

    CComInterfacePointer<IBaseFilter> renderer;
    if (FAILED(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&renderer)))) {
        TRACE_ERROR("%sFailed to create Video Renderer Filter\n", kCreate);
        Throw(0);
    }
    m_pManager->AddFilter(renderer, "Video Renderer");
    CComInterfacePointer<IBaseFilter> mixer;
    if (FAILED(CoCreateInstance(CLSID_OverlayMixer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&mixer)))) {
        TRACE_ERROR("%sFailed to create Overlay Mixer Filter\n", kCreate);
        Throw(0);
    }
    m_pManager->AddFilter(mixer, "Overlay Mixer");

    ConnectLinks(m_pManager, kCreate,
                 {{m_pCaptureFilter, u"VP", mixer, u"Input0", "Nubis Codec -> Overlay Mixer ConnectFilterAToFilterB "},
                  {mixer, u"Output", renderer, u"In", "OverlayMixer -> Video Renderer ConnectFilterAToFilterB "}});

    // This table and holders below run in parallel, so a new filter needs an entry at the same
    // position in both and a higher loop count.
    struct Wdm {
        const char* name;
        const GUID* category;
    } const wdm[] = {{"Nubis DVstria TvTuner", &KSCATEGORY_TVTUNER},
                     {"Nubis DVstria TvAudio", &KSCATEGORY_TVAUDIO},
                     {"Nubis DVstria Crossbar", &KSCATEGORY_CROSSBAR}};
    CComInterfacePointer<IBaseFilter> tuner, tvAudio, crossbar;
    CComInterfacePointer<IBaseFilter>* holders[] = {std::addressof(tuner), std::addressof(tvAudio),
                                                    std::addressof(crossbar)};
    for (int i = 0; i < 3; ++i) {
        holders[i]->Attach(m_pManager->CreateFilterFromFriendlyName(wdm[i].name, *wdm[i].category));
        // A missing filter shows up as a null holder, so the test must come before AddFilter and
        // before the links that use these filters.
        if (!*holders[i]) {
            TRACE_ERROR("%sFailed to find %s\n", kCreate, wdm[i].name);
            Throw(0);
        }
        m_pManager->AddFilter(*holders[i], wdm[i].name);
    }

    struct Config {
        const char16_t* pin;
        CComInterfacePointer<IAMStreamConfig>* holder;
        const char* missing;
        const char* query;
    } const configs[] = {
        {u"Video PES", std::addressof(m_pVideoConfig), "Failed to find Video PES pin on capture filter\n",
         "QueryInterface on Video PES pin failed\n"},
        {u"Audio PES", std::addressof(m_pAudioConfig), "Failed to find Audio PES pin on capture filter\n",
         "QueryInterface on Audio PES pin failed\n"},
    };
    for (const Config& c : configs) {
        CComInterfacePointer<IPin> pin(m_pManager->FindPin(m_pCaptureFilter, reinterpret_cast<LPCWSTR>(c.pin), false));
        if (!pin) {
            TRACE_ERROR("%s%s", kCreate, c.missing);
            Throw(0);
        }
        // Fills m_pVideoConfig and m_pAudioConfig through the holder address in the table.
        // SetVideoCaptureFormatForReal and SetAudioCaptureFormatForReal later work on these two
        // interfaces.
        HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&*c.holder));
        if (FAILED(hr)) {
            TRACE_ERROR("%s%s", kCreate, c.query);
            Throw(hr);
        }
    }

    // Tuner video enters the crossbar at input 2; tuner sound passes the TV audio filter and
    // enters at input 3. The numbers in the pin names are those that SetSource routes by, so
    // source 2 picks inputs 2 and 3.
    ConnectLinks(m_pManager, kCreate,
                 {
                     {tuner, u"Analog Video", crossbar, u"2: Video Tuner In",
                      "TvTuner Filter -> Crossbar ConnectFilterAToFilterB "},
                     {tuner, u"Analog Audio", tvAudio, u"TVAudio In",
                      "TvTuner Filter -> Tv Audio Filter ConnectFilterAToFilterB "},
                     {tvAudio, u"TVAudio Out", crossbar, u"3: Audio Tuner In",
                      "Tv Audio Filter -> Nubis Crossbar ConnectFilterAToFilterB "},
                     {crossbar, u"0: Video Decoder Out", m_pCaptureFilter, u"Analog Video In",
                      "Tv Audio Filter -> Nubis Crossbar ConnectFilterAToFilterB "},
                 });

    m_pManager->SetVisible(false);
    // These lookups also reach filters upstream of the capture filter, which is where tuner and
    // crossbar sit. They must therefore follow the links above; before them the search would have
    // no path to those filters.
    FindCaptureInterface(IID_IAMTVTuner, m_pTuner, PIN_CATEGORY_CAPTURE);
    FindCaptureInterface(IID_IAMVideoProcAmp, m_pProcAmp, PIN_CATEGORY_CAPTURE);
    FindCaptureInterface(IID_IAMCrossbar, m_pCrossbar, PIN_CATEGORY_CAPTURE);
}

void CWDMCCubeCaptureDevice::DestroyGraph() {
    // Has to come before the releases: StopCapture ends in SetSource, which throws when
    // m_pCrossbar is null. StopCapture also restarts the manager, so the graph may be running when
    // the filters are removed below.
    if (m_bRecording)
        StopCapture();
    try {
        m_pCrossbar.Release();
        m_pTuner.Release();
        m_pProcAmp.Release();
        m_pVideoConfig.Release();
        m_pAudioConfig.Release();
    } catch (...) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::DestroyGraph -> Unable to release one of the DS interfaces\n");
    }
    // The builder and m_pCaptureFilter are kept, so CreateGraph still finds its capture filter if
    // it is called again.
    m_pManager->RemoveAllFilters();
}

void CWDMCCubeCaptureDevice::SetSource(int source) {
    // The crossbar interface exists only between CreateGraph and DestroyGraph, so a source cannot
    // be chosen outside that span.
    if (!m_pCrossbar) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetSource -> no crossbar\n");
        Throw(E_FAIL);
    }
    // (output, input) pairs: audio first, then video.
    static const LONG kRoutes[3][4] = {{1, 4, 0, 0}, {1, 4, 0, 1}, {1, 3, 0, 2}};
    // The source is the row index into kRoutes, so it must be checked before the table is read.
    if (source < 0 || source > 2) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetSource -> unknown source %d\n", source);
        Throw(E_INVALIDARG);
    }
    // For source 2 this runs Route(1, 3) and then Route(0, 2): tuner sound to output 1, tuner
    // video to output 0, the video decoder. Sources 0 and 1 share audio input 4 and differ only in
    // the video input, 0 or 1.
    for (int i = 0; i < 4; i += 2) {
        HRESULT hr = m_pCrossbar->Route(kRoutes[source][i], kRoutes[source][i + 1]);
        if (FAILED(hr)) {
            TRACE_ERROR("CWDMCCubeCaptureDevice::SetSource -> Route HRESULT = %X\n", static_cast<unsigned>(hr));
            Throw(hr);
        }
    }
    // Recorded only once both routes have succeeded. RequireTuner judges by this value, and
    // StopCapture passes it back in to restore the routing.
    m_nSource = source;
    // Reads the manager's current source rectangle and sends the same one again after the switch,
    // so the cropping in force is kept.
    CRect cropping = GetSourcePosition();
    SetSourcePosition(&cropping);
}

void CWDMCCubeCaptureDevice::RequireTuner() {
    // Guards the tuner methods: the tuner must be the current source, and its interface must have
    // been fetched by CreateGraph. Either failure throws E_FAIL, so callers use m_pTuner
    // afterwards without a test of their own.
    if (m_nSource != 2) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetChannel-> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    if (!m_pTuner) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetChannel-> TV Tuner interface not retrieved\n");
        Throw(E_FAIL);
    }
}

void CWDMCCubeCaptureDevice::SetCountryCode(int code) {
    RequireTuner();
    HRESULT hr = m_pTuner->put_CountryCode(code);
    ThrowIfFailed(hr, "SetCountryCode");
}

int CWDMCCubeCaptureDevice::GetCountryCode() {
    RequireTuner();
    LONG code = 0;
    HRESULT hr = m_pTuner->get_CountryCode(&code);
    ThrowIfFailed(hr, "GetCountryCode");
    return code;
}

HRESULT CWDMCCubeCaptureDevice::SetBand(int band) {
    // Checks only the interface and not the source, unlike the other tuner methods, so the band
    // can be set while another input is selected.
    if (!m_pTuner) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetChannel-> TV Tuner interface not retrieved\n");
        Throw(E_FAIL);
    }
    LONG input = 0;
    HRESULT hr = m_pTuner->get_ConnectInput(&input);
    // The input type belongs to one tuner input, so the connected input is asked for first. Band 1
    // selects antenna and every other value cable.
    if (SUCCEEDED(hr))
        hr = m_pTuner->put_InputType(input, band == 1 ? TunerInputAntenna : TunerInputCable);
    ThrowIfFailed(hr, "SetBand");
    return hr;
}

bool CWDMCCubeCaptureDevice::GetBand() {
    RequireTuner();
    LONG input = 0;
    TunerInputType type = TunerInputCable;
    // Reads the type of the connected input, the same one SetBand writes. True means antenna, so
    // band 1 reads back as true and any other band as false.
    HRESULT hr = m_pTuner->get_ConnectInput(&input);
    if (SUCCEEDED(hr))
        hr = m_pTuner->get_InputType(input, &type);
    ThrowIfFailed(hr, "GetBand");
    return type == TunerInputAntenna;
}

HRESULT CWDMCCubeCaptureDevice::SetChannel(int channel) {
    RequireTuner();
    // Both subchannels are left to the tuner's default; GetChannel likewise reads them but returns
    // the main channel alone.
    HRESULT hr = m_pTuner->put_Channel(channel, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
    ThrowIfFailed(hr, "SetChannel");
    return hr;
}

int CWDMCCubeCaptureDevice::GetChannel() {
    RequireTuner();
    LONG channel = 0, video = 0, audio = 0;
    HRESULT hr = m_pTuner->get_Channel(&channel, &video, &audio);
    ThrowIfFailed(hr, "GetChannel");
    return channel;
}

void CWDMCCubeCaptureDevice::GetMinMaxChannels(int* pMin, int* pMax, int) {
    RequireTuner();
    LONG mn = 0, mx = 0;
    HRESULT hr = m_pTuner->ChannelMinMax(&mn, &mx);
    // The outputs are written only after this check, so on a throw the caller's values are
    // unchanged. Both pointers must be valid; the third argument is ignored.
    ThrowIfFailed(hr, "GetMinMaxChannels");
    *pMin = mn;
    *pMax = mx;
}

bool CWDMCCubeCaptureDevice::AutoTune(int channel) {
    RequireTuner();
    LONG found = 0;
    HRESULT hr = m_pTuner->AutoTune(channel, &found);
    ThrowIfFailed(hr, "AutoTune");
    // False means that the call worked but found no signal on the channel; a failed call throws
    // instead. Keeping the result is a separate step, SaveAutoTune.
    return found != 0;
}

void CWDMCCubeCaptureDevice::SaveAutoTune() {
    RequireTuner();
    HRESULT hr = m_pTuner->StoreAutoTune();
    ThrowIfFailed(hr, "SaveAutoTune");
}

void CWDMCCubeCaptureDevice::SetStandard(int standard) {
    CComInterfacePointer<IAMAnalogVideoDecoder> decoder;
    // The decoder interface is looked up on each call and not kept as a member, so DestroyGraph
    // has nothing to release for it. A failed lookup and a refused format end in the same throw.
    HRESULT hr =
        FindPinInterface(m_pBuilder, m_pCaptureFilter, PIN_CATEGORY_CAPTURE, IID_IAMAnalogVideoDecoder, decoder);
    if (SUCCEEDED(hr))
        hr = decoder->put_TVFormat(standard);
    ThrowIfFailed(hr, "SetStandard");
}

int CWDMCCubeCaptureDevice::GetStandard() {
    CComInterfacePointer<IAMAnalogVideoDecoder> decoder;
    LONG standard = 0;
    HRESULT hr =
        FindPinInterface(m_pBuilder, m_pCaptureFilter, PIN_CATEGORY_CAPTURE, IID_IAMAnalogVideoDecoder, decoder);
    if (SUCCEEDED(hr))
        hr = decoder->get_TVFormat(&standard);
    ThrowIfFailed(hr, "GetStandard");
    return standard;
}

void CWDMCCubeCaptureDevice::SetSourcePosition(const RECT* pRect) {
    // The rectangle lives in the manager and no copy is kept here, which is why GetSourcePosition
    // asks the manager too. pRect is dereferenced and must not be null.
    m_pManager->SetVideoSource(*pRect);
}

CRect CWDMCCubeCaptureDevice::GetSourcePosition() {
    return CRect(m_pManager->GetVideoSource());
}

float CWDMCCubeCaptureDevice::GetVideoProcAmp(unsigned int index) {
    LONG mn = 0, mx = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
    // A missing interface is turned into E_FAIL, so calls made before CreateGraph take the same
    // failure path as driver errors.
    HRESULT hr = m_pProcAmp ? m_pProcAmp->GetRange(static_cast<LONG>(index), &mn, &mx, &step, &def, &caps) : E_FAIL;
    if (SUCCEEDED(hr))
        hr = m_pProcAmp->Get(static_cast<LONG>(index), &value, &flags);
    // A range of zero width would make the division below divide by zero. In that case hr is a
    // success code, so E_FAIL is thrown in its place.
    if (FAILED(hr) || mx == mn) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::GetVideoProcAmp -> HRESULT = %X\n", static_cast<unsigned>(hr));
        Throw(FAILED(hr) ? hr : E_FAIL);
    }
    return static_cast<float>(value) / static_cast<float>(mx - mn);
}

void CWDMCCubeCaptureDevice::SetVideoProcAmp(unsigned int index, float value) {
    // Written as a negated range test so that NaN is refused as well: both comparisons are false
    // for it, whereas testing for below 0 or above 1 would let it pass.
    if (!(value >= 0.0f && value <= 1.0f)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetVideoProcAmp -> value outside of valid range\n");
        Throw(E_FAIL);
    }
    LONG mn = 0, mx = 0, step = 0, def = 0, caps = 0;
    HRESULT hr = m_pProcAmp ? m_pProcAmp->GetRange(static_cast<LONG>(index), &mn, &mx, &step, &def, &caps) : E_FAIL;
    if (SUCCEEDED(hr))
        hr = m_pProcAmp->Set(static_cast<LONG>(index),
                             static_cast<LONG>(std::lround(static_cast<double>(mx - mn) * value)),
                             VideoProcAmp_Flags_Manual); // rounded, so that 0.5 is the middle of the range
    ThrowIfFailed(hr, "SetVideoProcAmp");
}

void CWDMCCubeCaptureDevice::GetStillImage(unsigned int* pSize, char* pBuffer, int, int) {
    CComInterfacePointer<IBasicVideo> video;
    // The preview side is searched because the live picture ends in a renderer, which offers
    // IBasicVideo.
    HRESULT hr = FindPinInterface(m_pBuilder, m_pCaptureFilter, PIN_CATEGORY_PREVIEW, IID_IBasicVideo, video);
    // *pSize is the buffer's size in bytes on entry and the size reported by the renderer on
    // return, and it is changed only on success. The last two arguments are ignored. Failures here
    // throw CDirectShowManagerException, not the CCaptureDeviceException used elsewhere, so a
    // handler for one type may not cover the other.
    LONG size = static_cast<LONG>(*pSize);
    if (SUCCEEDED(hr))
        hr = video->GetCurrentImage(&size, reinterpret_cast<LONG*>(pBuffer));
    if (FAILED(hr)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::GetStillImage -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CDirectShowManagerException(hr);
    }
    *pSize = static_cast<unsigned int>(size);
}

void CWDMCCubeCaptureDevice::GetVideoCaptureFormats(CCaptureFormatMap& formats) {
    CComInterfacePointer<IAMStreamConfig> config;
    HRESULT hr = FindPinInterface(m_pBuilder, m_pCaptureFilter, PIN_CATEGORY_CAPTURE, IID_IAMStreamConfig, config);
    int count = 0, size = 0;
    if (SUCCEEDED(hr))
        hr = config->GetNumberOfCapabilities(&count, &size);
    // GetStreamCaps writes a structure of this size into caps. A driver that reports another size
    // is refused before the loop, since a larger one would be written past the end of the local
    // variable.
    if (SUCCEEDED(hr) && size != static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
        hr = E_UNEXPECTED;
    for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
        VIDEO_STREAM_CONFIG_CAPS caps{};
        AM_MEDIA_TYPE* mt = nullptr;
        hr = config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps));
        // Only the capability block is used, so the media type is freed at once, before any of the
        // exits below can skip it.
        if (mt)
            DeleteMediaType(mt);
        // S_FALSE says that the index is past the last entry. It ends the loop yet is no failure,
        // so the formats gathered so far stand; a real error leaves the loop too and is thrown at
        // the end.
        if (hr != S_OK)
            break;
        // Only modes with a 720x576 input are reported, and their output range is replaced by a
        // fixed one: steps of 360 from 360 to 720 give the widths 360 and 720, and the height is
        // 480 throughout.
        if (caps.InputSize.cx != 720 || caps.InputSize.cy != 576)
            continue;
        caps.MinOutputSize = SIZE{360, 480};
        caps.MaxOutputSize = SIZE{720, 480};
        caps.OutputGranularityX = 360;
        caps.OutputGranularityY = 0;
        formats.emplace(0, caps);
    }
    ThrowIfFailed(hr, "GetVideoCaptureFormats");
}

void CWDMCCubeCaptureDevice::SetVideoCaptureFormat(const BYTE* pBlock) {
    // Takes a copy, so the caller's block may go away afterwards, but it must hold at least sizeof
    // m_videoFormat bytes. The board is not touched until StartCapture passes the copy to
    // SetVideoCaptureFormatForReal.
    std::memcpy(m_videoFormat, pBlock, sizeof m_videoFormat);
    m_bVideoFormatSet = true;
}

void CWDMCCubeCaptureDevice::SetAudioCaptureFormat(const WAVEFORMATEX* pFormat) {
    // Copies sizeof m_audioFormat bytes, so pFormat must point to at least that many. As with
    // video, the format takes effect at the next StartCapture, not for a recording already
    // running.
    std::memcpy(m_audioFormat, pFormat, sizeof m_audioFormat);
    m_bAudioFormatSet = true;
}

void CWDMCCubeCaptureDevice::SetVideoCaptureFormatForReal(const BYTE* pBlock) {
    VIDEOINFOHEADER block;
    // Copied into a local header because pBlock is a plain byte pointer and need not be aligned
    // for VIDEOINFOHEADER.
    std::memcpy(&block, pBlock, sizeof block);
    if (m_pVideoConfig) {
        AM_MEDIA_TYPE* mt = nullptr;
        if (SUCCEEDED(m_pVideoConfig->GetFormat(&mt)) && mt) {
            // The frame time can be written only into a block that really is a VIDEOINFOHEADER;
            // other formats keep their own frame time. This step does not throw, so the resolution
            // is set below in any case.
            if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
                reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = block.AvgTimePerFrame;
                m_pVideoConfig->SetFormat(mt);
            }
            DeleteMediaType(mt);
        }
    }
    SetCaptureResolution(block.bmiHeader.biWidth, block.bmiHeader.biHeight);
}

void CWDMCCubeCaptureDevice::SetCaptureResolution(LONG width, LONG height) {
    // The format is changed by breaking the link to the multiplexer and making it again, which
    // needs a stopped graph and an existing m_pMux. StartCapture provides both before it calls
    // down to here.
    if (!m_pManager->DisconnectPin(m_pCaptureFilter, reinterpret_cast<LPCWSTR>(u"Video PES"))) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetCaptureResolution -> Failed to disconnect Video PES pin on capture "
                    "filter\n");
        Throw(0);
    }
    CComInterfacePointer<IPin> pin(
        m_pManager->FindPin(m_pCaptureFilter, reinterpret_cast<LPCWSTR>(u"Video PES"), false));
    CComInterfacePointer<IAMStreamConfig> config;
    HRESULT hr = pin ? pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)) : E_FAIL;
    AM_MEDIA_TYPE* mt = nullptr;
    if (SUCCEEDED(hr))
        hr = config->GetFormat(&mt);
    if (FAILED(hr) || !mt) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetCaptureResolution -> HRESULT = %X\n", static_cast<unsigned>(hr));
        Throw(hr);
    }
    // The size fields are reached by casting pbFormat, so the type and the length of the block
    // must both fit first. From here on mt is owned by this method, and each exit has to free it.
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || mt->cbFormat < sizeof(VIDEOINFOHEADER)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetCaptureResolution -> Wrong media type found\n");
        DeleteMediaType(mt);
        Throw(0);
    }
    BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    bmi.biWidth = width;
    bmi.biHeight = height;
    // The proxy is loaded from the system folder by its full path, never found along the search path.
    char system[MAX_PATH] = {};
    // The result is 0 on failure and the needed size when the buffer is too small, so the test
    // below catches both. The 16 characters held back leave room for the 12 of the appended name
    // and its terminator.
    UINT n = GetSystemDirectoryA(system, sizeof system);
    if (n > 0 && n < sizeof system - 16) {
        std::string path = std::string(system) + "\\kswdmcap.ax";
        if (HMODULE proxy = LoadLibraryA(path.c_str())) {
            auto intersect = reinterpret_cast<PERFORM_DATA_INTERSECTION>(
                reinterpret_cast<void*>(GetProcAddress(proxy, "PerformDataIntersection")));
            // This step is optional: without the library or its export the type goes on with only
            // width and height changed. Its result is not looked at, as the connection below
            // decides whether the type is accepted.
            if (intersect)
                intersect(pin, mt);
            FreeLibrary(proxy);
        }
    }
    // The connection is asked for with the adjusted type, which ties it to the new size. The type
    // is freed right after, ahead of the test, so that the throw cannot leak it.
    const bool connected = m_pManager->ConnectFilterMedia(m_pCaptureFilter, reinterpret_cast<LPCWSTR>(u"Video PES"),
                                                          m_pMux, reinterpret_cast<LPCWSTR>(u"Video"), mt);
    DeleteMediaType(mt);
    if (!connected) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetCaptureResolution -> Couldn't re-connect filters\n");
        Throw(0);
    }
}

void CWDMCCubeCaptureDevice::SetAudioCaptureFormatForReal(const WAVEFORMATEX* pFormat) {
    AM_MEDIA_TYPE* mt = nullptr;
    HRESULT hr = m_pAudioConfig ? m_pAudioConfig->GetFormat(&mt) : E_FAIL;
    if (FAILED(hr) || !mt) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetAudioCaptureFormatForReal -> IAMStreamConfig::GetFormat HRESULT = %X\n",
                    static_cast<unsigned>(hr));
        Throw(hr);
    }
    if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || mt->cbFormat < sizeof(WAVEFORMATEX)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::StartCapture -> Wrong wave format type\n");
        DeleteMediaType(mt);
        Throw(0);
    }
    // Overwrites only the WAVEFORMATEX part, for which the length test above guarantees room; any
    // extra bytes behind it stay as the driver gave them.
    std::memcpy(mt->pbFormat, pFormat, sizeof(WAVEFORMATEX));
    hr = m_pAudioConfig->SetFormat(mt);
    // Freed before the result is tested, so success and failure both release it.
    DeleteMediaType(mt);
    if (FAILED(hr)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::StartCapture -> IAMStreamConfig::SetFormat HRESULT = %X\n",
                    static_cast<unsigned>(hr));
        Throw(hr);
    }
}

void CWDMCCubeCaptureDevice::StartCapture(CString fileName, bool, bool) {
    std::u16string file;
    // Checked before the manager is stopped, so a refused name leaves the live picture running and
    // the graph as it was.
    if (!FileNameToWide(fileName, &file)) {
        TRACE_ERROR("%sinvalid file name\n", kStart);
        Throw(E_INVALIDARG);
    }
    // Filters and links are changed only while the graph stands still. No recording may be in
    // progress, because m_pFileWriter and m_pMux are filled anew below.
    m_pManager->Stop();
    // What this call adds goes again when a later step fails, so that nothing is left half built.
    try {
        if (FAILED(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&m_pFileWriter)))) {
            TRACE_ERROR("%sFailed to create File Writer filter\n", kStart);
            Throw(0);
        }
        m_pManager->AddFilter(m_pFileWriter, "File Writer");
        if (FAILED(CoCreateInstance(CLSID_NubisMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&m_pMux)))) {
            TRACE_ERROR("%sFailed to create Nubis MUX filter\n", kStart);
            Throw(0);
        }
        m_pManager->AddFilter(m_pMux, "Nubis Mux");

        CComInterfacePointer<IFileSinkFilter2> sink;
        HRESULT hr = m_pFileWriter->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(&sink));
        if (FAILED(hr)) {
            TRACE_ERROR("%sFailed to find IFileSinkFilter interface\n", kStart);
            Throw(hr);
        }
        hr = sink->SetFileName(reinterpret_cast<LPCOLESTR>(file.c_str()), nullptr);
        if (FAILED(hr)) {
            TRACE_ERROR("%sSetFileName HRESULT = %X\n", kStart, static_cast<unsigned>(hr));
            Throw(hr);
        }
        // Both streams of the capture filter go into the multiplexer, and its single output into
        // the writer. The links must exist before the formats are applied, since
        // SetCaptureResolution begins by disconnecting Video PES.
        ConnectLinks(m_pManager, kStart,
                     {
                         {m_pCaptureFilter, u"Video PES", m_pMux, u"Video",
                          "Nubis Codec->Nubis Mux (Video) ConnectFilterAToFilterB "},
                         {m_pCaptureFilter, u"Audio PES", m_pMux, u"Audio",
                          "Nubis Codec->Nubis Mux (Audio) ConnectFilterAToFilterB "},
                         {m_pMux, u"Output", m_pFileWriter, u"in", "Nubis Mux->File Writer ConnectFilterAToFilterB "},
                     });
        // An existing file of this name is replaced, not appended to.
        sink->SetMode(AM_FILE_OVERWRITE);
        if (m_bVideoFormatSet)
            SetVideoCaptureFormatForReal(m_videoFormat);
        if (m_bAudioFormatSet)
            SetAudioCaptureFormatForReal(reinterpret_cast<const WAVEFORMATEX*>(m_audioFormat));

        CComInterfacePointer<IAMVideoCompression> compression;
        hr = FindPinInterface(m_pBuilder, m_pCaptureFilter, PIN_CATEGORY_CAPTURE, IID_IAMVideoCompression, compression);
        if (FAILED(hr)) {
            TRACE_ERROR("%sunable to retrieve IAMVideoCompression interface\n", kStart);
            Throw(hr);
        }
        // The key frame rate is the spacing in frames: 15 means one key frame every half second at
        // 30 frames per second. Both settings have to be accepted, or the recording does not
        // start.
        hr = compression->put_PFramesPerKeyFrame(3);
        if (SUCCEEDED(hr))
            hr = compression->put_KeyFrameRate(15);
        if (FAILED(hr)) {
            TRACE_ERROR("%sIAMVideoCompression HRESULT = %X\n", kStart, static_cast<unsigned>(hr));
            Throw(hr);
        }
        CComInterfacePointer<IDVsMuxControl> mux;
        hr = m_pMux->QueryInterface(IID_IDVsMuxControl, reinterpret_cast<void**>(&mux));
        if (FAILED(hr)) {
            TRACE_ERROR("%sQueryInterface IDVsMuxControl HRESULT = %X\n", kStart, static_cast<unsigned>(hr));
            Throw(hr);
        }
        hr = mux->SetMaxVideoRate(8080000);
        if (FAILED(hr)) {
            TRACE_ERROR("%sSetMaxVideoRate HRESULT = %X\n", kStart, static_cast<unsigned>(hr));
            Throw(hr);
        }
        m_pManager->Start();
    } catch (const CBaseException&) {
        // Takes the multiplexer out before the writer it feeds. Either holder can still be empty,
        // depending on how far the steps above came, hence the null test.
        for (CComInterfacePointer<IBaseFilter>* f : {std::addressof(m_pMux), std::addressof(m_pFileWriter)}) {
            if (*f) {
                // A failed removal is swallowed so that it neither replaces the original error nor
                // keeps the holder from being released.
                try {
                    m_pManager->RemoveFilter(*f);
                } catch (const CBaseException&) {
                }
                f->Release();
            }
        }
        // Live video goes on without the branch.
        try {
            // Needed because the manager was stopped at the top. Its own failure is dropped as
            // well, and the bare throw below passes on the first exception with its type intact.
            m_pManager->Start();
        } catch (const CBaseException&) {
        }
        throw;
    }
    // Time and flag are set only after the graph has started. After a failed start the flag is
    // therefore still false, and DestroyGraph does not try to stop a recording that never ran.
    m_dwStartTime = timeGetTime();
    m_bRecording = true;
}

void CWDMCCubeCaptureDevice::StopCapture() {
    // Stops the graph before any pin is disconnected. The stop time is taken afterwards, so the
    // length given by GetCaptureStatus includes the time the stop itself took.
    m_pManager->Stop();
    m_dwStopTime = timeGetTime();
    m_pManager->DisconnectPin(m_pCaptureFilter, reinterpret_cast<LPCWSTR>(u"Video PES"));
    m_pManager->DisconnectPin(m_pCaptureFilter, reinterpret_cast<LPCWSTR>(u"Audio PES"));
    // Links are broken before the filters are removed, and the holders released last, since the
    // calls in between still need them.
    if (m_pMux)
        m_pManager->DisconnectPin(m_pMux, reinterpret_cast<LPCWSTR>(u"Output"));
    if (m_pMux)
        m_pManager->RemoveFilter(m_pMux);
    if (m_pFileWriter)
        m_pManager->RemoveFilter(m_pFileWriter);
    m_pMux.Release();
    m_pFileWriter.Release();
    // Cleared before SetSource, which can throw; a later DestroyGraph then does not run this
    // teardown again.
    m_bRecording = false;
    // Sets the routing and cropping of the current source again before the live picture restarts.
    SetSource(m_nSource);
    m_pManager->Start();
}

unsigned int CWDMCCubeCaptureDevice::GetCaptureStatus(LONG*, LONG*, unsigned int* pSeconds) {
    const DWORD end = m_bRecording ? timeGetTime() : m_dwStopTime;
    // Unsigned subtraction stays right when the millisecond counter wraps: a start 1,000 ms before
    // the wrap and an end 1,000 ms after it give 2,000, so 2 seconds. Fractions are cut, 1,999 ms
    // counting as 1. After StopCapture the figure stays fixed. The two LONG pointers are not
    // written.
    const unsigned int seconds = (end - m_dwStartTime) / 1000;
    if (pSeconds)
        *pSeconds = seconds;
    return seconds;
}

HRESULT CWDMCCubeCaptureDevice::GetTotalVideoDataCaptured(LONG*) {
    // The output is left unwritten, so a caller must test the result before reading it.
    TRACE_ERROR("CWDMCCubeCaptureDevice::GetTotalVideoDataCaptured-> Not Supported yet\n");
    return E_NOTIMPL;
}

void CWDMCCubeCaptureDevice::SetCompressionQuality(double quality) {
    // Kept even when the steps below fail, so the member holds the value last asked for and not
    // necessarily the one the encoder uses.
    m_dQuality = quality;
    CComInterfacePointer<IAMVideoCompression> compression;
    HRESULT hr =
        FindPinInterface(m_pBuilder, m_pCaptureFilter, PIN_CATEGORY_CAPTURE, IID_IAMVideoCompression, compression);
    if (FAILED(hr)) {
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetCompressionQuality -> unable to retrieve IAMVideoCompression "
                    "interface\n");
        Throw(hr);
    }
    // A refused value is only traced, whereas a missing interface throws above; a normal return
    // therefore does not prove that the quality was taken over.
    hr = compression->put_Quality(quality);
    if (FAILED(hr))
        TRACE_ERROR("CWDMCCubeCaptureDevice::SetCompressionQuality -> put_Quality HRESULT = %X\n",
                    static_cast<unsigned>(hr));
}

// ---- what this board does not offer ----

bool CWDMCCubeCaptureDevice::HasCapturePin() {
    NotImplemented("HasCapturePin");
    return false;
}
bool CWDMCCubeCaptureDevice::HasTVTuner() {
    // The answer is fixed and does not depend on m_pTuner, so it says nothing about whether the
    // tuner methods above can be used.
    NotImplemented("HasTVTuner");
    return false;
}
bool CWDMCCubeCaptureDevice::IsMJPEGCaptureSupported() {
    NotImplemented("IsMJPEGCaptureSupported");
    return false;
}
bool CWDMCCubeCaptureDevice::IsMPEGCaptureSupported() {
    NotImplemented("IsMPEGCaptureSupported");
    return false;
}
bool CWDMCCubeCaptureDevice::GetChannelInfo(int, int, char*, int*, int*) {
    // None of the output arguments is written, so the caller must look at the false result before
    // using them. The same holds for SetFrequency, GetFrequencyRange and GetMSPVolume.
    NotImplemented("GetChannelInfo");
    return false;
}
bool CWDMCCubeCaptureDevice::AddChannelToRegistry(int, int, int) {
    NotImplemented("AddChannelToRegistry");
    return false;
}
bool CWDMCCubeCaptureDevice::SetFrequency(int, int*, int*) {
    NotImplemented("SetFrequency");
    return false;
}
bool CWDMCCubeCaptureDevice::GetFrequencyRange(int, int*, int*) {
    NotImplemented("GetFrequencyRange");
    return false;
}
bool CWDMCCubeCaptureDevice::StartChannelSearch(int, LPCSTR, int) {
    NotImplemented("StartChannelSearch");
    return false;
}
void CWDMCCubeCaptureDevice::StopChannelSearch() {
    // There is nothing to end, as StartChannelSearch refuses to begin a search.
    NotImplemented("StopChannelSearch");
}
bool CWDMCCubeCaptureDevice::IsCCAvailable() {
    NotImplemented("IsCCAvailable");
    return false;
}
bool CWDMCCubeCaptureDevice::UnregisterCCapCalbackRoutine() {
    NotImplemented("UnregisterCCapCalbackRoutine");
    return false;
}
void CWDMCCubeCaptureDevice::SetTeleTextState(bool) {
    NotImplemented("SetTeleTextState");
}
bool CWDMCCubeCaptureDevice::EnableEncoder(bool) {
    NotImplemented("EnableEncoder");
    return false;
}
void CWDMCCubeCaptureDevice::SetTVAudioMode(int) {
    NotImplemented("SetTVAudioMode");
}
int CWDMCCubeCaptureDevice::GetTVAudioMode() {
    NotImplemented("GetTVAudioMode");
    // A constant, the same as in GetCurrentTVAudioMode; a mode passed to SetTVAudioMode is not
    // stored and cannot be read back.
    return 1;
}
int CWDMCCubeCaptureDevice::GetCurrentTVAudioMode() {
    NotImplemented("GetCurrentTVAudioMode");
    return 1;
}
void CWDMCCubeCaptureDevice::SetTVAudioType(int) {
    NotImplemented("SetTVAudioType");
}
int CWDMCCubeCaptureDevice::GetTVAudioType() {
    NotImplemented("GetTVAudioType");
    return 0;
}
bool CWDMCCubeCaptureDevice::IsMSPAvailable() {
    NotImplemented("IsMSPAvailable");
    return false;
}
bool CWDMCCubeCaptureDevice::GetMSPVolume(LONG*) {
    NotImplemented("GetMSPVolume");
    return false;
}
bool CWDMCCubeCaptureDevice::SetMSPVolume(LONG) {
    NotImplemented("SetMSPVolume");
    return false;
}
bool CWDMCCubeCaptureDevice::HasCompositeInput() {
    NotImplemented("HasCompositeInput");
    return false;
}
bool CWDMCCubeCaptureDevice::HasSVideoInput() {
    NotImplemented("HasSVideoInput");
    return false;
}
void CWDMCCubeCaptureDevice::GetAudioModeSupported(LONG*) {
    // With no return value and the output untouched, the caller has no sign of the refusal and
    // should set the variable before the call.
    NotImplemented("GetAudioModeSupported");
}
void CWDMCCubeCaptureDevice::SetCPUSpeed(unsigned int) {
    NotImplemented("SetCPUSpeed");
}
void CWDMCCubeCaptureDevice::SetOSVersion(int) {
    NotImplemented("SetOSVersion");
}
HRESULT CWDMCCubeCaptureDevice::NotifyResSwitch() {
    NotImplemented("NotifyResSwitch");
    // A failure code, so callers that test with FAILED see the notification as not handled.
    return E_NOTIMPL;
}
