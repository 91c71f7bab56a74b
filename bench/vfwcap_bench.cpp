// The capture driver VTVCAP32: streaming 704x480 YUY2 and RGB24 at 30 frames/s for some seconds through the
// capture-driver interface, with the share of one core the whole process takes (the card's threads included);
// then the driver's desktop-to-client converters against ffmpeg's swscale on the same frames.
//
//   bench_vfwcap [seconds] [rounds]   (10 and 200 by default)
#include "desktop/desktop.h"
#include "testing/Prefix.h"
#include "vcap.h"

extern "C" {
#include <libswscale/swscale.h>

#include "FigureLine.h"
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// User plus system time in seconds. RUSAGE_SELF sums over the threads of the process, so the
// card's threads are in it; only the difference of two readings is used.
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Stream passes its address as the callback instance. Both OnData and the poll loop in Stream
// raise the count, hence the interlocked increments.
struct Counted {
    volatile LONG frames = 0;
};

// Takes a finished buffer from the driver: p1 is its VIDEOHDR, user the Counted of the running
// stream. The header is queued again at once, without a look at the picture, so the driver does
// not run out of buffers.
void CALLBACK OnData(HDRVR driver, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MM_DRVM_DATA)
        return;
    InterlockedIncrement(&reinterpret_cast<Counted*>(user)->frames);
    auto* h = reinterpret_cast<LPVIDEOHDR>(p1);
    // Assigned, not or-ed, so that VHDR_DONE is gone before the header is queued again.
    h->dwFlags = VHDR_PREPARED;
    SendDriverMessage(driver, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h);
}

// The other fields mean something only when ok is true. cpuShare is in percent of one core, so
// several busy threads can take it past 100.
struct Figures {
    bool ok = false;
    long frames = 0;
    DWORD skipped = 0;
    double cpuShare = 0;
};

Figures Stream(bool yuy2, int seconds) {
    Figures f;
    VIDEO_OPEN_PARMS open{};
    open.dwSize = sizeof open;
    open.fccType = mmioFOURCC('v', 'c', 'a', 'p');
    open.dwFlags = VIDEO_IN;
    HDRVR capture = OpenDriverA("msvideo", "Drivers32", reinterpret_cast<LPARAM>(&open));
    if (!capture)
        return f;
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = 704;
    format.biHeight = 480;
    format.biPlanes = 1;
    format.biBitCount = yuy2 ? 16 : 24;
    format.biCompression = yuy2 ? mmioFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    VIDEOCONFIGPARMS set{nullptr, &format, sizeof format, nullptr, 0};
    Counted counted;
    VIDEO_STREAM_INIT_PARMS init{};
    // 1000000 / 33367 is 29.97 frames a second, so a 10 s run has room for about 299 frames.
    init.dwMicroSecPerFrame = 33367;
    init.dwCallback = reinterpret_cast<DWORD_PTR>(&OnData);
    init.dwCallbackInst = reinterpret_cast<DWORD_PTR>(&counted);
    init.dwFlags = CALLBACK_FUNCTION;
    init.hVideo = reinterpret_cast<DWORD_PTR>(capture);
    // The format is set before the stream is initialised, and a refusal skips the second message.
    // No buffer exists yet, so closing the driver is all the cleanup a failure needs.
    if (SendDriverMessage(capture, DVM_FORMAT, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&set)) != 0 ||
        SendDriverMessage(capture, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init) != 0) {
        CloseDriver(capture, 0, 0);
        return f;
    }
    // 675840 bytes for YUY2 and 1013760 for RGB24. An RGB24 line is 2112 bytes, already a multiple
    // of 4, so it needs no padding.
    const DWORD size = 704 * 480 * (yuy2 ? 2 : 3);
    // The driver is given pointers to these elements, so the vector must not grow or move while
    // the stream exists.
    std::vector<VIDEOHDR> headers(8);
    for (auto& h : headers) {
        LPVOID data = nullptr;
        // The two formats also cover two kinds of buffer: YUY2 streams into memory the driver
        // allocates, RGB24 into the caller's own. The freeing loop below must make the same
        // choice.
        if (yuy2)
            SendDriverMessage(capture, DVM_STREAM_ALLOCBUFFER, reinterpret_cast<LPARAM>(&data), size);
        else
            data = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        h.lpData = static_cast<LPBYTE>(data);
        h.dwBufferLength = size;
        h.dwFlags = VHDR_PREPARED;
        SendDriverMessage(capture, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h);
    }
    SendDriverMessage(capture, DVM_STREAM_START, 0, 0);
    // Read after the start message, so opening the driver and allocating the buffers are not in
    // the CPU share.
    const double cpu = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::size_t next = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Headers are polled in the order they were queued, and next moves on only when its header
        // is done. The continue skips the sleep, so several finished buffers are taken in one go.
        // RGB24 has no polling here and relies on OnData.
        if (yuy2 && (headers[next].dwFlags & VHDR_DONE)) {
            InterlockedIncrement(&counted.frames);
            headers[next].dwFlags = VHDR_PREPARED;
            SendDriverMessage(capture, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&headers[next]),
                              sizeof(VIDEOHDR));
            next = (next + 1) % headers.size();
            continue;
        }
        // Short against the 33 ms of a frame, yet long enough that the loop itself adds little to
        // the measured CPU time.
        Sleep(5);
    }
    // The last sleep can run past the end, so the share is taken over the time really elapsed: 1.2
    // CPU seconds in 10 s give 12 %.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpuShare = (ProcessCpu() - cpu) / wall * 100;
    SendDriverMessage(capture, DVM_STREAM_STOP, 0, 0);
    SendDriverMessage(capture, DVM_STREAM_RESET, 0, 0);
    DWORD error = 0;
    // Must come before the stream is finished. The skipped count goes straight into the result;
    // the error value is not reported.
    SendDriverMessage(capture, DVM_STREAM_GETERROR, reinterpret_cast<LPARAM>(&error),
                      reinterpret_cast<LPARAM>(&f.skipped));
    SendDriverMessage(capture, DVM_STREAM_FINI, 0, 0);
    for (auto& h : headers)
        if (yuy2)
            SendDriverMessage(capture, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(h.lpData), 0);
        else
            VirtualFree(h.lpData, 0, MEM_RELEASE);
    // The driver holds the address of counted, which lives in this stack frame, so it must be
    // closed before the return.
    CloseDriver(capture, 0, 0);
    f.frames = counted.frames;
    f.ok = true;
    return f;
}

