/*
 * Builds and drives a live video graph: a video input filter feeds a scaler, which feeds a
 * renderer, and control interfaces taken from the first two handle source, tuner, standard,
 * cropping, sound and still images. CreateGraph must succeed before those controls work, and
 * DestroyGraph drops them again. Choosing a source also sets the standard, which in turn sets the
 * cropping, so one call passes through several interfaces. Failures are traced, then reported
 * either by an exception or by a false return, depending on the method. The device made last with
 * a controller shares it through a static pointer, which the channel search reads.
 */
#include "AMCaptureDevice.h"

#include "TunewayController.h"

#include "core/LogError.h"

#include <dshow/uuids.h>
#include <gdi/wingdi.h>
#include <user/screen.h>
#include <win32/module.h>

#include <cstring>

namespace tuneway {

// Shared by all devices, so it may belong to a different device from the one that reads it. It is
// atomic because its reads and writes are not guarded by a lock.
std::atomic<CTunewayController*> CAMCaptureDevice::s_pController{nullptr};

namespace {

// Joined to the message by literal concatenation, so it only works directly in front of another
// string literal.
#define CREATE_GRAPH "CAMCaptureDevice::CreateGraph -> "

constexpr int kDisplayEscape = 0x8009;
constexpr DWORD kMirroringDriver = 0x8;

// The %X format expects an unsigned int, while HRESULT is a signed type; the cast keeps the
// variadic argument right.
unsigned Hex(HRESULT hr) {
    return static_cast<unsigned>(hr);
}

// Marked noreturn because it always throws: code after a call to it may rely on the checked step
// having succeeded.
[[noreturn]] void GraphFailed(HRESULT hr) {
    throw CCreateFiltergraphException(hr);
}

using EnumDisplayDevicesFn = BOOL (*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

} // namespace

// The manager must not be null, as its graph builder is fetched at once. The controller may be
// null. No filter is created here; that waits for CreateGraph.
CAMCaptureDevice::CAMCaptureDevice(CDirectShowManager* pManager, CTunewayController* pController)
    : m_pManager(pManager), m_pController(pController) {
    // A device made without a controller leaves the shared pointer of an earlier device in place.
    if (pController)
        s_pController.store(pController);
    m_pGraph.Attach(pManager->GetGraphBuilder());
    ReadDisplayFeatures();
}

// Control interfaces go before the filters they were queried from, and the graph goes last.
// Filters are not removed from the manager here; DestroyGraph does that.
CAMCaptureDevice::~CAMCaptureDevice() {
    m_pIntakaMisc.Release();
    m_pCapabilities.Release();
    m_pExtendedAudio.Release();
    m_pTvTuner.Release();
    m_pProcAmp.Release();
    m_pStillImage.Release();
    m_pInputChannel.Release();
    m_pScaler.Release();
    m_pVideoInput.Release();
    m_pGraph.Release();
    CTunewayController* own = m_pController;
    // Clears the shared pointer only if it still holds this device's controller, so a newer
    // device's controller survives. The exchange writes the value it found into its first argument
    // on a mismatch, hence the local copy.
    if (own)
        s_pController.compare_exchange_strong(own, nullptr);
}

// Collects two feature words over the displays of the system. They stay 0 when User32 cannot be
// loaded, the enumeration function is not found, or no display answers the escape.
void CAMCaptureDevice::ReadDisplayFeatures() {
    m_dwFeatures[0] = m_dwFeatures[1] = 0;
    HMODULE user = LoadLibraryA("User32.dll");
    if (!user)
        return;
    auto enumerate =
        reinterpret_cast<EnumDisplayDevicesFn>(reinterpret_cast<void*>(GetProcAddress(user, "EnumDisplayDevicesA")));
    // The function pointer is part of the loop condition, so a missing export skips the loop and
    // still reaches FreeLibrary.
    for (DWORD n = 0; enumerate; ++n) {
        DISPLAY_DEVICEA device{};
        // The size is 4 for cb, 32 for the name, 128 for the description and 4 for the flags: 168
        // bytes. The structure itself is larger, so sizeof would ask for the long form.
        device.cb = 168; // the short form, without the identifier and key strings
        if (!enumerate(nullptr, n, &device, 0))
            break;
        // Mirroring drivers are pseudo devices that copy another display's drawing, so their
        // answer must not enter the feature words.
        if (device.StateFlags & kMirroringDriver)
            continue;
        HDC dc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
        if (!dc)
            continue;
        const DWORD in[3] = {2, 12, 8};
        DWORD words[2] = {};
        // ExtEscape returns 0 for an escape the driver does not support and a negative value for
        // an error, so the words are used only above 0.
        if (ExtEscape(dc, kDisplayEscape, sizeof in, reinterpret_cast<LPCSTR>(in), sizeof words,
                      reinterpret_cast<LPSTR>(words)) > 0) {
            // The bits are merged: if one display gives 1 and another 4, the word becomes 5. A set
            // bit says that at least one display has the feature, not which one.
            m_dwFeatures[0] |= words[0];
            m_dwFeatures[1] |= words[1];
        }
        DeleteDC(dc);
    }
    FreeLibrary(user);
}

// ---- the live graph ----

void CAMCaptureDevice::CreateGraph() {
    // Stops the graph before filters are added and connected. If a later step throws, what was
    // already obtained stays in the members until DestroyGraph or the destructor releases it.
    m_pManager->Stop();
    HRESULT hr = CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pVideoInput));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to instantiate video input filter\n");
        GraphFailed(hr);
    }
    m_pManager->AddFilter(m_pVideoInput, "Video Input");

    hr = CoCreateInstance(CLSID_ScalerFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&m_pScaler));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to instantiate scaler filter\n");
        GraphFailed(hr);
    }
    m_pManager->AddFilter(m_pScaler, "Scaler");

    // Only a local pointer: no later method needs the renderer, so unlike the other two filters it
    // gets no member.
    CComInterfacePointer<IBaseFilter> renderer;
    hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&renderer));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to instantiate video renderer filter\n");
        GraphFailed(hr);
    }
    m_pManager->AddFilter(renderer, "Video Renderer");

    CComInterfacePointer<IPin> inputOut, scalerIn;
    // The u prefix gives 16-bit characters whatever the size of wchar_t, which is the form a
    // Windows wide string has.
    hr = m_pVideoInput->FindPin(reinterpret_cast<LPCWSTR>(u"Out"), &inputOut);
    if (SUCCEEDED(hr))
        hr = m_pScaler->FindPin(reinterpret_cast<LPCWSTR>(u"In"), &scalerIn);
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "FindPin HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
    // ConnectDirect inserts no converter filters between the pins. The null media type leaves them
    // to agree on a format, and the connection fails if they cannot.
    hr = m_pGraph->ConnectDirect(inputOut, scalerIn, nullptr);
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "Unable to connect Intaka and SCALER filters");
        GraphFailed(hr);
    }

    CComInterfacePointer<IPin> scalerOut;
    hr = m_pScaler->FindPin(reinterpret_cast<LPCWSTR>(u"Out"), &scalerOut);
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "Unable to retrieve SCALER's output pin");
        GraphFailed(hr);
    }
    CComInterfacePointer<IEnumPins> pins;
    hr = renderer->EnumPins(&pins);
    // A success code with a null enumerator also counts as a failure. E_FAIL then replaces the
    // code, so the exception never carries a success value.
    if (FAILED(hr) || !pins) {
        TRACE_ERROR(CREATE_GRAPH "Unable to retrieve VR's pin enumerator");
        GraphFailed(FAILED(hr) ? hr : E_FAIL);
    }
    // The renderer's input is taken as the first pin it enumerates, not looked up by name as with
    // the other filters.
    CComInterfacePointer<IPin> rendererIn;
    ULONG fetched = 0;
    hr = pins->Next(1, &rendererIn, &fetched);
    // Next answers S_FALSE when it delivers fewer pins than asked. FAILED would let that pass, so
    // the result is compared with S_OK and E_FAIL is thrown in its place.
    if (hr != S_OK || fetched != 1 || !rendererIn) {
        TRACE_ERROR(CREATE_GRAPH "No input pins found on Video Renderer filter");
        GraphFailed(E_FAIL);
    }
    hr = m_pGraph->ConnectDirect(scalerOut, rendererIn, nullptr);
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "Unable to connect SCALER to Video Renderer");
        GraphFailed(hr);
    }

    // From here on the control interfaces are fetched, five from the video input and two from the
    // scaler. Each is required: if one is missing, the whole creation fails, even though the
    // filters are already connected.
    hr = m_pVideoInput->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&m_pProcAmp));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IProcAmp HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&m_pInputChannel));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IInputChannel HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_ITvTuner, reinterpret_cast<void**>(&m_pTvTuner));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface ITvTuner HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IExtendedAudio, reinterpret_cast<void**>(&m_pExtendedAudio));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IExtendedAudio HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IIntakaMisc, reinterpret_cast<void**>(&m_pIntakaMisc));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IID_IIntakaMisc HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
    hr = m_pScaler->QueryInterface(IID_IVeltraneCapabilities, reinterpret_cast<void**>(&m_pCapabilities));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "unable to get IID_IVeltraneCapabilities\n");
        GraphFailed(hr);
    }
    hr = m_pScaler->QueryInterface(IID_IStillImage, reinterpret_cast<void**>(&m_pStillImage));
    if (FAILED(hr)) {
        TRACE_ERROR(CREATE_GRAPH "QueryInterface IStillImage HRESULT = %X\n", Hex(hr));
        GraphFailed(hr);
    }
}

