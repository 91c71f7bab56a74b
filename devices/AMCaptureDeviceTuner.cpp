// CAMCaptureDevice: tuner, channels, channel search, captions, TV output, TV sound and the hardware feature
// queries. Each operation is a bridge to one of the video input's (or the scaler's) own interfaces, with the
// source check and failure trace of its row; the two callbacks turn the card API's search steps and caption
// blocks into messages for the owner.
#include "AMCaptureDevice.h"

#include "core/LogError.h"
#include "messaging/CaptureDeviceMessages.h"

#include <com/oleauto.h>
#include <win32/token32.h>

#include <string_view>

namespace {

[[noreturn]] void Throw(HRESULT hr) {
    throw CCaptureDeviceException(hr);
}

// HRESULT is a signed long while %X expects an unsigned int, so the traces cast it first; E_FAIL
// then prints as 80004005.
unsigned Hex(HRESULT hr) {
    return static_cast<unsigned>(hr);
}

// The search steps in units of 10 tuner steps, as the main program has always searched.
constexpr LONG kSearchGranularity = 10;
// A frequency with this value marks the end of the search, not a station, so ChannelSearchCallback
// tests for it before it looks at anything else.
constexpr DWORD kTopOfBand = 0xFFFFFFFF;

// TVAudioMode flags and the audio processor's mode codes, in the processor's order.
constexpr int kModeFlags[] = {1, 2, 32, 64, 16};

// Finds the processor code as the flag's position in kModeFlags: 32 sits at index 2 and gives 2,
// while 3, a combination of two flags, matches no entry and gives -1. The bound of 5 here and the
// limit of 4 in ModeFlag both follow the table's length and must change with it.
int ModeCode(int flag) {
    for (int code = 0; code < 5; ++code)
        if (kModeFlags[code] == flag)
            return code;
    return -1;
}

// A scoped IMSPAudio taken afresh from the video input; empty when the filter does not answer it.
class CMSPAudio {
public:
    explicit CMSPAudio(IBaseFilter* pVideoInput) {
        m_hr = pVideoInput ? pVideoInput->QueryInterface(IID_IMSPAudio, reinterpret_cast<void**>(&m_pAudio))
                           : E_NOINTERFACE;
        // A query that succeeds but leaves the pointer null is turned into a failure, so that
        // Require does not throw a success code.
        if (SUCCEEDED(m_hr) && !m_pAudio)
            m_hr = E_NOINTERFACE;
    }
    ~CMSPAudio() {
        if (m_pAudio)
            m_pAudio->Release();
    }
    // The object owns one reference and releases it in its destructor; a copy would release the
    // same reference twice.
    CMSPAudio(const CMSPAudio&) = delete;
    CMSPAudio& operator=(const CMSPAudio&) = delete;

    // Writes the trace and throws with the query's result when the interface is missing.
    IMSPAudio* Require(const char* trace) const {
        if (!m_pAudio) {
            TRACE_ERROR("%s", trace);
            Throw(m_hr);
        }
        // The pointer is borrowed: it stays valid only while this CMSPAudio lives, so callers keep
        // the object in a local for the whole operation and do not release the pointer themselves.
        return m_pAudio;
    }

private:
    IMSPAudio* m_pAudio = nullptr;
    HRESULT m_hr = E_NOINTERFACE;
};

// A processor mode code back to its TVAudioMode flag; an unknown code is traced and thrown with 0.
int ModeFlag(LONG code, const char* unrecognized) {
    // The range check comes before the lookup because the code is used directly as an index: 3
    // gives flag 64, while -1 or 5 would read outside the table.
    if (code < 0 || code > 4) {
        TRACE_ERROR("%s", unrecognized);
        Throw(0);
    }
    return kModeFlags[code];
}

} // namespace

// ---- tuner ----

HRESULT CAMCaptureDevice::SetBand(int band) {
    TRACE_CALL("CAMCaptureDevice::SetBand\n");
    if (!m_pTvTuner) {
        TRACE_ERROR("CAMCaptureDevice::SetBand -> TV Tuner interface not retrieved\n");
        Throw(E_FAIL);
    }
    // Only 1 and 2 reach the tuner: 1 stays 1, and any other number, such as 0 or 7, is sent as 2.
    HRESULT hr = m_pTvTuner->SetBand(band == 1 ? 1 : 2);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetBand -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return hr;
}

