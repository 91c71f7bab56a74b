/*
 * Builds the live picture of a capture card as a chain of video input filter, scaler and video
 * renderer, and steers the card through interfaces taken from the first two. CreateGraph gathers
 * these interfaces and DestroyGraph lets them go; between the two, the calls for source, standard,
 * cropping and picture work on them. A change of source runs on into the standard, which
 * reconnects the pins and puts the cropping back. Picture values are remembered in the object, so
 * they outlast a graph and go to the next one. Messages reach the owner through one static
 * pointer, guarded by one lock.
 */
#include "AMCaptureDevice.h"
#include "CardOpener.h"

#include "core/LogError.h"
#include "threads/Win32AutoLock.h"

#include <com/objbase.h>
#include <dshow/uuids.h>
#include <win32/file.h>
#include <win32/module.h>
#include <win32/token32.h>
#include <win32/virtualmem.h>

#include <cmath>
#include <new>
#include <string>

// One owner for the whole process, not one for each device: the device constructed last puts its
// own here. Being atomic protects the pointer only; what keeps the object behind it alive during a
// call is the lock of OwnerSection.
std::atomic<ICaptureDeviceOwner*> CAMCaptureDevice::s_pPlaybackDevice{nullptr};
std::atomic<bool> CAMCaptureDevice::s_bSearchRunning{false};

// A destroying delete runs in place of the destructor call, so the owner is withdrawn while it is
// still a whole object and no message can reach a half-destroyed one. Ending the object is then
// left to CReceiver's operator. An owner that ends as a local or a member does not pass through
// here.
void ICaptureDeviceOwner::operator delete(ICaptureDeviceOwner* owner, std::destroying_delete_t) {
    CAMCaptureDevice::WithdrawOwner(owner);
    CReceiver::operator delete(owner, std::destroying_delete);
}

// A local static is built on the first call, and by one thread only, so the lock is ready even for
// a caller that runs during static initialization.
CWin32CriticalSection& CAMCaptureDevice::OwnerSection() {
    static CWin32CriticalSection section;
    return section;
}

// Clears the slot only if it still holds this owner: when A was replaced by B, withdrawing A
// leaves B in place. Taking the lock also makes a withdrawal wait for a message that another
// thread is just delivering.
void CAMCaptureDevice::WithdrawOwner(ICaptureDeviceOwner* owner) {
    CWin32AutoLock lock(&OwnerSection());
    s_pPlaybackDevice.compare_exchange_strong(owner, nullptr);
}

// The lock is held through Receive, not just while the pointer is read; otherwise the owner could
// be deleted between the two. Receive must therefore not wait for a thread that needs this lock.
// False means there was no owner and the message was not delivered.
bool CAMCaptureDevice::ToOwner(CMessage* message) {
    CWin32AutoLock lock(&OwnerSection());
    ICaptureDeviceOwner* owner = s_pPlaybackDevice.load();
    if (!owner)
        return false;
    owner->Receive(message);
    return true;
}

// A macro rather than a constant, because the compiler joins it to the literal that follows it in
// each trace.
#define CREATE_GRAPH "CAMCaptureDevice::CreateGraph -> "

