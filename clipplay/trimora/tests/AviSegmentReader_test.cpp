#include "trimora/AviSegmentReader.h"

#include "ClipFixtures.h"
#include "dshow/amfilter.h"
#include "testing/Prefix.h"
#include "win32/file.h"
#include "win32/handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fstream>
#include <iterator>

namespace {

constexpr LONGLONG kSecond = 10000000;

using cliptest::FrameTime;

struct Sample {
    LONGLONG start, stop;
    std::vector<BYTE> data;
};

class SegmentReader : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        CreateDirectoryA("C:\\clips", nullptr);
    }
    std::vector<BYTE> ReadHost(const std::string& relative) {
        std::ifstream in(HostPath(relative), std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }
    void WriteHost(const std::string& relative, const std::vector<BYTE>& bytes) {
        std::ofstream out(HostPath(relative), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs the reader over one kind until it is done, feeding it buffers of an allocator. With readAhead, as a
    // streaming thread does: every other buffer is read ahead on this thread, and the others go to the reader and
    // are read ahead here at once into a buffer the reader holds, vying with the reader thread for it.
    std::vector<Sample> Run(CAviSegmentReader& reader, int kind, bool readAhead = false) {
        HRESULT hr = S_OK;
        auto* allocator = new CMemAllocator("test allocator", nullptr, &hr);
        allocator->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES want = {4, static_cast<LONG>(reader.GetMaxSampleSize(kind)), 1, 0}, got = {};
        EXPECT_EQ(allocator->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(allocator->Commit(), S_OK);
        EXPECT_TRUE(reader.Prepare());
        EXPECT_TRUE(reader.Start(kind));
        std::vector<Sample> out;
        HANDLE events[2] = {reader.GetFilledEvent(kind), reader.GetDoneEvent()};
        unsigned taken = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            IMediaSample* empty = nullptr;
            while (allocator->GetBuffer(&empty, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK) {
                if (readAhead && ++taken % 2) {
                    reader.ReadAhead(kind, empty);
                } else {
                    reader.PutEmptySample(kind, empty);
                    // Right behind the push that wakes the reader thread for it.
                    if (readAhead)
                        reader.ReadAhead(kind, nullptr);
                }
            }
            const DWORD wake = WaitForMultipleObjects(2, events, FALSE, 10000);
            IMediaSample* filled = nullptr;
            if (reader.GetFilledSample(kind, &filled)) {
                Sample s;
                filled->GetTime(&s.start, &s.stop);
                BYTE* p = nullptr;
                filled->GetPointer(&p);
                s.data.assign(p, p + filled->GetActualDataLength());
                out.push_back(std::move(s));
                filled->Release();
                continue;
            }
            if (wake != WAIT_OBJECT_0)
                break;
        }
        reader.Stop();
        allocator->Decommit();
        allocator->NonDelegatingRelease();
        return out;
    }
};

using cliptest::CellsOfYuy2;

TEST_F(SegmentReader, SegmentsOfTwoFilesPlayBackToBack) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 70, false));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\b.avi", 'b', 50, false));
    CAviSegmentReader reader;
    // The host's rate, as the cut-list filter forces it.
    reader.SetFrameRate(29.97);
    const LONGLONG aIn = FrameTime(30), aOut = FrameTime(60), bIn = FrameTime(0), bOut = FrameTime(45);
    ASSERT_TRUE(reader.AddSegment(0, "C:\\clips\\a.avi", 0, 0, aIn, aOut));
    // The same file in other letters is the same file.
    ASSERT_TRUE(reader.AddSegment(0, "C:\\CLIPS\\B.AVI", 0, aOut - aIn, bIn, bOut));
    EXPECT_EQ(reader.GetMaxSampleSize(0), static_cast<DWORD>(cliptest::kWidth * cliptest::kHeight * 2));
    EXPECT_EQ(reader.GetBufferCount(0), 14u);
    const std::vector<Sample> samples = Run(reader, 0);
    ASSERT_EQ(samples.size(), 75u);
    EXPECT_EQ(CellsOfYuy2(samples[0].data), std::make_pair('a', 30));
    EXPECT_EQ(CellsOfYuy2(samples[29].data), std::make_pair('a', 59));
    EXPECT_EQ(CellsOfYuy2(samples[30].data), std::make_pair('b', 0));
    EXPECT_EQ(CellsOfYuy2(samples[74].data), std::make_pair('b', 44));
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].start, samples[i - 1].stop);
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_FALSE(reader.RunFailed());

    // A start inside the second segment begins at its frame ceil((trim in + offset) x rate).
    reader.SetReadTime(aOut - aIn + FrameTime(10) - 100);
    const std::vector<Sample> later = Run(reader, 0);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(CellsOfYuy2(later[0].data), std::make_pair('b', 10));
    EXPECT_EQ(later.size(), 35u);
}

