// Hardware MJPEG playback throughput: a 10 s 704x480 "dmb1" recording of the simulated station played by
// RenderFile through the decoder, the scaler and the Video Renderer, counted as the file's frames over the real
// time from Run until the codec has decoded them:
//   paced    the graph's clock in real time: the decoder holds the file's 29.97 frames/s; the end is when the
//            codec has decoded as many fields as the file has.
//   unpaced  no graph clock; the simulated clock is stepped a field at a time (see FieldStepper): before
//            playback when every other thread is blocked; in playback as soon as the previous field is done
//            (the codec decoded the field it took, the field's interrupt and the driver's deferred routine
//            were served, so the ring is fed) and the driver holds a frame beyond the one it feeds, the filters
//            working beside the card. The end is when the codec has decoded every field the driver put in the
//            code ring up to the file's last frame.
// Beside them, ffmpeg decoding the same file (`ffmpeg -benchmark -i clip.avi -f null -`), and the driver's
// counts that show the figure is honest: every frame fed once, and how many were shown again or starved. Paced
// plays once; unpaced and ffmpeg, each under half a second, in seven rounds of alternating order, their medians
// compared.
//
//   bench_vtmjpg [clip.avi]   (the tests' clip of this build folder by default, else one recorded first)
//   bench_vtmjpg --run paced|unpaced FRAMES   (one playback of the prefix's C:\clip.avi, in a process of its own;
//                                              prints frames, seconds, then the driver's and the codec's counts)
//   bench_vtmjpg --record                     (10 s of the station into the prefix's C:\clip.avi)
#include "FigureLine.h"
#include "Median.h"
#include "cardapi/vtapi.h"
#include "com/objbase.h"
#include "desktop/desktop.h"
#include "dshow/axextend.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "sim/board/Board.h"
#include "sim/display/Machine.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/LinkType.h"
#include "win32/clock.h"
#include "win32/module.h"
#include "win32/virtualmem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFieldNanoseconds = 16683350; // 59.94 fields a second

// The driver's statistics block, read into a low-arena record of the caller's own (its address goes into a
// 32-bit field of the request).
class Statistics {
public:
    Statistics()
        : record_(static_cast<MJPEG_STATISTICS*>(
              VirtualAlloc(nullptr, sizeof(MJPEG_STATISTICS), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
    ~Statistics() {
        if (record_)
            VirtualFree(record_, 0, MEM_RELEASE);
    }
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    // False when the driver does not answer.
    bool Read(DWORD context, MJPEG_STATISTICS* out) {
        if (context == 0 || !record_)
            return false; // no decoder connected yet
        static auto command = reinterpret_cast<decltype(&MJPGCommand)>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("VTAPI.dll"), "MJPGCommand")));
        if (!command || command(context, MJPEG_GET_STATISTICS, record_, sizeof *record_, nullptr, 0, nullptr) != 0)
            return false;
        *out = *record_;
        return true;
    }

private:
    MJPEG_STATISTICS* record_;
};

std::uint64_t DecodedFields() {
    telvio::sim::Machine* machine = telvio::sim::Machine::Get();
    telvio::sim::Board* board = machine ? machine->GetBoard() : nullptr;
    return board ? board->DecodedFieldsForTesting() : 0;
}

