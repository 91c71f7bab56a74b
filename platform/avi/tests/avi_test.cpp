// The AVI reader and writer: files written are read back by us and by ffprobe; ordinary files made by
// ffmpeg are read; bad files give clear errors.
#include "avi/reader.h"
#include "avi/writer.h"
#include "testing/Probe.h"

#include "testing/Drives.h"
#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace telvio::avi;
using telvio::testing::ProbeStream;
using telvio::testing::RunCommand;

namespace {

// Builds the 40 bytes of a BITMAPINFOHEADER field by field; those not set stay zero. The writer
// takes width, height and compression back from offsets 4, 8 and 16. The image size for 64 x 48 at
// 16 bits is 6144 bytes.
std::vector<std::uint8_t> BitmapHeader(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t fcc) {
    std::vector<std::uint8_t> b(40, 0);
    std::uint32_t size = 40, image = static_cast<std::uint32_t>(w * h * bits / 8);
    std::uint16_t planes = 1;
    std::memcpy(&b[0], &size, 4);
    std::memcpy(&b[4], &w, 4);
    std::memcpy(&b[8], &h, 4);
    std::memcpy(&b[12], &planes, 2);
    std::memcpy(&b[14], &bits, 2);
    std::memcpy(&b[16], &fcc, 4);
    std::memcpy(&b[20], &image, 4);
    return b;
}

// Builds a WAVEFORMATEX for 16-bit PCM, tag 1. Its last two bytes, the count of extra bytes, stay
// zero. For 44100 Hz and two channels the block is 4 bytes and the byte rate 176400.
std::vector<std::uint8_t> PcmFormat(std::uint32_t rate, std::uint16_t channels) {
    std::vector<std::uint8_t> f(18, 0);
    std::uint16_t tag = 1, align = static_cast<std::uint16_t>(channels * 2), bits = 16;
    std::uint32_t bytes = rate * align;
    std::memcpy(&f[0], &tag, 2);
    std::memcpy(&f[2], &channels, 2);
    std::memcpy(&f[4], &rate, 4);
    std::memcpy(&f[8], &bytes, 4);
    std::memcpy(&f[12], &align, 2);
    std::memcpy(&f[14], &bits, 2);
    return f;
}

// The compression in the format is not zero, so the writer names the chunks of this stream "dc"
// rather than "db".
StreamFormat Yuy2Video(int w, int h, std::uint32_t rate = 25) {
    StreamFormat f;
    f.fccType = kStreamVideo;
    f.fccHandler = "YUY2"_cc;
    f.rate = rate;
    f.frameRight = static_cast<std::int16_t>(w);
    f.frameBottom = static_cast<std::int16_t>(h);
    f.format = BitmapHeader(w, h, 16, "YUY2"_cc);
    return f;
}

// rate / scale is 44100 samples a second and a sample is 4 bytes, two channels of 16 bits. The
// sampleSize makes the writer give the length in samples instead of chunks.
StreamFormat PcmAudio() {
    StreamFormat f;
    f.fccType = kStreamAudio;
    f.fccHandler = 0;
    f.scale = 4;
    f.rate = 44100 * 4;
    f.sampleSize = 4;
    f.format = PcmFormat(44100, 2);
    return f;
}

// Two bytes a pixel, both with the same value. Each step of n shifts the pattern by 7, which is
// odd, so 256 frames in a row all differ and a chunk read from the wrong place does not compare
// equal.
std::vector<std::uint8_t> Frame(int w, int h, int n) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w * h * 2));
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>((i / 2 + n * 7) & 0xFF);
    return f;
}

// Replaces a four-character id in place, so no length in the file changes. `four` must hold at
// least four characters; bytes past the end of the buffer are left out.
void Patch(std::vector<std::uint8_t>& bytes, std::size_t at, const char* four) {
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(four[i]);
}

class AviFiles : public telvio::testing::PrefixTest {};

} // namespace

