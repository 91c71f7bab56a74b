// The playback plug-in as an outside host drives it: plavohost loads the installed Plavo.dll, plays a cut list
// of three files through the cut-list filter ("dmb1") or the AVI source filter (YUY2), and reads the frames it
// shows back from its window.
#include "ClipFixtures.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/registry.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

class PlavoHost : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::testing::ToolResult setup = telvio::testing::RunTool(PLAVO_SETUP_PATH, {});
        ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
        CreateDirectoryA("C:\\clips", nullptr);
    }

    void MakeFiles(bool dmb1) {
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 70, dmb1));
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\b.avi", 'b', 50, dmb1));
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\c.avi", 'c', 140, dmb1));
    }

    // b.avi from ffmpeg: MJPEG frames tagged "dmb1", the cells drawn by ffmpeg's own filters.
    void MakeFfmpegB() {
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i color=c=0x606060:s=720x480:r=30000/1001 -frames:v 50 -vf \"" + BFilter() +
            "\" -c:v mjpeg -q:v 3 -vtag dmb1 '" + HostPath("drive_c/clips/fb.avi") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // The cells of frame n of "b" as ffmpeg drawbox filters: bit k of ('b' << 16 | n) as a white box.
    static std::string BFilter() {
        std::ostringstream f;
        f << "drawbox=x=0:y=160:w=720:h=160:color=0x101010:t=fill";
        const int cell = 30;
        for (int k = 0; k < cliptest::kCells; ++k) {
            const unsigned bit = cliptest::kCells - 1 - k;
            f << ",drawbox=x=" << k * cell << ":y=160:w=" << cell << ":h=160:color=0xF0F0F0:t=fill:enable='"
              << "eq(mod(floor((" << ('b' << 16) << "+n)/" << (1u << bit) << "),2),1)'";
        }
        return f.str();
    }

    // The host runs in virtual time, moved on only while its threads are all blocked, so what it shows at each
    // moment is the same however busy the machine is.
    std::string Host(const std::vector<std::string>& script) {
        // A card without an MJPEG codec: "dmb1" plays through the software decompressor into the host's window.
        std::vector<std::string> args = {"--virtual-time", "--no-card-codec",
                                         "C:\\Program Files\\Vorkel\\Telvio\\Plavo.dll"};
        args.insert(args.end(), script.begin(), script.end());
        telvio::testing::ToolResult r = telvio::testing::RunTool(PLAVO_HOST_PATH, args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out;
    }

    static std::vector<std::string> Segments() {
        return {"add:1:C:\\clips\\a.avi:30:60", "add:1:C:\\clips\\b.avi:0:45", "add:1:C:\\clips\\c.avi:100:130"};
    }

    void PlaysTheCutList(const char* fourcc) {
        std::vector<std::string> script = {std::string("open:") + fourcc + ":29970"};
        for (const std::string& s : Segments())
            script.push_back(s);
        script.push_back("prepare");
        // After a stop, a play at each host frame lands on the frame it names.
        const struct {
            int at;
            const char* shows;
        } frames[] = {{0, "a 30"}, {29, "a 59"}, {30, "b 0"}, {74, "b 44"}, {75, "c 100"}, {104, "c 129"}};
        for (const auto& f : frames) {
            script.push_back("play:" + std::to_string(f.at));
            script.push_back("cells");
            script.push_back("stop");
        }
        // The play at the last frame may end the list before its stop: let that end land first.
        script.push_back("wait:500");
        script.push_back("play:0");
        script.push_back("wait:300");
        script.push_back("pos");
        script.push_back("waitend:20000");
        script.push_back("resize:360x240");
        script.push_back("play:30");
        script.push_back("cells");
        script.push_back("stop");
        script.push_back("lasterror");
        script.push_back("close");
        script.push_back("pos");
        const std::string out = Host(script);
        EXPECT_NE(out.find("upbOpen = 1"), std::string::npos) << out;
        EXPECT_NE(out.find("upbPrepare = 1"), std::string::npos) << out;
        size_t at = 0;
        for (const auto& f : frames) {
            at = out.find(std::string("cells ") + f.shows, at);
            EXPECT_NE(at, std::string::npos) << f.shows << "\n" << out;
            if (at == std::string::npos)
                break;
        }
        EXPECT_NE(out.find("callback 1 1 1 thread=other"), std::string::npos) << out;
        EXPECT_NE(out.find("waitend ended"), std::string::npos) << out;
        // 300 ms into a play from 0 the position has grown.
        const size_t pos = out.find("upbGetCurPos = ");
        ASSERT_NE(pos, std::string::npos) << out;
        EXPECT_GT(std::stoi(out.substr(pos + 15)), 0) << out;
        EXPECT_NE(out.find("resize 360x240\nupbPlay = 1\ncells b 0"), std::string::npos) << out;
        EXPECT_NE(out.find("upbGetLastError = 9999"), std::string::npos) << out;
        EXPECT_NE(out.find("upbClose = 1\nupbGetCurPos = -1"), std::string::npos) << out;
    }
};

TEST_F(PlavoHost, Dmb1PlaysThroughTheCutListFilter) {
    MakeFiles(true);
    PlaysTheCutList("dmb1");
}

// A play at the last frame ends the list about when its stop comes; a completion left from it never ends the
// next play, which plays on from the list's start. A thousand rounds, each stop right after the last frame shows,
// in ten hosts of 100 that run side by side.
class PlavoHostRounds : public PlavoHost, public ::testing::WithParamInterface<int> {};

TEST_P(PlavoHostRounds, APlayAfterAStopAtTheLastFramePlaysOn) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\s.avi", 's', 8, true, 160, 120));
    std::vector<std::string> script = {"open:dmb1:29970", "add:1:C:\\clips\\s.avi:0:8", "prepare"};
    const int rounds = 100;
    for (int i = 0; i < rounds; ++i)
        for (const char* step : {"play:7", "cells::40", "stop", "play:0", "wait:150", "pos", "stop"})
            script.push_back(step);
    script.push_back("close");
    const std::string out = Host(script);
    int positions = 0;
    std::string stalled;
    for (size_t at = out.find("upbGetCurPos = "); at != std::string::npos; at = out.find("upbGetCurPos = ", at + 1)) {
        if (std::stoi(out.substr(at + 15)) <= 0)
            stalled += " " + std::to_string(positions);
        ++positions;
    }
    EXPECT_EQ(positions, rounds);
    EXPECT_EQ(stalled, "") << "rounds whose play ended at once\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Tenths, PlavoHostRounds, ::testing::Range(0, 10));

// A frame's time is a whole number of 100 ns units, cut down; the position of frame n still counts as n.
TEST_F(PlavoHost, ThePositionAtAFramesTimeIsThatFrame) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\s.avi", 's', 8, true, 160, 120));
    const std::string out =
        Host({"open:dmb1:29970", "add:1:C:\\clips\\s.avi:0:8", "prepare", "play:0", "waitend:20000", "pos", "close"});
    EXPECT_NE(out.find("waitend ended"), std::string::npos) << out;
    // Played to its end, the position is that of the last frame shown.
    EXPECT_NE(out.find("upbGetCurPos = 7"), std::string::npos) << out;
}

