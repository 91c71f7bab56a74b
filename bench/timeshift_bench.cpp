// Time shift's writing side. (1) Encode and write at 720x480: YUY2 pictures through the encoder core and the
// time-shift output stage into the growing file, as a share of one core at 29.97 pictures per second, against
// ffmpeg's mpeg2video with the same settings (GOP 12, 2 B pictures, 4,000,000 b/s, program stream) on the same
// pictures into the same folder, on one thread as the encoder core runs, in the same run (target within 1.2
// times). (2) The growing file's write throughput against dd with 32 KiB blocks, both unbuffered with a final
// sync, in the same folder, taking turns over several rounds (target at least 0.8 of dd's speed: its time within
// 1.25 times dd's). A round writes 320 MiB by default, which a shared disk takes; a size past the first segment
// end (2 GiB) also checks the bytes around that end.
//
//   bench_timeshift [--encode-only] [--write-mib N] [--rounds R]   (320 MiB, 5 rounds by default)
#include "codeckit/EncoderCore.h"
#include "lagenc/TSEncoderOutputStage.h"
#include "lagline/EncoderChunk.h"

#include "testing/Prefix.h"

#include "FigureLine.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 720, kHeight = 480, kFrames = 600;
// Both file writers move whole multiples of this size: dd's 32768-byte block is two pieces. It is
// also a multiple of 8, which Stamp needs to fill a piece exactly.
constexpr LONG kChunk = 16384;

// Fills one packed picture, two bytes a pixel: brightness at the even byte, colour at the odd one.
// Brightness is 40 plus 0 to 127 plus 0 or 60, so it stays within 40 to 227; at x 33, y 0, n 0 it
// is 40 + 99 + 60 = 199. The picture number shifts the gradient and flips the squares after every
// 8 pictures, which gives the encoders motion to work on.
void Draw(std::uint8_t* p, int n) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            p[(y * kWidth + x) * 2] = static_cast<std::uint8_t>(40 + ((x * 3 + y * 2 + n * 5) & 127) +
                                                                (((x / 32 + y / 32 + n / 8) & 1) ? 60 : 0));
            p[(y * kWidth + x) * 2 + 1] = static_cast<std::uint8_t>(x & 1 ? 128 + ((y + n) & 31) : 128 - (x & 31));
        }
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Reads the command's output to its end, and the pipe's deleter then waits for the command to
// exit. A caller's clock around this call therefore covers the whole process. If the pipe cannot
// be opened, the result is an empty string.
std::string Run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

// The encoder filter's routes as the output stage sees them, with the builder's callback.
struct Routes : IEncoderOutputRoutes {
    // Borrowed, not owned: it has to be set before the first chunk arrives and stay open until the
    // encoder has stopped.
    CTSGrowingFile* file;
    // Static, because the stage takes a plain function pointer; the object comes back through the
    // context that OutputCallback hands out.
    static int STDMETHODCALLTYPE Callback(const BYTE* data, LONG length, void* context) {
        WriteEncoderChunk(*static_cast<Routes*>(context)->file, 4, nullptr, data, length);
        return 0;
    }
    ENCODER_OUTPUT_CALLBACK OutputCallback(void** context) override {
        *context = this;
        return &Callback;
    }
    ENCODER_OUTPUT_CALLBACK StreamHandler(int, void** context) override {
        *context = nullptr;
        return nullptr;
    }
    int DeliverOwn(const BYTE*, LONG) override { return -1; }
};

// Joins the encoder core to the output stage: the core calls Handler with this object as context,
// and Handler passes the data on unchanged together with the routes that lead to the file. Both
// pointers are borrowed and must outlive the core's run.
struct Mux {
    CTSEncoderOutputStage* stage;
    Routes* routes;
    static int Handler(const std::uint8_t* data, std::int32_t bits, void* context) {
        auto* m = static_cast<Mux*>(context);
        return m->stage->Multiplexed(*m->routes, data, bits);
    }
};