namespace {

const char kTempFileName[] = "_temp_.avi";

// The filters' interfaces exist only while the live graph is built; a request without them is refused rather
// than reaching through a null pointer.
template <class T> T* Built(const CComInterfacePointer<T>& holder, const char* operation) {
    // Tested before use and traced with the operation's name, so the trace tells which request
    // came too early.
    if (!holder) {
        TRACE_ERROR("CAMCaptureDevice::%s -> the live graph is not built\n", operation);
        throw CCaptureDeviceException(E_FAIL);
    }
    return holder;
}

// One picture control to the card, 0.0..1.0 on the card's 0..65535.
HRESULT SendProcAmp(IProcAmp* amp, unsigned index, float value) {
    // Rounded, not cut: the card's middle, 32768, is its decoder's neutral, and 0.5 (the program's default) must
    // reach it rather than the step below, which the decoder takes as -1.
    const LONG card = static_cast<LONG>(std::lround(static_cast<double>(value) * 65535.0));
    // The default branch takes whatever is above 2, so callers keep the index within 0..3. For 0.5
    // the product is 32767.5, which lround takes away from zero to 32768; a plain cast would give
    // 32767.
    switch (index) {
    case 0:
        return amp->SetBrightness(card);
    case 1:
        return amp->SetContrast(card);
    case 2:
        return amp->SetHue(card);
    default:
        return amp->SetSaturation(card);
    }
}

// The first pin of a filter, as the renderer's enumerator hands it out; null with the failing result.
IPin* FirstPin(IBaseFilter* filter, HRESULT* result, const char* enumeratorTrace, const char* noPinTrace) {
    CComInterfacePointer<IEnumPins> pins;
    // A null filter is allowed and answers E_POINTER; ReconnectPins passes on the result of a
    // lookup by name without testing it.
    HRESULT hr = filter ? filter->EnumPins(&pins) : E_POINTER;
    if (FAILED(hr) || !pins) {
        TRACE_ERROR("%s", enumeratorTrace);
        *result = FAILED(hr) ? hr : E_FAIL;
        return nullptr;
    }
    pins->Reset();
    IPin* pin = nullptr;
    hr = pins->Next(1, &pin, nullptr);
    // An enumerator with nothing left answers S_FALSE, which FAILED would let through. That value
    // can also end up in *result, so callers test the returned pin and not the result.
    if (hr != S_OK || !pin) {
        TRACE_ERROR("%s", noPinTrace);
        *result = hr == S_OK ? E_FAIL : hr;
        return nullptr;
    }
    // The reference that Next added goes to the caller with the pin.
    return pin;
}

} // namespace

// ---- construction ----

CAMCaptureDevice::CAMCaptureDevice(CDirectShowManager* pManager, ICaptureDeviceOwner* pPlaybackDevice, bool buildNow)
    : m_pManager(pManager), m_pPlaybackDevice(pPlaybackDevice) {
    TRACE_CALL("CAMCaptureDevice::CAMCaptureDevice\n");
    // The counter has memory of its own instead of being a member, so that it can stay behind when
    // the object goes: the destructor leaves it alone while a recording is still on.
    void* counter = VirtualAlloc(nullptr, sizeof(std::atomic<DWORD>), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!counter) {
        TRACE_ERROR("CAMCaptureDevice::CAMCaptureDevice -> no memory for the field counter\n");
        throw CCreateFiltergraphException(E_OUTOFMEMORY);
    }
    m_pFieldCounter = new (counter) std::atomic<DWORD>(0);
    // The owner replaced here is remembered so that a failed build can put it back and its
    // messages keep arriving.
    ICaptureDeviceOwner* previous = nullptr;
    {
        CWin32AutoLock lock(&OwnerSection());
        previous = s_pPlaybackDevice.exchange(pPlaybackDevice);
    }
    if (buildNow) {
        // No destructor runs for an object whose constructor throws, so the owner slot and the
        // counter have to be put right by hand before the exception goes on.
        try {
            InitCapGraphBuilder();
        } catch (...) {
            {
                CWin32AutoLock lock(&OwnerSection());
                s_pPlaybackDevice.store(previous);
            }
            m_pBuilder.Release();
            m_pGraph.Release();
            VirtualFree(m_pFieldCounter, 0, MEM_RELEASE);
            throw;
        }
    }

    // The program's folder; a path that does not fit is refused, never cut, and recording is refused with it.
    std::string module(1024, '\0');
    DWORD n = GetModuleFileNameA(nullptr, module.data(), static_cast<DWORD>(module.size()));
    // GetModuleFileNameA answers the buffer's full size when it had to cut the path, and 0 when it
    // failed; both leave the string empty here, and the test below refuses it. A program at
    // C:\P\x.exe gives C:\P\_temp_.avi.
    module.resize(n < module.size() ? n : 0);
    const size_t slash = module.rfind('\\');
    const std::string temp = (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + kTempFileName;
    if (module.empty() || temp.size() > MAX_PATH) {
        TRACE_ERROR("CAMCaptureDevice::CAMCaptureDevice -> the temporary file path is too long\n");
    } else {
        m_strTempPath = temp.c_str();
    }

    // An empty category answers S_FALSE: only S_OK means an audio input device.
    CComInterfacePointer<ICreateDevEnum> devices;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devices)))) {
        CComInterfacePointer<IEnumMoniker> category;
        m_bHasAudioInput = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &category, 0) == S_OK;
    }

    QueryDisplayFeatures();
}