// The position counts along the cut list from wherever a play began, through both filters: a play at a frame
// of each segment reads that frame once it shows, and a second later about thirty frames on.
TEST_F(PlavoHost, ThePositionFollowsTheCutListAfterAPlayFromAnyFrame) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 70, true));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\b.avi", 'b', 50, true));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\c.avi", 'c', 140, true));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\ya.avi", 'a', 70, false));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\yb.avi", 'b', 50, false));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\yc.avi", 'c', 140, false));
    // Segments a 30-60, b 0-45, c 100-130 lie at 0-29, 30-74 and 75-104 of the list.
    const struct {
        int at;
        const char* shows;
    } plays[] = {{10, "a 40"}, {50, "b 20"}, {80, "c 105"}};
    for (const char* fourcc : {"dmb1", "YUY2"}) {
        SCOPED_TRACE(fourcc);
        const std::string y = std::string(fourcc) == "YUY2" ? "y" : "";
        std::vector<std::string> script = {
            std::string("open:") + fourcc + ":29970", "add:1:C:\\clips\\" + y + "a.avi:30:60",
            "add:1:C:\\clips\\" + y + "b.avi:0:45", "add:1:C:\\clips\\" + y + "c.avi:100:130", "prepare"};
        for (const auto& p : plays)
            for (const std::string& step :
                 {"play:" + std::to_string(p.at), std::string("cellsat:") + p.shows, std::string("pos"),
                  std::string("wait:1000"), std::string("pos"), std::string("stop")})
                script.push_back(step);
        script.push_back("close");
        const std::string out = Host(script);
        std::vector<int> positions;
        for (size_t at = out.find("upbGetCurPos = "); at != std::string::npos; at = out.find("upbGetCurPos = ", at + 1))
            positions.push_back(std::stoi(out.substr(at + 15)));
        ASSERT_EQ(positions.size(), 2 * std::size(plays)) << out;
        for (size_t i = 0; i < std::size(plays); ++i) {
            EXPECT_NE(out.find(std::string("cells ") + plays[i].shows), std::string::npos) << out;
            EXPECT_GE(positions[2 * i], plays[i].at) << "at the first frame of a play from " << plays[i].at;
            EXPECT_LE(positions[2 * i], plays[i].at + 2) << "at the first frame of a play from " << plays[i].at;
            // A play from 80 reaches the list's end at 104 before the second is over.
            const int later = std::min(plays[i].at + 30, 104);
            EXPECT_NEAR(positions[2 * i + 1], later, 3) << "a second into a play from " << plays[i].at;
        }
    }
}