// Runs once with the plain AVI 1.0 layout and once with OpenDML, with the same content, and
// expects both readers to see the same streams.
TEST_F(AviFiles, WrittenFileIsReadBackByUsAndByFfprobe) {
    for (bool openDml : {false, true}) {
        FileSink sink;
        ASSERT_TRUE(sink.Create("C:\\clip.avi"));
        WriterOptions options;
        options.openDml = openDml;
        Writer writer(sink, options);
        ASSERT_EQ(writer.AddStream(Yuy2Video(64, 48)), 0);
        ASSERT_EQ(writer.AddStream(PcmAudio()), 1);
        ASSERT_TRUE(writer.Begin());
        // The sound of one frame at 25 frames a second: 7056 bytes, or 1764 samples.
        std::vector<std::uint8_t> audio(44100 * 4 / 25, 0x11);
        for (int i = 0; i < 30; ++i) {
            auto f = Frame(64, 48, i);
            ASSERT_TRUE(writer.WriteChunk(0, f.data(), f.size(), true));
            ASSERT_TRUE(writer.WriteChunk(1, audio.data(), audio.size(), true));
        }
        ASSERT_TRUE(writer.Finish());
        ASSERT_TRUE(sink.Close(writer.size()));

        FileSource source;
        ASSERT_TRUE(source.Open("C:\\clip.avi"));
        Reader reader;
        ASSERT_TRUE(reader.Open(source)) << reader.error();
        // The first round shows that idx1 is written by default. In the second both indexes are
        // there, and the reader has to prefer the OpenDML one.
        EXPECT_EQ(reader.indexKind(), openDml ? IndexKind::OpenDml : IndexKind::Old);
        ASSERT_EQ(reader.streams().size(), 2u);
        EXPECT_EQ(reader.streams()[0].index.size(), 30u);
        // 30 chunks of 1764 samples, 52920 in all.
        EXPECT_EQ(reader.streams()[1].SampleCount(), 30u * 44100 / 25);
        EXPECT_EQ(reader.main().width, 64u);
        EXPECT_EQ(reader.TotalFrames(), 30u);
        std::vector<std::uint8_t> chunk;
        ASSERT_TRUE(reader.ReadChunk(0, 17, chunk));
        // A frame from the middle, so that an index off by one chunk would show up as different
        // bytes.
        EXPECT_EQ(chunk, Frame(64, 48, 17));

        auto video = ProbeStream(HostPath("drive_c/clip.avi"), 0, true);
        EXPECT_EQ(video["codec_tag_string"], "YUY2") << video["error"];
        EXPECT_EQ(video["width"], "64");
        EXPECT_EQ(video["height"], "48");
        EXPECT_EQ(video["r_frame_rate"], "25/1");
        EXPECT_EQ(video["nb_read_frames"], "30");
        EXPECT_TRUE(video["error"].empty()) << video["error"];
        auto sound = ProbeStream(HostPath("drive_c/clip.avi"), 1, false);
        EXPECT_EQ(sound["codec_name"], "pcm_s16le");
        EXPECT_EQ(sound["sample_rate"], "44100");
    }
}