CAMCaptureDevice::~CAMCaptureDevice() {
    TRACE_CALL("CAMCaptureDevice::~CAMCaptureDevice\n");
    // The path is empty when the constructor refused it, and then there is no file to remove.
    if (!m_strTempPath.IsEmpty())
        DeleteFileA(m_strTempPath);
    if (m_dwSearchContext)
        telvio::win32::Token32::Release(m_dwSearchContext);
    WithdrawOwner(m_pPlaybackDevice);
    // A capture pin still capturing counts into the counter; it is left to it then rather than freed under it.
    if (!m_bRecording)
        VirtualFree(m_pFieldCounter, 0, MEM_RELEASE);
}

void CAMCaptureDevice::InitCapGraphBuilder() {
    TRACE_CALL("CAMCaptureDevice::InitCapGraphBuilder\n");
    HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                  reinterpret_cast<void**>(&m_pBuilder));
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::InitCapGraphBuilder -> couldn't create ICaptureGraphBuilder\n");
        throw CCreateFiltergraphException(hr);
    }
    // The builder is given the manager's own graph, so filters the manager adds and streams the
    // builder handles lie in the same graph. Attach takes over the reference that GetGraphBuilder
    // returns instead of adding another.
    m_pGraph.Attach(m_pManager->GetGraphBuilder());
    hr = m_pBuilder->SetFiltergraph(m_pGraph);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::InitCapGraphBuilder -> SetFiltergraph HRESULT = %X\n",
                    static_cast<unsigned>(hr));
        throw CCreateFiltergraphException(hr);
    }
    // Set last, so that after a failure CreateGraph still sees the builder as not ready and tries
    // again.
    m_bBuilderReady = true;
}

// ---- the live graph ----