TEST_F(PlavoHost, FfmpegMjpegPlaysThroughTheAviSourceButNotTheCutListFilter) {
    MakeFfmpegB();
    // Its stream header is the 56-byte form, which the cut-list filter's reader refuses.
    std::string out = Host({"open:dmb1:29970", "add:1:C:\\clips\\fb.avi:0:45", "prepare", "close"});
    EXPECT_NE(out.find("upbPrepare = 0"), std::string::npos) << out;
    out = Host({"open:MJPG:29970", "add:1:C:\\clips\\fb.avi:0:45", "prepare", "play:0", "cells", "stop", "play:44",
                "cells", "stop", "close"});
    EXPECT_NE(out.find("upbPrepare = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("cells b 0"), std::string::npos) << out;
    EXPECT_NE(out.find("cells b 44"), std::string::npos) << out;
}

TEST_F(PlavoHost, Yuy2PlaysThroughTheAviSourceFilter) {
    MakeFiles(false);
    PlaysTheCutList("YUY2");
}

// A stalled machine makes the Video Renderer draw late: its quality notice makes the AVI source filter skip
// frames to catch up, and a frame on time again ends the skipping. Without a stall every frame is drawn.
TEST_F(PlavoHost, TheAviSourceFilterSkipsFramesWhenTheRendererIsLate) {
    MakeFiles(false);
    const std::vector<std::string> start = {"open:YUY2:29970", "add:1:C:\\clips\\c.avi:0:90", "prepare", "play:0",
                                            "cells"};
    auto drawn = [](const std::string& out, long* frames, long* notices) {
        const size_t at = out.find("drawn ");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "drawn %ld notices %ld", frames, notices), 2) << out;
    };
    std::vector<std::string> script = start;
    script.insert(script.end(), {"waitend:20000", "drawn", "close"});
    std::string out = Host(script);
    ASSERT_NE(out.find("callback 1 1 1"), std::string::npos) << out;
    long frames = 0, notices = 0;
    drawn(out, &frames, &notices);
    EXPECT_EQ(frames, 90) << out;
    EXPECT_EQ(notices, 0) << out;

    script = start;
    script.insert(script.end(), {"stall:1000", "waitend:20000", "drawn", "close"});
    out = Host(script);
    EXPECT_NE(out.find("cells c 0\nstall 1000"), std::string::npos) << out;
    EXPECT_NE(out.find("callback 1 1 1"), std::string::npos) << out;
    drawn(out, &frames, &notices);
    // Late by a second, drawing every frame would draw all 90, the 30 due meanwhile one after another. The
    // renderer draws fast, so the source jumps by the lateness alone: about a second's worth is left out, no
    // more.
    EXPECT_LE(frames, 62) << out;
    EXPECT_GE(frames, 56) << out;
    EXPECT_GE(notices, 2) << out; // late, then on time again
}