// A small part limit makes the writer continue in RIFF-AVIX parts, as it does past 1 GB.
TEST_F(AviFiles, OpenDmlPartsCarryTheSuperIndex) {
    MemorySink sink;
    WriterOptions options;
    // The smallest limit the writer accepts; a lower one would be raised to this.
    options.riffLimit = 1024 * 1024;
    Writer writer(sink, options);
    writer.AddStream(Yuy2Video(160, 120));
    ASSERT_TRUE(writer.Begin());
    for (int i = 0; i < 100; ++i) { // 3.8 MB
        auto f = Frame(160, 120, i);
        // Key frames are 0, 10, 20 and so on, which the two KeyFrame checks below rely on.
        ASSERT_TRUE(writer.WriteChunk(0, f.data(), f.size(), i % 10 == 0));
    }
    ASSERT_TRUE(writer.Finish());
    MemorySource source(sink.bytes().data(), writer.size());
    Reader reader;
    ASSERT_TRUE(reader.Open(source)) << reader.error();
    EXPECT_EQ(reader.indexKind(), IndexKind::OpenDml);
    // A chunk takes 8 + 38400 = 38408 bytes, so at most 27 fit into 1048576. A hundred of them
    // need four parts or more.
    EXPECT_GE(reader.riffParts(), 4u);
    ASSERT_EQ(reader.streams()[0].index.size(), 100u);
    EXPECT_EQ(reader.TotalFrames(), 100u);
    // From frame 57 the search goes back to 50 with false and on to 60 with true.
    EXPECT_EQ(reader.KeyFrame(0, 57, false), 50);
    EXPECT_EQ(reader.KeyFrame(0, 57, true), 60);
    std::vector<std::uint8_t> chunk;
    // The last frame lies in the last part, out of reach of idx1, which covers the first part
    // alone.
    ASSERT_TRUE(reader.ReadChunk(0, 99, chunk));
    EXPECT_EQ(chunk, Frame(160, 120, 99));

    // ffprobe needs a real file, so the bytes in memory are written out, up to the size the writer
    // gives.
    FILE* f = std::fopen(HostPath("drive_c/parts.avi").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(sink.bytes().data(), 1, writer.size(), f);
    std::fclose(f);
    auto video = ProbeStream(HostPath("drive_c/parts.avi"), 0, true);
    EXPECT_EQ(video["nb_read_frames"], "100") << video["error"];
    EXPECT_TRUE(video["error"].empty()) << video["error"];
}

// A disk that fills at each write of a switch to a new RIFF part (the closing part's ix## index, its idx1, the new
// part's head, its first chunk): the chunks taken before stay, every part's RIFF size is right, and the file reads
// to its last chunk.
TEST_F(AviFiles, AFullDiskAtAPartSwitchLeavesTheChunksBeforeIt) {
    constexpr int kW = 160, kH = 120, kFrames = 60;
    // The frame size is even, so no pad byte is added.
    constexpr std::uint64_t kChunk = 8 + kW * kH * 2;
    WriterOptions options;
    options.riffLimit = 1024 * 1024;
    // Where the part switch falls, from a run into memory: the first chunk whose write grew the file by more.
    MemorySink memory;
    Writer trial(memory, options);
    trial.AddStream(Yuy2Video(kW, kH));
    ASSERT_TRUE(trial.Begin());
    std::uint64_t before = 0;
    std::uint64_t inFirstPart = 0;
    for (int i = 0; i < kFrames && !inFirstPart; ++i) {
        const std::uint64_t at = trial.size();
        auto f = Frame(kW, kH, i);
        ASSERT_TRUE(trial.WriteChunk(0, f.data(), f.size(), true));
        // A plain chunk adds exactly kChunk bytes. The one that switches parts also adds the ix
        // index, idx1 and the new head. Its number i is then the count of chunks in the first
        // part, and `before` is the file's size just ahead of the switch.
        if (trial.size() - at > kChunk) {
            before = at;
            inFirstPart = static_cast<std::uint64_t>(i);
        }
    }
    // Zero would mean that the frames never filled a part and the cases below would test nothing.
    ASSERT_GT(inFirstPart, 0u);
    // The sizes of the three writes that come before the new part's first chunk, the same sums as
    // the writer makes. With 26 chunks in the part they would be 240, 424 and 24 bytes.
    const std::uint64_t ix = 32 + 8 * inFirstPart, idx1 = 8 + 16 * inFirstPart, head = 24;
    struct Case {
        const char* what;
        // The room for the whole file. Each case ends 4 bytes into the write it is named after, so
        // the writes before it fit and that one does not.
        std::uint64_t free;
        const char* name;
    } cases[] = {
        {"the ix## index", before + 4, "full1.avi"},
        {"the idx1 index", before + ix + 4, "full2.avi"},
        {"the new part's head", before + ix + idx1 + 4, "full3.avi"},
        {"the new part's first chunk", before + ix + idx1 + head + 4, "full4.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string windows = std::string("C:\\") + c.name;
        // Set before the file is created, because `free` counts from its first byte.
        telvio::testing::SetDiskFreeSpaceForTesting('C', c.free);
        FileSink sink;
        ASSERT_TRUE(sink.Create(windows));
        Writer writer(sink, options);
        writer.AddStream(Yuy2Video(kW, kH));
        ASSERT_TRUE(writer.Begin());
        std::uint64_t taken = 0;
        for (int i = 0; i < kFrames; ++i) {
            auto f = Frame(kW, kH, i);
            if (!writer.WriteChunk(0, f.data(), f.size(), true))
                break;
            ++taken;
        }
        // The switch happens inside the WriteChunk call for the next frame, so in all four cases
        // it is that same frame which is refused.
        EXPECT_EQ(taken, inFirstPart);
        // The result is not checked, because Finish gives false where an index still has no room.
        // What counts is the file it leaves, checked below.
        writer.Finish();
        ASSERT_TRUE(sink.Close(writer.size()));
        telvio::testing::ClearDiskFreeSpaceForTesting('C');

        const std::string host = HostPath(std::string("drive_c/") + c.name);
        std::ifstream in(host, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The RIFF parts, walked by their sizes, end exactly at the file's end.
        std::uint64_t at = 0;
        int parts = 0;
        // Zero or stale sizes would stop this walk early or carry it past the end. When the new
        // part's head was written but its chunk was not, there are two parts, the second with an
        // empty movi list.
        while (at + 8 <= bytes.size() && std::memcmp(bytes.data() + at, "RIFF", 4) == 0) {
            std::uint32_t size = 0;
            std::memcpy(&size, bytes.data() + at + 4, 4);
            at += 8 + size + (size & 1);
            ++parts;
        }
        EXPECT_EQ(at, bytes.size()) << parts << " parts";
        FileSource source;
        ASSERT_TRUE(source.Open(windows));
        Reader reader;
        ASSERT_TRUE(reader.Open(source)) << reader.error();
        EXPECT_EQ(reader.TotalFrames(), taken);
        // Read from the stream header, so this shows that Finish rewrote the headers on the full
        // disk; they go over bytes the file already has.
        EXPECT_EQ(reader.streams()[0].header.length, taken);
        std::vector<std::uint8_t> chunk;
        ASSERT_TRUE(reader.ReadChunk(0, taken - 1, chunk));
        EXPECT_EQ(chunk, Frame(kW, kH, static_cast<int>(taken - 1)));
        auto video = ProbeStream(host, 0, true);
        EXPECT_EQ(video["nb_read_frames"], std::to_string(taken)) << video["error"];
        EXPECT_TRUE(video["error"].empty()) << video["error"];
    }
}

// Checks the reader against a file that our writer had no hand in: 2 seconds of Motion JPEG at 10
// frames a second, and sound at 22050 Hz.
TEST_F(AviFiles, ReadsFilesMadeByFfmpeg) {
    std::string path = HostPath("drive_c/ff.avi");
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=10:duration=2 -f lavfi -i "
               "sine=frequency=440:sample_rate=22050:duration=2 -c:v mjpeg -c:a pcm_s16le -y '" +
               path + "' 2>&1");
    FileSource source;
    ASSERT_TRUE(source.Open("C:\\ff.avi"));
    Reader reader;
    ASSERT_TRUE(reader.Open(source)) << reader.error();
    ASSERT_EQ(reader.streams().size(), 2u);
    EXPECT_EQ(reader.streams()[0].header.fccHandler, "MJPG"_cc);
    EXPECT_EQ(reader.streams()[0].index.size(), 20u);
    EXPECT_EQ(reader.streams()[1].SampleCount(), 44100u);
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(reader.ReadChunk(0, 5, chunk));
    ASSERT_GT(chunk.size(), 4u);
    // FF D8 is the marker that starts a JPEG image, so the chunk data begins right after the chunk
    // head.
    EXPECT_EQ(chunk[0], 0xFF);
    EXPECT_EQ(chunk[1], 0xD8);
}

// An index partly wrong is used where it points at its chunks and scanned where it does not: every frame of the
// file is read, each the packet ffmpeg reads from the file before the damage.
TEST_F(AviFiles, ADamagedIndexIsUsedWhereRightAndScannedWhereNot) {
    const std::string good = HostPath("drive_c/good.avi");
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30:duration=4 -f lavfi -i "
               "sine=frequency=440:sample_rate=22050:duration=4 -c:v mjpeg -q:v 5 -c:a pcm_s16le -y '" +
               good + "' 2>&1");
    std::ifstream in(good, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t idx1 = 0;
    // Searches back from the end, as idx1 follows the movi list. A search from the front could
    // stop at the same four bytes inside compressed data.
    for (std::size_t i = bytes.size() - 4; i > 0 && !idx1; --i)
        if (std::memcmp(&bytes[i], "idx1", 4) == 0)
            idx1 = i;
    ASSERT_GT(idx1, 0u);
    std::uint32_t indexSize = 0;
    std::memcpy(&indexSize, &bytes[idx1 + 4], 4);
    // Rewrites the offset of each entry that `pick` chooses.
    auto damaged = [&](auto pick) {
        auto copy = bytes;
        // An entry of idx1 is 16 bytes: id, flags, offset and size. The first 8 in the sum skip
        // the head of the idx1 chunk, the last 8 the id and flags.
        for (std::uint32_t k = 0; k < indexSize / 16; ++k) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, &copy[idx1 + 8 + 16 * k + 8], 4);
            offset = pick(k, offset);
            std::memcpy(&copy[idx1 + 8 + 16 * k + 8], &offset, 4);
        }
        return copy;
    };
    // "half" spoils the odd entries and keeps the even ones. "off3" moves all offsets by 3; chunks
    // start at even places, so none of them hits a chunk head any more. "good" is the file
    // unchanged, for comparison.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"half.avi", damaged([&](std::uint32_t k, std::uint32_t offset) {
             // Spreads the wrong offsets over the length of the file, so they look possible by
             // their range. 7ull makes the product 64 bits wide, so it does not wrap before the
             // remainder is taken.
             return k % 2 ? static_cast<std::uint32_t>((offset * 7ull + 1234) % bytes.size()) : offset;
         })},
        {"off3.avi", damaged([](std::uint32_t, std::uint32_t offset) { return offset + 3; })},
        {"good.avi", bytes},
    };
    const std::string packets = HostPath("drive_c/packets");
    std::filesystem::create_directories(packets);
    // Copies the video packets without decoding them, one to a file, which allows a comparison
    // byte for byte.
    RunCommand("ffmpeg -v error -i '" + good + "' -map 0:v:0 -c copy -f image2 '" + packets + "/%03d.jpg' 2>&1");
    // 4 seconds at 30 frames make 120 packets, numbered from 001, so this is the last one.
    ASSERT_TRUE(std::filesystem::exists(packets + "/120.jpg"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = HostPath(std::string("drive_c/") + c.name);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before FileSource opens it.
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        FileSource source;
        ASSERT_TRUE(source.Open(std::string("C:\\") + c.name));
        Reader reader;
        ASSERT_TRUE(reader.Open(source)) << reader.error();
        ASSERT_EQ(reader.streams().size(), 2u);
        ASSERT_EQ(reader.streams()[0].index.size(), 120u);
        EXPECT_EQ(reader.streams()[1].SampleCount(), 4u * 22050);
        // Our frames are ffmpeg's packets of the sound file, byte for byte.
        std::vector<std::uint8_t> chunk;
        for (std::size_t n = 0; n < 120; ++n) {
            ASSERT_TRUE(reader.ReadChunk(0, n, chunk));
            // Motion JPEG frames do not depend on each other, so entries found by scanning have to
            // be marked as key frames as well.
            EXPECT_TRUE(reader.streams()[0].index[n].key);
            char name[16];
            // ffmpeg numbers from 1 and the index from 0: frame 0 is compared with /001.jpg.
            std::snprintf(name, sizeof name, "/%03zu.jpg", n + 1);
            std::ifstream packet(packets + name, std::ios::binary);
            const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(packet),
                                                   std::istreambuf_iterator<char>()};
            ASSERT_EQ(chunk, theirs) << "frame " << n;
        }
        // Cut at every hundredth of its length: a clear error or the frames the part holds, each readable.
        for (int percent = 0; percent < 100; ++percent) {
            // 0 percent gives an empty source. The other cuts fall without regard to chunk
            // borders, in the headers, within a frame or in the index.
            const std::size_t size = c.bytes.size() * static_cast<std::size_t>(percent) / 100;
            MemorySource cut(c.bytes.data(), size);
            Reader partial;
            if (!partial.Open(cut)) {
                EXPECT_FALSE(partial.error().empty());
                continue;
            }
            // The index must not list a chunk that the cut took away in part, since each one
            // listed has to be read.
            for (std::size_t n = 0; n < partial.streams()[0].index.size(); ++n)
                EXPECT_TRUE(partial.ReadChunk(0, n, chunk)) << percent << "% frame " << n;
        }
    }
}

