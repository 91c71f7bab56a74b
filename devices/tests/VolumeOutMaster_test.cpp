// The master volume over the prefix's sound card: the lines it lists, volume, mute and line state on "Line In"
// as the card's output levels show them, changes made in another process reported through the callback, and
// the card missing.
#include "MmTestMachine.h"
#include "VolumeOutMaster.h"

#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/Sound.h"
#include "user/winuser.h"
#include "win32/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using telvio::testing::SoundSourceLevel;

// The controls of the named source line of the speakers, by type.
DWORD ControlOf(HMIXER mixer, const char* line, DWORD type) {
    for (DWORD source = 0;; ++source) {
        MIXERLINEA l{};
        l.cbStruct = sizeof l;
        l.dwSource = source;
        if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &l,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
            return 0;
        if (std::strcmp(l.szName, line) != 0)
            continue;
        MIXERCONTROLA c{};
        c.cbStruct = sizeof c;
        MIXERLINECONTROLSA lc{};
        lc.cbStruct = sizeof lc;
        lc.dwLineID = l.dwLineID;
        lc.dwControlType = type;
        lc.cControls = 1;
        lc.cbmxctrl = sizeof c;
        lc.pamxctrl = &c;
        return mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &lc,
                                     MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR
                   ? c.dwControlID
                   : 0;
    }
}

// Another process: mutes "Line In" (argument "mute") or sets its volume (argument "volume").
TELVIO_CHILD_MAIN(line_in_change) {
    HMIXER mixer = nullptr;
    if (argc < 1 || mixerOpen(&mixer, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return 1;
    const bool mute = std::string(argv[0]) == "mute";
    const DWORD id =
        ControlOf(mixer, "Line In", mute ? MIXERCONTROL_CONTROLTYPE_MUTE : MIXERCONTROL_CONTROLTYPE_VOLUME);
    MIXERCONTROLDETAILS_UNSIGNED value{mute ? 1u : 12345u};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = id;
    d.cChannels = 1;
    d.cbDetails = sizeof value;
    d.paDetails = &value;
    MMRESULT r =
        id ? mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &d, MIXER_OBJECTF_HMIXER) : MMSYSERR_ERROR;
    mixerClose(mixer);
    return r == MMSYSERR_NOERROR ? 0 : 2;
}

struct Report {
    LONG value;
    LONG word;
};
std::vector<Report> g_reports;

int OnChange(LONG value, LONG word) {
    g_reports.push_back({value, word});
    return 0;
}

class Volume : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        g_reports.clear();
    }
    static DWORD LineIn(CVolumeOutMaster& v) {
        CMixerLineMap lines;
        v.EnumerateLines(lines);
        auto it = lines.find(CString("Line In"));
        return it == lines.end() ? 0 : it->second;
    }
    static bool RunChild(const char* what) {
        std::string command = telvio::testing::ChildCommandLine("line_in_change", what);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code == 0;
    }
    // Pumps this thread's messages until `count` reports came (or 10 s).
    static void PumpUntil(size_t count) {
        for (int i = 0; i < 1000 && g_reports.size() < count; ++i) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            if (g_reports.size() < count)
                Sleep(10);
        }
    }
};

TEST_F(Volume, TheSpeakersAndTheirAnalogSourcesAreListed) {
    CVolumeOutMaster v;
    ASSERT_TRUE(v.IsVolumeAvailable());
    CMixerLineMap lines;
    ASSERT_EQ(v.EnumerateLines(lines), MMSYSERR_NOERROR);
    std::vector<std::string> names;
    for (const auto& [name, id] : lines)
        names.emplace_back(static_cast<LPCSTR>(name));
    EXPECT_EQ(names, (std::vector<std::string>{"Aux", "CD Audio", "Line In", "Master Out"}));
    EXPECT_EQ(lines[CString("Master Out")], v.GetMasterLine());
    EXPECT_EQ(v.GetSelectedLine(), v.GetMasterLine());
}