// Steps virtual time a field at a time.
// Before playback (graph building, the decoder's Run, the driver's start) it steps when every other thread of
// the process is blocked, so that every wait the software makes in virtual time is served in order.
// Once the driver plays (it has taken the first frame from the decoder), each advance returns only when the
// board's field is done: the codec has decoded the JPEG field it took from the code ring, the interrupt of the
// field has been served and the driver's deferred routine has fed the ring and completed what was played. The
// next field then follows at once, as a card's fields follow one another, while the filters go on beside it:
// but only when the driver has frames queued ahead (or the whole file has been queued), so a software chain that
// cannot keep up slows the stepping instead of starving the codec.
class FieldStepper {
public:
    explicit FieldStepper(ULONG frames) : frames_(frames) {}
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void SetContext(DWORD context) { context_ = context; }
    // The fields the codec must have decoded to have played the file, and the driver's counts when it began
    // the last frame; 0 before.
    std::uint64_t Target(MJPEG_STATISTICS* atLast) {
        std::lock_guard<std::mutex> guard(lock_);
        *atLast = atLast_;
        return target_;
    }
    ULONG Waits() const { return waits_.load(); }

private:
    // The other threads' stat files, kept open (read again from their start) and listed anew now and then.
    void List(long self) {
        for (int fd : files_)
            ::close(fd);
        files_.clear();
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return;
        while (dirent* e = readdir(tasks)) {
            if (e->d_name[0] == '.' || std::atol(e->d_name) == self)
                continue;
            const int fd = ::open((std::string("/proc/self/task/") + e->d_name + "/stat").c_str(), O_RDONLY);
            if (fd >= 0)
                files_.push_back(fd);
        }
        closedir(tasks);
    }
    bool OthersBlocked() {
        for (int fd : files_) {
            char stat[512];
            const ssize_t n = ::pread(fd, stat, sizeof stat - 1, 0);
            if (n <= 0)
                continue; // the thread ended
            stat[n] = 0;
            const char* close = std::strrchr(stat, ')');
            const char state = close && close[1] == ' ' ? close[2] : 'R';
            if (state == 'R' || state == 'D')
                return false;
        }
        return true;
    }
    // Playing: the driver has begun the file's first frame in the code ring. Fed: it holds a frame beyond the
    // one it feeds, or has begun the file's last. A field moves the feed on by at most one frame (a feed is
    // less than a frame), so with n requests held the next n - 1 fields need no look.
    void Look(bool* playing, bool* fed) {
        *playing = *fed = false;
        if (budget_ > 0) {
            --budget_;
            *playing = *fed = true;
            return;
        }
        MJPEG_STATISTICS s{};
        const bool ok = statistics_.Read(context_.load(), &s);
        if (!ok || s.FramesFed == 0)
            return;
        *playing = true;
        if (s.FramesFed >= frames_) {
            budget_ = ~0u;
            std::lock_guard<std::mutex> guard(lock_);
            atLast_ = s;
            target_ = 2 * (static_cast<std::uint64_t>(s.FramesFed) + s.FramesRepeated);
        } else if (s.RequestsQueued > 1) {
            budget_ = s.RequestsQueued - 2;
        } else {
            return;
        }
        *fed = true;
    }
    void Run() {
        const long self = static_cast<long>(::syscall(SYS_gettid));
        unsigned lists = 0;
        List(self);
        while (!stop_.load()) {
            bool playing = false, fed = false;
            Look(&playing, &fed);
            if (fed || (!playing && OthersBlocked() && OthersBlocked())) {
                telvio::win32::clock::AdvanceVirtualTimeForTesting(kFieldNanoseconds);
            } else if (playing && OthersBlocked() && OthersBlocked()) {
                // Short of frames with every thread asleep: something waits for time to pass.
                waits_.fetch_add(1);
                telvio::win32::clock::AdvanceVirtualTimeForTesting(kFieldNanoseconds);
            } else {
                std::this_thread::yield();
                continue;
            }
            if (++lists % 64 == 0)
                List(self);
        }
        for (int fd : files_)
            ::close(fd);
    }
    const ULONG frames_;
    ULONG budget_ = 0; // fields that may follow without a look at the driver
    std::mutex lock_;
    MJPEG_STATISTICS atLast_{};
    std::uint64_t target_ = 0;
    Statistics statistics_;
    std::atomic<DWORD> context_{0};
    std::atomic<ULONG> waits_{0};
    std::vector<int> files_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

template <class T> void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

bool Setup(const fs::path& bin) {
    const std::string setup =
        "'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null";
    return std::system(setup.c_str()) == 0;
}

// Records `seconds` of the station as 704x480 "dmb1" into the prefix's C:\clip.avi (real time).
bool Record(int seconds) {
    IBaseFilter *intaka = nullptr, *mux = nullptr;
    IPin* capture = nullptr;
    IAMStreamConfig* config = nullptr;
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IFileSinkFilter* sink = nullptr;
    IMediaControl* control = nullptr;
    bool ok = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&intaka))) &&
        SUCCEEDED(intaka->FindPin(u"Capture", &capture)) &&
        SUCCEEDED(capture->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) &&
        SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph))) &&
        SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                   reinterpret_cast<void**>(&builder)))) {
        AM_MEDIA_TYPE mt{};
        VIDEOINFOHEADER vih{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = GUID{FOURCC_dmb1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        mt.formattype = FORMAT_VideoInfo;
        mt.cbFormat = sizeof vih;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
        vih.AvgTimePerFrame = 333667;
        vih.bmiHeader = {40, 704, 480, 1, 24, FOURCC_dmb1, 0, 0, 0, 0, 0};
        builder->SetFiltergraph(graph);
        graph->AddFilter(intaka, u"Video Input");
        if (config->SetFormat(&mt) == S_OK &&
            SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\clip.avi", &mux, &sink)) &&
            SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, intaka, nullptr, mux)) &&
            SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) &&
            control->Run() == S_OK) {
            Sleep(static_cast<DWORD>(seconds) * 1000);
            control->Stop();
            ok = true;
        }
    }
    Release(control);
    Release(sink);
    Release(mux);
    Release(builder);
    Release(graph);
    Release(config);
    Release(capture);
    Release(intaka);
    return ok;
}