void CAMCaptureDevice::CreateGraph() {
    TRACE_CALL("CAMCaptureDevice::CreateGraph\n");
    // From here on a step that throws leaves the filters and interfaces gathered so far in their
    // members. DestroyGraph releases them, whether the graph was finished or not.
    m_pManager->Stop();
    if (!m_bBuilderReady)
        InitCapGraphBuilder();

    // The start's first graph takes the filter the card opener made beside the frame.
    HRESULT hr = E_FAIL;
    // A true answer settles the matter: the opener's result counts even when it is a failure, and
    // no second filter is created. Attach takes over the opener's reference. Only a false answer
    // leads to creating the filter here.
    IBaseFilter* opened = nullptr;
    if (CCardOpener::TakeVideoInput(&opened, &hr))
        m_pVideoInput.Attach(opened);
    else
        hr = CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_pVideoInput));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to instantiate video input filter\n");
        throw CCreateFiltergraphException(hr);
    }
    m_pManager->AddFilter(m_pVideoInput, "Video Input");

    hr = CoCreateInstance(CLSID_ScalerFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&m_pScaler));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to instantiate scaler filter\n");
        throw CCreateFiltergraphException(hr);
    }

    // This pin is optional. Without it the flag is cleared and the live picture is built all the
    // same. The names are u literals because COM strings have 16-bit characters, whatever the
    // width of wchar_t.
    hr = m_pVideoInput->FindPin(reinterpret_cast<LPCWSTR>(u"Capture"), &m_pCapturePin);
    if (hr != S_OK) {
        TRACE_ERROR(CREATE_GRAPH "FindPin Capture HRESULT = %X\n", static_cast<unsigned>(hr));
        m_bHasCapturePin = false;
        m_pCapturePin.Release();
    } else {
        m_bHasCapturePin = true;
    }

    m_pManager->AddFilter(m_pScaler, "Scaler");
    hr = m_pScaler->QueryInterface(IID_IVeltraneCapabilities, reinterpret_cast<void**>(&m_pCapabilities));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to get IID_IVeltraneCapabilities\n");
        throw CCreateFiltergraphException(hr);
    }

    CComInterfacePointer<IBaseFilter> renderer;
    hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&renderer));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to instantiate video renderer filter\n");
        throw CCaptureDeviceException(hr);
    }
    // No member keeps the renderer; ReconnectPins finds it again by this name, so the two strings
    // have to stay alike.
    m_pManager->AddFilter(renderer, "Video Renderer");

    // Pins by the wrapper's own search; a refused connection (0) lets the build go on.
    const FilterConnection live{
        m_pVideoInput, reinterpret_cast<LPCWSTR>(u"Out"), m_pScaler, reinterpret_cast<LPCWSTR>(u"IN"), GUID_NULL, TRUE,
        GUID_NULL};
    // Only a negative answer ends the build. A pair left unconnected gets another attempt in
    // ReconnectPins, which joins the pins directly.
    if (m_pManager->ConnectFilterAToFilterB(live) < 0) {
        TRACE_ERROR(CREATE_GRAPH "Unable to connect Intaka and SCALER filters");
        throw CCaptureDeviceException(0);
    }

    CComInterfacePointer<IPin> scalerOut;
    hr = m_pScaler->FindPin(reinterpret_cast<LPCWSTR>(u"Out"), &scalerOut);
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "Unable to retrieve SCALER's output pin");
        throw CCaptureDeviceException(hr);
    }
    CComInterfacePointer<IPin> rendererIn(FirstPin(renderer, &hr, CREATE_GRAPH "Unable to retrieve VR's pin enumerator",
                                                   CREATE_GRAPH "No input pins found on Video Renderer filter"));
    if (!rendererIn)
        throw CCaptureDeviceException(hr);
    // ConnectDirect joins exactly these two pins; the graph's ordinary Connect could put further
    // filters between them.
    hr = m_pGraph->ConnectDirect(scalerOut, rendererIn, nullptr);
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "Unable to connect SCALER to Video Renderer");
        throw CCaptureDeviceException(hr);
    }

    hr = renderer->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&m_pVideoWindow));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to retrieve IVideoWindow interface\n");
        throw CCaptureDeviceException(hr);
    }

    // The remaining interfaces come from two filters: the still image from the scaler, the others
    // from the video input. Each is required except ICCap.
    hr = m_pVideoInput->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&m_pProcAmp));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IProcAmp HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&m_pInputChannel));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IInputChannel HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_ITvTuner, reinterpret_cast<void**>(&m_pTvTuner));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface ITvTuner HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pScaler->QueryInterface(IID_IStillImage, reinterpret_cast<void**>(&m_pStillImage));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IStillImage HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IExtendedAudio, reinterpret_cast<void**>(&m_pExtendedAudio));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IExtendedAudio HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    // The one interface here that may be missing: the flag then keeps the callback from being
    // registered below, and the build goes on.
    hr = m_pVideoInput->QueryInterface(IID_ICCap, reinterpret_cast<void**>(&m_pCCap));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface ICCap HRESULT = %X\n", static_cast<unsigned>(hr));
        m_bCCAvailable = false;
        m_pCCap.Release();
    } else {
        m_bCCAvailable = true;
    }
    hr = m_pVideoInput->QueryInterface(IID_IIntakaMisc, reinterpret_cast<void**>(&m_pIntakaMisc));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IID_IIntakaMisc HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }

    // Left until the last query that can throw has passed, so an abandoned build has no callback
    // registered. The callback is in place before the state is switched on.
    if (m_bCCAvailable) {
        m_pCCap->RegisterCallbacks(0, 0, CCDataCallback);
        SetCCState(true);
    }
    RestorePicture();
}