// The median microseconds of one conversion of a 704 x 480 picture.
template <class F> double Median(int rounds, F run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // With an even number of rounds this picks the upper of the two middle values: for 200 rounds,
    // times[100]. It needs at least one round.
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The depths choose the driver's converter, from and to the matching swscale formats.
// AV_PIX_FMT_NONE in to marks a pair with no swscale counterpart.
struct Pair {
    const char* name;
    int desktopDepth;
    WORD clientBits;
    AVPixelFormat from, to;
};

// Returns 1 when a pair takes more than 1.5 times swscale's time, otherwise 0.
int Converters(int rounds) {
    constexpr int kWidth = 704, kHeight = 480;
    // One byte for each 5-5-5 colour, weighted 1:5:2 for red, green and blue. White gives (31 +
    // 155 + 62) / 8 = 31, the largest value.
    std::vector<BYTE> table(32768);
    for (int i = 0; i < 32768; ++i)
        table[i] = static_cast<BYTE>((((i >> 10) & 31) + 5 * ((i >> 5) & 31) + 2 * (i & 31)) / 8);
    const Pair pairs[] = {
        {"32 -> 24", 32, 24, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR24},
        {"32 -> 16", 32, 16, AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB555LE},
        {"24 -> 24", 24, 24, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
        {"24 -> 16", 24, 16, AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB555LE},
        {"16 -> 24", 16, 24, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_BGR24},
        {"16 -> 16", 16, 16, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_RGB555LE},
        {"32 -> 8", 32, 8, AV_PIX_FMT_BGR0, AV_PIX_FMT_NONE},
    };
    std::printf("\nconverters, %dx%d, median of %d rounds (bottom-up output both ways)\n", kWidth, kHeight, rounds);
    std::printf("%-9s %12s %12s %8s\n", "pair", "driver us", "swscale us", "ratio");
    int status = 0;
    struct Figure {
        std::string name;
        double ours, peer, target;
    };
    std::vector<Figure> figures;
    for (const auto& p : pairs) {
        const int sourceBytes = p.desktopDepth / 8;
        const int clientBytes = p.clientBits / 8;
        const LONG pitch = kWidth * sourceBytes;
        std::vector<BYTE> source(static_cast<std::size_t>(pitch) * kHeight);
        // A fixed, scattered byte pattern, the same on every run: byte 0 is 0, byte 1 is 187.
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<BYTE>(i * 2654435761u >> 13);
        std::vector<BYTE> out(static_cast<std::size_t>(kWidth) * kHeight * clientBytes);
        const int d = VcapDesktopClass(static_cast<DWORD>(p.desktopDepth));
        const int c = VcapClientClass(p.clientBits);
        VCAP_CONVERT conv{source.data(), pitch, kWidth, kHeight, 0, 0, table.data()};
        // Run once outside the timing, as sws_getContext is below, so both medians hold the
        // conversion alone.
        g_ConverterSetups[d][c](&conv);
        const double driver = Median(rounds, [&] { g_Converters[d][c](&conv, out.data()); });
        if (p.to == AV_PIX_FMT_NONE) {
            std::printf("%-9s %12.1f %12s %8s\n", p.name, driver, "-", "-");
            continue;
        }
        SwsContext* sws =
            sws_getContext(kWidth, kHeight, p.from, kWidth, kHeight, p.to, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws) {
            std::printf("%-9s swscale has no such conversion\n", p.name);
            continue;
        }
        const uint8_t* src[4] = {source.data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {static_cast<int>(pitch), 0, 0, 0};
        // Bottom-up as the driver writes: the last line first, a negative stride.
        uint8_t* dst[4] = {out.data() + static_cast<std::size_t>(kHeight - 1) * kWidth * clientBytes, nullptr, nullptr,
                           nullptr};
        // For a 24-bit client the first line goes to offset 479 * 2112 = 1011648 and each next one
        // 2112 bytes lower, the last at 0.
        const int dstStride[4] = {-kWidth * clientBytes, 0, 0, 0};
        const double swscale = Median(rounds, [&] { sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride); });
        sws_freeContext(sws);
        const double ratio = driver / swscale;
        std::printf("%-9s %12.1f %12.1f %8.2f%s\n", p.name, driver, swscale, ratio, ratio > 1.5 ? "  (over 1.5)" : "");
        if (ratio > 1.5)
            status = 1;
        // Makes the pair's name fit for a figure name: "32 -> 24" becomes
        // vfwcap_convert_32__t_24_us.
        std::string name = std::string("vfwcap_convert_") + p.name + "_us";
        for (char& ch : name)
            if (ch == ' ' || ch == '>' || ch == '-')
                ch = ch == '>' ? 't' : '_';
        // The tighter 1.2 for "24 -> 16" goes only to the printed figure; the status above uses
        // 1.5 for every pair.
        figures.push_back({name, driver, swscale, std::string(p.name) == "24 -> 16" ? 1.2 : 1.5});
    }
    for (const auto& f : figures)
        telvio::bench::PrintFigure(f.name, f.ours, f.peer, f.target);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    // The quotes keep paths with spaces whole in the shell. Only standard output is dropped, so
    // setup's error messages still show.
    const std::string setup =
        "'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null";
    if (std::system(setup.c_str()) != 0) {
        std::fprintf(stderr, "bench_vfwcap: telvio-setup failed\n");
        return 1;
    }
    telvio::desktop::Start();
    std::printf("streaming through the capture driver for %d s at 704x480, 29.97 frames/s\n", seconds);
    std::printf("%-6s %7s %8s %14s\n", "format", "frames", "skipped", "CPU % of core");
    int status = 0;
    // A failed format marks the run as failed, but the other format and the converters are still
    // measured.
    for (bool yuy2 : {true, false}) {
        const Figures f = Stream(yuy2, seconds);
        if (!f.ok) {
            std::printf("%-6s stream failed\n", yuy2 ? "YUY2" : "RGB24");
            status = 1;
            continue;
        }
        std::printf("%-6s %7ld %8lu %14.1f\n", yuy2 ? "YUY2" : "RGB24", f.frames, static_cast<unsigned long>(f.skipped),
                    f.cpuShare);
        // Each stream takes seconds, so its row is pushed out at once even when the output goes to
        // a pipe.
        std::fflush(stdout);
    }
    return Converters(rounds) | status;
}