DWORD ContextOf(IBaseFilter* decoder) {
    IPin* out = nullptr;
    DWORD context = 0;
    if (SUCCEEDED(decoder->FindPin(u"Out", &out))) {
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(out->ConnectionMediaType(&mt)) && mt.cbFormat >= sizeof(VeltraneVideoFormat))
            context = reinterpret_cast<VeltraneVideoFormat*>(mt.pbFormat)->deviceContext;
        FreeMediaType(mt);
        out->Release();
    }
    return context;
}

// One playback of C:\clip.avi; prints "frames seconds queued completed starved skipped lost decoded waits":
// the seconds from Run until the codec has decoded as many fields as the file has (two a frame), and the
// driver's and the board's counts at that moment.
int PlayOnce(bool paced, LONG frames) {
    FieldStepper stepper(static_cast<ULONG>(frames));
    if (!paced) {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        stepper.Start();
    }
    CoInitialize(nullptr);
    telvio::desktop::Start();
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaFilter* filter = nullptr;
    IVideoWindow* window = nullptr;
    IBaseFilter* decoder = nullptr;
    int rc = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph))) &&
        graph->RenderFile(u"C:\\clip.avi", nullptr) == S_OK &&
        SUCCEEDED(graph->FindFilterByName(u"Veltrane MJPEG Video Decoder", &decoder)) &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)))) {
        if (!paced)
            filter->SetSyncSource(nullptr);
        if (SUCCEEDED(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) {
            window->put_WindowStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
            window->SetWindowPosition(100, 100, 704, 240);
        }
        const DWORD context = ContextOf(decoder);
        stepper.SetContext(context);
        Statistics statistics;
        // Fields the codec decoded before Run are not counted. Paced, the file has played when the codec has
        // decoded its fields (frames shown again to wait for their time are the pacing's). Unpaced, it has played
        // when the codec has decoded every field the driver put in the code ring up to the file's last frame:
        // each frame of the file once, and any frame shown again (which the counts then show).
        const std::uint64_t before = DecodedFields();
        std::uint64_t target = paced ? 2 * static_cast<std::uint64_t>(frames) : 0;
        const auto start = Clock::now();
        if (context != 0 && control->Run() == S_OK) {
            // The driver's start (in the decoder's Run, once one frame is queued) fills the ring with up to
            // 320000 bytes at once: the frames it shows again or goes without there are the start's.
            MJPEG_STATISTICS atStart{}, atLast{};
            statistics.Read(context, &atStart);
            std::uint64_t decoded = 0;
            bool done = false;
            while (Clock::now() - start < std::chrono::seconds(60)) {
                decoded = DecodedFields() - before;
                if (!paced && target == 0)
                    target = stepper.Target(&atLast);
                if (target != 0 && decoded >= target) {
                    done = true;
                    break;
                }
                telvio::testing::PumpMessages();
                std::this_thread::sleep_for(std::chrono::microseconds(paced ? 10000 : 500));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (paced)
                statistics.Read(context, &atLast);
            if (done) {
                // frames seconds queued completed fed repeated starved skipped lost decoded waits, then the
                // repeated and starved counts when Run returned
                std::printf(
                    "%ld %.3f %lu %lu %lu %lu %lu %lu %lu %llu %lu %lu %lu\n", static_cast<long>(frames), seconds,
                    static_cast<unsigned long>(atLast.QueueRequests),
                    static_cast<unsigned long>(atLast.FramesCompleted), static_cast<unsigned long>(atLast.FramesFed),
                    static_cast<unsigned long>(atLast.FramesRepeated), static_cast<unsigned long>(atLast.StarvedFrames),
                    static_cast<unsigned long>(atLast.SkippedFields), static_cast<unsigned long>(atLast.LostFields),
                    static_cast<unsigned long long>(decoded), static_cast<unsigned long>(stepper.Waits()),
                    static_cast<unsigned long>(atStart.FramesRepeated),
                    static_cast<unsigned long>(atStart.StarvedFrames));
                rc = 0;
            } else {
                std::printf("timed out: %llu of %llu fields decoded\n", static_cast<unsigned long long>(decoded),
                            static_cast<unsigned long long>(target));
            }
            std::fflush(stdout);
            if (!paced)
                stepper.Stop();
            control->Stop();
        }
    }
    stepper.Stop();
    Release(window);
    Release(decoder);
    Release(filter);
    Release(control);
    Release(graph);
    CoUninitialize();
    std::_Exit(rc); // the card's threads go with the process
}

} // namespace

