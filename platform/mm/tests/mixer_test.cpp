// The mixer over the prefix's sound card: its lines and names, the Line In level that its controls move, change
// notices across processes, and the fault layouts.
#include "MmTestMachine.h"
#include "mm/mmsystem.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/Sound.h"
#include "user/winuser.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace telvio::mm::testing;
using telvio::testing::SoundCardLayout;
using telvio::testing::SoundSourceLevel;

// Drives the mixer functions over the simulated card and checks the outcome twice where it can:
// through the control values read back, and through the level that SoundSourceLevel measures. The
// helpers below follow the order the API needs: an open handle gives a line, the line's id gives a
// control, and the control's id gives a value to read or set. Change notices arrive as window
// messages, so they reach g_notices only while Pump dispatches them. A child process supplies the
// change made from outside, and the last test swaps the card's layout before opening the handles
// it checks.
class MixerTest : public telvio::testing::PrefixTest {};

// The mixer functions take one object type for several kinds of handle; the MIXER_OBJECTF_ flag
// passed beside it tells which kind it is, so this cast must go with MIXER_OBJECTF_HMIXER.
HMIXEROBJ Obj(HMIXER h) {
    return reinterpret_cast<HMIXEROBJ>(h);
}

// Asks for a source by its position under a destination. Any error gives false, including a
// position past the last source, which is how FindSource knows where to stop.
bool SourceLine(HMIXER mixer, DWORD destination, DWORD source, MIXERLINEA* line) {
    *line = MIXERLINEA{};
    // The API reads cbStruct to learn the caller's structure size, so it has to be set again after
    // the line above clears everything.
    line->cbStruct = sizeof *line;
    line->dwDestination = destination;
    line->dwSource = source;
    return mixerGetLineInfoA(Obj(mixer), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR;
}

// The speakers source line of a component type.
bool FindSource(HMIXER mixer, DWORD type, MIXERLINEA* line) {
    // Destination 0 is the speakers. The first position that can't be read ends the search, so the
    // loop needs no count of sources; on a match the caller's line is left filled in.
    for (DWORD i = 0; SourceLine(mixer, 0, i, line); ++i) {
        if (line->dwComponentType == type)
            return true;
    }
    return false;
}

// Fetches the single control of the given type on a line. The raw result is returned instead of a
// bool, so a test can also check the exact refusal, as with the MUX that the speakers line lacks.
MMRESULT ControlOfType(HMIXER mixer, DWORD lineId, DWORD type, MIXERCONTROLA* control) {
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = lineId;
    lc.dwControlType = type;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof *control;
    lc.pamxctrl = control;
    return mixerGetLineControlsA(Obj(mixer), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
}

// Sends the same value for each of `channels` channels. With the default of 1, the API applies the
// one value to all channels of the line. Mutes go through here too: a boolean detail has the same
// size as an unsigned one, so 1 and 0 work as on and off.
MMRESULT SetValue(HMIXER mixer, DWORD control, DWORD value, DWORD channels = 1) {
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> v(channels, MIXERCONTROLDETAILS_UNSIGNED{value});
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = channels;
    // The size of one entry, not of the whole buffer; the call works out the rest from the channel
    // count.
    d.cbDetails = sizeof v[0];
    d.paDetails = v.data();
    return mixerSetControlDetails(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
}

// Reads one channel's value, or -1 when the call fails. The controls read here hold 0 to 65535, so
// -1 can't be mistaken for a reading.
long GetValue(HMIXER mixer, DWORD control) {
    MIXERCONTROLDETAILS_UNSIGNED v{};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = 1;
    d.cbDetails = sizeof v;
    d.paDetails = &v;
    if (mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return -1;
    return static_cast<long>(v.dwValue);
}

// Walks the card from the top: device count, the mixer behind a wave handle, the speakers line and
// its controls, the five sources, then the recording line and its MUX.
TEST_F(MixerTest, EnumerationGivesTheSpeakersAndTheirSourcesByName) {
    ASSERT_EQ(mixerGetNumDevs(), 1u);
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 2u);

    // The mixer that serves the wave mapper, found as the volume control finds it.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Starts at a value the lookup shouldn't give, so the 0 expected below must have been written
    // by the call.
    UINT id = 99;
    ASSERT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(out), &id, MIXER_OBJECTF_HWAVEOUT), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    // The same handle after its close: the lookup must refuse it and not answer from what it knew
    // before.
    EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(out), &id, MIXER_OBJECTF_HWAVEOUT), MMSYSERR_INVALHANDLE);

    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, id, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    MIXERLINEA speakers{};
    speakers.cbStruct = sizeof speakers;
    // This query goes by component type, so the type is an input here and the destination number
    // comes back in the result.
    speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    ASSERT_EQ(mixerGetLineInfoA(Obj(mixer), &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(speakers.szName, "Master Out");
    EXPECT_EQ(speakers.cChannels, 2u);
    // An ASSERT, because the positions 0 to 4 walked below rest on this count.
    ASSERT_EQ(speakers.cConnections, 5u);
    MIXERCONTROLA volume{};
    ASSERT_EQ(ControlOfType(mixer, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume.Bounds.dwMinimum, 0u);
    EXPECT_EQ(volume.Bounds.dwMaximum, 65535u);
    MIXERCONTROLA mute{};
    ASSERT_EQ(ControlOfType(mixer, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute), MMSYSERR_NOERROR);
    // The speakers play all their sources together and have no selector, so asking for one must
    // fail. `mute` serves only as a buffer here.
    EXPECT_EQ(ControlOfType(mixer, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &mute), MIXERR_INVALCONTROL);

    const std::vector<std::pair<std::string, DWORD>> expected{{"Wave Out", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
                                                              {"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                                                              {"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
                                                              {"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
                                                              {"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE}};
    MIXERLINEA line{};
    for (DWORD i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(SourceLine(mixer, speakers.dwDestination, i, &line)) << i;
        EXPECT_EQ(line.szName, expected[i].first);
        EXPECT_EQ(line.dwComponentType, expected[i].second);
        EXPECT_EQ(line.cControls, 2u);
        EXPECT_TRUE(line.fdwLine & MIXERLINE_LINEF_SOURCE);
        // The same line again by its id.
        MIXERLINEA byId{};
        byId.cbStruct = sizeof byId;
        byId.dwLineID = line.dwLineID;
        ASSERT_EQ(mixerGetLineInfoA(Obj(mixer), &byId, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID),
                  MMSYSERR_NOERROR);
        EXPECT_STREQ(byId.szName, line.szName);
    }
    // Pins the number itself, 0x1000 + 8 = 4104, for callers that compare against the plain value
    // and not the constant.
    EXPECT_EQ(expected[0].second, 4104u);
    // Positions run from 0 to 4, so 5 is the first one past the end.
    EXPECT_FALSE(SourceLine(mixer, speakers.dwDestination, 5, &line));

    // The recording destination chooses its source with a MUX over the recordable lines.
    MIXERLINEA recording{};
    recording.cbStruct = sizeof recording;
    recording.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(mixerGetLineInfoA(Obj(mixer), &recording, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    MIXERCONTROLA mux{};
    ASSERT_EQ(ControlOfType(mixer, recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &mux), MMSYSERR_NOERROR);
    ASSERT_EQ(mux.cMultipleItems, 4u);
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(mux.cMultipleItems);
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> selected(mux.cMultipleItems);
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = mux.dwControlID;
    d.cChannels = 1;
    // A MUX has one entry per item, so the buffer must hold cChannels * cMultipleItems entries: 1
    // * 4 here, the size both vectors were given.
    d.cMultipleItems = mux.cMultipleItems;
    d.cbDetails = sizeof texts[0];
    d.paDetails = texts.data();
    ASSERT_EQ(mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(texts[0].szName, "Line In");
    EXPECT_STREQ(texts[3].szName, "Microphone");
    // The same request is used again for the on/off values. Only the entry size and the buffer
    // change; the control id and item count still hold.
    d.cbDetails = sizeof selected[0];
    d.paDetails = selected.data();
    ASSERT_EQ(mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(selected[0].fValue, 1);
    // The other three add up to 0, so none of them is selected along with Line In.
    EXPECT_EQ(selected[1].fValue + selected[2].fValue + selected[3].fValue, 0);
    // Selecting every item (as enabling a line does) keeps one: the first.
    for (auto& s : selected)
        s.fValue = 1;
    // Line In, the current choice, is left out, so the request is 0, 1, 1, 1. The first item set
    // is then number 1, and the selection has to move for the check to pass.
    selected[0].fValue = 0;
    ASSERT_EQ(mixerSetControlDetails(Obj(mixer), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    // Reads into the buffer that held the request, so the flags checked next are the mixer's
    // answer and no longer the three ones sent.
    ASSERT_EQ(mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(selected[1].fValue, 1);
    EXPECT_EQ(selected[0].fValue + selected[2].fValue + selected[3].fValue, 0);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_INVALHANDLE);
}

// Checks the controls against the sound itself. The station is tuned first because Line In carries
// the board's output, and without a signal each level below would be 0 whatever the controls did.
TEST_F(MixerTest, LineInVolumeMovesItsLevelAndMuteSilencesIt) {
    ASSERT_TRUE(TuneStation("METRO 3"));
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    MIXERLINEA lineIn{};
    ASSERT_TRUE(FindSource(mixer, MIXERLINE_COMPONENTTYPE_SRC_LINE, &lineIn));
    EXPECT_STREQ(lineIn.szName, "Line In");
    MIXERCONTROLA volume{}, mute{};
    ASSERT_EQ(ControlOfType(mixer, lineIn.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume), MMSYSERR_NOERROR);
    ASSERT_EQ(ControlOfType(mixer, lineIn.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute), MMSYSERR_NOERROR);

    // Each channel of a stereo volume on its own; one value sets both.
    MIXERCONTROLDETAILS_UNSIGNED pair[2] = {{1000}, {2000}};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = volume.dwControlID;
    d.cChannels = 2;
    d.cbDetails = sizeof pair[0];
    d.paDetails = pair;
    ASSERT_EQ(mixerSetControlDetails(Obj(mixer), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    // Cleared so that 1000 and 2000 can only come from the read that follows.
    pair[0].dwValue = pair[1].dwValue = 0;
    ASSERT_EQ(mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(pair[0].dwValue, 1000u);
    EXPECT_EQ(pair[1].dwValue, 2000u);
    // Sent with one channel; the second channel is then read with the two-channel request to show
    // that it followed.
    ASSERT_EQ(SetValue(mixer, volume.dwControlID, 65535), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(pair[1].dwValue, 65535u);
    // The reference for the rest of the test, taken with the volume at its maximum and the mute
    // off.
    const int full = SoundSourceLevel("Line In");
    EXPECT_GT(full, 4000); // the station's tone at the master's default volume
    ASSERT_EQ(SetValue(mixer, volume.dwControlID, 32768), MMSYSERR_NOERROR);
    EXPECT_EQ(GetValue(mixer, volume.dwControlID), 32768);
    // 32768 of 65535 is about half, and the margin is 2% of the full level: a full level of 5000
    // would have to give 2400 to 2600.
    EXPECT_NEAR(SoundSourceLevel("Line In"), full / 2, full / 50);
    ASSERT_EQ(SetValue(mixer, volume.dwControlID, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(SoundSourceLevel("Line In"), 0);
    // Back to full before the mute is tried, so the silence below is the mute's doing and not the
    // volume's.
    ASSERT_EQ(SetValue(mixer, volume.dwControlID, 65535), MMSYSERR_NOERROR);

    ASSERT_EQ(SetValue(mixer, mute.dwControlID, 1), MMSYSERR_NOERROR);
    EXPECT_EQ(GetValue(mixer, mute.dwControlID), 1);
    EXPECT_EQ(SoundSourceLevel("Line In"), 0);
    ASSERT_EQ(SetValue(mixer, mute.dwControlID, 0), MMSYSERR_NOERROR);
    // Equal to the first reading, not just near it: muting must leave the stored volume as it was.
    EXPECT_EQ(SoundSourceLevel("Line In"), full);
    // Nothing reaches the other sources; the master mute silences all.
    EXPECT_EQ(SoundSourceLevel("CD Audio"), 0);
    // 0 means a source that exists but is silent; -1 means that the card has no source of that
    // name.
    EXPECT_EQ(SoundSourceLevel("Wave Out"), 0);
    EXPECT_EQ(SoundSourceLevel("Nothing"), -1);

    // The board's own output: its processor volume, and no sound without a locked station.
    ASSERT_TRUE(ProcessorWrite(telvio::sim::AudioProcessor::kDspWrite, telvio::sim::AudioProcessor::kMainVolume, 0));
    // The mixer's volume is still at full here, so this silence comes from the board's side of the
    // cable.
    EXPECT_EQ(SoundSourceLevel("Line In"), 0);
    // Tuning again also writes the processor's main volume back to its default, 2032, which undoes
    // the 0 written above.
    ASSERT_TRUE(TuneStation("METRO 3"));
    EXPECT_EQ(SoundSourceLevel("Line In"), full);
    // Only the tuner changes: (100,000,000 + 45,750,000) / 62,500 gives divider 2332. The
    // processor keeps its route and volume, so the loss of the station alone brings the level to
    // 0.
    ASSERT_TRUE(TuneTo(100'000'000));
    EXPECT_EQ(SoundSourceLevel("Line In"), 0);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

// Empties the calling thread's message queue and returns without waiting. NoticeProc runs inside
// DispatchMessageA, so g_notices is filled on the test's own thread and needs no lock.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// One MM_MIXM_CONTROL_CHANGE as received: wParam carries the mixer handle being told, lParam the
// id of the control that changed.
struct Notice {
    WPARAM mixer;
    LPARAM control;
};
// Shared by the whole process because a window procedure has no other way here to reach the test;
// cleared before each stage that counts its entries.
std::vector<Notice> g_notices;

// Records mixer changes and passes everything else to the default handling, which window creation
// relies on.
LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == MM_MIXM_CONTROL_CHANGE) {
        g_notices.push_back({wParam, lParam});
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Mutes the line in and exits.
TELVIO_CHILD_MAIN(mm_muter) {
    // Each step that can fail has its own exit code, 1 to 4, so the parent's check on the code
    // shows how far the child got.
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR)
        return 1;
    MIXERLINEA lineIn{};
    MIXERCONTROLA mute{};
    if (!FindSource(mixer, MIXERLINE_COMPONENTTYPE_SRC_LINE, &lineIn) ||
        ControlOfType(mixer, lineIn.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute) != MMSYSERR_NOERROR)
        return 2;
    if (SetValue(mixer, mute.dwControlID, 1) != MMSYSERR_NOERROR)
        return 3;
    return mixerClose(mixer) == MMSYSERR_NOERROR ? 0 : 4;
}

// Two mixer handles share one window, so a single change must bring two messages, told apart only
// by the handle in wParam.
TEST_F(MixerTest, AMuteInAnotherProcessReachesEveryOpenersWindow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &NoticeProc;
    wc.lpszClassName = "MmNoticeWindow";
    // Once a process: the class stays registered for the tests that run after this one.
    static const ATOM registered = RegisterClassA(&wc);
    ASSERT_NE(registered, 0);
    g_notices.clear();
    HWND window =
        CreateWindowExA(0, "MmNoticeWindow", "notices", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HMIXER first = nullptr, second = nullptr;
    ASSERT_EQ(mixerOpen(&first, 0, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerOpen(&second, 0, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    MIXERLINEA lineIn{};
    MIXERCONTROLA mute{};
    ASSERT_TRUE(FindSource(first, MIXERLINE_COMPONENTTYPE_SRC_LINE, &lineIn));
    ASSERT_EQ(ControlOfType(first, lineIn.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute), MMSYSERR_NOERROR);
    // The mute has to start off; otherwise the child would set the value already there, which is
    // no change and sends no notice.
    ASSERT_EQ(GetValue(first, mute.dwControlID), 0);

    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Kept in a named string because CreateProcessA takes a writable command line, not a constant
    // one.
    std::string cmd = telvio::testing::ChildCommandLine("mm_muter");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The child must have finished before its exit code means anything; the limit keeps a hung
    // child from blocking the run.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u);

    const DWORD start = GetTickCount();
    // Waits for both notices or for ten seconds. The child's exit doesn't promise that they are
    // already in the queue. The unsigned subtraction stays right even if the tick count wraps
    // round to 0.
    while (g_notices.size() < 2 && GetTickCount() - start < 10000) {
        Pump();
        Sleep(2);
    }
    ASSERT_EQ(g_notices.size(), 2u);
    for (const Notice& n : g_notices)
        EXPECT_EQ(n.control, static_cast<LPARAM>(mute.dwControlID));
    // Either handle may be told first, so the checks accept both orders but not the same handle
    // twice.
    EXPECT_NE(g_notices[0].mixer, g_notices[1].mixer);
    EXPECT_TRUE((g_notices[0].mixer == reinterpret_cast<WPARAM>(first) &&
                 g_notices[1].mixer == reinterpret_cast<WPARAM>(second)) ||
                (g_notices[1].mixer == reinterpret_cast<WPARAM>(first) &&
                 g_notices[0].mixer == reinterpret_cast<WPARAM>(second)));
    EXPECT_EQ(GetValue(first, mute.dwControlID), 1);

    // The same value again is no change; a closed mixer hears nothing more.
    g_notices.clear();
    // Three steps run before one Pump: a repeated value, the close of the second mixer, then a
    // real change. Exactly one notice, for the first mixer, shows that the repeat sent none and
    // the closed handle got none.
    ASSERT_EQ(SetValue(first, mute.dwControlID, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerClose(second), MMSYSERR_NOERROR);
    ASSERT_EQ(SetValue(first, mute.dwControlID, 0), MMSYSERR_NOERROR);
    Pump();
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].mixer, reinterpret_cast<WPARAM>(first));
    EXPECT_EQ(mixerClose(first), MMSYSERR_NOERROR);
    DestroyWindow(window);
}

// Goes through three layouts of the card, then sends malformed requests to a mixer that works.
TEST_F(MixerTest, FaultLayoutsGiveTheDocumentedResults) {
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HMIXER mixer = nullptr;
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;

    telvio::testing::SetSoundCardLayout(SoundCardLayout::NoCard);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
    // A failed open must leave the caller's handle untouched or null, never a value that looks
    // usable.
    EXPECT_EQ(mixer, nullptr);
    MIXERCAPSA caps{};
    EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // Without a card there is no such source, so the answer is -1 and not the 0 of a silent one.
    EXPECT_EQ(SoundSourceLevel("Line In"), -1);

    telvio::testing::SetSoundCardLayout(SoundCardLayout::MixerRefuses);
    EXPECT_EQ(mixerGetNumDevs(), 1u);
    // The device is still counted but can't be opened, which is a different failure from having no
    // device.
    EXPECT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_ALLOCATED);
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    UINT id = 9;
    // Finding the mixer's id from a wave handle doesn't open the mixer, so it works even in this
    // layout.
    EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(out), &id, MIXER_OBJECTF_HWAVEOUT), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    telvio::testing::SetSoundCardLayout(SoundCardLayout::NoLineIn);
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    MIXERLINEA line{};
    EXPECT_FALSE(FindSource(mixer, MIXERLINE_COMPONENTTYPE_SRC_LINE, &line));
    // The other sources are still there, so the failed search above means a missing line and not a
    // broken list.
    EXPECT_TRUE(FindSource(mixer, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &line));
    EXPECT_EQ(SoundSourceLevel("Line In"), -1);
    EXPECT_EQ(SoundSourceLevel("CD Audio"), 0);

    // Bad requests on a working mixer.
    HMIXER refused = nullptr;
    // With a single mixer the only valid id is 0. The separate `refused` handle keeps the working
    // one intact for the requests that follow.
    EXPECT_EQ(mixerOpen(&refused, 1, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
    // The number is no window's handle, so a window callback can't be set up on it.
    EXPECT_EQ(mixerOpen(&refused, 0, 0x12345, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerOpen(&refused, 0, 0, 0, CALLBACK_EVENT), MMSYSERR_INVALFLAG);
    EXPECT_EQ(refused, nullptr);
    line = MIXERLINEA{};
    line.cbStruct = sizeof line;
    line.dwLineID = 0xBAD;
    EXPECT_EQ(mixerGetLineInfoA(Obj(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID), MIXERR_INVALLINE);
    // Too small for the structure, so the call must refuse it before filling anything in.
    line.cbStruct = 4;
    EXPECT_EQ(mixerGetLineInfoA(Obj(mixer), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    // The size is still wrong here as well, and the handle's error is the one reported: the handle
    // is checked first.
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(0x77), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALHANDLE);
    MIXERLINEA speakers{};
    speakers.cbStruct = sizeof speakers;
    // With no query flag the call looks up a destination by number, and the cleared structure asks
    // for number 0, the speakers.
    ASSERT_EQ(mixerGetLineInfoA(Obj(mixer), &speakers, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    MIXERCONTROLA volume{};
    ASSERT_EQ(ControlOfType(mixer, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(SetValue(mixer, volume.dwControlID, 1000, 3), MMSYSERR_INVALPARAM); // a stereo line
    EXPECT_EQ(SetValue(mixer, 0xBAD, 1000), MIXERR_INVALCONTROL);
    // The same control accepts two channels, so the refusal of three above was about the count
    // alone.
    EXPECT_EQ(SetValue(mixer, volume.dwControlID, 1000, 2), MMSYSERR_NOERROR);
    EXPECT_EQ(GetValue(mixer, volume.dwControlID), 1000);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

} // namespace
