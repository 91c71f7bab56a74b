// Tuning: puts a channel or a frequency on the board's tuner through the control driver, with the tuner's
// intermediate frequency and band-switch byte computed here, the sound muted and the video stopped meanwhile;
// reports the tuner's state and switches its sound.
#include "Tuner.h"

#include "ChannelTable.h"

#include "../AudioProcessor.h"
#include "../Teletext.h"
#include "../WindowHandle.h"
#include "vt2ctrl/vt2ctrl.h"

#include <cstring>
#include <mutex>

namespace {

constexpr DWORD kTunerProgram = IOCTL_VT2CTRL_TUNE;
constexpr DWORD kTunerStatus = IOCTL_VT2CTRL_TUNER_STATUS;
constexpr DWORD kTunerMute = IOCTL_VT2CTRL_TUNER_MUTE;
constexpr DWORD kTunerProgramEcho = IOCTL_VT2CTRL_TUNE_ECHO;
constexpr DWORD kDecoderStatus = IOCTL_VT2CTRL_DECODER_STATUS;
constexpr DWORD kRebuilding = 0x200;

DWORD TunerType(const VTAPI_BOARD& b) {
    return (b.BoardConfig >> 16) & 7;
}

bool France(const VTAPI_BOARD& b) {
    return std::strstr(b.CountryName, "France") != nullptr;
}

bool Has(const VTAPI_BOARD& b, const char* tag) {
    return std::strstr(b.CountryStandards, tag) != nullptr;
}

VTAPI_ATTRIBUTE& Attribute(VTAPI_BOARD& b, int slot) {
    return b.AttributeTables[0][slot];
}

// The volume is put to 0 while the tuner moves, and back afterwards, on a board with a sound processor.
class CMute {
public:
    explicit CMute(int board) : board_(board) {
        VTAPI_BOARD& b = g_shared->Boards[board];
        active_ = ((b.BoardConfig >> 19) & 7) != 0;
        if (!active_)
            return;
        saved_ = VTLoadValue(Attribute(b, VTSLOT_AUDIO_VOLUME).Current);
        VTStoreValue(Attribute(b, VTSLOT_AUDIO_VOLUME).Current, 0);
        Apply();
    }
    ~CMute() { Restore(); }
    CMute(const CMute&) = delete;
    CMute& operator=(const CMute&) = delete;

    void Restore() {
        if (!active_ || restored_)
            return;
        restored_ = true;
        VTStoreValue(Attribute(g_shared->Boards[board_], VTSLOT_AUDIO_VOLUME).Current, saved_);
        Apply();
    }
    // Applies the output again with the restored volume.
    void Reapply() {
        if (active_ && restored_)
            Apply();
    }
    // The mute stays on past this object: whether it was on, and the volume to put back.
    bool Keep(LONG* saved) {
        *saved = saved_;
        const bool kept = active_ && !restored_;
        restored_ = true;
        return kept;
    }
    // Puts back a volume a kept mute saved, unless a volume was set meanwhile: that one stands.
    static void Unmute(int board, LONG saved) {
        LONG& volume = Attribute(g_shared->Boards[board], VTSLOT_AUDIO_VOLUME).Current;
        if (VTLoadValue(volume) != 0)
            return;
        VTStoreValue(volume, saved);
        ApplyAudioOutput(board, static_cast<LONG>(VTAudioOutputType(board)),
                         static_cast<LONG>(VTAudioOutputMode(board)), FALSE);
    }

private:
    void Apply() {
        ApplyAudioOutput(board_, static_cast<LONG>(VTAudioOutputType(board_)),
                         static_cast<LONG>(VTAudioOutputMode(board_)), FALSE);
    }

    int board_;
    bool active_ = false, restored_ = false;
    LONG saved_ = 0;
};

// The video of the display set is stopped for the tuning and started again on every way out.
class CVideoPause {
public:
    explicit CVideoPause(CVTWindowHandle* c) : context_(c) {}
    ~CVideoPause() { Resume(); }
    CVideoPause(const CVideoPause&) = delete;
    CVideoPause& operator=(const CVideoPause&) = delete;