// Takes the graph apart in the reverse sense of its making: a running capture ends while its
// filters still exist, then the interfaces go, then the filters leave the manager's graph, and the
// builder and graph references go last. The cleared flag makes the next CreateGraph set up a new
// builder.
void CAMCaptureDevice::DestroyGraph() {
    TRACE_CALL("CAMCaptureDevice::DestroyGraph\n");
    // The graph goes whether or not the recording failed; its failure stays readable.
    if (m_bRecording)
        EndCapture();
    // An exception skips the releases left in this block, but the filters are still removed from
    // the graph afterwards.
    try {
        m_pCapturePin.Release();
        m_pProcAmp.Release();
        m_pInputChannel.Release();
        m_pTvTuner.Release();
        m_pCCap.Release();
        m_pExtendedAudio.Release();
        m_pCapabilities.Release();
        m_pIntakaMisc.Release();
        m_pStillImage.Release();
        m_pVideoWindow.Release();
        m_pDroppedFrames.Release();
        m_pAudioCapture.Release();
        m_pScaler.Release();
        m_pVideoInput.Release();
    } catch (...) {
        TRACE_ERROR("CAMCaptureDevice::DestroyGraph -> Unable to release one of the DS interfaces\n");
    }
    m_pManager->RemoveAllFilters();
    m_pBuilder.Release();
    m_pGraph.Release();
    m_bBuilderReady = false;
}

void CAMCaptureDevice::CreateOverlayWnd() {
    TRACE_CALL("CAMCaptureDevice::CreateOverlayWnd\n");
    CComInterfacePointer<IGraphBuilder> graph(m_pManager->GetGraphBuilder());
    if (graph) {
        CComInterfacePointer<IBaseFilter> filter;
        graph->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    }
}

// ---- input and standard ----

void CAMCaptureDevice::SetSource(int source) {
    TRACE_CALL("CAMCaptureDevice::SetSource\n");
    // The range test relies on eComposite being the lowest source value and eTuner the highest.
    if (source < eComposite || source > eTuner) {
        TRACE_ERROR("CAMCaptureDevice::SetSource -> unknown source %d\n", source);
        throw CCaptureDeviceException(E_INVALIDARG);
    }
    IInputChannel* input = Built(m_pInputChannel, "SetSource");
    m_pManager->SetVisible(false);
    input->SetInput(source);
    m_nSource = source;
    // A new input may carry another standard, so it is asked for after the switch. SetStandard
    // reconnects the pins, and ReconnectPins restores the visibility it finds, which is hidden at
    // this point; the picture therefore returns only with the last line.
    SetStandard(GetDetectedStandard());
    m_pManager->SetVisible(true);
}