// The band comes back as a yes or no: true for band 1, false for any other. A missing tuner is
// treated as E_NOINTERFACE, so it is traced and thrown on the same path as a failed call.
bool CAMCaptureDevice::GetBand() {
    TRACE_CALL("CAMCaptureDevice::GetBand\n");
    LONG band = 0;
    HRESULT hr = m_pTvTuner ? m_pTvTuner->GetBand(&band) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetBand -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return band == 1;
}

// Refuses to tune unless the tuner is the selected source, so SetSource has to come first. The
// returned result is a success code, since failures leave by exception.
HRESULT CAMCaptureDevice::SetChannel(int channel) {
    TRACE_CALL("CAMCaptureDevice::SetChannel\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::SetChannel-> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    HRESULT hr = m_pTvTuner ? m_pTvTuner->SetChannel(channel) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetChannel-> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return hr;
}

int CAMCaptureDevice::GetChannel() {
    TRACE_CALL("CAMCaptureDevice::GetChannel\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::GetChannel-> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    // The tuner writes a LONG, so the value is taken in a local of that type and converted to int
    // on return.
    LONG channel = 0;
    HRESULT hr = m_pTvTuner ? m_pTvTuner->GetChannel(&channel) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetChannel-> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return channel;
}

// Reads both limits before writing either output, so a throw leaves the caller's variables as they
// were. Either pointer may be null when that limit is not wanted.
void CAMCaptureDevice::GetMinMaxChannels(int* pMin, int* pMax, int band) {
    TRACE_CALL("CAMCaptureDevice::GetMinMaxChannels\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::GetMinMaxChannels -> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    HRESULT hr = m_pTvTuner ? S_OK : E_NOINTERFACE;
    LONG tunerBand = band;
    // Band 999 stands for whichever band the tuner is on now, and is replaced by the tuner's own
    // answer before the limits are asked for. Any other number is passed on unchanged.
    if (SUCCEEDED(hr) && band == 999)
        hr = m_pTvTuner->GetBand(&tunerBand);
    LONG minimum = 0, maximum = 0;
    if (SUCCEEDED(hr))
        hr = m_pTvTuner->GetMinChannel(tunerBand, &minimum);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetMinMaxChannels -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    // No null test is needed here: a missing tuner set hr to E_NOINTERFACE above and has already
    // thrown.
    hr = m_pTvTuner->GetMaxChannel(tunerBand, &maximum);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetMaxChannel -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    if (pMin)
        *pMin = minimum;
    if (pMax)
        *pMax = maximum;
}

// Only an exact S_OK counts as tuned; S_FALSE, though a success code, gives false, as do failures
// and a missing tuner. The wrong source is the one case that this method itself turns into an
// exception.
bool CAMCaptureDevice::AutoTune(int channel) {
    TRACE_CALL("CAMCaptureDevice::AutoTune\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::AutoTune -> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    return m_pTvTuner && m_pTvTuner->AutoTune(channel) == S_OK;
}

void CAMCaptureDevice::SetCountryCode(int) {
    TRACE_CALL("CAMCaptureDevice::SetCountryCode\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::SetCountryCode-> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
}

int CAMCaptureDevice::GetCountryCode() {
    TRACE_CALL("CAMCaptureDevice::GetCountryCode\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::GetCountryCode-> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    return 0;
}

// Works with any source selected and reports trouble as false instead of throwing. The output
// pointers go to the tuner as given, without the null checks that GetMinMaxChannels makes, so the
// caller should supply all three.
bool CAMCaptureDevice::GetChannelInfo(int band, int kind, char* pChannelId, int* pFrequency, int* pChannel) {
    TRACE_CALL("CAMCaptureDevice::GetChannelInfo\n");
    return m_pTvTuner && m_pTvTuner->GetChannelInfo(band, kind, pChannelId, pFrequency, pChannel) == S_OK;
}

bool CAMCaptureDevice::AddChannelToRegistry(int band, int channel, int frequency) {
    TRACE_CALL("CAMCaptureDevice::AddChannelToRegistry\n");
    return m_pTvTuner && m_pTvTuner->AddChannel(band, channel, frequency) == S_OK;
}

// Tunes by frequency instead of by channel number. The two outputs are filled in even when the
// result is false, so a caller can still read what the tuner reported; with no tuner present they
// are left untouched.
bool CAMCaptureDevice::SetFrequency(int frequency, int* pOut1, int* pOut2) {
    TRACE_CALL("CAMCaptureDevice::SetFrequency\n");
    if (m_nSource != eTuner) {
        TRACE_ERROR("CAMCaptureDevice::SetFrequency-> Current source is not TV Tuner\n");
        Throw(E_FAIL);
    }
    if (!m_pTvTuner)
        return false;
    // Both start at 0, so a call that fails without writing them hands zeros to the caller and not
    // stray values.
    LONG status = 0, locked = 0;
    const bool tuned = m_pTvTuner->SetFrequency(frequency, &status, &locked) == S_OK;
    if (pOut1)
        *pOut1 = status;
    if (pOut2)
        *pOut2 = locked;
    return tuned;
}

// Unlike GetMinMaxChannels, this needs no particular source and answers false on failure, after a
// trace. The outputs are written only on success, and either may be null.
bool CAMCaptureDevice::GetFrequencyRange(int band, int* pMin, int* pMax) {
    TRACE_CALL("CAMCaptureDevice::GetFrequencyRange\n");
    LONG minimum = 0, maximum = 0;
    HRESULT hr = m_pTvTuner ? m_pTvTuner->GetFrequencyRange(band, &minimum, &maximum) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetFrequencyRange failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    if (pMin)
        *pMin = minimum;
    if (pMax)
        *pMax = maximum;
    return true;
}

bool CAMCaptureDevice::StartChannelSearch(int band, LPCSTR, int startFrequency) {
    TRACE_CALL("CAMCaptureDevice::StartChannelSearch\n");
    // The flag goes up before the search begins because the callback reads it at each ordinary
    // step; set afterwards, an early step could still find it false and answer 0.
    s_bSearchRunning.store(true);
    if (!m_pTvTuner)
        return false;
    // The context is the device itself, as a 32-bit token (the callback does not read it).
    if (!m_dwSearchContext)
        m_dwSearchContext = telvio::win32::Token32::Register(this);
    // The token made for the first search is kept and reused, so repeated searches do not register
    // the device again. Only S_OK from the tuner is reported as true.
    return m_pTvTuner->SearchNextChannel(band, startFrequency, kSearchGranularity, &ChannelSearchCallback,
                                         m_dwSearchContext) == S_OK;
}

// Just lowers the flag and returns without waiting. The callback picks the change up at its next
// ordinary step, so one more CFrequencySearchedMsg can still reach the owner after this call.
void CAMCaptureDevice::StopChannelSearch() {
    TRACE_CALL("CAMCaptureDevice::StopChannelSearch\n");
    s_bSearchRunning.store(false);
}

// Sorts each report into one of three messages: end of band, channel found, or plain progress. The
// first two answer 0 whatever the flag says; progress answers 1 while the search is wanted and 0
// once StopChannelSearch has run. Being static, it works through the shared flag and ToOwner, not
// through a device object.
int CAMCaptureDevice::ChannelSearchCallback(DWORD, DWORD frequency, const char* channelId, DWORD value, LONG found) {
    if (frequency == kTopOfBand) {
        CTopLimitFrequencyReachedMsg message;
        ToOwner(&message);
        return 0;
    }
    if (found) {
        CFrequencyFoundMsg message(static_cast<int>(frequency));
        ToOwner(&message);
        return 0;
    }
    // The identifier may be null, and is then sent as an empty string.
    CFrequencySearchedMsg message(static_cast<int>(frequency), static_cast<int>(value),
                                  CString(channelId ? channelId : ""));
    ToOwner(&message);
    return s_bSearchRunning.load() ? 1 : 0;
}

// ---- captions and teletext ----

bool CAMCaptureDevice::IsCCAvailable() {
    return m_bCCAvailable;
}

void CAMCaptureDevice::SetCCState(bool) {
    TRACE_CALL("CAMCaptureDevice::SetCCState\n");
    // Whether captions are shown is the owner's decision: either way capture restarts on field 0.
    if (!m_bCCAvailable || !m_pCCap)
        return;
    m_pCCap->SetState(0);
    m_pCCap->SetFieldState(0, 0);
    m_pCCap->SetState(1);
    m_pCCap->SetFieldState(0, 1);
}

int CAMCaptureDevice::GetCCState() {
    return 0;
}

void CAMCaptureDevice::SetCCService(int) {}

bool CAMCaptureDevice::UnregisterCCapCalbackRoutine() {
    TRACE_ERROR("CAMCaptureDevice::UnregisterCCapCalbackRoutine -> Function not implemented!\n");
    return false;
}

// Does nothing beyond the trace when captions are unavailable or their interface is absent, so
// callers need not ask IsCCAvailable first.
void CAMCaptureDevice::SetTeleTextState(bool state) {
    TRACE_CALL("CAMCaptureDevice::SetTeleTextState\n");
    if (m_bCCAvailable && m_pCCap)
        m_pCCap->SetTeletextState(state ? 1 : 0);
}

int CAMCaptureDevice::CCDataCallback(BYTE* characters, DWORD length, DWORD) {
    // The whole block is converted, however long; a length that reads negative carries nothing.
    const LONG count = static_cast<LONG>(length);
    // The signed view makes a length such as 0xFFFFFFFF read as -1, which is dropped here before
    // it can become a huge size_t below. Every path of this callback answers 1, including dropped
    // blocks and failed allocations.
    if (count <= 0 || !characters)
        return 1;
    const std::u16string wide = telvio::com::AnsiToWide(
        std::string_view(reinterpret_cast<const char*>(characters), static_cast<size_t>(count)));
    // The string passes to the receiving side, whose caption parser frees it.
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!text)
        return 1;
    CCCDataMsg message(text);
    // Ownership moves only if the message is accepted. When ToOwner answers false nobody else will
    // free the string, so it is freed here; freeing it after a success would release it twice.
    if (!ToOwner(&message))
        SysFreeString(text);
    return 1;
}

// ---- TV output ----

bool CAMCaptureDevice::EnableEncoder(bool enable) {
    TRACE_CALL("CAMCaptureDevice::EnableEncoder\n");
    if (!m_pVideoInput) {
        TRACE_ERROR("CAMCaptureDevice::EnableEncoder -> the pointer to the Intaka Filter is NULL \n");
        return false;
    }
    CComInterfacePointer<IVideoOutput> output;
    HRESULT hr = m_pVideoInput->QueryInterface(IID_IVideoOutput, reinterpret_cast<void**>(&output));
    if (FAILED(hr) || !output) {
        TRACE_ERROR("CAMCaptureDevice::EnableEncoder -> unable to retrieve IVideoOutput interface\n");
        Throw(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    const LONG requested = enable ? 1 : 0;
    output->EnableEncoder(requested);
    // Starting from -1, which equals neither request, makes the comparison fail if the state call
    // writes nothing.
    LONG state = -1;
    output->GetEncoderState(&state);
    return state == requested;
}

// ---- TV sound ----

void CAMCaptureDevice::SetTVAudioMode(int mode) {
    TRACE_CALL("CAMCaptureDevice::SetTVAudioMode\n");
    CMSPAudio audio(m_pVideoInput);
    IMSPAudio* msp = audio.Require("CAMCaptureDevice::SetTVAudioMode -> unable to retrieve IMSPAudio interface\n");
    // The interface is required before the mode is checked, so a missing processor throws even for
    // an unknown mode. An unknown mode by itself is traced and ignored, leaving the processor's
    // setting alone. Mode 32, for example, is sent as code 2.
    const int code = ModeCode(mode);
    if (code < 0) {
        // Only the five modes reach the processor.
        TRACE_ERROR("CAMCaptureDevice::SetTVAudioMode -> Unrecognized Audio Mode\n");
        return;
    }
    HRESULT hr = msp->SetMode(code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetTVAudioMode failed -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
}

int CAMCaptureDevice::GetTVAudioMode() {
    TRACE_CALL("CAMCaptureDevice::GetTVAudioMode\n");
    CMSPAudio audio(m_pVideoInput);
    IMSPAudio* msp = audio.Require("CAMCaptureDevice::GetTVAudioMode -> unable to retrieve IMSPAudio interface\n");
    // The start value of -1 lies outside the valid codes, so a call that succeeds without writing
    // a code ends in ModeFlag's unrecognized branch and is not mistaken for code 0.
    LONG code = -1;
    HRESULT hr = msp->GetMode(&code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetTVAudioMode failed -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return ModeFlag(code, "CAMCaptureDevice::GetTVAudioMode -> Unrecognized Audio Mode\n");
}

// Follows the same path as GetTVAudioMode, including the translation through ModeFlag, but takes
// the code from GetCurrentMode.
int CAMCaptureDevice::GetCurrentTVAudioMode() {
    TRACE_CALL("CAMCaptureDevice::GetCurrentTVAudioMode\n");
    CMSPAudio audio(m_pVideoInput);
    IMSPAudio* msp =
        audio.Require("CAMCaptureDevice::GetCurrentTVAudioMode -> unable to retrieve IMSPAudio interface\n");
    LONG code = -1;
    HRESULT hr = msp->GetCurrentMode(&code);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetCurrentTVAudioMode failed -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return ModeFlag(code, "CAMCaptureDevice::GetCurrentTVAudioMode -> Unrecognized Audio Mode\n");
}

// The type goes to the processor as it is, and GetTVAudioType returns it the same way; only modes
// are translated through kModeFlags.
void CAMCaptureDevice::SetTVAudioType(int type) {
    TRACE_CALL("CAMCaptureDevice::SetTVAudioType\n");
    CMSPAudio audio(m_pVideoInput);
    IMSPAudio* msp = audio.Require("CAMCaptureDevice::SetTVAudioMode -> unable to retrieve IMSPAudio interface\n");
    HRESULT hr = msp->SetAudioType(type);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetTVAudioType failed -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
}

int CAMCaptureDevice::GetTVAudioType() {
    TRACE_CALL("CAMCaptureDevice::GetTVAudioType\n");
    CMSPAudio audio(m_pVideoInput);
    IMSPAudio* msp = audio.Require("CAMCaptureDevice::GetTVAudioMode -> unable to retrieve IMSPAudio interface\n");
    LONG type = 0;
    HRESULT hr = msp->GetAudioType(&type);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetTVAudioMode failed -> HRESULT = %X\n", Hex(hr));
        Throw(hr);
    }
    return type;
}

void CAMCaptureDevice::GetAudioModeSupported(LONG* pStandardTypes) {
    TRACE_CALL("CAMCaptureDevice::GetAudioModeSupported\n");
    CMSPAudio audio(m_pVideoInput);
    IMSPAudio* msp =
        audio.Require("CAMCaptureDevice::GetAudioModeSupported -> unable to retrieve IMSPAudio interface\n");
    // Begins at 0, which is what the caller receives if the query writes nothing. A missing
    // interface has already thrown by this point.
    LONG types = 0;
    msp->GetStandardTypes(&types);
    if (pStandardTypes)
        *pStandardTypes = types;
}

// ---- audio processor ----

bool CAMCaptureDevice::IsMSPAvailable() {
    return m_pCapabilities && m_pCapabilities->IsMSPPresent() == S_OK;
}

// The volume pair goes through m_pExtendedAudio, not through the IMSPAudio that the mode and type
// calls fetch. Failures are traced and answered with false, and *pVolume then keeps its old value.
bool CAMCaptureDevice::GetMSPVolume(LONG* pVolume) {
    TRACE_CALL("CAMCaptureDevice::GetMSPVolume\n");
    LONG volume = 0;
    HRESULT hr = m_pExtendedAudio ? m_pExtendedAudio->GetVolume(&volume) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::GetMSPVolume failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    if (pVolume)
        *pVolume = volume;
    return true;
}

bool CAMCaptureDevice::SetMSPVolume(LONG volume) {
    TRACE_CALL("CAMCaptureDevice::SetMSPVolume\n");
    HRESULT hr = m_pExtendedAudio ? m_pExtendedAudio->SetVolume(volume) : E_NOINTERFACE;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetMSPVolume failed -> HRESULT = %X\n", Hex(hr));
        return false;
    }
    return true;
}

// ---- hardware features ----

bool CAMCaptureDevice::HasTVTuner() {
    return m_displayFeatures.HasTVTuner();
}

bool CAMCaptureDevice::IsMJPEGCaptureSupported() {
    return m_displayFeatures.IsMJPEGCaptureSupported();
}

bool CAMCaptureDevice::IsMPEGCaptureSupported() {
    return m_displayFeatures.IsMPEGCaptureSupported();
}

// A fixed answer: no hardware is asked, so this holds even before a graph exists.
bool CAMCaptureDevice::HasCompositeInput() {
    return true;
}

bool CAMCaptureDevice::HasSVideoInput() {
    return CDisplayFeatures::HasSVideoInput();
}
