// AVI throughput against ffmpeg on the same files in the same run:
//  - mux: 720x480 YUY2 frames from a synthetic source into an OpenDML AVI file (ffmpeg: -c copy of that file),
//    through the AVI writer alone and through the graph source -> AVI Mux -> File Writer;
//  - decode: the MJPEG frames of an AVI file decoded to RGB24 (ffmpeg: MJPEG decode to bgr24), through the
//    reader and the installable compressor alone and through File Source -> AVI Splitter -> AVI Decompressor.
// Targets: the mux path within 1.5 times ffmpeg's time, the MJPEG decode within 1.2 times.
#include "avi/reader.h"
#include "avi/writer.h"
#include "vfw/vfw.h"

#include "dshow/avifilters.h"
#include "graph_fixtures.h"

#include "testing/Prefix.h"

#include <windows.h>

#include <algorithm>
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

double RunTimedOnce(const std::string& command);
// Each figure is the best of three runs: the machine is shared.
template <class F> double Best(F run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, run());
    return best;
}
double RunTimed(const std::string& command) {
    return Best([&] { return RunTimedOnce(command); });
}
double RunTimedOnce(const std::string& command) {
    auto start = Clock::now();
    int rc = std::system(command.c_str());
    double s = Seconds(start);
    if (rc != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    return s;
}

// ffmpeg's own processing time (-benchmark "rtime"), without its start-up and probing.
double FfmpegRtime(const std::string& arguments) {
    std::string command = "ffmpeg -hide_banner -nostats -loglevel info -benchmark " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[512];
    double rtime = 0;
    while (std::fgets(line, sizeof line, pipe))
        if (const char* at = std::strstr(line, "rtime="))
            rtime = std::atof(at + 6);
    pclose(pipe);
    return rtime;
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

using namespace telvio::dshowtest;

IBaseFilter* NewFilter(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    return AsFilter(create(nullptr, &hr));
}

HRESULT ConnectFilters(IBaseFilter* from, IBaseFilter* to) {
    IPin* out = FindPinOf(from, PINDIR_OUTPUT);
    IPin* in = FindPinOf(to, PINDIR_INPUT);
    HRESULT hr = out && in ? out->Connect(in, nullptr) : E_FAIL;
    if (out)
        out->Release();
    if (in)
        in->Release();
    return hr;
}

// Runs the filters (given downstream first), then stops them, breaks the connections and releases them.
void RunFilters(const std::vector<IBaseFilter*>& filters) {
    for (auto* f : filters)
        f->Pause();
    for (auto* f : filters)
        f->Run(0);
}
void EndFilters(const std::vector<IBaseFilter*>& filters) {
    for (auto* f : filters)
        f->Stop();
    for (auto* f : filters) {
        IPin* in = FindPinOf(f, PINDIR_INPUT);
        IPin* peer = nullptr;
        if (in && in->ConnectedTo(&peer) == S_OK) {
            peer->Disconnect();
            in->Disconnect();
            peer->Release();
        }
        if (in)
            in->Release();
    }
    for (auto* f : filters)
        f->Release();
}

double GraphMux(int frames, const std::string& host) {
    HRESULT hr = S_OK;
    auto* source = new TestVideoSource(kWidth, kHeight, mmioFOURCC('Y', 'U', 'Y', '2'), frames, 333667, &hr);
    IBaseFilter* src = AsFilter(source);
    IBaseFilter* mux = NewFilter(CreateAviMux);
    IBaseFilter* writer = NewFilter(CreateFileWriter);
    IFileSinkFilter* sink = nullptr;
    writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
    sink->SetFileName(u"C:\\graph.avi", nullptr);
    sink->Release();
    ConnectFilters(src, mux);
    ConnectFilters(mux, writer);
    std::vector<IBaseFilter*> filters = {writer, mux, src};
    DeleteFileA("C:\\graph.avi"); // the finished header of an earlier run must not count
    auto start = Clock::now();
    RunFilters(filters);
    // Finished when the main header carries the frame count (the mux rewrites it last).
    for (;;) {
        std::uint32_t total = 0;
        if (FILE* f = std::fopen(host.c_str(), "rb")) {
            if (std::fseek(f, 48, SEEK_SET) == 0 && std::fread(&total, 4, 1, f) != 1)
                total = 0;
            std::fclose(f);
        }
        if (total == static_cast<std::uint32_t>(frames))
            break;
        Sleep(1);
    }
    double s = Seconds(start);
    EndFilters(filters);
    return s;
}

double GraphDecode(const char16_t* name, long* decoded) {
    HRESULT hr = S_OK;
    IBaseFilter* source = NewFilter(CreateFileSourceAsync);
    IFileSourceFilter* load = nullptr;
    source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
    load->Load(reinterpret_cast<LPCOLESTR>(name), nullptr);
    load->Release();
    IBaseFilter* splitter = NewFilter(CreateAviSplitter);
    IBaseFilter* decoder = NewFilter(CreateAviDecompressor);
    auto* sink = new TestSink(&hr);
    IBaseFilter* sinkFilter = AsFilter(sink);
    auto start = Clock::now();
    ConnectFilters(source, splitter);
    ConnectFilters(splitter, decoder);
    ConnectFilters(decoder, sinkFilter);
    std::vector<IBaseFilter*> filters = {sinkFilter, decoder, splitter, source};
    RunFilters(filters);
    sink->pin().WaitEnded(60000);
    double s = Seconds(start);
    *decoded = sink->pin().received;
    EndFilters(filters);
    return s;
}

} // namespace

int main() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    std::string drive = prefix.path() + "/drive_c/";

    // ---- mux path: source -> AVI writer -> file
    std::vector<std::vector<std::uint8_t>> frames(8, std::vector<std::uint8_t>(kWidth * kHeight * 2));
    for (int i = 0; i < 8; ++i)
        DrawYuy2(frames[i], i);
    auto writeFile = [&]() -> double {
    auto start = Clock::now();
    {
        avi::FileSink sink;
        if (!sink.Create("C:\\yuy2.avi"))
            return 1e9;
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
                return 1e9;
        writer.Finish();
        sink.Close(writer.size());
    }
    return Seconds(start);
    };
    double ourMux = Best(writeFile);
    double ffMux = RunTimed("ffmpeg -v error -i '" + drive + "yuy2.avi' -c copy -y '" + drive + "copy.avi'");
    double graphMux = Best([&] { return GraphMux(kFrames, drive + "graph.avi"); });
    double ffMuxOwn = Best([&] { return FfmpegRtime("-i '" + drive + "yuy2.avi' -c copy -y '" + drive + "copy2.avi'"); });
    std::printf("mux  720x480 YUY2, %d frames: AVI writer %.3f s (%.0f fps); source -> AVI Mux -> File Writer %.3f s "
                "(%.0f fps); ffmpeg -c copy %.3f s (%.0f fps); ratio of the graph %.2f (target <= 1.5)\n",
                kFrames, ourMux, kFrames / ourMux, graphMux, kFrames / graphMux, ffMux, kFrames / ffMux,
                graphMux / ffMux);
    std::printf("     ffmpeg's own processing time (-benchmark rtime) %.3f s, ratio of the graph to it %.2f\n", ffMuxOwn,
                graphMux / ffMuxOwn);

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
    auto start = Clock::now();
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
    double ffDecodeOwn = Best([&] { return FfmpegRtime("-i '" + drive + "mjpg.avi' -pix_fmt bgr24 -f null -"); });
    double ffDecodeOwn1 =
        Best([&] { return FfmpegRtime("-threads 1 -i '" + drive + "mjpg.avi' -pix_fmt bgr24 -f null -"); });
    long decoded = 0;
    double graphDecode = Best([&] { return GraphDecode(u"C:\\mjpg.avi", &decoded); });
    std::printf("MJPEG decode 720x480 to RGB24, %zu frames: reader + ICDecompress %.3f s (%.0f fps); File Source -> "
                "AVI Splitter -> AVI Decompressor %.3f s (%ld frames, %.0f fps); ffmpeg %.3f s (%.0f fps), ratio of "
                "the graph %.2f (target <= 1.2); ffmpeg with one thread %.3f s, ratio %.2f\n",
                count, ourDecode, count / ourDecode, graphDecode, decoded, decoded / graphDecode, ffDecode,
                count / ffDecode, graphDecode / ffDecode, ffDecode1, graphDecode / ffDecode1);
    std::printf("     ffmpeg's own processing time (-benchmark rtime) %.3f s (one thread %.3f s), ratio of the graph "
                "to it %.2f (one thread %.2f)\n",
                ffDecodeOwn, ffDecodeOwn1, graphDecode / ffDecodeOwn, graphDecode / ffDecodeOwn1);
    return 0;
}