TEST_F(PlavoHost, RefusalsAndASecondOpen) {
    MakeFiles(false);
    const std::string out = Host({"open:YUY2:0", "open:YUY2:29970", "open:YUY2:29970", "add:1:C:\\clips\\a.avi:5:5",
                                  "add:3:C:\\clips\\a.avi:0:5", "add:1:C:\\clips\\" + std::string(260, 'n') + ":0:5",
                                  "capability", "close", "close"});
    EXPECT_NE(out.find("upbOpen = 0\nupbOpen = 1\nupbOpen = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("upbAddFile = 0\nupbAddFile = 0\nupbAddFile = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("upbGetCapability = record dmb1"), std::string::npos) << out;
    EXPECT_NE(out.find("upbClose = 1\nupbClose = 1\n"), std::string::npos) << out;
}

TEST_F(PlavoHost, CloseFromTheCallbackAndRepeatedCyclesLeaveNoThread) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 12, true, 160, 120));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\y.avi", 'y', 12, false, 160, 120));
    std::vector<std::string> script = {"closeonend", "open:dmb1:29970", "add:1:C:\\clips\\a.avi:0:3",
                                       "prepare",    "play:0",          "waitend:20000",
                                       "pos",        "threads"};
    // 50 cycles through both filters (the cut-list filter's pins wait a second when they start).
    for (int i = 0; i < 50; ++i) {
        const bool clip = i % 5 == 0;
        for (const char* step : {clip ? "open:dmb1:29970" : "open:YUY2:29970",
                                 clip ? "add:1:C:\\clips\\a.avi:0:10" : "add:1:C:\\clips\\y.avi:0:10", "prepare",
                                 "play:0", "stop", "close"})
            script.push_back(step);
    }
    script.push_back("wait:200");
    script.push_back("threads");
    const std::string out = Host(script);
    EXPECT_NE(out.find("upbClose from callback = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("waitend ended"), std::string::npos) << out;
    EXPECT_NE(out.find("upbGetCurPos = -1"), std::string::npos) << out;
    // The threads left after the first playback closed are all that are left after 50 more.
    const size_t first = out.find("threads "), last = out.rfind("threads ");
    ASSERT_NE(first, last) << out;
    EXPECT_LE(std::stoi(out.substr(last + 8)), std::stoi(out.substr(first + 8))) << out;
    size_t opens = 0;
    for (size_t at = out.find("upbOpen = 1"); at != std::string::npos; at = out.find("upbOpen = 1", at + 1))
        ++opens;
    EXPECT_EQ(opens, 51u);
}

TEST_F(PlavoHost, LoopingNullWindowAndErrorEnds) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\y.avi", 'a', 40, false));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\d.avi", 'a', 12, true));
    // Looping plays the list again from its start and never ends it.
    std::string out = Host({"open:YUY2:29970", "add:1:C:\\clips\\y.avi:30:36", "prepare", "play:0:loop", "wait:1500",
                            "cellsat:a30:3000", "stop", "close"});
    EXPECT_NE(out.find("cells a 30"), std::string::npos) << out;
    EXPECT_EQ(out.find("callback"), std::string::npos) << out;
    // Without a window the plug-in plays, and the host window shows nothing.
    out = Host({"open:YUY2:29970:nowindow", "add:1:C:\\clips\\y.avi:0:10", "prepare", "play:0", "cells::500",
                "waitend:10000", "close"});
    EXPECT_NE(out.find("upbPrepare = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("cells none"), std::string::npos) << out;
    EXPECT_NE(out.find("callback 1 1 1"), std::string::npos) << out;
    // The AVI source filter meets a missing second file at its end: an error end.
    out = Host({"open:YUY2:29970", "add:1:C:\\clips\\y.avi:0:5", "add:1:C:\\clips\\none.avi:0:5", "prepare", "play:0",
                "waitend:10000", "close"});
    EXPECT_NE(out.find("callback 1 1 3"), std::string::npos) << out;
    // The cut-list filter refuses a missing file when it is prepared; a chunk larger than its index entry ends
    // the playback as an error after the frames before it.
    out = Host({"open:dmb1:29970", "add:1:C:\\clips\\none.avi:0:5", "prepare", "close"});
    EXPECT_NE(out.find("upbPrepare = 0"), std::string::npos) << out;
    std::vector<BYTE> avi;
    {
        FILE* f = std::fopen(HostPath("drive_c/clips/d.avi").c_str(), "rb");
        ASSERT_TRUE(f);
        int c;
        while ((c = std::fgetc(f)) != EOF)
            avi.push_back(static_cast<BYTE>(c));
        std::fclose(f);
    }
    const std::string movi = "movi";
    size_t pos = static_cast<size_t>(std::search(avi.begin(), avi.end(), movi.begin(), movi.end()) - avi.begin()) + 4;
    for (int frames = 0; pos + 8 <= avi.size();) {
        DWORD size = 0;
        std::memcpy(&size, &avi[pos + 4], 4);
        if (std::memcmp(&avi[pos], "00d", 3) == 0 && ++frames == 6) {
            size += 4096;
            std::memcpy(&avi[pos + 4], &size, 4);
            break;
        }
        pos += std::memcmp(&avi[pos], "LIST", 4) == 0 ? 12 : 8 + size + (size & 1);
    }
    {
        FILE* f = std::fopen(HostPath("drive_c/clips/big.avi").c_str(), "wb");
        std::fwrite(avi.data(), 1, avi.size(), f);
        std::fclose(f);
    }
    out = Host({"open:dmb1:29970", "add:1:C:\\clips\\big.avi:0:12", "prepare", "play:0", "cellsat:a4:5000",
                "waitend:10000", "close"});
    EXPECT_NE(out.find("cells a 4"), std::string::npos) << out;
    EXPECT_NE(out.find("callback 1 1 3"), std::string::npos) << out;
}

TEST_F(PlavoHost, WaveSegmentsPlayTheirByteSlices) {
    // 16-bit stereo at 8000 samples per second: a half-second piece is 4000 sample frames.
    ASSERT_TRUE(cliptest::WriteWave("C:\\clips\\t.wav", 8000, 40000));
    // 20 frames per second for the host: frames 20 to 33 are 1 s to 1.65 s, 1.3 pieces, read 0.3 first.
    const std::string record = HostPath("played.pcm");
    const std::string out = Host({"record:" + record, "open:dmb1:20000", "add:2:C:\\clips\\t.wav:20:33",
                                  "add:2:C:\\clips\\t.wav:0:2", "prepare", "play:0", "waitend:20000", "close"});
    EXPECT_NE(out.find("upbPrepare = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("callback 1 1 1"), std::string::npos) << out;
    std::vector<BYTE> wav, played;
    for (auto [path, bytes] : {std::pair{HostPath("drive_c/clips/t.wav"), &wav}, std::pair{record, &played}}) {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_TRUE(f) << path;
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes->push_back(static_cast<BYTE>(c));
        std::fclose(f);
    }
    // Sample frames 8000 to 13200, then 0 to 800, as dd would cut them.
    std::vector<BYTE> expected(wav.begin() + 44 + 8000 * 4, wav.begin() + 44 + 13200 * 4);
    expected.insert(expected.end(), wav.begin() + 44, wav.begin() + 44 + 800 * 4);
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
}

std::string RegValue(const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<none>";
    char value[512] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(value) : "<none>";
}

DWORD RegDword(const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return 0xFFFFFFFFu;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS && type == REG_DWORD ? value : 0xFFFFFFFFu;
}

TEST_F(PlavoHost, BothFiltersAreRegisteredAndOpenFailsWithoutThem) {
    const struct {
        const char* clsid;
        const char* name;
        const char* module;
        const char* fourcc;
    } filters[] = {{"{324A4321-4C74-11D1-84EB-444553540000}", "Vorkel AVI Cut List", "Trimora.ax", "dmb1"},
                   {"{25855F40-D680-11D0-9BE9-0020AF39E2AE}", "Vorkel AVI Source", "Orvis.ax", "YUY2"}};
    for (const auto& f : filters) {
        const std::string key = std::string("CLSID\\") + f.clsid;
        EXPECT_EQ(RegValue(key, nullptr), f.name);
        EXPECT_EQ(RegValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
        // The filter data, in the legacy filter category: merit and the one output pin "Video".
        const std::string data = std::string("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\") + f.clsid;
        EXPECT_EQ(RegValue(data, "FriendlyName"), f.name);
        EXPECT_EQ(RegDword(data, "Merit"), 0x400000u);
        EXPECT_EQ(RegDword(data + "\\Pins\\Video", "Direction"), 1u);
        const std::string path = std::string("C:\\Program Files\\Vorkel\\Telvio\\") + f.module;
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_TRUE(module) << path;
        using Server = HRESULT (*)();
        auto unregister =
            reinterpret_cast<Server>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
        ASSERT_TRUE(unregister);
        EXPECT_EQ(unregister(), S_OK);
        EXPECT_EQ(RegValue(key, nullptr), "<none>");
        const std::string out = Host({std::string("open:") + f.fourcc + ":29970", "close"});
        EXPECT_NE(out.find("upbOpen = 0"), std::string::npos) << out;
        auto reregister =
            reinterpret_cast<Server>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        EXPECT_EQ(reregister(), S_OK);
        EXPECT_EQ(RegValue(key, nullptr), f.name);
    }
}

// The cut lists the plug-in builds take part in the dump: switched on, the host's run leaves the dump file's
// header; switched off, no file.
TEST_F(PlavoHost, TheDumpSwitchReachesTheInstalledFilters) {
    MakeFiles(false);
    for (DWORD enable : {1u, 0u}) {
        SCOPED_TRACE(enable);
        DeleteFileA("C:\\trimora.txt");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VORKEL\\KALVANE", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "EnableTrimoraDump", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        const char name[] = "C:\\trimora.txt";
        RegSetValueExA(key, "TrimoraDumpFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
        RegCloseKey(key);
        const std::string out = Host({"open:dmb1:29970", "add:1:C:\\clips\\a.avi:30:60", "prepare", "close"});
        EXPECT_NE(out.find("upbPrepare = 1"), std::string::npos) << out;
        std::ifstream in(HostPath("drive_c/trimora.txt"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (enable)
            EXPECT_EQ(text.str().rfind("\r\n\r\n=====TrimoraDbgInitialize()=====\r\n\r\n", 0), 0u) << text.str();
        else
            EXPECT_EQ(GetFileAttributesA("C:\\trimora.txt"), INVALID_FILE_ATTRIBUTES);
    }
}

} // namespace