// Keeps the graph pointer taken in the constructor, which CreateGraph needs if it is to run again.
void CAMCaptureDevice::DestroyGraph() {
    try {
        m_pIntakaMisc.Release();
        m_pCapabilities.Release();
        m_pExtendedAudio.Release();
        m_pTvTuner.Release();
        m_pProcAmp.Release();
        m_pStillImage.Release();
        m_pInputChannel.Release();
        m_pScaler.Release();
        m_pVideoInput.Release();
    } catch (...) {
        TRACE_ERROR("CAMCaptureDevice::DestroyGraph -> Unable to release one of the DS interfaces\n");
    }
    // Outside the try block, so the filters are removed even when a release has thrown.
    m_pManager->RemoveAllFilters();
}

// ---- source, band, channel, standard ----

void CAMCaptureDevice::RequireTuner(const char* trace) const {
    // Both tests matter: the source number outlives DestroyGraph, while the tuner pointer does
    // not. The text goes through %s so that a percent sign in it is not read as a format.
    if (m_nSource != kTunerSource || !m_pTvTuner) {
        TRACE_ERROR("%s", trace);
        throw CCaptureDeviceException(E_FAIL);
    }
}

// Hides the picture first, and nothing here shows it again, whether the switch succeeds or throws.
void CAMCaptureDevice::SetSource(int input) {
    m_pManager->SetVisible(false);
    HRESULT hr = m_pInputChannel ? m_pInputChannel->SetInput(input) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetSource -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
    // Recorded only once the card has accepted the input, so a refused switch leaves the old
    // source in force for RequireTuner. If setting the standard then throws, the new source stays
    // recorded.
    m_nSource = input;
    SetStandard(GetDetectedStandard());
}