TEST_F(Volume, OnLineInTheVolumeAndTheLineStateMoveItsLevel) {
    ASSERT_TRUE(telvio::mm::testing::TuneStation("METRO 3"));
    CVolumeOutMaster v;
    const DWORD lineIn = LineIn(v);
    ASSERT_NE(lineIn, 0u);
    v.SelectLine(lineIn);
    EXPECT_EQ(v.GetSelectedLine(), lineIn);
    ASSERT_EQ(v.GetVolumeMin(), 0);
    ASSERT_EQ(v.GetVolumeMax(), 65535);

    v.SetVolume(65535);
    const int loud = SoundSourceLevel("Line In");
    v.SetVolume(16384);
    const int soft = SoundSourceLevel("Line In");
    EXPECT_EQ(v.GetVolume(), 16384);
    EXPECT_GT(loud, 0);
    EXPECT_NEAR(soft, loud / 4, loud / 20 + 2);

    v.SetVolume(65536); // one above the maximum: ignored
    EXPECT_EQ(v.GetVolume(), 16384);
    EXPECT_EQ(SoundSourceLevel("Line In"), soft);

    v.DisableLine();
    EXPECT_TRUE(v.IsMuted());
    EXPECT_EQ(SoundSourceLevel("Line In"), 0);
    v.EnableLine();
    EXPECT_FALSE(v.IsMuted());
    EXPECT_EQ(SoundSourceLevel("Line In"), soft);
}

// A file plays as the controller's play handler and its stop move the sound: heard through the wave-out line
// whichever line the volume buttons drive (the speakers' own line carries the wave-out line, so it must stay on),
// the live line off meanwhile, the mute applying to what plays, and the chosen line back afterwards.
TEST_F(Volume, APlayingFileIsHeardWhicheverLineIsChosen) {
    ASSERT_TRUE(telvio::mm::testing::TuneStation("METRO 3"));
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<std::int16_t> tone(22050 * 60, 0); // a minute: still playing when the test ends
    tone[100] = 10000;
    WAVEHDR h{};
    h.lpData = reinterpret_cast<LPSTR>(tone.data());
    h.dwBufferLength = static_cast<DWORD>(tone.size() * 2);
    ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);

    for (const char* chosen : {"Master Out", "Line In"}) {
        SCOPED_TRACE(chosen);
        CVolumeOutMaster v;
        CMixerLineMap lines;
        v.EnumerateLines(lines);
        const DWORD line = lines[CString(chosen)];
        v.SelectLine(line);
        v.EnableLine();
        const int live = SoundSourceLevel("Line In");
        EXPECT_GT(live, 0);

        v.UseWaveOutLine(true, true, false); // play
        EXPECT_NEAR(SoundSourceLevel("Wave Out"), 10000 * 9 / 16, 2);
        EXPECT_EQ(v.GetSelectedLine(), line);
        if (std::string(chosen) == "Line In") {
            EXPECT_EQ(SoundSourceLevel("Line In"), 0);
        }
        v.DisableLine(); // the mute key while playing
        EXPECT_EQ(SoundSourceLevel("Wave Out"), 0);
        v.EnableLine();
        EXPECT_NEAR(SoundSourceLevel("Wave Out"), 10000 * 9 / 16, 2);

        v.UseWaveOutLine(false, true, false); // stop
        EXPECT_EQ(SoundSourceLevel("Line In"), live);
    }
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    waveOutUnprepareHeader(out, &h, sizeof h);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(Volume, ChangesInAnotherProcessAreReported) {
    CVolumeOutMaster v;
    v.SelectLine(LineIn(v));
    v.SetChangeCallback(&OnChange, 7);
    ASSERT_TRUE(RunChild("mute"));
    PumpUntil(1);
    ASSERT_GE(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].value, 70000);
    EXPECT_EQ(g_reports[0].word, 1);
    EXPECT_TRUE(v.IsMuted());

    ASSERT_TRUE(RunChild("volume"));
    PumpUntil(2);
    ASSERT_GE(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[1].value, 12345);
    EXPECT_EQ(g_reports[1].word, 1); // the last mute state reported

    v.SetChangeCallback(nullptr, 0);
}

TEST_F(Volume, WithoutASoundCardNothingIsAvailable) {
    telvio::testing::SetSoundCardLayout(telvio::testing::SoundCardLayout::NoCard);
    CVolumeOutMaster v;
    EXPECT_FALSE(v.IsVolumeAvailable());
    EXPECT_EQ(v.GetVolumeMin(), -1);
    EXPECT_EQ(v.GetVolumeMax(), -1);
    EXPECT_EQ(v.GetVolume(), -1);
    EXPECT_FALSE(v.IsMuted());
    CMixerLineMap lines;
    v.EnumerateLines(lines);
    EXPECT_TRUE(lines.empty());
    v.SetVolume(100); // nothing to do, nothing fails
    v.DisableLine();
}

} // namespace