// Frames read ahead on a streaming thread and frames of the reader thread, vying for the same buffers, make one
// stream: every frame of every segment once, in order, stamped back to back, and no failure.
TEST_F(SegmentReader, FramesReadAheadBesideTheReaderThreadKeepTheirOrder) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 40, true));
    CAviSegmentReader reader;
    reader.SetFrameRate(29.97);
    ASSERT_TRUE(reader.AddSegment(0, "C:\\clips\\a.avi", 0, 0, 0, FrameTime(40)));
    const std::vector<Sample> pass = Run(reader, 0);
    ASSERT_EQ(pass.size(), 40u);
    ASSERT_TRUE(reader.Reset());
    reader.SetFrameRate(29.97);
    constexpr int kPasses = 25;
    for (int n = 0; n < kPasses; ++n)
        ASSERT_TRUE(reader.AddSegment(0, "C:\\clips\\a.avi", 0, FrameTime(40) * n, 0, FrameTime(40)));
    for (int round = 0; round < 2; ++round) {
        const std::vector<Sample> samples = Run(reader, 0, true);
        ASSERT_EQ(samples.size(), pass.size() * kPasses) << "round " << round;
        EXPECT_FALSE(reader.RunFailed());
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(samples[i].data, pass[i % pass.size()].data) << "sample " << i;
            if (i) {
                ASSERT_EQ(samples[i].start, samples[i - 1].stop) << "sample " << i;
            }
        }
    }
}

// "dmb1" frames differ in size, so most buffers have room for the next chunk's header behind the frame: every
// sample is still exactly one frame chunk of its file (found there behind a header giving its size), in file
// order, across two files and a start inside the second.
TEST_F(SegmentReader, FramesOfDifferentSizesAreEachTheirChunkWhole) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 40, true));
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\b.avi", 'b', 30, true));
    const std::vector<BYTE> a = ReadHost("drive_c/clips/a.avi"), b = ReadHost("drive_c/clips/b.avi");
    CAviSegmentReader reader;
    reader.SetFrameRate(29.97);
    ASSERT_TRUE(reader.AddSegment(0, "C:\\clips\\a.avi", 0, 0, FrameTime(5), FrameTime(35)));
    ASSERT_TRUE(reader.AddSegment(0, "C:\\clips\\b.avi", 0, FrameTime(30), FrameTime(0), FrameTime(30)));
    auto check = [&](const std::vector<Sample>& samples, size_t firstOfB) {
        size_t last = 0;
        std::set<size_t> sizes;
        for (size_t i = 0; i < samples.size(); ++i) {
            const std::vector<BYTE>& file = i < firstOfB ? a : b;
            if (i == firstOfB)
                last = 0;
            const std::vector<BYTE>& data = samples[i].data;
            ASSERT_GT(data.size(), 4u);
            sizes.insert(data.size());
            auto at =
                std::search(file.begin() + static_cast<std::ptrdiff_t>(last), file.end(), data.begin(), data.end());
            ASSERT_NE(at, file.end()) << "sample " << i;
            const size_t offset = static_cast<size_t>(at - file.begin());
            ASSERT_GE(offset, 8u);
            const BYTE* size = &file[offset - 4];
            EXPECT_EQ(static_cast<size_t>(size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24), data.size())
                << "sample " << i;
            EXPECT_GT(offset, last) << "sample " << i;
            last = offset;
        }
        EXPECT_GT(sizes.size(), 1u);
    };
    const std::vector<Sample> samples = Run(reader, 0);
    ASSERT_EQ(samples.size(), 60u);
    check(samples, 30);
    EXPECT_FALSE(reader.RunFailed());
    reader.SetReadTime(FrameTime(40) - 100);
    const std::vector<Sample> later = Run(reader, 0);
    ASSERT_EQ(later.size(), 20u);
    check(later, 0);
}

TEST_F(SegmentReader, WaveSegmentsAreReadInHalfSecondPiecesOddPieceFirst) {
    ASSERT_TRUE(cliptest::WriteWave("C:\\clips\\t.wav", 8000, 32000));
    CAviSegmentReader reader;
    // 1.3 pieces of 4000 sample frames, from sample frame 1000.
    const LONGLONG in = kSecond / 8, out = in + 5200 * kSecond / 8000;
    ASSERT_TRUE(reader.AddSegment(1, "C:\\clips\\t.wav", 0, 0, in, out));
    EXPECT_EQ(reader.GetMaxSampleSize(1), 16000u);
    const std::vector<Sample> samples = Run(reader, 1);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].data.size(), 1200u * 4);
    EXPECT_EQ(samples[1].data.size(), 4000u * 4);
    const std::vector<BYTE> file = ReadHost("drive_c/clips/t.wav");
    EXPECT_EQ(samples[0].data, std::vector<BYTE>(file.begin() + 44 + 4000, file.begin() + 44 + 4000 + 4800));
    EXPECT_EQ(samples[1].data, std::vector<BYTE>(file.begin() + 44 + 8800, file.begin() + 44 + 8800 + 16000));
    EXPECT_EQ(samples[0].stop, 1200 * kSecond / 8000);
    EXPECT_EQ(samples[1].start, samples[0].stop);
}