void CAMCaptureDevice::SetStandard(int standard) {
    TRACE_CALL("CAMCaptureDevice::SetStandard\n");
    // Translates the program's standard to the card's code; 0 means there is none, and the request
    // is refused before the card is touched.
    const LONG code = CardStandardOf(standard);
    if (code == 0) {
        TRACE_ERROR("CAMCaptureDevice::SetStandard -> unrecognized standard\n");
        throw CCaptureDeviceException(0);
    }
    HRESULT hr = Built(m_pProcAmp, "SetStandard")->SetStandard(code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetStandard failed -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    // The scaler forgets its cropping when its pins reconnect: the cropping is read before, where the running
    // scaler can tell it, so that it is not lost.
    CRect cropping;
    bool kept = false;
    // The scaler is asked directly rather than through GetSourcePosition, which throws: a failure
    // here only means that the cropping has to be read later.
    if (m_pStillImage) {
        LONG left = 0, top = 0, right = 0, bottom = 0;
        kept = SUCCEEDED(m_pStillImage->GetSourceCropping(&left, &top, &right, &bottom));
        cropping = CRect(left, top, right, bottom);
    }
    ReconnectPins();
    // With nothing read beforehand, the cropping the scaler reports after reconnecting is used,
    // and here a failure does throw.
    if (!kept)
        cropping = GetSourcePosition();
    SetSourcePosition(&cropping);
}

int CAMCaptureDevice::GetStandard() {
    TRACE_CALL("CAMCaptureDevice::GetStandard\n");
    LONG code = 0;
    HRESULT hr = Built(m_pProcAmp, "GetStandard")->GetStandard(&code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetStandard failed -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    // The reverse of the translation in SetStandard. A code without a counterpart gives 0 and is
    // thrown, so callers do not receive 0 as a standard.
    const int flag = static_cast<int>(AnalogStandardOfCard(code));
    if (flag == 0) {
        TRACE_ERROR("CAMCaptureDevice::GetStandard -> \xF9"
                    "nrecognized standard\n");
        throw CCaptureDeviceException(0);
    }
    return flag;
}

int CAMCaptureDevice::GetDetectedStandard() {
    TRACE_CALL("CAMCaptureDevice::GetDetectedStandard\n");
    IProcAmp* amp = Built(m_pProcAmp, "GetDetectedStandard");
    LONG code = 0;
    HRESULT hr = amp->GetDetectedStandard(&code);
    // When the card cannot tell what it detects, the standard it is set to stands in, so SetSource
    // still has one to apply.
    if (FAILED(hr))
        hr = amp->GetStandard(&code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetStandard failed -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    const int flag = static_cast<int>(AnalogStandardOfCard(code));
    if (flag == 0) {
        TRACE_ERROR("CAMCaptureDevice::GetDetectedStandard -> \xF9"
                    "nrecognized standard\n");
        throw CCaptureDeviceException(0);
    }
    return flag;
}

void CAMCaptureDevice::ReconnectPins() {
    TRACE_CALL("CAMCaptureDevice::ReconnectPins\n");
    // Called for the check alone: both filters must be there before the graph is stopped.
    Built(m_pVideoInput, "ReconnectPins");
    Built(m_pScaler, "ReconnectPins");
    CComInterfacePointer<IGraphBuilder> graph(m_pManager->GetGraphBuilder());
    m_pManager->Stop();

    // The pins are looked up before the first one is disconnected, so a missing renderer ends the
    // call with the connections still whole.
    CComInterfacePointer<IPin> inputOut, scalerOut, scalerIn;
    m_pVideoInput->FindPin(reinterpret_cast<LPCWSTR>(u"Out"), &inputOut);
    m_pScaler->FindPin(reinterpret_cast<LPCWSTR>(u"Out"), &scalerOut);
    // The scaler's input pin is named "In"; its own lookup tells case.
    m_pScaler->FindPin(reinterpret_cast<LPCWSTR>(u"In"), &scalerIn);

    CComInterfacePointer<IBaseFilter> renderer(m_pManager->FindFilter("Video Renderer"));
    HRESULT hr = S_OK;
    CComInterfacePointer<IPin> rendererIn(
        FirstPin(renderer, &hr, "CAMCaptureDevice::ReconnectPins -> Unable to retrieve VR's pin enumerator",
                 "CAMCaptureDevice::ReconnectPins -> No input pins found on Video Renderer filter"));
    if (!rendererIn)
        throw CCaptureDeviceException(hr);

    const bool visible = m_pManager->IsVisible();
    m_pManager->SetVisible(false);

    if (m_pPlaybackDevice) {
        // For the time of the reconnection the video gets a square of 100 by 100, placed by the
        // distance between the owner's and the manager's corners plus 10. With the owner at (200,
        // 150) and the manager at (50, 40) it runs from (160, 120) to (260, 220). The owner's full
        // destination is set again below.
        const RECT own = m_pPlaybackDevice->GetVideoDestination();
        const RECT current = m_pManager->GetVideoDestination();
        const LONG left = own.left + 10 - current.left;
        const LONG top = own.top + 10 - current.top;
        m_pManager->SetVideoDestination(RECT{left, top, left + 100, top + 100});
    }

    // Both ends of each connection are listed because the graph's Disconnect frees only the pin it
    // is given; its partner would still count as connected and refuse the new connection.
    for (IPin* pin : {static_cast<IPin*>(inputOut), static_cast<IPin*>(scalerIn), static_cast<IPin*>(scalerOut),
                      static_cast<IPin*>(rendererIn)})
        if (pin)
            graph->Disconnect(pin);
    // Joined in the direction of the stream, as in CreateGraph. A pin that was not found leaves
    // its connection out.
    if (inputOut && scalerIn)
        graph->ConnectDirect(inputOut, scalerIn, nullptr);
    if (scalerOut)
        graph->ConnectDirect(scalerOut, rendererIn, nullptr);

    if (m_pPlaybackDevice)
        m_pManager->SetVideoDestination(m_pPlaybackDevice->GetVideoDestination());
    // The visibility goes back to what it was on entry, but Start is called whether or not the
    // graph was running before.
    m_pManager->SetVisible(visible);
    m_pManager->Start();
}

// ---- cropping and picture attributes ----

void CAMCaptureDevice::SetSourcePosition(const RECT* pRect) {
    TRACE_CALL("CAMCaptureDevice::SetSourcePosition\n");
    if (!pRect) {
        TRACE_ERROR("CAMCaptureDevice::SetSourcePosition -> no cropping rectangle\n");
        throw CCaptureDeviceException(E_POINTER);
    }
    HRESULT hr = Built(m_pStillImage, "SetSourcePosition")
                     ->SetSourceCropping(pRect->left, pRect->top, pRect->right, pRect->bottom);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetSourcePosition -> cropping of the video source has failed\n");
        throw CCaptureDeviceException(hr);
    }
}

CRect CAMCaptureDevice::GetSourcePosition() {
    TRACE_CALL("CAMCaptureDevice::GetSourcePosition\n");
    LONG left = 0, top = 0, right = 0, bottom = 0;
    HRESULT hr = Built(m_pStillImage, "GetSourcePosition")->GetSourceCropping(&left, &top, &right, &bottom);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetSourcePosition -> couldn't retrieve the cropping rectangle\n");
        throw CCaptureDeviceException(hr);
    }
    return CRect(left, top, right, bottom);
}

float CAMCaptureDevice::GetVideoProcAmp(unsigned int index) {
    TRACE_CALL("CAMCaptureDevice::GetVideoProcAmp\n");
    if (index > 3) {
        TRACE_ERROR("CAMCaptureDevice::GetVideoProcAmp -> unknown picture attribute %u\n", index);
        throw CCaptureDeviceException(E_INVALIDARG);
    }
    IProcAmp* amp = Built(m_pProcAmp, "GetVideoProcAmp");
    LONG value = 0;
    HRESULT hr = E_FAIL;
    // Read from the card itself, not from the values remembered for RestorePicture. The check
    // above leaves only 3 for the default branch.
    switch (index) {
    case 0:
        hr = amp->GetBrightness(&value);
        break;
    case 1:
        hr = amp->GetContrast(&value);
        break;
    case 2:
        hr = amp->GetHue(&value);
        break;
    default:
        hr = amp->GetSaturation(&value);
        break;
    }
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoProcAmp -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    // A value does not always come back exactly: 0.5 is stored as 32768 and reads as about
    // 0.500008. Compare with a tolerance; setting the read value again gives 32768 once more.
    return static_cast<float>(value / 65535.0);
}

void CAMCaptureDevice::SetVideoProcAmp(unsigned int index, float value) {
    TRACE_CALL("CAMCaptureDevice::SetVideoProcAmp\n");
    if (index > 3) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoProcAmp -> unknown picture attribute %u\n", index);
        throw CCaptureDeviceException(E_INVALIDARG);
    }
    // Written so that a value that is not a number is refused too.
    if (!(value >= 0.0f && value <= 1.0f)) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoProcAmp -> value outside of valid range\n");
        throw CCaptureDeviceException(E_FAIL);
    }
    const HRESULT hr = SendProcAmp(Built(m_pProcAmp, "SetVideoProcAmp"), index, value);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoProcAmp -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    // Remembered only after the card has accepted it, so a refused value is not sent to a later
    // graph. The separate flag tells a control set to 0.0 from one never set.
    m_picture[index] = value;
    m_bPictureSet[index] = true;
}