int main(int argc, char** argv) {
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0)
        return PlayOnce(std::strcmp(argv[2], "paced") == 0, std::atol(argv[3]));
    if (argc == 2 && std::strcmp(argv[1], "--record") == 0) {
        CoInitialize(nullptr);
        const bool ok = Record(10);
        CoUninitialize();
        std::_Exit(ok ? 0 : 1);
    }
    telvio::testing::ScopedTemporaryPrefix prefix;
    if (!Setup(bin)) {
        std::fprintf(stderr, "bench_vtmjpg: telvio-setup failed\n");
        return 1;
    }
    fs::path clip = argc > 1 ? fs::path(argv[1]) : bin.parent_path() / "filters/vtmjpg/clips/station-704x480-10s.avi";
    const fs::path inPrefix = fs::path(prefix.path()) / "drive_c/clip.avi";
    if (fs::exists(clip)) {
        fs::copy_file(clip, inPrefix, fs::copy_options::overwrite_existing);
    } else {
        std::printf("recording 10 s of the station first...\n");
        std::fflush(stdout);
        // In a process of its own, so that each playback process is the first to use the card.
        const std::string self = "'" + (bin / "bench_vtmjpg").string() + "'";
        if (std::system((self + " --record").c_str()) != 0 || !fs::exists(inPrefix)) {
            std::fprintf(stderr, "bench_vtmjpg: no clip\n");
            return 1;
        }
        clip = inPrefix;
    }
    const std::string probe = Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                                  inPrefix.string() + "'");
    const long frames = std::atol(probe.c_str());
    if (frames <= 0) {
        std::fprintf(stderr, "bench_vtmjpg: ffprobe reads no frames\n");
        return 1;
    }
    const std::string self = "'" + (bin / "bench_vtmjpg").string() + "' --run ";
    struct Result {
        double rate = 0;
        unsigned long queued = 0, completed = 0, fed = 0, repeated = 0, starved = 0, skipped = 0, lost = 0, waits = 0;
        unsigned long startRepeated = 0, startStarved = 0;
        unsigned long long decoded = 0;
    } result[2];
    const char* modes[2] = {"paced", "unpaced"};
    const auto play = [&](int m) {
        const std::string out = Run(self + modes[m] + " " + std::to_string(frames) + " 2>/dev/null");
        unsigned long shown = 0;
        double seconds = 0;
        Result r;
        if (std::sscanf(out.c_str(), "%lu %lf %lu %lu %lu %lu %lu %lu %lu %llu %lu %lu %lu", &shown, &seconds,
                        &r.queued, &r.completed, &r.fed, &r.repeated, &r.starved, &r.skipped, &r.lost, &r.decoded,
                        &r.waits, &r.startRepeated, &r.startStarved) == 13 &&
            seconds > 0)
            r.rate = static_cast<double>(shown) / seconds;
        else
            std::fprintf(stderr, "bench_vtmjpg: %s run failed: %s\n", modes[m], out.c_str());
        return r;
    };
    // ffmpeg's own figure: frames over the real time it reports.
    const auto ffmpeg = [&] {
        const auto start = Clock::now();
        const std::string ff = Run("ffmpeg -hide_banner -benchmark -i '" + inPrefix.string() + "' -f null - 2>&1");
        double real = 0;
        if (const auto at = ff.find("rtime="); at != std::string::npos)
            real = std::atof(ff.c_str() + at + 6);
        if (real <= 0)
            real = std::chrono::duration<double>(Clock::now() - start).count();
        return static_cast<double>(frames) / real;
    };
    result[0] = play(0);
    // An unpaced playback and ffmpeg's decode each take under half a second, so one of each is at the mercy of
    // whatever else runs then: rounds in alternating order, their medians compared.
    constexpr int kRounds = 7;
    std::vector<double> ourRates, ffRates;
    for (int round = 0; round < kRounds; ++round) {
        double ff = 0;
        if (round % 2 == 1)
            ff = ffmpeg();
        const Result r = play(1);
        if (round % 2 == 0)
            ff = ffmpeg();
        std::printf("round %d: unpaced %.1f frames/s, ffmpeg %.1f frames/s\n", round + 1, r.rate, ff);
        if (r.rate <= 0)
            continue;
        ourRates.push_back(r.rate);
        ffRates.push_back(ff);
        result[1] = r; // the counts of the last round
    }
    result[1].rate = telvio::bench::Median(ourRates);
    const double ffRate = telvio::bench::Median(ffRates);
    std::printf("%ld frames of 704x480 \"dmb1\" (%s)\n", frames, clip.filename().c_str());
    const char* names[2] = {"VTMJPG paced (graph clock)", "VTMJPG unpaced (field-stepped clock)"};
    for (int m = 0; m < 2; ++m)
        std::printf("%-40s %10.1f frames/s%s\n", names[m], result[m].rate, m == 1 ? " (median of the rounds)" : "");
    std::printf("%-40s %10.1f frames/s (median of the rounds)\n", "ffmpeg -benchmark decode", ffRate);
    std::printf("%-40s %10.2f\n", "unpaced / ffmpeg", ffRate > 0 ? result[1].rate / ffRate : 0);
    // As time per frame: paced against the file's own rate (within 2 %); unpaced against ffmpeg decoding the same
    // file (today about 1.1 times its time).
    if (result[0].rate > 0)
        telvio::bench::PrintFigure("vtmjpg_paced_704x480_ms_per_frame", 1000 / result[0].rate, 1000 / 29.97, 1.02);
    if (result[1].rate > 0 && ffRate > 0)
        telvio::bench::PrintFigure("vtmjpg_unpaced_704x480_ms_per_frame", 1000 / result[1].rate, 1000 / ffRate, 1.5);
    // What the driver and the codec did, unpaced (the last round) up to the file's last frame, paced at the end.
    for (int m = 0; m < 2; ++m) {
        const Result& r = result[m];
        std::printf("  %-8s queued %lu, completed %lu, fed %lu, shown again %lu, starved %lu, skipped fields %lu, "
                    "lost fields %lu, fields decoded %llu",
                    modes[m], r.queued, r.completed, r.fed, r.repeated, r.starved, r.skipped, r.lost, r.decoded);
        if (m == 1)
            std::printf(", steps while short of frames %lu; when Run returned: "
                        "shown again %lu, starved %lu",
                        r.waits, r.startRepeated, r.startStarved);
        std::printf("\n");
    }
    return 0;
}