// Needs the tuner interface but, unlike GetBand, not the tuner as current source, so the band can
// be set beforehand.
void CAMCaptureDevice::SetBand(int band) {
    if (!m_pTvTuner) {
        TRACE_ERROR("CAMCaptureDevice::SetBand -> TV Tuner interface not retrieved\n");
        throw CCaptureDeviceException(E_FAIL);
    }
    // The tuner gets 1 or 2: a band of 0 is sent as 2, and GetBand turns 2 back into 0.
    const HRESULT hr = m_pTvTuner->SetBand(band == 1 ? 1 : 2);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetBand -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
}

int CAMCaptureDevice::GetBand() {
    RequireTuner("CAMCaptureDevice::GetBand -> Current source is not TV Tuner\n");
    LONG band = 0;
    const HRESULT hr = m_pTvTuner->GetBand(&band);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetBand -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
    return band == 1 ? 1 : 0;
}

void CAMCaptureDevice::SetChannel(int channel) {
    RequireTuner("CAMCaptureDevice::SetChannel-> Current source is not TV Tuner\n");
    const HRESULT hr = m_pTvTuner->SetChannel(channel);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetChannel-> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
}

// Both outputs are written only after both reads succeed, so an exception leaves the caller's
// values as they were.
void CAMCaptureDevice::GetMinMaxChannels(int* pLowest, int* pHighest) {
    RequireTuner("CAMCaptureDevice::GetMinMaxChannels -> Current source is not TV Tuner\n");
    LONG band = 0, lowest = 0, highest = 0;
    m_pTvTuner->GetBand(&band); // not checked: the channel reads say whether the band is usable
    HRESULT hr = m_pTvTuner->GetMinChannel(band, &lowest);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetMinMaxChannels -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pTvTuner->GetMaxChannel(band, &highest);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetMaxChannel -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
    *pLowest = lowest;
    *pHighest = highest;
}