// Gives -1 when the file cannot be examined, which can never equal an expected size.
long long HostSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Writes into each 8-byte word the stream position of that word, so a piece that lands in the
// wrong place shows in its bytes. A piece at 16384 begins with the words 16384 and 16392. The
// chunk's size must be a multiple of 8, or the last copy would run past its end.
void Stamp(std::vector<BYTE>& chunk, LONGLONG position) {
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
        LONGLONG v = position + static_cast<LONGLONG>(i);
        std::memcpy(&chunk[i], &v, 8);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool skipWrite = false;
    LONGLONG mib = 320;
    int rounds = 5;
    // An option that takes a value consumes the next argument; given last, without its value, it
    // falls through to the usage message.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--encode-only")
            skipWrite = true;
        else if (a == "--write-mib" && i + 1 < argc)
            mib = std::atoll(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_timeshift [--encode-only] [--write-mib N] [--rounds R]\n");
            return 2;
        }
    }
    // Text that is not a number converts to 0, so the lower bounds turn it away as well.
    if (mib < 1 || mib > 16384 || rounds < 1 || rounds > 50) {
        std::fprintf(stderr, "bench_timeshift: --write-mib 1..16384, --rounds 1..50\n");
        return 2;
    }
    // A MiB is 64 pieces, so the rounding changes nothing for whole MiB: the default 320 gives
    // 335544320 bytes, 20480 pieces.
    const LONGLONG total = mib * 1048576 / kChunk * kChunk;
    telvio::testing::ScopedTemporaryPrefix prefix;
    CreateDirectoryA("C:\\TS", nullptr);
    // The same folder by its host path, for the tools and checks that do not go through the
    // Windows file names.
    std::string folder = prefix.path() + "/drive_c/TS";
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 2;
    std::vector<std::uint8_t> pictures(frameBytes * 30);
    for (int i = 0; i < 30; ++i)
        Draw(pictures.data() + frameBytes * i, i);
    // ffmpeg reads its pictures from this file, 600 times 691200 bytes. The block below closes the
    // stream, so everything is written out before ffmpeg opens it.
    std::string raw = prefix.path() + "/pictures.yuv";
    {
        std::ofstream out(raw, std::ios::binary);
        // The 30 drawn pictures repeat in the same order as in the PutVideo loop, so both encoders
        // get identical input.
        for (int i = 0; i < kFrames; ++i)
            out.write(reinterpret_cast<const char*>(pictures.data() + frameBytes * (i % 30)),
                      static_cast<std::streamsize>(frameBytes));
    }

    double best = 1e9, bestFfmpeg = 1e9;
    LONGLONG gops = 0;
    for (int run = 0; run < 3; ++run) {
        // Each run has its own file, stage and core. The core is declared last and so destroyed
        // first, while the objects its handler points to still exist.
        CTSGrowingFile file;
        if (file.OpenWriter("C:\\TS\\Motiva.mpg") != 0)
            return 1;
        CTSEncoderOutputStage stage;
        Routes routes;
        routes.file = &file;
        Mux mux{&stage, &routes};
        telvio::codeckit::CEncoderCore core;
        core.SetMuxHandler(&Mux::Handler, &mux);
        telvio::codeckit::VideoInput video;
        video.fourcc = 0x32595559; // YUY2
        video.bitCount = 16;
        video.width = kWidth;
        video.height = kHeight;
        // The clock starts once the file is open and the handler is set, and runs through the
        // encoder's start, its stop and the closing of the file.
        auto begin = Clock::now();
        stage.RunStarting();
        if (!core.Start(telvio::codeckit::DefaultEncoderParams(), video, {})) {
            std::fprintf(stderr, "encoder: %s\n", core.LastError().c_str());
            return 1;
        }
        // The times advance by 333667 units of 100 ns a picture, which is 29.97 pictures a second.
        for (int i = 0; i < kFrames; ++i)
            core.PutVideo(pictures.data() + frameBytes * (i % 30), static_cast<std::int64_t>(frameBytes),
                          static_cast<std::int64_t>(i) * 333667);
        // The encoder stops before the file closes, since its handler writes into that file.
        core.Stop();
        file.CloseWriter();
        best = std::min(best, Seconds(begin, Clock::now()));
        gops = file.IndexCount();

        std::string args = "-f rawvideo -pix_fmt yuyv422 -s 720x480 -r 30000/1001 -i '" + raw +
                           "' -an -threads 1 -c:v mpeg2video -b:v 4000000 -minrate 4000000 -maxrate 4000000 "
                           "-bufsize 1835008 -g 12 -bf 2 -flags +cgop -mpv_flags +strict_gop -sc_threshold 1000000000 "
                           "-profile:v 4 -level:v 8 -aspect 4:3 -f vob -y '" +
                           folder + "/ffmpeg.mpg'";
        // ffmpeg's time also holds its process start and the reading of the raw file, while the
        // core takes its pictures from memory.
        begin = Clock::now();
        Run("ffmpeg -hide_banner -nostats -loglevel error " + args + " 2>&1");
        bestFfmpeg = std::min(bestFfmpeg, Seconds(begin, Clock::now()));
    }
    std::printf("Encode and write, %d pictures 720x480 YUY2 into the growing file (best of 3):\n", kFrames);
    // The share is the time per picture times 29.97: a best run of 2 s would be 300 fps and about
    // 10 % of a core.
    std::printf("  time shift  %.3f s (%.0f fps), %.0f %% of a core at 29.97 fps, %lld groups indexed\n", best,
                kFrames / best, 100.0 * best / kFrames * 29.97, static_cast<long long>(gops));
    std::printf("  ffmpeg      %.3f s (%.0f fps) wall, into a file in the same folder\n", bestFfmpeg,
                kFrames / bestFfmpeg);
    std::printf("  ratio %.2f (target <= 1.2)\n", best / bestFfmpeg);
    if (skipWrite) {
        telvio::bench::PrintFigure("timeshift_encode_and_write_600_pictures_s", best, bestFfmpeg, 1.2);
        return 0;
    }

    // (2) The size in 16 KiB pieces; the pieces around the first segment end carry their stream positions. The
    // growing file and dd take turns, so that both see the same disk.
    const LONGLONG S = CTSGrowingFile::kSegmentSize;
    std::vector<BYTE> chunk(kChunk, 0x5A), stamped(kChunk);
    std::vector<double> oursRounds, ddRounds;
    // The boundary result starts true and one bad round clears it; the reader's result starts
    // false and has to be earned in the first round.
    bool boundaryOk = true, ringAcross = false, readerOpen = false;
    const bool pastSegmentEnd = total >= S + 65536;
    for (int round = 0; round < rounds; ++round) {
        double ours = 0;
        bool roundOk = false;
        {
            // The enclosing block ends the life of the file object and the check streams before
            // the segments are removed below.
            CTSGrowingFile file;
            if (file.OpenWriter("C:\\TS\\Big.mpg") != 0)
                return 1;
            auto begin = Clock::now();
            for (LONGLONG p = 0; p < total; p += kChunk) {
                const BYTE* data = chunk.data();
                // Only pieces that touch the 64 KiB on either side of the segment end are stamped;
                // the rest reuse one constant piece and cost no preparation.
                if (p + kChunk > S - 65536 && p < S + 65536) {
                    Stamp(stamped, p);
                    data = stamped.data();
                }
                if (file.Write(data, kChunk, 0.0) != kChunk) {
                    std::fprintf(stderr, "write refused at %lld\n", static_cast<long long>(p));
                    return 1;
                }
                // A reader of the file being written, opened a little before the segment end, reads across it
                // from memory just after.
                if (pastSegmentEnd && round == 0 && p == (S - 1048576) / kChunk * kChunk)
                    readerOpen = file.OpenReader("C:\\TS\\Big.mpg") == 0;
                // The read takes 4096 bytes from each side of the segment end, all within stamped
                // pieces. The conditions run in order, so a failed open or seek skips the read,
                // and a ring count of 1 shows that memory served it. Only the first round does
                // this, so the other rounds' times are free of it.
                if (pastSegmentEnd && round == 0 && p == (S + 65536) / kChunk * kChunk) {
                    std::vector<BYTE> across(8192);
                    ringAcross = readerOpen && file.SeekReader(S - 4096) == S - 4096 &&
                                 file.Read(across.data(), 8192) == 8192 && file.RingReads() == 1;
                    for (LONGLONG i = 0; i < 8192 && ringAcross; ++i) {
                        // The expected byte is byte x mod 8 of the word that starts at x rounded
                        // down to 8; for x = 4109 that is byte 5 of the word 4104.
                        LONGLONG x = S - 4096 + i, word = x & ~7LL;
                        ringAcross = across[i] == reinterpret_cast<const BYTE*>(&word)[x & 7];
                    }
                    file.CloseReader();
                }
            }
            file.CloseWriter();
            // The sync belongs to the measured time, as dd's own final sync does; the second
            // segment is named only when the run is long enough to create it.
            Run("sync '" + folder + "/Big.mpg'" + (pastSegmentEnd ? " '" + folder + "/Big.mpg.1'" : std::string()));
            ours = Seconds(begin, Clock::now());
            if (!pastSegmentEnd) {
                roundOk = HostSize(folder + "/Big.mpg") == total;
            } else {
                // Stream position p lives at offset p mod S of segment p div S.
                std::ifstream seg0(folder + "/Big.mpg", std::ios::binary),
                    seg1(folder + "/Big.mpg.1", std::ios::binary);
                struct stat st0 {};
                ::stat((folder + "/Big.mpg").c_str(), &st0);
                std::vector<BYTE> tail(4096), head(4096);
                seg0.seekg(S - 4096);
                seg0.read(reinterpret_cast<char*>(tail.data()), 4096);
                seg1.read(reinterpret_cast<char*>(head.data()), 4096);
                // The first segment must be exactly full. A failed stat leaves the size at zero
                // and so fails the round too.
                roundOk = st0.st_size == S;
                auto expected = [](LONGLONG x) {
                    LONGLONG word = x & ~7LL;
                    return reinterpret_cast<const BYTE*>(&word)[x & 7];
                };
                for (LONGLONG i = 0; i < 4096 && roundOk; ++i)
                    roundOk = tail[i] == expected(S - 4096 + i) && head[i] == expected(S + i);
            }
        }
        boundaryOk = boundaryOk && roundOk;
        // Removed before dd's turn, so the two large files never take up the disk together and the
        // next round starts with a new file.
        std::remove((folder + "/Big.mpg").c_str());
        std::remove((folder + "/Big.mpg.1").c_str());
        auto begin = Clock::now();
        // The count gives dd the same number of bytes, 10240 blocks for 320 MiB; conv=fsync makes
        // it sync the file before it exits.
        Run("dd if=/dev/zero of='" + folder + "/dd.bin' bs=32768 count=" + std::to_string(total / 32768) +
            " oflag=direct conv=fsync 2>&1");
        const double dd = Seconds(begin, Clock::now());
        std::remove((folder + "/dd.bin").c_str());
        std::printf("  round %d: growing file %.2f s, dd %.2f s\n", round + 1, ours, dd);
        std::fflush(stdout);
        oursRounds.push_back(ours);
        ddRounds.push_back(dd);
    }
    std::sort(oursRounds.begin(), oursRounds.end());
    std::sort(ddRounds.begin(), ddRounds.end());
    // With an even number of rounds this takes the upper of the two middle values: the third
    // smallest of four. The two medians may come from different rounds.
    const double ours = oursRounds[oursRounds.size() / 2], dd = ddRounds[ddRounds.size() / 2];
    std::printf("Growing file, %lld MiB in 16 KiB pieces, unbuffered, final sync (medians of %d):\n",
                static_cast<long long>(mib), rounds);
    // This ratio compares speeds, so it is dd's time over ours: 4 s against 5 s gives 0.8, the
    // same limit as the 1.25 on times in the last figure.
    std::printf("  growing file %.2f s (%.0f MB/s); dd bs=32768 oflag=direct %.2f s (%.0f MB/s); ratio %.2f "
                "(target >= 0.8)\n",
                ours, total / 1048576.0 / ours, dd, total / 1048576.0 / dd, dd / ours);
    if (pastSegmentEnd)
        std::printf("  bytes around the segment end %lld: %s; read across it while written: %s\n",
                    static_cast<long long>(S), boundaryOk ? "in place" : "WRONG",
                    ringAcross ? "from memory, in place" : "WRONG");
    else
        std::printf("  file size each round: %s\n", boundaryOk ? "as written" : "WRONG");
    telvio::bench::PrintFigure("timeshift_encode_and_write_600_pictures_s", best, bestFfmpeg, 1.2);
    char name[64];
    std::snprintf(name, sizeof name, "timeshift_growing_file_%lld_mib_s", static_cast<long long>(mib));
    telvio::bench::PrintFigure(name, ours, dd, 1.25);
    // The exit status reflects the data checks alone; a missed speed target is only printed. The
    // read across the end counts only when the run passed it.
    return boundaryOk && (!pastSegmentEnd || ringAcross) ? 0 : 1;
}