// Bad input gives a clear error or what the file still holds.
TEST_F(AviFiles, BadFiles) {
    MemorySink sink;
    Writer writer(sink);
    writer.AddStream(Yuy2Video(32, 16));
    ASSERT_TRUE(writer.Begin());
    for (int i = 0; i < 10; ++i) {
        auto f = Frame(32, 16, i);
        writer.WriteChunk(0, f.data(), f.size(), true);
    }
    ASSERT_TRUE(writer.Finish());
    // The base for most of the cases: a finished file with ten frames of 1024 bytes, which each
    // case copies and then spoils in one way.
    std::vector<std::uint8_t> good(sink.bytes().begin(), sink.bytes().begin() + writer.size());

    // Unfinished: the headers as Begin wrote them, sizes zero, no index.
    MemorySink rawSink;
    Writer unfinished(rawSink);
    unfinished.AddStream(Yuy2Video(32, 16));
    unfinished.Begin();
    // No Finish follows, so the sizes of the RIFF part and the movi list are still zero and the
    // reader has to find the seven frames without them.
    for (int i = 0; i < 7; ++i) {
        auto f = Frame(32, 16, i);
        unfinished.WriteChunk(0, f.data(), f.size(), true);
    }
    std::vector<std::uint8_t> open(rawSink.bytes().begin(), rawSink.bytes().begin() + unfinished.size());

    auto withIndexRemoved = good;
    // Goes through the whole file, as both kinds must go. The ix chunk stays in the movi list, but
    // without indx no super index leads to it. The new id has the same length, so all sizes still
    // hold.
    for (std::size_t i = 0; i + 4 <= withIndexRemoved.size(); ++i)
        if (std::memcmp(&withIndexRemoved[i], "indx", 4) == 0 || std::memcmp(&withIndexRemoved[i], "idx1", 4) == 0)
            Patch(withIndexRemoved, i, "JUNK");
    // Only the old index, every entry of it pointing past the end of the file: the movi list is scanned.
    auto indexPastTheEnd = good;
    for (std::size_t i = 0; i + 4 <= indexPastTheEnd.size(); ++i) {
        // The OpenDML index has to go, or the reader could use it and the spoiled idx1 would not
        // be tested.
        if (std::memcmp(&indexPastTheEnd[i], "indx", 4) == 0)
            Patch(indexPastTheEnd, i, "JUNK");
        if (std::memcmp(&indexPastTheEnd[i], "idx1", 4) == 0) {
            std::uint32_t size = 0;
            std::memcpy(&size, &indexPastTheEnd[i + 4], 4);
            for (std::size_t e = i + 8; e + 16 <= i + 8 + size && e + 16 <= indexPastTheEnd.size(); e += 16) {
                std::uint32_t offset = 0;
                std::memcpy(&offset, &indexPastTheEnd[e + 8], 4);
                // Adds 256 MiB, far more than the length of this file.
                offset += 0x10000000u;
                std::memcpy(&indexPastTheEnd[e + 8], &offset, 4);
            }
            // indx stands in the headers, ahead of idx1, so it is already renamed when the loop
            // ends here.
            break;
        }
    }
    auto wrongForm = good;
    // Bytes 8 to 11 hold the form type, which is "AVI " in a good file; the error has to name the
    // one found.
    Patch(wrongForm, 8, "WAVE");
    auto notRiff = good;
    Patch(notRiff, 0, "RIFX");
    auto hugeFormat = good;
    for (std::size_t i = 0; i + 8 <= hugeFormat.size(); ++i)
        if (std::memcmp(&hugeFormat[i], "strf", 4) == 0) {
            // Larger than the list that holds the chunk and than the file itself. The reader is
            // expected to open the file all the same and find its ten frames.
            std::uint32_t big = 0xFFFFFF00u;
            std::memcpy(&hugeFormat[i + 4], &big, 4);
            break;
        }

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool opens;
        std::size_t frames; // when it opens; 0: some
        const char* error;  // when it does not
    } cases[] = {
        {"zero-length", {}, false, 0, "empty"},
        {"short", std::vector<std::uint8_t>(good.begin(), good.begin() + 7), false, 0, "too short"},
        {"wrong form", wrongForm, false, 0, "'WAVE'"},
        {"not RIFF", notRiff, false, 0, "not a RIFF"},
        {"headers only", std::vector<std::uint8_t>(good.begin(), good.begin() + 200), false, 0, ""},
        {"truncated mid-frame", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), true, 0, ""},
        {"index-less", withIndexRemoved, true, 10, ""},
        {"index past the end", indexPastTheEnd, true, 10, ""},
        {"unfinished", open, true, 7, ""},
        {"huge format", hugeFormat, true, 10, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.bytes.data(), c.bytes.size());
        Reader reader;
        bool opened = reader.Open(source);
        EXPECT_EQ(opened, c.opens) << reader.error();
        if (opened) {
            if (c.frames)
                EXPECT_EQ(reader.streams()[0].index.size(), c.frames);
            else
                EXPECT_GT(reader.streams()[0].index.size(), 0u);
            std::vector<std::uint8_t> chunk;
            // It is not enough that the index has the right length: each entry must lead to data
            // that can be read.
            for (std::size_t i = 0; i < reader.streams()[0].index.size(); ++i)
                EXPECT_TRUE(reader.ReadChunk(0, i, chunk));
        } else {
            EXPECT_FALSE(reader.error().empty());
            EXPECT_NE(reader.error().find(c.error), std::string::npos) << reader.error();
        }
    }
}

