// AVI throughput against ffmpeg on the same files in the same run:
//  - mux: 720x480 YUY2 frames from a synthetic source into an OpenDML AVI file (ffmpeg: -c copy of that file);
//  - decode: the MJPEG frames of an AVI file read by index and decoded to RGB24 (ffmpeg: MJPEG decode to bgr24).
// Targets: the mux path within 1.5 times ffmpeg's time, the MJPEG decode within 1.2 times.
#include "avi/reader.h"
#include "avi/writer.h"
#include "vfw/vfw.h"

#include "testing/Prefix.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace avi = telvio::avi;

constexpr int kWidth = 720, kHeight = 480, kFrames = 300;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double RunTimed(const std::string& command) {
    auto start = Clock::now();
    int rc = std::system(command.c_str());
    double s = Seconds(start);
    if (rc != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    return s;
}

std::vector<std::uint8_t> Bitmap(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t fcc) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = bits;
    bi.biCompression = fcc;
    bi.biSizeImage = static_cast<DWORD>(w * h * bits / 8);
    auto p = reinterpret_cast<const std::uint8_t*>(&bi);
    return {p, p + sizeof bi};
}

// A moving pattern, one frame per call.
void DrawYuy2(std::vector<std::uint8_t>& frame, int n) {
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* line = &frame[static_cast<std::size_t>(y) * kWidth * 2];
        for (int x = 0; x < kWidth; x += 2) {
            std::uint8_t luma = static_cast<std::uint8_t>(16 + ((x + y + n * 4) & 0xFF) * 219 / 255);
            line[x * 2] = luma;
            line[x * 2 + 1] = static_cast<std::uint8_t>(128 + ((y - n) & 63) - 32);
            line[x * 2 + 2] = luma;
            line[x * 2 + 3] = static_cast<std::uint8_t>(128 + ((x + n) & 63) - 32);
        }
    }
}

} // namespace

int main() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    std::string drive = prefix.path() + "/drive_c/";

    // ---- mux path: source -> AVI writer -> file
    std::vector<std::vector<std::uint8_t>> frames(8, std::vector<std::uint8_t>(kWidth * kHeight * 2));
    for (int i = 0; i < 8; ++i)
        DrawYuy2(frames[i], i);
    auto start = Clock::now();
    {
        avi::FileSink sink;
        if (!sink.Create("C:\\yuy2.avi"))
            return 1;
        avi::Writer writer(sink);
        avi::StreamFormat f;
        f.fccHandler = mmioFOURCC('Y', 'U', 'Y', '2');
        f.scale = 1001;
        f.rate = 30000;
        f.frameRight = kWidth;
        f.frameBottom = kHeight;
        f.format = Bitmap(kWidth, kHeight, 16, mmioFOURCC('Y', 'U', 'Y', '2'));
        writer.AddStream(f);
        writer.Begin();
        for (int i = 0; i < kFrames; ++i)
            if (!writer.WriteChunk(0, frames[i % 8].data(), frames[i % 8].size(), true))
                return 1;
        writer.Finish();
        sink.Close(writer.size());
    }
    double ourMux = Seconds(start);
    double ffMux = RunTimed("ffmpeg -v error -i '" + drive + "yuy2.avi' -c copy -y '" + drive + "copy.avi'");
    std::printf("mux  720x480 YUY2, %d frames: ours %.3f s (%.0f fps), ffmpeg -c copy %.3f s (%.0f fps), ratio %.2f "
                "(target <= 1.5)\n",
                kFrames, ourMux, kFrames / ourMux, ffMux, kFrames / ffMux, ourMux / ffMux);

    // ---- decode path: AVI reader -> MJPEG decompressor -> RGB24
    RunTimed("ffmpeg -v error -i '" + drive + "yuy2.avi' -c:v mjpeg -q:v 3 -vtag MJPG -y '" + drive + "mjpg.avi'");
    avi::FileSource source;
    avi::Reader reader;
    if (!source.Open("C:\\mjpg.avi") || !reader.Open(source) || reader.streams().empty())
        return 1;
    BITMAPINFOHEADER in = *reinterpret_cast<const BITMAPINFOHEADER*>(reader.streams()[0].format.data());
    BITMAPINFOHEADER out = in;
    out.biCompression = BI_RGB;
    out.biBitCount = 24;
    out.biSizeImage = kWidth * kHeight * 3;
    std::vector<std::uint8_t> rgb(out.biSizeImage), chunk;
    std::size_t count = reader.streams()[0].index.size();
    start = Clock::now();
    HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, &out, ICMODE_DECOMPRESS);
    if (!hic)
        return 1;
    ICDecompressBegin(hic, &in, &out);
    for (std::size_t i = 0; i < count; ++i) {
        reader.ReadChunk(0, i, chunk);
        in.biSizeImage = static_cast<DWORD>(chunk.size());
        if (ICDecompress(hic, 0, &in, chunk.data(), &out, rgb.data()) != ICERR_OK)
            return 1;
    }
    ICDecompressEnd(hic);
    ICClose(hic);
    double ourDecode = Seconds(start);
    std::string decode = "ffmpeg -v error -i '" + drive + "mjpg.avi' -pix_fmt bgr24 -f null -";
    double ffDecode = RunTimed(decode);
    double ffDecode1 = RunTimed("ffmpeg -v error -threads 1 -i '" + drive + "mjpg.avi' -pix_fmt bgr24 -f null -");
    std::printf("MJPEG decode 720x480 to RGB24, %zu frames: ours %.3f s (%.0f fps), ffmpeg %.3f s (%.0f fps), "
                "ratio %.2f (target <= 1.2); ffmpeg with one thread %.3f s, ratio %.2f\n",
                count, ourDecode, count / ourDecode, ffDecode, count / ffDecode, ourDecode / ffDecode, ffDecode1,
                ourDecode / ffDecode1);
    return 0;
}
