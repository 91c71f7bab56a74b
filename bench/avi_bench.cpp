// AVI throughput beside ffmpeg's libraries doing the same work in this process, each side timed with the same
// clock (real time) over five rounds that alternate which goes first, after one round that warms the caches;
// each figure is the median of its rounds:
//  - mux: 300 720x480 YUY2 frames from memory into an AVI file, through the AVI writer alone and through the
//    graph source -> AVI Mux -> File Writer; the peer writes the same frames with libavformat's AVI muxer;
//  - decode: the MJPEG frames of an AVI file decoded to RGB24, through the reader and the installable
//    compressor alone and through File Source -> AVI Splitter -> AVI Decompressor; the peer reads the file with
//    libavformat, decodes with libavcodec on one thread (ours decode on one) and converts to BGR24 with swscale.
// Targets: the mux path within 1.5 times the peer's time, the MJPEG decode within 1.2 times.
#include "avi/reader.h"
#include "avi/writer.h"
#include "vfw/vfw.h"

#include "dshow/avifilters.h"
#include "graph_fixtures.h"

#include "AviPeer.h"
#include "FigureLine.h"
#include "Median.h"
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

// Ours and the peer (each returning its seconds, or a negative number when it failed), alternating which goes
// first, after one uncounted round of each; the medians.
struct Pair {
    double ours = 0, peer = 0;
    bool ok = true;
};
template <class Ours, class Peer> Pair Alternate(Ours ours, Peer peer) {
    constexpr int kRounds = 5;
    std::vector<double> a, b;
    Pair p;
    for (int round = -1; round < kRounds; ++round)
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const double s = oursNow ? ours() : peer();
            p.ok = p.ok && s >= 0;
            if (round >= 0)
                (oursNow ? a : b).push_back(s);
        }
    p.ours = telvio::bench::Median(a);
    p.peer = telvio::bench::Median(b);
    return p;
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
    bool ok = true, met = true;

    // ---- mux path: frames from memory -> AVI file
    std::vector<std::vector<std::uint8_t>> frames(8, std::vector<std::uint8_t>(kWidth * kHeight * 2));
    for (int i = 0; i < 8; ++i)
        DrawYuy2(frames[i], i);
    auto writeFile = [&]() -> double {
        auto start = Clock::now();
        {
            avi::FileSink sink;
            if (!sink.Create("C:\\yuy2.avi"))
                return -1;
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
                    return -1;
            writer.Finish();
            sink.Close(writer.size());
        }
        return Seconds(start);
    };
    auto peerMux = [&]() -> double {
        auto start = Clock::now();
        if (!telvio::bench::MuxYuy2Avi(drive + "peer_yuy2.avi", frames, kFrames, kWidth, kHeight))
            return -1;
        return Seconds(start);
    };
    const Pair writer = Alternate(writeFile, peerMux);
    const Pair graph = Alternate([&] { return GraphMux(kFrames, drive + "graph.avi"); }, peerMux);
    ok = ok && writer.ok && graph.ok;
    std::printf("mux 720x480 YUY2, %d frames: AVI writer %.3f s (%.0f fps); source -> AVI Mux -> File Writer %.3f s "
                "(%.0f fps); libavformat's AVI muxer %.3f s (%.0f fps)\n",
                kFrames, writer.ours, kFrames / writer.ours, graph.ours, kFrames / graph.ours, graph.peer,
                kFrames / graph.peer);
    met &= telvio::bench::PrintFigure("avi_mux_writer_720x480_yuy2_s", writer.ours, writer.peer, 1.5);
    met &= telvio::bench::PrintFigure("avi_mux_graph_720x480_yuy2_s", graph.ours, graph.peer, 1.5);

    // ---- decode path: AVI reader -> MJPEG decompressor -> RGB24 (the file made by ffmpeg, not timed)
    const std::string make =
        "ffmpeg -v error -i '" + drive + "yuy2.avi' -c:v mjpeg -q:v 3 -vtag MJPG -y '" + drive + "mjpg.avi'";
    if (std::system(make.c_str()) != 0)
        return 1;
    avi::FileSource source;
    avi::Reader reader;
    if (!source.Open("C:\\mjpg.avi") || !reader.Open(source) || reader.streams().empty())
        return 1;
    const std::size_t count = reader.streams()[0].index.size();
    auto vfwDecode = [&]() -> double {
        BITMAPINFOHEADER in = *reinterpret_cast<const BITMAPINFOHEADER*>(reader.streams()[0].format.data());
        BITMAPINFOHEADER out = in;
        out.biCompression = BI_RGB;
        out.biBitCount = 24;
        out.biSizeImage = kWidth * kHeight * 3;
        std::vector<std::uint8_t> rgb(out.biSizeImage), chunk;
        auto start = Clock::now();
        HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, &out, ICMODE_DECOMPRESS);
        if (!hic)
            return -1;
        ICDecompressBegin(hic, &in, &out);
        bool decoded = true;
        for (std::size_t i = 0; i < count && decoded; ++i) {
            reader.ReadChunk(0, i, chunk);
            in.biSizeImage = static_cast<DWORD>(chunk.size());
            decoded = ICDecompress(hic, 0, &in, chunk.data(), &out, rgb.data()) == ICERR_OK;
        }
        ICDecompressEnd(hic);
        ICClose(hic);
        return decoded ? Seconds(start) : -1;
    };
    long peerPictures = 0, graphPictures = 0;
    auto peerDecode = [&]() -> double {
        auto start = Clock::now();
        peerPictures = telvio::bench::DecodeToBgr24(drive + "mjpg.avi");
        return peerPictures < 0 ? -1 : Seconds(start);
    };
    const Pair vfw = Alternate(vfwDecode, peerDecode);
    const Pair graphDecode = Alternate([&] { return GraphDecode(u"C:\\mjpg.avi", &graphPictures); }, peerDecode);
    ok = ok && vfw.ok && graphDecode.ok && peerPictures == static_cast<long>(count) &&
         graphPictures == static_cast<long>(count);
    std::printf("MJPEG decode 720x480 to RGB24, %zu frames: reader + ICDecompress %.3f s (%.0f fps); File Source -> "
                "AVI Splitter -> AVI Decompressor %.3f s (%ld frames, %.0f fps); libavcodec on one thread + swscale "
                "%.3f s (%ld frames, %.0f fps)\n",
                count, vfw.ours, count / vfw.ours, graphDecode.ours, graphPictures, graphPictures / graphDecode.ours,
                graphDecode.peer, peerPictures, peerPictures / graphDecode.peer);
    met &= telvio::bench::PrintFigure("avi_mjpeg_decode_vfw_720x480_s", vfw.ours, vfw.peer, 1.2);
    met &= telvio::bench::PrintFigure("avi_mjpeg_decode_graph_720x480_s", graphDecode.ours, graphDecode.peer, 1.2);
    if (!ok)
        std::fprintf(stderr, "bench_avi: a side failed or the frame counts differ\n");
    return !ok ? 1 : met ? 0 : 2;
}