// Translates the standard to the card's code, where 0 means there is none. That case throws with
// code 0, so a handler cannot tell failure from the code alone.
void CAMCaptureDevice::SetStandard(int standard) {
    const LONG code = CardStandardOf(standard);
    if (code == 0) {
        TRACE_ERROR("CAMCaptureDevice::SetStandard -> unrecognized standard\n");
        throw CCaptureDeviceException(0);
    }
    const HRESULT hr = m_pProcAmp ? m_pProcAmp->SetStandard(code) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetStandard failed -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
    // Reads the cropping rectangle after the switch and sets it again. This needs the scaler's
    // still image interface, and a failure here throws although the standard has already changed.
    SetSourcePosition(GetSourcePosition());
}

int CAMCaptureDevice::GetDetectedStandard() {
    LONG code = 0;
    HRESULT hr = m_pProcAmp ? m_pProcAmp->GetDetectedStandard(&code) : E_NOINTERFACE;
    // When detection fails, the standard currently set is used instead, so SetSource then simply
    // sets that one again. Without the interface there is nothing to ask and E_NOINTERFACE stands.
    if (FAILED(hr) && m_pProcAmp)
        hr = m_pProcAmp->GetStandard(&code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetStandard failed -> HRESULT = %X\n", Hex(hr));
        throw CCaptureDeviceException(hr);
    }
    const long standard = AnalogStandardOfCard(code);
    if (standard == 0) {
        TRACE_ERROR("CAMCaptureDevice::GetDetectedStandard -> unrecognized standard\n");
        throw CCaptureDeviceException(0);
    }
    return static_cast<int>(standard);
}

void CAMCaptureDevice::SetSourcePosition(const RECT& rect) {
    const HRESULT hr =
        m_pStillImage ? m_pStillImage->SetSourceCropping(rect.left, rect.top, rect.right, rect.bottom) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetSourcePosition -> cropping of the video source has failed\n");
        throw CCaptureDeviceException(hr);
    }
}

CRect CAMCaptureDevice::GetSourcePosition() {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    const HRESULT hr = m_pStillImage ? m_pStillImage->GetSourceCropping(&left, &top, &right, &bottom) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetSourcePosition -> couldn't retrieve the cropping rectangle\n");
        throw CCaptureDeviceException(hr);
    }
    return CRect(left, top, right, bottom);
}

// ---- country, channels, search ----

bool CAMCaptureDevice::GetCountry(CString& name) {
    // The tuner gets no buffer size, so its name has to fit in these 256 bytes. On failure the
    // caller's string is emptied, not left with its old value.
    char buffer[256] = {};
    const HRESULT hr = m_pTvTuner ? m_pTvTuner->GetCountry(buffer) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetCountry failed -> HRESULT = %X\n", Hex(hr));
        name.Empty();
        return false;
    }
    buffer[sizeof buffer - 1] = '\0';
    name = buffer;
    return true;
}

bool CAMCaptureDevice::SetCountry(const CString& name) {
    char buffer[64] = {};
    // Copies at most 63 characters into the zeroed buffer, so the last byte stays the terminator;
    // a name of 70 characters loses its last 7.
    std::strncpy(buffer, name, sizeof buffer - 1);
    const HRESULT hr = m_pTvTuner ? m_pTvTuner->SetCountry(buffer) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetCountry failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    return true;
}

bool CAMCaptureDevice::IsEuropeanMode(bool* pEuropean) {
    // On failure the caller's flag is left untouched, so only the return value tells whether it
    // may be read.
    LONG european = 0;
    const HRESULT hr = m_pTvTuner ? m_pTvTuner->IsEuropeanMode(&european) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::IsEuropeanMode failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    *pEuropean = european != 0;
    return true;
}