    void Stop() {
        context_->Display.StartVideo(FALSE, FALSE);
        stopped_ = true;
    }
    void Resume() {
        if (!stopped_)
            return;
        stopped_ = false;
        context_->Display.StartVideo(TRUE, FALSE);
    }

private:
    CVTWindowHandle* context_;
    bool stopped_ = false;
};

bool SendTuner(DWORD code, VTTunerRequest* request, VTTunerRequest* answer = nullptr) {
    VTTunerRequest out{};
    const BOOL ok = VTDriverCall(kSlotControl, code, request, sizeof *request, &out, sizeof out);
    if (ok && answer)
        *answer = out;
    return ok != FALSE;
}

// The channel each board's tuner holds in this process (each process has a card of its own), as the last
// channel tuning left it: tuning it again would only pay the settle waits again for the same status.
struct CTunedChannel {
    bool Valid = false;
    VTTunerRequest Request{};
    LONG Answer = 0;
};
CTunedChannel g_tuned[kMaxBoards];

bool SameRequest(const VTTunerRequest& a, const VTTunerRequest& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The channel a context's opening wants on its board's tuner: nothing is sent for it until the first field is
// about to be delivered (the video port starts) or something reads the tuner's state. A start that tunes a
// channel of its own first pays the tuner's settle waits once, for the channel it shows.
struct CWantedChannel {
    bool Valid = false;
    VTHANDLE Context = 0;
    DWORD Channel = 0;
};
std::mutex g_wantedLock;
CWantedChannel g_wanted[kMaxBoards];

bool TakeWanted(LONG board, CWantedChannel* out) {
    if (board < 0 || board >= kMaxBoards)
        return false;
    std::lock_guard<std::mutex> lock(g_wantedLock);
    CWantedChannel& wanted = g_wanted[board];
    if (!wanted.Valid)
        return false;
    if (out)
        *out = wanted;
    wanted.Valid = false;
    return true;
}

// The opening's channel put on the tuner as the port first starts, without waiting for it to settle: its status
// is read when something first asks for it, or when the same channel is tuned.
struct CSettlingChannel {
    bool Valid = false;
    VTHANDLE Context = 0;
    VTTunerRequest Request{};
    ULONGLONG ProgrammedAt = 0;
    bool Muted = false; // the sound stays muted until the status is read or the settling is dropped
    LONG Volume = 0;
};
std::mutex g_settlingLock;
CSettlingChannel g_settling[kMaxBoards];

void Unmute(LONG board, CSettlingChannel& settling) {
    if (!settling.Muted)
        return;
    settling.Muted = false;
    CMute::Unmute(board, settling.Volume);
}

// Taken to finish it, the caller unmutes (Unmute) once it is done with the tuner; dropped (no out), its mute ends
// here, before whatever tunes next saves the volume.
bool TakeSettling(LONG board, CSettlingChannel* out) {
    if (board < 0 || board >= kMaxBoards)
        return false;
    CSettlingChannel taken;
    {
        std::lock_guard<std::mutex> lock(g_settlingLock);
        CSettlingChannel& settling = g_settling[board];
        if (!settling.Valid)
            return false;
        taken = settling;
        settling.Valid = false;
    }
    if (out)
        *out = taken;
    else
        Unmute(board, taken);
    return true;
}

// The rest of a tuning the opening began: the settle wait that is still due, the status, and the second try
// without a carrier.
LONG FinishSettling(LONG board, CSettlingChannel settling) {
    struct CUnmute {
        LONG board;
        CSettlingChannel& settling;
        ~CUnmute() { Unmute(board, settling); }
    } unmute{board, settling};
    const ULONGLONG passed = GetTickCount64() - settling.ProgrammedAt;
    if (passed < 200)
        Sleep(static_cast<DWORD>(200 - passed)); // the tuner settles before its status means anything
    // Looked up after the wait: the context may have been released meanwhile.
    CVTWindowHandle* c = VTResolveContext(settling.Context);
    if (!c || (c->Flags & kRebuilding))
        return VTAPI_OUT_OF_RANGE;
    VTAPI_BOARD& b = c->BoardRecord();
    if (b.DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    VTTunerRequest request = settling.Request, status{};
    const DWORD word = SendTuner(kTunerStatus, &request, &status) ? status.Reserved2 : 0;
    Attribute(b, VTSLOT_TUNER_STATUS).Current = static_cast<LONG>(word);
    const DWORD afc = word & 7;
    if (afc >= 1 && afc <= 3) {
        if (c->Board >= 0 && c->Board < kMaxBoards)
            g_tuned[c->Board] = {true, settling.Request, VTAPI_TUNED};
        return VTAPI_TUNED;
    }
    return SendTuner(kTunerProgram, &request) ? VTAPI_NO_SIGNAL : VTAPI_FAILED;
}

// Whether a settling channel is the given channel as its context's band tunes it now.
bool SettlesOn(const CSettlingChannel& settling, DWORD channel) {
    const DWORD number = channel & 0xFFFF;
    if (!settling.Valid || settling.Request.Channel != number)
        return false;
    CVTWindowHandle* c = VTResolveContext(settling.Context);
    if (!c || (c->Flags & kRebuilding))
        return false;
    VTAPI_BOARD& b = c->BoardRecord();
    const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
    CVTTunerChannel slot;
    return VTFindChannelByNumber(band, number, &slot) &&
           SameRequest(settling.Request, VTMakeTunerRequest(b, number, band, slot.Frequency)) &&
           Attribute(b, VTSLOT_TUNER_CHANNEL).Current == static_cast<LONG>(number);
}

// How a tuning goes: an export's, or the opening's wanted channel put on a tuner whose port has not started.
struct CTuneWay {
    bool WaitAfter = true;  // the wait after the video restarts
    bool PauseVideo = true; // the video is running and stops meanwhile
    bool France = true;     // the standard follows the tuner in France; the opening applied its own after it
};

LONG SetChannelOnTuner(VTHANDLE handle, DWORD channel, const CTuneWay& way);

// The tuning of a channel by both of its exports; the fine-tune twin skips the wait after the restart.
LONG SetChannel(VTHANDLE handle, DWORD channel, const CTuneWay& way) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (c)
        TakeWanted(c->Board, nullptr); // another channel, or the same, is tuned first: the opening's is done
    CSettlingChannel settling;
    if (c && TakeSettling(c->Board, &settling)) {
        // The opening's channel is on the tuner: only its settling is left to wait for.
        VTAPI_BOARD& b = c->BoardRecord();
        CVTTunerChannel slot;
        const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
        if (VTFindChannelByNumber(band, channel & 0xFFFF, &slot) &&
            SameRequest(settling.Request, VTMakeTunerRequest(b, channel & 0xFFFF, band, slot.Frequency)) &&
            Attribute(b, VTSLOT_TUNER_CHANNEL).Current == static_cast<LONG>(channel & 0xFFFF))
            return FinishSettling(c->Board, settling);
        Unmute(c->Board, settling); // before this tuning saves the volume
    }
    if (c && !(c->Flags & kRebuilding) && c->Board >= 0 && c->Board < kMaxBoards) {
        VTAPI_BOARD& b = c->BoardRecord();
        const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
        CVTTunerChannel slot;
        const CTunedChannel& tuned = g_tuned[c->Board];
        if (tuned.Valid && b.DeviceHandle != 0 && VTFindChannelByNumber(band, channel & 0xFFFF, &slot) &&
            SameRequest(tuned.Request, VTMakeTunerRequest(b, channel & 0xFFFF, band, slot.Frequency)) &&
            Attribute(b, VTSLOT_TUNER_CHANNEL).Current == static_cast<LONG>(channel & 0xFFFF))
            return tuned.Answer;
    }
    const LONG answer = SetChannelOnTuner(handle, channel, way);
    if (c && c->Board >= 0 && c->Board < kMaxBoards) {
        CTunedChannel& tuned = g_tuned[c->Board];
        tuned.Valid = answer == VTAPI_TUNED; // no carrier: the next tuning looks again
        if (tuned.Valid) {
            VTAPI_BOARD& b = c->BoardRecord();
            const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
            CVTTunerChannel slot;
            tuned.Valid = VTFindChannelByNumber(band, channel & 0xFFFF, &slot);
            tuned.Request = VTMakeTunerRequest(b, channel & 0xFFFF, band, slot.Frequency);
            tuned.Answer = answer;
        }
    }
    return answer;
}

LONG SetChannelOnTuner(VTHANDLE handle, DWORD channel, const CTuneWay& way) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (c->Flags & kRebuilding)
        return VTAPI_OK;
    VTAPI_BOARD& b = c->BoardRecord();
    CMute mute(c->Board);
    CVideoPause video(c);
    NotifyTeletextChannelChange(c, 1, channel);
    if (b.DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    if (way.PauseVideo)
        video.Stop();
    const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
    const DWORD number = channel & 0xFFFF;
    CVTTunerChannel slot;
    if (!VTFindChannelByNumber(band, number, &slot))
        return VTAPI_OUT_OF_RANGE;
    VTTunerRequest request = VTMakeTunerRequest(b, number, band, slot.Frequency);
    if (c->Flags & kRebuilding)
        return VTAPI_OUT_OF_RANGE;
    if (!SendTuner(kTunerProgram, &request))
        return VTAPI_FAILED;
    Sleep(200); // the tuner settles before its status means anything
    if (c->Flags & kRebuilding)
        return VTAPI_OUT_OF_RANGE;
    VTTunerRequest status{};
    const DWORD word = SendTuner(kTunerStatus, &request, &status) ? status.Reserved2 : 0;
    Attribute(b, VTSLOT_TUNER_CHANNEL).Current = static_cast<LONG>(number);
    Attribute(b, VTSLOT_TUNER_STATUS).Current = static_cast<LONG>(word);
    video.Resume();
    if (way.WaitAfter)
        Sleep(100);
    if (way.France && TunerType(b) == 3 && France(b))
        VTSetAttribute(handle, VTATTR_STANDARD, 2);
    NotifyTeletextChannelChange(c, 2, channel);
    mute.Restore();
    const DWORD afc = word & 7;
    if (afc >= 1 && afc <= 3)
        return VTAPI_TUNED;
    if (c->Flags & kRebuilding)
        return VTAPI_OUT_OF_RANGE;
    const bool again = SendTuner(kTunerProgram, &request);
    mute.Reapply();
    return again ? VTAPI_NO_SIGNAL : VTAPI_FAILED;
}

} // namespace

DWORD VTTunerIntermediateFrequency(const VTAPI_BOARD& b, DWORD frequency) {
    const DWORD f = frequency / 10000;
    switch (TunerType(b)) {
    case 2:
    case 5:
        return 389000;
    case 3:
    case 7:
        return France(b) && f < 175 ? 339500 : 389000;
    case 6:
        return France(b) && f < 175 ? 339000 : 389000;
    default:
        return 457500;
    }
}

DWORD VTTunerBandByte(const VTAPI_BOARD& b, DWORD frequency, DWORD channel) {
    const DWORD f = frequency / 10000;
    const DWORD type = TunerType(b);
    switch (type) {
    case 1:
        if (channel == 63 || channel == 64)
            return 0x32;
        return f < 160 ? 0xA1 : f < 454 ? 0x92 : 0x38;
    case 2:
        return f < 170 ? 0xA2 : f < 450 ? 0x94 : 0x31;
    case 4:
        return f < 130 ? 0xA1 : f < 365 ? 0x92 : 0x38;
    case 5:
        return f < 170 ? 0xA2 : f < 470 ? 0x94 : 0x31;
    case 3:
    case 7: {
        DWORD low;
        bool sound = false;
        if (Has(b, "_BG_") || Has(b, "_DK_"))
            low = 1;
        else if (Has(b, "_I_"))
            low = 1, sound = true;
        else if (Has(b, "_L_"))
            low = France(b) && f < 175 ? 2 : 3;
        else
            low = 2;
        if (type == 7 && !sound)
            low |= 0x08;
        return (f < 170 ? 0xA0 : f < 450 ? 0x90 : 0x30) + low;
    }
    case 6:
        if (Has(b, "_BG_"))
            return f < 170 ? 0xA1 : f < 470 ? 0x91 : 0x31;
        if (Has(b, "_L_") && France(b))
            return f < 170 ? 0xA2 : f < 217 ? 0x92 : f < 300 ? 0x93 : 0x33;
        if (Has(b, "_L_"))
            return f < 170 ? 0xA3 : f < 300 ? 0x93 : 0x33;
        return f < 170 ? 0xA2 : f < 300 ? 0x92 : 0x32;
    default:
        return 0;
    }
}

VTTunerRequest VTMakeTunerRequest(const VTAPI_BOARD& b, DWORD number, LONG band, DWORD frequency) {
    VTTunerRequest r{};
    r.DeviceHandle = b.DeviceHandle;
    r.Channel = number;
    r.Band = static_cast<DWORD>(band);
    r.Frequency = frequency;
    r.IntermediateFrequency = VTTunerIntermediateFrequency(b, frequency);
    r.BandByte = VTTunerBandByte(b, frequency, number);
    return r;
}

void VTWantChannel(CVTWindowHandle* c, DWORD channel) {
    if (!c || (c->Flags & kRebuilding) || c->Board < 0 || c->Board >= kMaxBoards)
        return;
    if (c->BoardRecord().DeviceHandle == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(g_wantedLock);
        g_wanted[c->Board] = {true, c->Token, channel};
    }
    // The channel the context shows unless another is tuned first.
    Attribute(c->BoardRecord(), 16).Current = static_cast<LONG>(channel & 0xFFFF);
}

namespace {
thread_local DWORD t_openChannel = 0;
}

void VTSetThreadOpenChannel(DWORD channel) {
    t_openChannel = channel;
}

DWORD VTThreadOpenChannel() {
    return t_openChannel;
}

void VTTuneWantedChannel(LONG board) {
    CWantedChannel wanted;
    if (!TakeWanted(board, &wanted)) {
        CSettlingChannel settling;
        if (TakeSettling(board, &settling))
            FinishSettling(board, settling);
        return;
    }
    // The port has not started since the opening: nothing runs to stop, and no wait for a restart.
    CTuneWay way;
    way.WaitAfter = false;
    way.PauseVideo = false;
    way.France = false;
    SetChannel(wanted.Context, wanted.Channel, way);
}

void VTStartWantedChannel(LONG board) {
    CWantedChannel wanted;
    if (!TakeWanted(board, &wanted))
        return;
    CVTWindowHandle* c = VTResolveContext(wanted.Context);
    if (!c || (c->Flags & kRebuilding))
        return;
    VTAPI_BOARD& b = c->BoardRecord();
    if (b.DeviceHandle == 0)
        return;
    const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
    const DWORD number = wanted.Channel & 0xFFFF;
    CVTTunerChannel slot;
    if (!VTFindChannelByNumber(band, number, &slot))
        return;
    VTTunerRequest request = VTMakeTunerRequest(b, number, band, slot.Frequency);
    const CTunedChannel& tuned = g_tuned[board];
    if (tuned.Valid && SameRequest(tuned.Request, request))
        return; // the tuner holds it already
    // Muted while the tuner moves, as any tuning; the port is not running yet.
    CMute mute(c->Board);
    NotifyTeletextChannelChange(c, 1, wanted.Channel);
    g_tuned[board].Valid = false;
    if (!SendTuner(kTunerProgram, &request))
        return;
    Attribute(b, VTSLOT_TUNER_CHANNEL).Current = static_cast<LONG>(number);
    {
        // Muted until the settling is finished or dropped, as a tuning is until its status.
        CSettlingChannel settling{true, c->Token, request, GetTickCount64()};
        settling.Muted = mute.Keep(&settling.Volume);
        std::lock_guard<std::mutex> lock(g_settlingLock);
        g_settling[board] = settling;
    }
    NotifyTeletextChannelChange(c, 2, wanted.Channel);
}

void VTDropWantedChannel(LONG board) {
    TakeWanted(board, nullptr);
    TakeSettling(board, nullptr);
}

void VTForgetTunedChannels() {
    for (auto& tuned : g_tuned)
        tuned.Valid = false;
}

LONG VTTuneFrequency(CVTWindowHandle* c, DWORD frequency, LONG* lock) {
    if (!c || (c->Flags & kRebuilding))
        return 0;
    TakeWanted(c->Board, nullptr); // the tuner moves elsewhere now
    TakeSettling(c->Board, nullptr);
    if (c->Board >= 0 && c->Board < kMaxBoards)
        g_tuned[c->Board].Valid = false;
    VTAPI_BOARD& b = c->BoardRecord();
    CMute mute(c->Board);
    if (b.DeviceHandle == 0)
        return 0;
    CVideoPause video(c);
    video.Stop();
    VTTunerRequest request = VTMakeTunerRequest(b, 0, Attribute(b, VTSLOT_TUNER_BAND).Current, frequency);
    if (!SendTuner(kTunerProgram, &request))
        return 0;
    Sleep(200);
    VTTunerRequest status{};
    const LONG result = SendTuner(kTunerStatus, &request, &status) ? static_cast<LONG>(status.Reserved2 & 7) : 0;
    if (result != 0 && result != 4 && lock) {
        Sleep(300); // the decoder's horizontal lock needs a few fields on the new carrier
        DWORD decoder[3] = {b.DeviceHandle, 0, 0};
        if (VTDriverCall(kSlotControl, kDecoderStatus, decoder, sizeof decoder, decoder, sizeof decoder))
            *lock = (decoder[1] & 2) != 0 ? 1 : 0;
    }
    return result;
}

extern "C" {

LONG WINAPI VTSetTVTChannel(VTHANDLE handle, DWORD channel) {
    return SetChannel(handle, channel, CTuneWay{});
}

LONG WINAPI VTQuadSetTVTFineTuneChannel(VTHANDLE handle, DWORD channel, DWORD, DWORD) {
    CTuneWay way;
    way.WaitAfter = false;
    return SetChannel(handle, channel, way);
}

LONG WINAPI VTSetTVTFrequency(VTHANDLE handle, DWORD frequency, LONG* lock) {
    return VTTuneFrequency(VTResolveContext(handle), frequency, lock);
}

LONG WINAPI VTIsOpenChannelSettling(DWORD channel) {
    for (LONG board = 0; board < kMaxBoards; ++board) {
        CSettlingChannel settling;
        {
            std::lock_guard<std::mutex> lock(g_settlingLock);
            settling = g_settling[board];
        }
        if (SettlesOn(settling, channel))
            return VTAPI_OK;
    }
    return VTAPI_FAILED;
}

LONG WINAPI VTFinishOpenChannel(DWORD channel) {
    for (LONG board = 0; board < kMaxBoards; ++board) {
        CSettlingChannel settling;
        {
            std::lock_guard<std::mutex> lock(g_settlingLock);
            settling = g_settling[board];
        }
        // Looked at outside the lock (the context's lookup takes its own), taken only if it is still the same.
        if (!SettlesOn(settling, channel))
            continue;
        {
            std::lock_guard<std::mutex> lock(g_settlingLock);
            CSettlingChannel& now = g_settling[board];
            if (!now.Valid || now.Context != settling.Context || now.ProgrammedAt != settling.ProgrammedAt ||
                !SameRequest(now.Request, settling.Request))
                continue;
            now.Valid = false;
        }
        return FinishSettling(board, settling);
    }
    return VTAPI_FAILED;
}

LONG WINAPI VTGetTVTChannelState(LONG board, DWORD number) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
    if (band < 0 || band > 3)
        return VTAPI_OUT_OF_RANGE;
    if (number > MaxChannel(b, band) || number < MinChannel(b, band))
        return VTAPI_FAILED;
    CVTTunerChannel slot;
    if (!VTFindChannelByNumber(band, number, &slot))
        return VTAPI_OUT_OF_RANGE;
    VTTunerRequest request = VTMakeTunerRequest(b, number, band, slot.Frequency), answer{};
    g_tuned[board].Valid = false;
    TakeWanted(board, nullptr); // the probe puts its own channel on the tuner
    TakeSettling(board, nullptr);
    if (!SendTuner(kTunerProgramEcho, &request, &answer))
        return VTAPI_FAILED;
    return answer.Channel == 0 ? VTAPI_FAILED : VTAPI_OK;
}

LONG WINAPI VTGetTVTStatus(VTHANDLE handle, VTTunerStatus* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!out)
        return VTAPI_OUT_OF_RANGE;
    VTTuneWantedChannel(c->Board);
    VTAPI_BOARD& b = c->BoardRecord();
    if (b.DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    const LONG band = Attribute(b, VTSLOT_TUNER_BAND).Current;
    const DWORD number = static_cast<DWORD>(Attribute(b, VTSLOT_TUNER_CHANNEL).Current);
    CVTTunerChannel slot;
    if (!VTFindChannelByNumber(band, number, &slot))
        return VTAPI_OUT_OF_RANGE;
    std::memcpy(out->Country, b.CountryName, sizeof out->Country);
    std::memcpy(out->Standards, b.CountryStandards, sizeof out->Standards);
    out->Band = band;
    out->Channel = number;
    out->Frequency = slot.Frequency;
    out->IntermediateFrequency = VTTunerIntermediateFrequency(b, slot.Frequency);
    out->Status = static_cast<DWORD>(Attribute(b, VTSLOT_TUNER_STATUS).Current);
    return VTAPI_OK;
}

LONG WINAPI VTSetTVTSoundState(LONG board, LONG on) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    CVTWindowHandle* c = g_process.Contexts[board];
    if (((b.BoardConfig >> 19) & 7) != 0 && c && c->AudioWatcher.State() != 0) {
        if (!on) {
            c->AudioWatcher.SetState(2);
            SelectExternalAudio(board);
        } else if (VT_MSPReset(board) == VTAPI_OK) {
            ApplySoundStandard(board, Attribute(b, VTSLOT_AUDIO_STANDARD).Current == 9 ? 1 : 2, 1);
            c->AudioWatcher.SetState(1);
        }
    }
    VTTunerRequest mute{};
    mute.DeviceHandle = b.DeviceHandle;
    mute.Reserved0 = on ? 0 : 1;
    VTDriverCall(kSlotControl, kTunerMute, &mute, sizeof mute, nullptr, 0);
    Attribute(b, VTSLOT_TUNER_SOUND).Current = on ? 1 : 0;
    return VTAPI_OK;
}

} // extern "C"