// Gives a newly built graph the picture chosen earlier, since its video input filter may be a new
// one. Controls that were never set are skipped and keep the card's own values. A failure is only
// traced: the other controls still get their turn, and CreateGraph does not fail over a picture
// setting.
void CAMCaptureDevice::RestorePicture() {
    if (!m_pProcAmp)
        return;
    for (unsigned index = 0; index < 4; ++index) {
        if (!m_bPictureSet[index])
            continue;
        const HRESULT hr = SendProcAmp(m_pProcAmp, index, m_picture[index]);
        if (FAILED(hr))
            TRACE_ERROR("CAMCaptureDevice::RestorePicture -> control %u HRESULT = %X\n", index,
                        static_cast<unsigned>(hr));
    }
}

// ---- still pictures, overlay, display modes ----

void CAMCaptureDevice::GetStillImage(unsigned int* pSize, char* pBuffer, int width, int height) {
    TRACE_CALL("CAMCaptureDevice::GetStillImage\n");
    if (!pSize) {
        TRACE_ERROR("CAMCaptureDevice::GetStillImage-> no size\n");
        throw CDirectShowManagerException(E_POINTER);
    }
    // Failures in this method are thrown as CDirectShowManagerException, not as the
    // CCaptureDeviceException used by the neighbouring methods, so a caller has to catch that
    // type.
    if (!m_pStillImage) {
        TRACE_ERROR("CAMCaptureDevice::GetStillImage-> IStillImage functions failed\n");
        throw CDirectShowManagerException(E_FAIL);
    }
    // The size goes in from the caller and comes back changed only on success. A null buffer is
    // passed on as null with a 0 flag, leaving just the size to be answered. A width of 0 selects
    // the unscaled picture, and the height is then ignored.
    ULONG size = *pSize;
    BYTE* buffer = reinterpret_cast<BYTE*>(pBuffer);
    HRESULT hr;
    if (buffer)
        hr = width ? m_pStillImage->GetScaledStillImage(&size, &buffer, 1, width, height)
                   : m_pStillImage->GetStillImage(&size, &buffer, 1);
    else
        hr = width ? m_pStillImage->GetScaledStillImage(&size, nullptr, 0, width, height)
                   : m_pStillImage->GetStillImage(&size, nullptr, 0);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetStillImage-> IStillImage functions failed\n");
        throw CDirectShowManagerException(hr);
    }
    *pSize = size;
}

bool CAMCaptureDevice::IsUsingOverlay() {
    TRACE_CALL("CAMCaptureDevice::IsUsingOverlay\n");
    // Without a graph the answer is simply false; unlike most requests made through Built, asking
    // this early is no error.
    if (!m_pStillImage)
        return false;
    BOOL overlay = FALSE;
    HRESULT hr = m_pStillImage->GetOverlayUse(&overlay);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::IsUsingOverlay -> GetOverlayUse failed\n");
        throw CCaptureDeviceException(hr);
    }
    return overlay != FALSE;
}

HRESULT CAMCaptureDevice::NotifyResSwitch() {
    TRACE_CALL("CAMCaptureDevice::NotifyResSwitch\n");
    // The card's result is returned and not thrown, so the caller has to look at it; a graph that
    // is not built still throws.
    return Built(m_pIntakaMisc, "NotifyResSwitch")->NotifyResSwitch();
}