bool CAMCaptureDevice::GetChannelInfo(int band, int mode, char* pName, DWORD* pFrequency, DWORD* pChannel) {
    // Throws when the tuner is not the current source, while a failed query only returns false;
    // callers must be ready for both.
    RequireTuner("CAMCaptureDevice::GetChannelInfo-> Current source is not TV Tuner\n");
    char name[kChannelNameSize] = {};
    // Frequency and channel go in as well as out, so the caller must set both before the call.
    // They are changed only on success.
    LONG frequency = static_cast<LONG>(*pFrequency), channel = static_cast<LONG>(*pChannel);
    const HRESULT hr = m_pTvTuner->GetChannelInfo(band, mode, name, &frequency, &channel);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetChannelInfo failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    name[kChannelNameSize - 1] = '\0';
    // Copies the full fixed size, not just up to the terminator, so the caller's buffer must hold
    // kChannelNameSize bytes.
    std::memcpy(pName, name, kChannelNameSize);
    *pFrequency = static_cast<DWORD>(frequency);
    *pChannel = static_cast<DWORD>(channel);
    return true;
}

bool CAMCaptureDevice::AddChannelToRegistry(int band, DWORD channel, DWORD frequency) {
    const HRESULT hr = m_pTvTuner
                           ? m_pTvTuner->AddChannel(band, static_cast<LONG>(channel), static_cast<LONG>(frequency))
                           : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::AddChannelToList failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    return true;
}

bool CAMCaptureDevice::StartChannelSearch(int band, DWORD startFrequency, int granularity,
                                          TvChannelSearchCallback callback, DWORD context) {
    if (!m_pTvTuner) {
        TRACE_ERROR("CAMCaptureDevice::StartChannelSearch failed -> HRESULT = %X\n", Hex(E_NOINTERFACE));
        return false;
    }
    // Starts as a failure, so the result is right even if no call is made.
    HRESULT hr = E_FAIL;
    for (int call = 0; call < kSearchCalls; ++call) {
        hr = m_pTvTuner->SearchNextChannel(band, static_cast<LONG>(startFrequency), granularity, callback, context);
        // Only E_FAIL is worth another try: success or a different error ends the loop. Leaving
        // after the last call also keeps the starting frequency from moving on for a search that
        // will not be made.
        if (hr != E_FAIL || call == kSearchCalls - 1)
            break;
        // The controller's own starting frequency is advanced and then used, so it replaces the
        // argument. With the controller at 50000 and an argument of 48000, the second call starts
        // at 60000, not 58000.
        if (CTunewayController* controller = s_pController.load()) {
            controller->SetStartingFrequency(controller->GetStartingFrequency() + 10000);
            startFrequency = controller->GetStartingFrequency();
        } else {
            startFrequency += 10000;
        }
    }
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::StartChannelSearch failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    return true;
}

bool CAMCaptureDevice::GetFrequencyRange(int band, DWORD* pLow, DWORD* pHigh) {
    // Local values keep the caller's range unchanged when the query fails.
    LONG low = 0, high = 0;
    const HRESULT hr = m_pTvTuner ? m_pTvTuner->GetFrequencyRange(band, &low, &high) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetFrequencyRange failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    *pLow = static_cast<DWORD>(low);
    *pHigh = static_cast<DWORD>(high);
    return true;
}

// Adds a reference for the member, so the caller keeps its own. With null the device has no tuner:
// RequireTuner throws, and the methods that test the pointer themselves report their failure.
void CAMCaptureDevice::ReplaceTunerForTesting(ITvTuner* pTuner) {
    m_pTvTuner.Release();
    if (pTuner) {
        pTuner->AddRef();
        m_pTvTuner.Attach(pTuner);
    }
}

// ---- sound and display ----

bool CAMCaptureDevice::GetVolume(LONG* pLevel) {
    const HRESULT hr = m_pExtendedAudio ? m_pExtendedAudio->GetVolume(pLevel) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetVolume failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    return true;
}

bool CAMCaptureDevice::SetVolume(LONG level) {
    const HRESULT hr = m_pExtendedAudio ? m_pExtendedAudio->SetVolume(level) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetVolume failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    return true;
}

bool CAMCaptureDevice::IsMSPAvailable() {
    // Compared with S_OK because S_FALSE is a success code too, and SUCCEEDED would take it for a
    // yes. Without a graph the answer is false.
    return m_pCapabilities && m_pCapabilities->IsMSPPresent() == S_OK;
}

void CAMCaptureDevice::NotifyResSwitch() {
    // Does nothing before the graph exists, and the result is dropped, so callers get no sign of a
    // failure.
    if (m_pIntakaMisc)
        m_pIntakaMisc->NotifyResSwitch();
}

} // namespace tuneway