// Past 1 GB the file goes on in RIFF-AVIX parts; ffprobe and our reader read every frame, and the file is
// deleted afterwards.
TEST_F(AviFiles, OpenDmlFileOfOneAndAHalfGigabytes) {
    const int w = 720, h = 480;
    const std::uint64_t target = 1536ull * 1024 * 1024;
    auto frame = Frame(w, h, 3);
    // 24 bytes a frame stand for the chunk head and a 16-byte idx1 entry. That makes 1610612736 /
    // 691224 + 1 = 2331 frames, whose chunks alone come to more than the target.
    std::size_t frames = static_cast<std::size_t>(target / (frame.size() + 24)) + 1;
    {
        // The block ends the life of the sink and the writer before the file is opened for
        // reading.
        FileSink sink;
        ASSERT_TRUE(sink.Create("C:\\big.avi"));
        Writer writer(sink);
        writer.AddStream(Yuy2Video(w, h, 30));
        ASSERT_TRUE(writer.Begin());
        for (std::size_t i = 0; i < frames; ++i) {
            // Changing one byte is enough to tell frames apart and saves filling 691200 bytes for
            // each.
            frame[0] = static_cast<std::uint8_t>(i);
            ASSERT_TRUE(writer.WriteChunk(0, frame.data(), frame.size(), true)) << writer.error();
        }
        ASSERT_TRUE(writer.Finish());
        ASSERT_GT(writer.size(), target);
        ASSERT_TRUE(sink.Close(writer.size()));
    }
    {
        FileSource source;
        ASSERT_TRUE(source.Open("C:\\big.avi"));
        Reader reader;
        ASSERT_TRUE(reader.Open(source)) << reader.error();
        EXPECT_EQ(reader.riffParts(), 2u);
        EXPECT_EQ(reader.indexKind(), IndexKind::OpenDml);
        ASSERT_EQ(reader.streams()[0].index.size(), frames);
        EXPECT_EQ(reader.TotalFrames(), frames);
        std::vector<std::uint8_t> chunk;
        ASSERT_TRUE(reader.ReadChunk(0, frames - 1, chunk));
        // The last frame is number 2330, and 2330 modulo 256 is 26, the byte written into it
        // above. It lies in the second part, past the first gigabyte.
        EXPECT_EQ(chunk[0], static_cast<std::uint8_t>(frames - 1));
    }
    auto video = ProbeStream(HostPath("drive_c/big.avi"), 0, true);
    EXPECT_EQ(video["nb_read_frames"], std::to_string(frames)) << video["error"];
    EXPECT_TRUE(video["error"].empty()) << video["error"];
    // Removed here because of its size.
    std::remove(HostPath("drive_c/big.avi").c_str());
}
