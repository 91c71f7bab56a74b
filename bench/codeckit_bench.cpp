// MPEG-2 encoding of 720x480 YUY2 pictures at the encoder's default parameters (12/3 closed groups, 4 Mbit/s
// constant, main profile at main level, program stream), through the encoder core, against ffmpeg's
// mpeg2video with the same settings on one thread (the encoder core runs on one) on the same pictures in the same
// run. Target: within 1.2 times ffmpeg.
#include "FigureLine.h"
#include "codeckit/EncoderCore.h"

#include "testing/Prefix.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 600 pictures at 30000/1001 a second are about 20 s of video. The ffmpeg command below spells out
// 720x480 itself, so a change of size must be made there too.
constexpr int kWidth = 720, kHeight = 480, kFrames = 600;

// Fills one packed YUY2 picture, two bytes a pixel with luma first, so p needs kWidth * kHeight *
// 2 bytes.
void Draw(std::uint8_t* p, int n) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // A moving ramp of 0 to 127 plus a checkerboard of 32-pixel squares that flips every 8
            // pictures. The sum peaks at 40 + 127 + 60 = 227, so the byte does not wrap; x = 32, y
            // = 0, n = 0 gives 40 + 96 + 60 = 196.
            p[(y * kWidth + x) * 2] = static_cast<std::uint8_t>(40 + ((x * 3 + y * 2 + n * 5) & 127) +
                                                                (((x / 32 + y / 32 + n / 8) & 1) ? 60 : 0));
            // Even pixels carry U (98 to 128, still), odd ones V (128 to 159, moving with n).
            p[(y * kWidth + x) * 2 + 1] = static_cast<std::uint8_t>(x & 1 ? 128 + ((y + n) & 31) : 128 - (x & 31));
        }
}

// Drops the encoder's output so that no disk write is timed; context must point to a long.
int Discard(const std::uint8_t*, std::int32_t, void* context) {
    ++*static_cast<long*>(context);
    return 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// ffmpeg's own processing time (-benchmark rtime), without start-up; negative when it is missing.
double FfmpegOwnTime(const std::string& output) {
    auto at = output.find("rtime=");
    // Skips the 6 characters of "rtime="; atof stops at the unit after the number.
    return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 6);
}

std::string Run(const std::string& command) {
    // The deleter closes the pipe and waits for the command to end; a failed popen gives an empty
    // string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

} // namespace

int main() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 2;
    std::vector<std::uint8_t> pictures(frameBytes * 30);
    for (int i = 0; i < 30; ++i)
        Draw(pictures.data() + frameBytes * i, i);
    std::string raw = prefix.path() + "/pictures.yuv";
    {
        // The inner scope closes the file, so all of it is flushed before ffmpeg opens it.
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < kFrames; ++i)
            out.write(reinterpret_cast<const char*>(pictures.data() + frameBytes * (i % 30)),
                      static_cast<std::streamsize>(frameBytes));
    }

    double best = 1e9, bestFfmpeg = 1e9, bestFfmpegOwn = 1e9;
    for (int run = 0; run < 3; ++run) {
        telvio::codeckit::CEncoderCore core;
        long pieces = 0;
        core.SetMuxHandler(Discard, &pieces);
        telvio::codeckit::VideoInput video;
        video.fourcc = 0x32595559; // YUY2
        video.bitCount = 16;
        video.width = kWidth;
        video.height = kHeight;
        // The time covers Start and Stop as well as the pictures.
        auto begin = Clock::now();
        if (!core.Start(telvio::codeckit::DefaultEncoderParams(), video, {})) {
            std::fprintf(stderr, "encoder: %s\n", core.LastError().c_str());
            return 1;
        }
        // A picture lasts 1001/30000 s, or 333666.67 units of 100 ns; rounding up drifts only
        // about 20 us over 600 pictures.
        for (int i = 0; i < kFrames; ++i)
            core.PutVideo(pictures.data() + frameBytes * (i % 30), static_cast<std::int64_t>(frameBytes),
                          static_cast<std::int64_t>(i) * 333667);
        core.Stop();
        best = std::min(best, Seconds(begin, Clock::now()));

        std::string args =
            "-f rawvideo -pix_fmt yuyv422 -s 720x480 -r 30000/1001 -i '" + raw +
            "' -an -c:v mpeg2video -threads 1 -b:v 4000000 -minrate 4000000 -maxrate 4000000 -bufsize 1835008 "
            "-g 12 -bf 2 -flags +cgop -mpv_flags +strict_gop -sc_threshold 1000000000 "
            "-profile:v 4 -level:v 8 -aspect 4:3 -f vob -y /dev/null";
        begin = Clock::now();
        // ffmpeg reports on stderr while popen reads stdout, so without 2>&1 the rtime would not
        // be found.
        std::string out = Run("ffmpeg -hide_banner -nostats -loglevel info -benchmark " + args + " 2>&1");
        bestFfmpeg = std::min(bestFfmpeg, Seconds(begin, Clock::now()));
        double own = FfmpegOwnTime(out);
        // Skips a missing time (-1) or an unreadable one (0), which would otherwise win the
        // minimum.
        if (own > 0)
            bestFfmpegOwn = std::min(bestFfmpegOwn, own);
    }
    std::printf("MPEG-2 encode, %d pictures 720x480 YUY2, default parameters (best of 3):\n", kFrames);
    std::printf("  encoder core  %.3f s (%.0f fps)\n", best, kFrames / best);
    std::printf("  ffmpeg        %.3f s (%.0f fps) wall, %.3f s (%.0f fps) own processing time\n", bestFfmpeg,
                kFrames / bestFfmpeg, bestFfmpegOwn, kFrames / bestFfmpegOwn);
    std::printf("  ratio to ffmpeg's wall time %.2f, to its own processing time %.2f (target <= 1.2)\n",
                best / bestFfmpeg, best / bestFfmpegOwn);
    // Against ffmpeg's own processing time: its start-up is no part of the encoding.
    telvio::bench::PrintFigure("codeckit_mpeg2_encode_720x480_s", best, bestFfmpegOwn, 1.2);
    return 0;
}
