// The capture device's CPU in real time, in interleaved rounds so that each figure is seen more than once and the
// comparison is made between measurements taken close together. Each round:
//   1. live video of the simulated station in a 704x480 window through the device's live graph, S seconds;
//   2. the same with an MJPEG recording with sound at 704x480 (the card's widest frame) into a new file of the
//      round (StartCapture, S seconds, StopCapture);
//   3. cjpeg compressing the very fields of that round's recording (split from its frames and decoded beforehand),
//      in the card's JPEG form (chroma sampling and quality read from a recorded field with ImageMagick's
//      identify, not assumed) and with cjpeg's defaults (quality 75, 4:2:0).
// Live and recording are the share of one core the whole process takes (user + system CPU over real time). The
// recording's extra share is recording minus live of the same round. cjpeg's figure is the user + system CPU of
// the cjpeg processes alone, per second of the round's video (captured frames / 29.97): each stack of fields is
// read through once, untimed, just before cjpeg runs over it, so the first read of a freshly written file is
// not counted; what is counted is cjpeg's start, its read of the stack from the page cache, its compression
// and its write to /dev/null. The splitting and decoding of the fields is not counted anywhere; it runs on a
// helper thread while this thread keeps the window pumped, so live video goes on between rounds.
// Each round's figures and ratio (extra / cjpeg) are printed, then the median, minimum and maximum of each figure
// and of the ratios. Five rounds: on a quiet machine a round's ratio still ranges from 1.08 to 1.47 (the system
// time of the recording's writes, cjpeg's own share), and with three a second odd round sets the median.
//
//   bench_capdev [seconds] [rounds]   (20 s and 5 rounds by default)
#include "AMCaptureDevice.h"
#include "FigureLine.h"

#include "Figures.h"
#include "LiveCapture.h"
#include "LiveSession.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace telvio::bench;

namespace {

// A JPEG file's quality and chroma sampling as identify estimates them, as cjpeg options.
std::string JpegForm(const std::string& jpeg) {
    const std::string out = Output("identify -format '%Q %[jpeg:sampling-factor]' '" + jpeg + "' 2>/dev/null");
    int quality = 0;
    char sampling[64] = {};
    if (std::sscanf(out.c_str(), "%d %63s", &quality, sampling) != 2 || quality < 1 || quality > 100)
        return "";
    for (const char* c = sampling; *c != 0; ++c)
        if (std::strchr("0123456789x,", *c) == nullptr)
            return "";
    return "-quality " + std::to_string(quality) + " -sample " + sampling;
}

// Reads a file through, so that what follows reads it from the page cache.
void ReadThrough(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// The CPU seconds cjpeg takes over the stacks with these options, each stack read once beforehand, untimed.
double Cjpeg(const std::vector<std::string>& stacks, const std::string& options) {
    double used = 0;
    for (const std::string& stack : stacks) {
        ReadThrough(stack);
        const double before = ChildrenCpu();
        Run("cjpeg " + options + " -outfile /dev/null '" + stack + "'");
        used += ChildrenCpu() - before;
    }
    return used;
}

// The recording's fields as PPM pictures, stacked into a few tall files (fewer cjpeg starts, the same pixels):
// each frame of the file holds two JPEG fields, split at the second start-of-image marker and decoded by djpeg.
// Also the card's JPEG form of the first field, as cjpeg options (-quality Q -sample HxV,...); empty when unread.
int FieldsAsPictures(const std::string& avi, const std::string& dir, std::vector<std::string>* stacks,
                     std::string* form) {
    std::filesystem::create_directories(dir);
    if (!Run("ffmpeg -v error -y -i '" + avi + "' -c:v copy -f image2 '" + dir + "/frame%05d.jpg'"))
        return 0;
    std::vector<std::string> fields;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%05d.jpg", n);
        std::ifstream in(dir + name, std::ios::binary);
        if (!in)
            break;
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::filesystem::remove(dir + name);
        const size_t second = data.find("\xFF\xD8\xFF", 2);
        const std::string parts[2] = {data.substr(0, second), second == std::string::npos ? "" : data.substr(second)};
        for (int p = 0; p < 2; ++p) {
            if (parts[p].empty())
                continue;
            const std::string jpeg = dir + "/field.jpg", ppm = dir + "/field" + std::to_string(fields.size()) + ".ppm";
            std::ofstream(jpeg, std::ios::binary) << parts[p];
            if (form->empty())
                *form = JpegForm(jpeg);
            if (Run("djpeg -pnm -outfile '" + ppm + "' '" + jpeg + "'"))
                fields.push_back(ppm);
        }
    }
    std::filesystem::remove(dir + "/field.jpg");
    // Stacks of 256 fields of 704 x 240 stay below JPEG's 65,535 lines.
    for (size_t first = 0; first < fields.size(); first += 256) {
        const size_t count = std::min<size_t>(256, fields.size() - first);
        std::string pixels;
        int width = 0, height = 0;
        for (size_t i = first; i < first + count; ++i) {
            std::ifstream in(fields[i], std::ios::binary);
            std::string magic;
            int w = 0, h = 0, max = 0;
            in >> magic >> w >> h >> max;
            in.get();
            if (magic != "P6" || (width != 0 && w != width))
                continue;
            width = w;
            height += h;
            pixels.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            in.close();
            // Gone once stacked: a round's fields are some 600 MB that need not stay in the page cache.
            std::filesystem::remove(fields[i]);
        }
        const std::string stack = dir + "/stack" + std::to_string(stacks->size()) + ".ppm";
        std::ofstream out(stack, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n" << pixels;
        stacks->push_back(stack);
    }
    return static_cast<int>(fields.size());
}

// One round's figures: the process's shares of one core for live video and for the recording (and of them in the
// system), the recording's counts, and cjpeg's CPU seconds over the round's fields.
struct Round {
    double live = 0, liveSystem = 0, recording = 0, recordingSystem = 0;
    LONG captured = 0, dropped = 0;
    int fields = 0;
    std::string form;
    double cjpeg = 0, cjpegDefault = 0;
};

// Splits and decodes the round's fields and times cjpeg over them on a helper thread, pumping this thread's
// windows meanwhile; the fields are removed afterwards. False when the card's JPEG form could not be read.
bool CompressFields(const std::string& avi, const std::string& dir, Round* round) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::vector<std::string> stacks;
        round->fields = FieldsAsPictures(avi, dir, &stacks, &round->form);
        if (!round->form.empty()) {
            round->cjpeg = Cjpeg(stacks, round->form);
            round->cjpegDefault = Cjpeg(stacks, "");
        }
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        std::filesystem::remove(avi, error);
        done = true;
    });
    PumpUntil(done);
    worker.join();
    return !round->form.empty();
}

