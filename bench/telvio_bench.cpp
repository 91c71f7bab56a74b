// The main program's start-up and its cost: the time from the application's start to the first live frame of
// the tuned station on the screen; the share of one core the process takes while it shows live video with the
// big remote and two panels open; and the share while it records MJPEG 704 x 480 with sound. Each round runs
// the program in a fresh prefix of its own process, in real time on the headless desktop; the medians of the
// rounds are printed with the targets.
//
//   bench_telvio [seconds of live video per round] [rounds]      (defaults 5 and 3)
#include "Command.h"
#include "KestoApp.h"

#include "RecordSettings.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "remotes/BigRemote.h"
#include "resources/ResourceManager.h"
#include "videownd/VideoWnd.h"

#include "desktop/desktop.h"
#include "gdi/surface.h"
#include "testing/Prefix.h"
#include "win32/testhooks_files.h"

#include "AtDisplay.h"
#include "FigureLine.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kFirstFrameTarget = 0.8; // seconds
constexpr double kCoreShareTarget = 0.10;
constexpr double kRecordingShareTarget = 0.30;
constexpr char kProgram[] = "C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe";

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Pump() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

// Whether the video rectangle shows a picture: most of its pixels are neither black nor all one colour.
bool PictureShown(CVideoWnd* video) {
    if (!video || !video->m_hWnd)
        return false;
    CRect rect = video->GetVideoRect();
    ::MapWindowPoints(video->m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    auto screen = telvio::desktop::Composite();
    if (!screen || rect.Width() < 16 || rect.Height() < 16)
        return false;
    auto lock = telvio::gdi::LockGdi();
    const POINT origin = telvio::desktop::ScreenOrigin();
    long coloured = 0, total = 0;
    for (int y = rect.top; y < rect.bottom; y += 8) {
        const int row = y - origin.y;
        if (row < 0 || row >= screen->Height())
            continue;
        const std::uint32_t* pixels = screen->Row(row);
        for (int x = rect.left; x < rect.right; x += 8) {
            const int column = x - origin.x;
            if (column < 0 || column >= screen->Width())
                continue;
            ++total;
            coloured += (pixels[column] & 0xFFFFFF) != 0 ? 1 : 0;
        }
    }
    return total > 0 && coloured * 2 > total;
}

// One round in this process: prints "first-frame-seconds core-share".
int Round(int seconds) {
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string setup =
        "'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null";
    if (std::system(setup.c_str()) != 0) {
        std::fprintf(stderr, "bench_telvio: telvio-setup failed\n");
        return 1;
    }
    const std::string regtool = "'" + (bin / "regtool").string() + "' set ";
    if (std::system((regtool + "'HKLM\\Software\\Vorkel\\Telvio\\Tuneway' AlreadyRun binary 01 >/dev/null").c_str()) !=
            0 ||
        std::system((regtool + "'HKCU\\Software\\Vorkel\\Telvio\\TV\\Channels' 'Last channel' binary 03000000 "
                               ">/dev/null")
                        .c_str()) != 0) {
        std::fprintf(stderr, "bench_telvio: regtool failed\n");
        return 1;
    }
    telvio::win32::SetExecutableWindowsPathForTesting(kProgram);
    telvio::desktop::Start();
    // The program's own resources, as the program finds them beside its file.
    AfxSetResourceHandle(
        ::LoadLibraryExA(("Z:" + (bin / "Telvio.res").string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));

    const double start = Now();
    CKestoApp app;
    if (!app.InitInstance()) {
        std::fprintf(stderr, "bench_telvio: the program did not start\n");
        return 1;
    }
    double firstFrame = -1;
    while (Now() - start < 10.0) {
        Pump();
        if (PictureShown(app.GetCommand()->GetVideoWnd())) {
            firstFrame = Now() - start;
            break;
        }
        ::Sleep(2);
    }
    CCommand* command = app.GetCommand();
    // The big remote shows from the start; the playlist and the general settings panels are opened as a user
    // opens them.
    for (int panel : {1, 6}) {
        CToolboxShowMsg show(panel, 1);
        command->Receive(&show);
    }
    auto shareOver = [&](int forSeconds) {
        const double cpuStart = CpuSeconds();
        const double wallStart = Now();
        while (Now() - wallStart < forSeconds) {
            Pump();
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return (CpuSeconds() - cpuStart) / (Now() - wallStart);
    };
    // At rest: the message loop's own waits, live video, the remote and the panels for the seconds asked.
    const bool remoteShown = command->GetBigRemote() && command->GetBigRemote()->IsWindowVisible();
    const double share = shareOver(seconds);
    // Recording MJPEG 704 x 480 with sound.
    double recordingShare = -1;
    if (CRecordSettings* record = command->GetRecordSettings()) {
        record->SetVideoType(0);
        record->SetVideoSize(CSize(704, 480));
        record->SetRecordVideoAudio(1, 1);
        CCommandMediaControlMsg start(CCommandMediaControlMsg::kRecord, 1, 0);
        command->Receive(&start);
        if (command->IsRecording()) {
            recordingShare = shareOver(seconds);
            CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
            command->Receive(&stop);
        }
    }
    const HWND frame = command->m_hWnd;
    ::PostMessageA(frame, WM_CLOSE, 0, 0);
    for (int i = 0; i < 500 && ::IsWindow(frame); ++i) {
        Pump();
        ::Sleep(2);
    }
    app.ExitInstance();
    std::printf("%.3f %.4f %.4f %d\n", firstFrame, share, recordingShare, remoteShown ? 1 : 0);
    return firstFrame < 0 ? 1 : 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--round")
        return Round(argc > 2 ? std::atoi(argv[2]) : 5);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_telvio [seconds] [rounds]   (both at least 1)\n");
        return 2;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<double> frames, shares, recordings;
    for (int r = 0; r < rounds; ++r) {
        const std::string command =
            "TELVIO_DISPLAY=none TELVIO_AUDIO=none '" + self + "' --round " + std::to_string(seconds);
        FILE* pipe = popen(command.c_str(), "r");
        double frame = -1, share = -1, recording = -1;
        int remote = 0;
        if (!pipe || std::fscanf(pipe, "%lf %lf %lf %d", &frame, &share, &recording, &remote) != 4 || frame < 0) {
            if (pipe)
                pclose(pipe);
            std::fprintf(stderr, "bench_telvio: round %d failed\n", r + 1);
            return 1;
        }
        pclose(pipe);
        std::printf("round %d: first live frame %.3f s, %.1f %% of a core with the remote%s and two panels, %s%.1f %% "
                    "recording\n",
                    r + 1, frame, share * 100, remote ? "" : " (not shown)", recording < 0 ? "no recording, " : "",
                    recording * 100);
        frames.push_back(frame);
        shares.push_back(share);
        recordings.push_back(recording);
    }
    const double frame = Median(frames), share = Median(shares), recording = Median(recordings);
    std::printf("median: first live frame %.3f s (target under %.1f s: %s), %.1f %% of a core showing live video "
                "(target under %.0f %%: %s), %.1f %% recording (target under %.0f %%: %s)\n",
                frame, kFirstFrameTarget, frame < kFirstFrameTarget ? "met" : "NOT met", share * 100,
                kCoreShareTarget * 100, share < kCoreShareTarget ? "met" : "NOT met", recording * 100,
                kRecordingShareTarget * 100, recording >= 0 && recording < kRecordingShareTarget ? "met" : "NOT met");
    // The real program, as a user starts it: Telvio.exe of the prefix at an X display, in rounds of its own.
    const std::vector<double> atDisplay = telvio::bench::TelvioStartsAtDisplay(rounds);
    for (std::size_t r = 0; r < atDisplay.size(); ++r)
        std::printf("at a display, round %zu: Telvio.exe's first station picture %.3f s after its start\n", r + 1,
                    atDisplay[r]);
    if (atDisplay.empty())
        std::printf("at a display: not measured\n");
    else
        telvio::bench::PrintFigure("telvio_exe_start_to_first_field_at_display_s", Median(atDisplay), 0,
                                   kFirstFrameTarget);
    telvio::bench::PrintFigure("telvio_start_to_first_live_frame_s", frame, 0, kFirstFrameTarget);
    telvio::bench::PrintFigure("telvio_live_core_share_percent", share * 100, 0, kCoreShareTarget * 100);
    telvio::bench::PrintFigure("telvio_recording_core_share_percent", recording * 100, 0, kRecordingShareTarget * 100);
    return 0;
}