TEST_F(SegmentReader, RefusesBadFilesAndSegments) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 10, false));
    ASSERT_TRUE(cliptest::WriteWave("C:\\clips\\t.wav", 8000, 8000));
    std::vector<BYTE> text(200, 'x');
    WriteHost("drive_c/clips/text.avi", text);
    // Without idx1: the chunk id renamed.
    std::vector<BYTE> avi = ReadHost("drive_c/clips/a.avi");
    std::vector<BYTE> noIndex = avi;
    const std::string idx1 = "idx1";
    auto at = std::search(noIndex.begin(), noIndex.end(), idx1.begin(), idx1.end());
    ASSERT_NE(at, noIndex.end());
    std::memcpy(&*at, "JUNK", 4);
    WriteHost("drive_c/clips/noindex.avi", noIndex);
    // A stream header of 56 bytes: its size field says so (the 8 bytes that follow become padding of the list).
    std::vector<BYTE> shortHeader = avi;
    const std::string strh = "strh";
    at = std::search(shortHeader.begin(), shortHeader.end(), strh.begin(), strh.end());
    ASSERT_NE(at, shortHeader.end());
    const DWORD size56 = 56;
    std::memcpy(&*(at + 4), &size56, 4);
    std::memcpy(&*(at + 8 + 56), "JUNK", 4);
    const DWORD zero = 0;
    std::memcpy(&*(at + 8 + 60), &zero, 4);
    WriteHost("drive_c/clips/strh56.avi", shortHeader);
    // An index entry pointing past the movi data.
    std::vector<BYTE> outside = avi;
    at = std::search(outside.begin(), outside.end(), idx1.begin(), idx1.end());
    const DWORD far = 0x7FFFFFF0;
    std::memcpy(&*(at + 8 + 8), &far, 4);
    WriteHost("drive_c/clips/outside.avi", outside);

    const std::string longName = "C:\\clips\\" + std::string(260, 'n') + ".avi";
    struct Case {
        const char* what;
        int kind;
        std::string file;
        LONGLONG in, out;
    } cases[] = {
        {"missing file", 0, "C:\\clips\\none.avi", 0, FrameTime(5)},
        {"not RIFF", 0, "C:\\clips\\text.avi", 0, FrameTime(5)},
        {"no index", 0, "C:\\clips\\noindex.avi", 0, FrameTime(5)},
        {"56-byte strh", 0, "C:\\clips\\strh56.avi", 0, FrameTime(5)},
        {"index entry outside movi", 0, "C:\\clips\\outside.avi", 0, FrameTime(5)},
        {"segment past the index", 0, "C:\\clips\\a.avi", FrameTime(12), FrameTime(20)},
        {"no whole frame", 0, "C:\\clips\\a.avi", FrameTime(3) + 10, FrameTime(4) - 10},
        {"trim in not below trim out", 0, "C:\\clips\\a.avi", FrameTime(5), FrameTime(5)},
        {"audio from an AVI file", 1, "C:\\clips\\a.avi", 0, FrameTime(5)},
        {"WAVE range outside the data", 1, "C:\\clips\\t.wav", 2 * kSecond, 3 * kSecond},
        {"name over 259 characters", 0, longName, 0, FrameTime(5)},
    };
    for (const Case& c : cases) {
        CAviSegmentReader reader;
        EXPECT_FALSE(reader.AddSegment(c.kind, c.file.c_str(), 0, 0, c.in, c.out)) << c.what;
    }
}

TEST_F(SegmentReader, AChunkLargerThanItsIndexEntryFailsTheRunAfterTheFramesBeforeIt) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 10, false));
    std::vector<BYTE> avi = ReadHost("drive_c/clips/a.avi");
    // The sixth frame's chunk header claims more than its entry.
    const std::string movi = "movi";
    size_t pos = static_cast<size_t>(std::search(avi.begin(), avi.end(), movi.begin(), movi.end()) - avi.begin()) + 4;
    bool patched = false;
    for (int frames = 0; pos + 8 <= avi.size();) {
        DWORD size = 0;
        std::memcpy(&size, &avi[pos + 4], 4);
        if (std::memcmp(&avi[pos], "00d", 3) == 0 && ++frames == 6) {
            size += 64;
            std::memcpy(&avi[pos + 4], &size, 4);
            patched = true;
            break;
        }
        pos += std::memcmp(&avi[pos], "LIST", 4) == 0 ? 12 : 8 + size + (size & 1);
    }
    ASSERT_TRUE(patched);
    WriteHost("drive_c/clips/big.avi", avi);
    CAviSegmentReader reader;
    reader.SetFrameRate(29.97);
    ASSERT_TRUE(reader.AddSegment(0, "C:\\clips\\big.avi", 0, 0, 0, FrameTime(10)));
    // Whether the reader thread or a read ahead meets the chunk.
    for (bool readAhead : {false, true}) {
        const std::vector<Sample> samples = Run(reader, 0, readAhead);
        EXPECT_EQ(samples.size(), 5u) << readAhead;
        EXPECT_TRUE(reader.RunFailed()) << readAhead;
    }
}

} // namespace