// A round's shares of one core, in per cent, and its ratios.
struct Shares {
    double live, liveSystem, recording, recordingSystem, extra, extraSystem, cjpeg, cjpegDefault, ratio, ratioDefault;
};

Shares SharesOf(const Round& r) {
    Shares s{};
    s.live = 100.0 * r.live;
    s.liveSystem = 100.0 * r.liveSystem;
    s.recording = 100.0 * r.recording;
    s.recordingSystem = 100.0 * r.recordingSystem;
    s.extra = s.recording - s.live;
    s.extraSystem = s.recordingSystem - s.liveSystem;
    // cjpeg's share for one second of the round's video.
    const double videoSeconds = r.captured / 29.97;
    s.cjpeg = videoSeconds > 0 ? 100.0 * r.cjpeg / videoSeconds : 0;
    s.cjpegDefault = videoSeconds > 0 ? 100.0 * r.cjpegDefault / videoSeconds : 0;
    s.ratio = s.cjpeg > 0 ? s.extra / s.cjpeg : 0;
    s.ratioDefault = s.cjpegDefault > 0 ? s.extra / s.cjpegDefault : 0;
    return s;
}

void PrintRow(const char* name, const Shares& s, const std::string& counts) {
    std::printf("%-7s %6.2f (%5.2f) %6.2f (%5.2f) %6.2f (%5.2f) %7.2f %7.2f %6.2f %6.2f  %s\n", name, s.live,
                s.liveSystem, s.recording, s.recordingSystem, s.extra, s.extraSystem, s.cjpeg, s.cjpegDefault, s.ratio,
                s.ratioDefault, counts.c_str());
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 0, rounds = 0;
    if (!ParseRounds(argc, argv, "bench_capdev", 20, 5, 1, &seconds, &rounds))
        return 2;
    LiveSession session("CapdevBench", 704, 480);
    if (!session.Ready()) {
        std::fprintf(stderr, "bench_capdev: telvio-setup failed\n");
        return 1;
    }

    std::vector<Round> done;
    bool failed = false;
    {
        CaptureOwner owner(704, 480);
        CDirectShowManager manager;
        CAMCaptureDevice device(&manager, &owner, true);
        try {
            StartLiveVideo(device, manager, owner, session.Window(), 3);
            device.SetMSPVolume(32512);
            device.SetTVAudioMode(1);

            BYTE block[kVideoFormatBlockSize] = {};
            VIDEOINFOHEADER vih{};
            vih.AvgTimePerFrame = 333667;
            vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            vih.bmiHeader.biWidth = 704;
            vih.bmiHeader.biHeight = 480;
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = 24;
            vih.bmiHeader.biCompression = 0x31626D64; // "dmb1"
            vih.bmiHeader.biSizeImage = 704 * 480 * 3;
            std::memcpy(block, &vih, sizeof vih);
            const WAVEFORMATEX audio{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
            device.SetVideoCaptureFormat(block);
            device.SetAudioCaptureFormat(&audio);

            for (int n = 1; n <= rounds; ++n) {
                Round round;
                // Settles after the start, and after the previous round's stop and field work.
                PumpFor(2);
                std::fprintf(stderr, "bench_capdev: round %d of %d: live video for %d s\n", n, rounds, seconds);
                const Usage live = PumpFor(seconds);
                round.live = live.Share();
                round.liveSystem = live.SystemShare();
                // The stored formats build the recording branch again each round, into a new file.
                const std::string file = "bench" + std::to_string(n) + ".avi";
                device.StartCapture(CString(("C:\\" + file).c_str()), true, true);
                std::fprintf(stderr, "bench_capdev: round %d of %d: recording for %d s\n", n, rounds, seconds);
                const Usage recording = PumpFor(seconds);
                round.recording = recording.Share();
                round.recordingSystem = recording.SystemShare();
                unsigned s = 0;
                device.StopCapture();
                device.GetCaptureStatus(&round.captured, &round.dropped, &s);
                std::fprintf(stderr, "bench_capdev: round %d of %d: cjpeg over the recorded fields\n", n, rounds);
                if (!CompressFields(session.Prefix() + "/drive_c/" + file,
                                    session.Prefix() + "/fields" + std::to_string(n), &round)) {
                    std::fprintf(stderr, "bench_capdev: the recorded fields' JPEG form could not be read\n");
                    failed = true;
                    break;
                }
                done.push_back(round);
            }
            device.DestroyGraph();
        } catch (const CBaseException&) {
            std::fprintf(stderr, "bench_capdev: the device failed\n");
            failed = true;
        }
    }
    if (done.empty())
        return 1;

    std::printf("capture device, %d round(s) of %d s each at 704x480, 29.97 frames/s; CPU as a share of one core\n",
                static_cast<int>(done.size()), seconds);
    std::printf("live and recording: the whole process (in brackets: of it in the system); extra: recording - live;\n");
    std::printf("cjpeg: its own CPU per second of the round's video, its input in the page cache\n");
    std::printf("card's form: %s\n\n", done.front().form.c_str());
    std::printf("%-7s %14s %14s %14s %7s %7s %6s %6s\n", "", "live %", "recording %", "extra %", "cjpeg %", "cjpeg %",
                "ratio", "ratio");
    std::printf("%-7s %14s %14s %14s %7s %7s %6s %6s\n", "", "", "", "", "(card)", "(dflt)", "(card)", "(dflt)");
    std::vector<Shares> shares;
    for (size_t i = 0; i < done.size(); ++i) {
        shares.push_back(SharesOf(done[i]));
        std::string counts = std::to_string(done[i].captured) + " frames, " + std::to_string(done[i].dropped) +
                             " dropped, " + std::to_string(done[i].fields) + " fields";
        if (done[i].form != done.front().form)
            counts += ", form " + done[i].form;
        PrintRow(("round " + std::to_string(i + 1)).c_str(), shares.back(), counts);
    }
    // Each column's own median, minimum and maximum over the rounds.
    const auto over = [&](double Spread::*which) {
        const auto pick = [&](double Shares::*field) {
            std::vector<double> values;
            for (const Shares& s : shares)
                values.push_back(s.*field);
            return SpreadOf(values).*which;
        };
        return Shares{
            pick(&Shares::live),  pick(&Shares::liveSystem),  pick(&Shares::recording), pick(&Shares::recordingSystem),
            pick(&Shares::extra), pick(&Shares::extraSystem), pick(&Shares::cjpeg),     pick(&Shares::cjpegDefault),
            pick(&Shares::ratio), pick(&Shares::ratioDefault)};
    };
    const Shares m = over(&Spread::median);
    PrintRow("median", m, "(each column's own median)");
    PrintRow("min", over(&Spread::min), "");
    PrintRow("max", over(&Spread::max), "");
    std::printf("\n%-40s %8.2f   (target 1.3 at most)\n", "median extra / cjpeg (card's form)", m.ratio);
    std::printf("%-40s %8.2f\n", "median extra / cjpeg (its defaults)", m.ratioDefault);
    std::printf("%-40s %s\n", "with recording under 30 % (median)", m.recording < 30.0 ? "yes" : "no");
    // What the recording adds against cjpeg coding the same fields: each round's own ratio, their median.
    telvio::bench::PrintFigure("capdev_recording_extra_core_percent", m.extra, m.ratio > 0 ? m.extra / m.ratio : 0,
                               1.3);
    telvio::bench::PrintFigure("capdev_recording_core_percent", m.recording, 0, 30);
    return failed ? 1 : 0;
}
