// The AVI filters under the graph manager: a synthetic source into an AVI file, with the graph's run, its
// EC_COMPLETE (from the file writer) and its stop.
#include "dshow/avifilters.h"
#include "dshow/control.h"
#include "dshow/evcode.h"
#include "dshow/sysfilters.h"
#include "graph_fixtures.h"

#include "avi/reader.h"
#include "testing/ComPtr.h"
#include "testing/Drives.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace telvio::dshowtest;
using telvio::testing::ProbeStream;

namespace {

// The fixture adds nothing of its own; PrefixTest supplies the C: drive whose files the tests read
// back through HostPath.
class AviGraphManager : public telvio::testing::PrefixTest {};

using telvio::testing::Query;

// Calls a filter's factory function directly, so no class has to be registered, and passes no
// outer object. The caller releases the filter it gets; hr is not looked at here.
IBaseFilter* Create(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    return AsFilter(create(nullptr, &hr));
}

// A source into the mux and the file writer under a graph manager, run until the graph's first ending event,
// then stopped; the events that came are kept.
struct RecordedRun {
    LONG ending = 0;
    // Each event's code with its first parameter, which for EC_ERRORABORT is the HRESULT of the
    // failure.
    std::vector<std::pair<LONG, LONG_PTR>> events;
};

// Takes over the caller's reference to the source and releases it before returning. The checks
// here are EXPECT because gtest's ASSERT needs a function that returns void.
RecordedRun Record(IBaseFilter* source, const char16_t* file) {
    RecordedRun run;
    HRESULT hr = S_OK;
    CUnknown* graphObject = CreateFilterGraph(nullptr, &hr);
    IGraphBuilder* graph = nullptr;
    graphObject->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    IBaseFilter* mux = Create(CreateAviMux);
    IBaseFilter* writer = Create(CreateFileWriter);
    graph->AddFilter(source, u"Source");
    graph->AddFilter(mux, u"AVI Mux");
    graph->AddFilter(writer, u"File Writer");
    auto* sink = Query<IFileSinkFilter2>(writer, IID_IFileSinkFilter2);
    sink->SetFileName(reinterpret_cast<LPCOLESTR>(file), nullptr);
    sink->SetMode(AM_FILE_OVERWRITE);
    sink->Release();
    // Connected from the source downwards. ConnectDirect inserts no filter in between, so a media
    // type that the next pin refuses fails here instead of being converted.
    for (auto [from, to] : {std::pair{source, mux}, std::pair{mux, writer}}) {
        IPin* out = FindPinOf(from, PINDIR_OUTPUT);
        IPin* in = FindPinOf(to, PINDIR_INPUT);
        EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
    }
    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
    // Run may answer S_FALSE while filters are still changing state, so success is tested and not
    // S_OK.
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(events->WaitForCompletion(60000, &run.ending), S_OK);
    // Stopped before the queue is read, so that events raised while the mux finishes its file are
    // counted too.
    EXPECT_EQ(control->Stop(), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // With a timeout of zero the loop ends as soon as the queue is empty.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        run.events.emplace_back(code, p1);
        // The event's resources go here. The kept p1 is from now on a plain number: for an event
        // whose parameter is a string it must not be followed.
        events->FreeEventParams(code, p1, p2);
    }
    events->Release();
    control->Release();
    for (IBaseFilter* f : {writer, mux, source}) {
        graph->RemoveFilter(f);
        f->Release();
    }
    graph->Release();
    return run;
}

// A file that cannot be opened gives an empty vector, which the caller's size check catches.
std::vector<std::uint8_t> FileBytes(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies four bytes as they lie, which reads RIFF's little-endian fields on a little-endian
// machine at any alignment. With fewer than four bytes left the result is 0.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

} // namespace

TEST_F(AviGraphManager, SourceIntoAviFileCompletes) {
    HRESULT hr = S_OK;
    CUnknown* graphObject = CreateFilterGraph(nullptr, &hr);
    ASSERT_TRUE(graphObject);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(graphObject->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    // 90 YUY2 frames (the number is the four characters, low byte first) of 333667 units of 100
    // ns, about three seconds at 29.97 frames a second.
    IBaseFilter* source = AsFilter(new TestVideoSource(352, 240, 0x32595559, 90, 333667, &hr));
    IBaseFilter* mux = Create(CreateAviMux);
    IBaseFilter* writer = Create(CreateFileWriter);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(mux, u"AVI Mux"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer, u"File Writer"), S_OK);
    auto* sink = Query<IFileSinkFilter2>(writer, IID_IFileSinkFilter2);
    ASSERT_EQ(sink->SetFileName(u"C:\\rec.avi", nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
    IPin* out = FindPinOf(source, PINDIR_OUTPUT);
    IPin* in = FindPinOf(mux, PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();
    out = FindPinOf(mux, PINDIR_OUTPUT);
    in = FindPinOf(writer, PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();

    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
    ASSERT_TRUE(control && events);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
    // Another name closes the recorded file.
    EXPECT_EQ(sink->SetFileName(u"C:\\_temp_.avi", nullptr), S_OK);
    // GetCurFile allocates the name it returns, so the caller frees it with CoTaskMemFree.
    LPOLESTR name = nullptr;
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"C:\\_temp_.avi");
    CoTaskMemFree(name);

    sink->Release();
    events->Release();
    control->Release();
    graph->RemoveFilter(writer);
    graph->RemoveFilter(mux);
    graph->RemoveFilter(source);
    writer->Release();
    mux->Release();
    source->Release();
    graph->Release();

    // 1001/30000 of a second is 333666.67 units, so the source's rounded 333667 must still come
    // out as the exact NTSC rate.
    auto v = ProbeStream(HostPath("drive_c/rec.avi"), 0, true);
    EXPECT_EQ(v["nb_read_frames"], "90") << v["error"];
    EXPECT_EQ(v["codec_tag_string"], "YUY2");
    EXPECT_EQ(v["width"], "352");
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
}

// A disk that fills during a recording: the mux aborts once with the disk's own code, and its stop still
// finishes the file: RIFF and movi sizes, the stream length and, where the space left holds it, the index; where
// it does not, the file is whole without one and read by scanning.
TEST_F(AviGraphManager, AFullDiskStillLeavesAFinishedFile) {
    constexpr int kWidth = 352, kHeight = 240;
    // YUY2 takes two bytes a pixel, and each chunk has an 8-byte header: 352 * 240 * 2 + 8 =
    // 168968. The data length is even, so there is no padding byte.
    constexpr std::uint64_t kFrameBytes = kWidth * kHeight * 2 + 8;
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    std::uint64_t chunksEnd = 0; // of the first file, where its indexes begin
    struct Case {
        const char* what;
        // The same file in three spellings: UTF-16 for the file writer, narrow for the AVI reader,
        // and the path below the prefix for the host.
        const char16_t* name;
        const char* narrow;
        const char* host;
        bool indexFits;
    } cases[] = {{"room for the index", u"C:\\full1.avi", "C:\\full1.avi", "drive_c/full1.avi", true},
                 {"no room for the index", u"C:\\full2.avi", "C:\\full2.avi", "drive_c/full2.avi", false}};
    // The order matters: the first case sets chunksEnd, from which the second works out its free
    // space.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = HostPath(c.host);
        // The first: headers, twenty frames and half a frame; the second: the first's frames and not its index.
        const std::uint64_t free = c.indexFits ? 8192 + 20 * kFrameBytes + kFrameBytes / 2 : chunksEnd + 4;
        // The first case gets 8192 + 3379360 + 84484 = 3472036 bytes, far below what 90 frames
        // need. The second has 4 bytes after the last frame, too few even for the 8-byte header of
        // an index chunk.
        telvio::testing::SetDiskFreeSpaceForTesting('C', free);
        HRESULT hr = S_OK;
        RecordedRun run = Record(AsFilter(new TestVideoSource(kWidth, kHeight, 0x32595559, 90, 333667, &hr)), c.name);
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        EXPECT_EQ(run.ending, EC_ERRORABORT);
        std::vector<HRESULT> aborts;
        for (auto [code, param] : run.events)
            if (code == EC_ERRORABORT)
                aborts.push_back(static_cast<HRESULT>(param));
        // Fatal, since the next line reads the first element.
        ASSERT_EQ(aborts.size(), 1u);
        EXPECT_EQ(aborts[0], diskFull) << std::hex << aborts[0];

        const auto bytes = FileBytes(host);
        ASSERT_GT(bytes.size(), 12u);
        EXPECT_LE(bytes.size(), free);
        // A RIFF size leaves out the 8 bytes of the id and the size field itself.
        EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8) << "RIFF size";
        telvio::avi::FileSource source;
        telvio::avi::Reader reader;
        ASSERT_TRUE(source.Open(c.narrow));
        ASSERT_TRUE(reader.Open(source)) << reader.error();
        const std::uint64_t frames = reader.TotalFrames();
        EXPECT_GT(frames, 0u);
        EXPECT_LT(frames, 90u);
        ASSERT_EQ(reader.streams().size(), 1u);
        EXPECT_EQ(reader.streams()[0].header.length, frames) << "stream length";
        EXPECT_EQ(reader.indexKind(), c.indexFits ? telvio::avi::IndexKind::OpenDml : telvio::avi::IndexKind::Scanned);
        // The movi list follows the header list; its chunks, all of one size, come first in it.
        const std::uint64_t movi = 12 + 8 + U32At(bytes, 16);
        // The header list starts at 12 with its size at 16, so the next chunk is at 20 plus that
        // size. The bound keeps the four-character read below inside the buffer.
        ASSERT_LT(movi + 12, bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + movi + 8, 4), "movi");
        const std::uint64_t moviEnd = movi + 8 + U32At(bytes, movi + 4);
        if (c.indexFits) {
            // Where the last frame ends in the first file. The movi list goes on after it, as it
            // also holds the OpenDML index.
            chunksEnd = movi + 12 + frames * kFrameBytes;
            ASSERT_LT(moviEnd + 8, bytes.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + moviEnd, 4), "idx1");
            // An idx1 entry is 16 bytes, one for each frame, after the chunk's 8-byte header.
            EXPECT_EQ(bytes.size(), moviEnd + 8 + 16 * frames) << "the old index after the movi list";
        } else {
            // Both files have headers of the same length, so the same frames end at the same
            // offset, and here the list ends there too.
            EXPECT_EQ(moviEnd, chunksEnd);
            EXPECT_EQ(bytes.size(), chunksEnd) << "the file ends with its last frame";
        }
        auto v = ProbeStream(host, 0, true);
        // nb_frames is what the header claims and nb_read_frames what was found by reading; both
        // must agree with our own reader.
        EXPECT_EQ(v["nb_frames"], std::to_string(frames)) << v["error"];
        EXPECT_EQ(v["nb_read_frames"], std::to_string(frames)) << v["error"];
        EXPECT_TRUE(v["error"].empty()) << v["error"];
    }
}
