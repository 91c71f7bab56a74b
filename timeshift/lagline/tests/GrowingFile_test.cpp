// The growing file through the real file layer of the prefix: segment files on drive C:, read back by the host.
#include "lagline/TSGrowingFile.h"

#include <testing/Prefix.h>
#include <win32/clock.h>
#include <win32/testhooks_files.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr LONGLONG MB = 1048576;
constexpr LONG B = CTSGrowingFile::kBlockSize;

class GrowingFile : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        CreateDirectoryA("C:\\TS", nullptr);
    }
    std::string Host(const char* name) const { return HostPath(std::string("drive_c/TS/") + name); }
    static long long HostSize(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::vector<BYTE> HostBytes(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Each 8-byte word holds its own stream position.
    static void Stamp(std::vector<BYTE>& chunk, LONGLONG position) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            LONGLONG v = position + static_cast<LONGLONG>(i);
            std::memcpy(&chunk[i], &v, std::min<std::size_t>(8, chunk.size() - i));
        }
    }
    // Writes `total` stamped bytes in chunks; returns false when a write did not take the whole chunk.
    static bool WriteStamped(CTSGrowingFile& f, LONGLONG total, LONG chunk, LONGLONG from = 0) {
        std::vector<BYTE> buffer(static_cast<std::size_t>(chunk));
        for (LONGLONG p = from; p < from + total; p += chunk) {
            Stamp(buffer, p);
            if (f.Write(buffer.data(), chunk, double(p) / 1e6) != chunk)
                return false;
        }
        return true;
    }
    static LONGLONG StampAt(const BYTE* p) {
        LONGLONG v;
        std::memcpy(&v, p, 8);
        return v;
    }
    // The first byte of `bytes` not stamped as the stream at `position`, or -1 (a stamp is its word's position).
    static LONGLONG Unstamped(const std::vector<BYTE>& bytes, LONGLONG position, std::size_t n) {
        std::vector<BYTE> expected(n + 16);
        LONGLONG base = position - position % 8;
        Stamp(expected, base);
        std::size_t skip = static_cast<std::size_t>(position - base);
        for (std::size_t i = 0; i < n; ++i)
            if (bytes[i] != expected[i + skip])
                return position + static_cast<LONGLONG>(i);
        return -1;
    }
    CTSGrowingFile file_;
};

TEST_F(GrowingFile, WritesWholeBlocksAndPadsTheLastOnClose) {
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Motiva.mpg"), 0);
    std::vector<BYTE> chunk(1000);
    for (int i = 0; i < 100; ++i) {
        std::fill(chunk.begin(), chunk.end(), BYTE(i + 1));
        ASSERT_EQ(file_.Write(chunk.data(), 1000, 0.0), 1000);
    }
    EXPECT_EQ(HostSize(Host("Motiva.mpg")), 98304);
    EXPECT_EQ(file_.TotalFlushed(), 98304);
    EXPECT_EQ(file_.StagedBytes(), 1696);
    // Without a maximum size 32 segments are made in advance.
    EXPECT_EQ(HostSize(Host("Motiva.mpg.31")), 0);
    file_.CloseWriter();
    auto bytes = HostBytes(Host("Motiva.mpg"));
    ASSERT_EQ(bytes.size(), 131072u);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(bytes[i], BYTE(i / 1000 + 1)) << i;
    EXPECT_TRUE(std::all_of(bytes.begin() + 100000, bytes.end(), [](BYTE b) { return b == 0; }));
    EXPECT_EQ(bytes.size() - 100000, 31072u);
    // The empty segments 1 to 31 are gone; segment 0 stays.
    EXPECT_EQ(HostSize(Host("Motiva.mpg.1")), -1);
    EXPECT_EQ(HostSize(Host("Motiva.mpg.31")), -1);
}

TEST_F(GrowingFile, PiecesOfABlockOrMoreGoThroughTheStagingBuffer) {
    struct Case {
        LONG piece;
        LONGLONG flushed;
        LONG staged;
    } cases[] = {{100000, 98304, 1696}, {B, B, 0}, {3 * 1048576 + 5, 3 * 1048576, 5}};
    for (const Case& c : cases) {
        ASSERT_EQ(file_.OpenWriter("C:\\TS\\Big.mpg"), 0);
        std::vector<BYTE> piece(static_cast<std::size_t>(c.piece));
        Stamp(piece, 0);
        EXPECT_EQ(file_.Write(piece.data(), c.piece, 0.0), c.piece);
        EXPECT_EQ(file_.TotalFlushed(), c.flushed) << c.piece;
        EXPECT_EQ(file_.StagedBytes(), c.staged) << c.piece;
        file_.CloseWriter();
        auto bytes = HostBytes(Host("Big.mpg"));
        ASSERT_GE(bytes.size(), std::size_t(c.piece));
        EXPECT_EQ(std::memcmp(bytes.data(), piece.data(), piece.size()), 0) << c.piece;
    }
}

TEST_F(GrowingFile, WrapsAtTheMaximumSize) {
    file_.SetMaxSize(64 * MB);
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Ring.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 70 * MB, 4096));
    EXPECT_EQ(file_.LapLength(), 64 * MB);
    EXPECT_EQ(file_.TotalFlushed(), 70 * MB);
    EXPECT_EQ(file_.TotalWritten(), 70 * MB);
    EXPECT_GT(file_.BufferedDuration(), 0.0);
    file_.CloseWriter();
    EXPECT_EQ(HostSize(Host("Ring.mpg")), 64 * MB);

    // The stream as the writer was given it, for an independent comparison.
    std::string stream = Host("stream.bin");
    {
        std::ofstream out(stream, std::ios::binary);
        std::vector<BYTE> chunk(4096);
        for (LONGLONG p = 0; p < 70 * MB; p += 4096) {
            Stamp(chunk, p);
            out.write(reinterpret_cast<const char*>(chunk.data()), 4096);
        }
    }
    std::string ring = Host("Ring.mpg");
    auto cmp = [&](LONGLONG fileAt, LONGLONG streamAt, LONGLONG n) {
        std::string command = "cmp -s -n " + std::to_string(n) + " -i " + std::to_string(fileAt) + ":" +
                              std::to_string(streamAt) + " '" + ring + "' '" + stream + "'";
        return std::system(command.c_str());
    };
    EXPECT_EQ(cmp(0, 64 * MB, 6 * MB), 0);
    EXPECT_EQ(cmp(6 * MB, 6 * MB, 58 * MB), 0);
    EXPECT_NE(cmp(0, 0, 6 * MB), 0);
}

TEST_F(GrowingFile, AMaximumSizeOffTheBlockGridKeepsTheMapping) {
    const LONGLONG max = 1000000;
    file_.SetMaxSize(max);
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Odd.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 1500000, 1000));
    // The first lap goes to disk whole (its last partial block at the wrap), the second in whole blocks.
    EXPECT_EQ(file_.TotalFlushed(), max + 500000 / B * B);
    file_.CloseWriter();
    auto bytes = HostBytes(Host("Odd.mpg"));
    ASSERT_GE(bytes.size(), std::size_t(max));
    // Closing pads the second lap's last block with zeros over the oldest bytes of the first.
    const LONGLONG padEnd = (500000 + B - 1) / B * B;
    for (LONGLONG p = 0; p < max; p += 8) {
        LONGLONG expected = p < 500000 ? p + max : p < padEnd ? 0 : p;
        ASSERT_EQ(StampAt(&bytes[static_cast<std::size_t>(p)]), expected) << p;
    }
}

// After a wrap every seek below the safe window lands on it, not only the first after a mark: the splitter seeks
// again while it looks for a pack start. The window follows the writer between marks.
TEST_F(GrowingFile, EverySeekIsHeldToTheSafeWindow) {
    file_.SetMaxSize(64 * MB);
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Ring.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 100 * MB, 32768));
    ASSERT_EQ(file_.OpenReader("C:\\TS\\Ring.mpg"), 0);
    file_.SetCircularRead(true);
    file_.MarkReadWindow();
    EXPECT_EQ(file_.EarliestSafePosition(), 44 * MB);

    BYTE word[8];
    struct Case {
        LONGLONG seek, landsAt; // stream positions
    } cases[] = {
        {10 * MB, 44 * MB}, // file position 10 MB holds stream position 74 MB: never read it as 10 MB
        {10 * MB, 44 * MB}, // the same seek again
        {0, 44 * MB},
        {50 * MB, 50 * MB}, // inside the window: as asked
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_.SeekReader(c.seek), c.seek);
        EXPECT_EQ(file_.ReaderPosition(), c.landsAt % (64 * MB)) << c.seek;
        ASSERT_EQ(file_.Read(word, 8), 8);
        EXPECT_EQ(StampAt(word), c.landsAt) << c.seek;
    }
    // 4 MB more written, no new mark: the window has moved on with the writer.
    ASSERT_TRUE(WriteStamped(file_, 4 * MB, 32768, 100 * MB));
    file_.SeekReader(44 * MB);
    EXPECT_EQ(file_.ReaderPosition(), 48 * MB);
    EXPECT_EQ(file_.EarliestSafePosition(), 48 * MB);
}

TEST_F(GrowingFile, AReadAcrossTheLapJoinsTailAndStart) {
    file_.SetMaxSize(MB);
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Ring.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, MB + MB / 2, 4096));
    ASSERT_EQ(file_.OpenReader("c:\\ts\\RING.MPG"), 0); // another case is the same file
    EXPECT_TRUE(file_.IsSameFile());
    file_.SetCircularRead(true);
    file_.SeekReader(MB - 1024);
    std::vector<BYTE> buffer(2048);
    ASSERT_EQ(file_.Read(buffer.data(), 2048), 2048);
    EXPECT_EQ(StampAt(&buffer[0]), MB - 1024);
    EXPECT_EQ(StampAt(&buffer[1024]), MB); // file position 0 holds the first byte after the wrap
    // A read that starts at the lap length returns nothing.
    file_.SeekReader(MB - 8);
    ASSERT_EQ(file_.Read(buffer.data(), 8), 8);
    EXPECT_EQ(file_.Read(buffer.data(), 8), 0);
}

TEST_F(GrowingFile, TheMirrorServesTheStartBeforeAnyBlockIsOnDisk) {
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Motiva.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 20000, 1000));
    ASSERT_EQ(file_.TotalFlushed(), 0);
    ASSERT_EQ(file_.OpenReader("C:\\TS\\Motiva.mpg"), 0);
    std::vector<BYTE> buffer(10000);
    ASSERT_EQ(file_.Read(buffer.data(), 10000), 10000);
    EXPECT_EQ(StampAt(&buffer[0]), 0);
    EXPECT_EQ(StampAt(&buffer[9992]), 9992);
    // Beyond the mirror's fill: the mirror is given up and the disk, still empty, has nothing.
    EXPECT_EQ(file_.Read(buffer.data(), 10001), 0);
    EXPECT_FALSE(file_.IsMirrorActive());
    ASSERT_TRUE(WriteStamped(file_, 2 * B, 1000, 20000));
    file_.SeekReader(0);
    ASSERT_EQ(file_.Read(buffer.data(), 8), 8);
    EXPECT_EQ(StampAt(&buffer[0]), 0); // from disk now
    EXPECT_FALSE(file_.IsMirrorActive());
}

// A reader of the file being written reads what the disk holds; the last kRingSize bytes flushed while it was
// open come from memory, anything older, newer or straddling either end from the disk.
TEST_F(GrowingFile, RecentBlocksAreReadFromMemoryAndTheRestFromDisk) {
    constexpr LONGLONG K = CTSGrowingFile::kRingSize;
    struct Case {
        const char* what;
        LONGLONG maxSize;
        LONGLONG written; // stream bytes, in 1000-byte chunks (4096 for the 1 MB file)
        LONGLONG seek;    // stream position; a circular read maps it to its file position
        LONG length;
        int fromMemory;          // reads the ring served (a read across the lap is two)
        LONG got;                // bytes returned, from stream position `seek` on
        bool lateReader = false; // opened once everything was written
    };
    const LONGLONG F = 10 * MB; // 320 whole blocks: all flushed
    const LONGLONG T = 4 * MB + 10 * 4096, TF = T / B * B;
    const Case cases[] = {
        {"just behind the edge", 0, F, F - 65536, 65536, 1, 65536},
        {"ending at the edge", 0, F, F - 1000, 1000, 1, 1000},
        {"past the edge", 0, F, F - 8, 16, 0, 8},
        {"at the edge", 0, F, F, 8, 0, 0},
        {"the oldest the ring holds", 0, F, F - K, 4096, 1, 4096},
        {"straddling the ring's start", 0, F, F - K - 8, 4096, 0, 4096},
        {"overtaken", 0, F, F - K - 65536, 65536, 0, 65536},
        {"an odd place and length", 0, F, F - 300001, 77777, 1, 77777},
        {"flushed before the reader opened", 0, F, F - 65536, 65536, 0, 65536, true},
        // 16 MiB circular, 18 MiB written: this lap began at 16 MiB of stream.
        {"this lap", 16 * MB, 18 * MB, 18 * MB - 65536, 65536, 1, 65536},
        {"the last lap's tail, not yet overwritten", 16 * MB, 18 * MB, 16 * MB - 4096, 4096, 1, 4096},
        {"across the lap", 16 * MB, 18 * MB, 16 * MB - 4096, 8192, 2, 8192},
        // 1 MiB circular, shorter than the ring: four laps are in memory; each position gives its newest.
        {"a lap shorter than the ring", MB, T, TF - 32768, 32768, 1, 32768},
        {"its last lap's tail", MB, T, 4 * MB - 8192, 8192, 1, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file_.SetMaxSize(c.maxSize);
        ASSERT_EQ(file_.OpenWriter("C:\\TS\\Recent.mpg"), 0);
        if (!c.lateReader) {
            ASSERT_EQ(file_.OpenReader("C:\\TS\\Recent.mpg"), 0);
        }
        ASSERT_TRUE(WriteStamped(file_, c.written, c.maxSize == MB ? 4096 : 1000));
        if (c.lateReader) {
            ASSERT_EQ(file_.OpenReader("C:\\TS\\Recent.mpg"), 0);
        }
        file_.SetCircularRead(c.maxSize != 0);
        std::vector<BYTE> buffer(static_cast<std::size_t>(c.length));
        file_.SeekReader(c.seek);
        ASSERT_EQ(file_.Read(buffer.data(), c.length), c.got);
        EXPECT_EQ(file_.RingReads(), c.fromMemory);
        if (c.got > 0) {
            EXPECT_EQ(Unstamped(buffer, c.seek, static_cast<std::size_t>(c.got)), -1);
        }
        file_.CloseReader();
        file_.CloseWriter();
    }
    file_.SetMaxSize(0);
}

// Once the writer closed, the pad and the truncation changed the disk: reads go there.
TEST_F(GrowingFile, AClosedWriterLeavesEveryReadToTheDisk) {
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Closed.mpg"), 0);
    ASSERT_EQ(file_.OpenReader("C:\\TS\\Closed.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 3 * MB + 500, 1000));
    std::vector<BYTE> buffer(65536);
    file_.SeekReader(3 * MB - 65536);
    ASSERT_EQ(file_.Read(buffer.data(), 65536), 65536);
    EXPECT_EQ(file_.RingReads(), 1);
    file_.CloseWriter();
    file_.SeekReader(3 * MB - 65536);
    ASSERT_EQ(file_.Read(buffer.data(), 65536), 65536);
    EXPECT_EQ(file_.RingReads(), 1);
    EXPECT_EQ(Unstamped(buffer, 3 * MB - 65536, 65536), -1);
}

// A name that only begins with the writer's still counts as the file being written (its size is the writer's),
// but its bytes are its own.
TEST_F(GrowingFile, AFileBesideTheRecordingIsReadFromItself) {
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Pair.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 3 * MB, 1000));
    {
        std::ofstream other(Host("Pair.mpg.old"), std::ios::binary);
        std::vector<char> bytes(3 * MB, char(0xAB));
        other.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(file_.OpenReader("C:\\TS\\Pair.mpg.old"), 0);
    EXPECT_TRUE(file_.IsSameFile());
    std::vector<BYTE> buffer(65536);
    file_.SeekReader(3 * MB - 65536);
    ASSERT_EQ(file_.Read(buffer.data(), 65536), 65536);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xAB; }));
    EXPECT_EQ(file_.RingReads(), 0);
}

// The writer runs ahead as fast as the disk takes it, reopening the file now and then, while the reader reads
// close behind it and right at the ring's oldest end: whatever a read returns is what the disk holds there,
// never bytes the ring had already overwritten during the copy.
TEST_F(GrowingFile, AReaderRacingTheWriterGetsOnlyTheBytesOfItsPosition) {
    constexpr LONGLONG K = CTSGrowingFile::kRingSize;
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Race.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, K + 2 * B, B));
    ASSERT_EQ(file_.OpenReader("C:\\TS\\Race.mpg"), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int run = 0; run < 3; ++run) {
            if (run > 0)
                file_.OpenWriter("C:\\TS\\Race.mpg");
            // Pieces of whole blocks (nothing is padded at a close), large: each overwrites a long run of the ring.
            WriteStamped(file_, 24 * MB, 16 * B, run == 0 ? K + 2 * B : 0);
            file_.CloseWriter();
        }
        done = true;
    });
    std::vector<BYTE> buffer(65536);
    LONGLONG reads = 0, bad = -1;
    for (unsigned i = 0; !done && bad < 0; ++i) {
        LONGLONG edge = file_.TotalFlushed();
        // Mostly where the ring is being overwritten, now and then just behind the edge.
        LONGLONG at = i % 4 == 0 ? edge - 65536 - (i * 4099) % 65536 : edge - K + (i * 997) % (8 * B);
        if (at < CTSGrowingFile::kMirrorSize) // the mirror's start is rewritten at a reopen: not this test's
            continue;
        LONG length = 32768 + static_cast<LONG>((i * 7919) % 32768);
        file_.SeekReader(at);
        LONG got = file_.Read(buffer.data(), length);
        if (got > 0)
            bad = Unstamped(buffer, at, static_cast<std::size_t>(got));
        ++reads;
    }
    writer.join();
    EXPECT_EQ(bad, -1);
    EXPECT_GT(reads, 0);
    EXPECT_GT(file_.RingReads(), 0);
}

// In virtual time that never moves, a wait for the file being written ends only when the writer flushes what
// it waits for, or on its cancel event; a reader of another file waits out its time.
TEST_F(GrowingFile, AWaitForSizeEndsWhenTheWriterFlushesItOrOnCancel) {
    namespace clock = telvio::win32::clock;
    clock::EnableVirtualTimeForTesting();
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Wait.mpg"), 0);
    ASSERT_TRUE(WriteStamped(file_, 2 * B, 1000));
    ASSERT_EQ(file_.OpenReader("C:\\TS\\Wait.mpg"), 0);
    HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto waitersBecome = [](int n) {
        for (int i = 0; i < 5000 && clock::VirtualTimeWaitersForTesting() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return clock::VirtualTimeWaitersForTesting() == n;
    };
    // Already there: no wait at all.
    file_.WaitForSize(B, cancel, 60);

    // A reader thread waiting for `length`, in place once it returns.
    std::atomic<bool> woke{false};
    auto waitFor = [&](LONGLONG length) {
        woke = false;
        std::thread reader([&, length] {
            file_.WaitForSize(length, cancel, 60);
            woke = true;
        });
        EXPECT_TRUE(waitersBecome(1));
        return reader;
    };

    // Four blocks wanted with two on disk: a third leaves it waiting, the fourth ends the wait.
    std::thread reader = waitFor(4 * B);
    ASSERT_TRUE(WriteStamped(file_, 33000, 1000));
    ASSERT_EQ(file_.TotalFlushed(), 3 * B);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    ASSERT_TRUE(WriteStamped(file_, 33000, 1000));
    ASSERT_EQ(file_.TotalFlushed(), 4 * B);
    reader.join();
    EXPECT_TRUE(woke);
    EXPECT_GE(file_.GetSize(), 4 * B);

    // Nothing comes: the cancel event ends it (a seek or stop of the reading thread).
    reader = waitFor(100 * B);
    SetEvent(cancel);
    reader.join();
    EXPECT_TRUE(woke);
    ResetEvent(cancel);

    // The writer closes: the waiting reader wakes to read its size from the segments.
    reader = waitFor(100 * B);
    file_.CloseWriter();
    reader.join();
    EXPECT_TRUE(woke);

    // Not the file being written (the writer is closed now): the time-out is all there is.
    reader = waitFor(100 * B);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    clock::AdvanceVirtualTimeForTesting(60'000'000);
    reader.join();
    EXPECT_TRUE(woke);
    CloseHandle(cancel);
}

TEST_F(GrowingFile, TheIndexRecordsEachMarkAtItsStreamPosition) {
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Motiva.mpg"), 0);
    std::vector<BYTE> chunk(3000, 0);
    EXPECT_EQ(file_.Write(chunk.data(), 3000, 0.0), 3000);
    EXPECT_EQ(file_.Write(chunk.data(), -3000, 0.0), 3000);
    EXPECT_EQ(file_.Write(chunk.data(), 100, 0.0), 100);
    EXPECT_EQ(file_.Write(chunk.data(), -200, 0.0), 200);
    EXPECT_EQ(file_.IndexCount(), 2);
    EXPECT_EQ(file_.IndexEntry(0), 0);
    EXPECT_EQ(file_.IndexEntry(1), 3000);
    EXPECT_EQ(file_.IndexEntry(2), 6100);
    EXPECT_EQ(file_.TotalWritten(), 6300);
    // A new writer clears the index.
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Motiva.mpg"), 0);
    EXPECT_EQ(file_.IndexCount(), 0);
    EXPECT_EQ(file_.IndexEntry(1), 0);
}

TEST_F(GrowingFile, ABlockTheDiskRefusesStopsTheWriter) {
    telvio::win32::SetDiskFreeSpaceForTesting('C', 5 * MB);
    ASSERT_EQ(file_.OpenWriter("C:\\TS\\Full.mpg"), 0);
    std::vector<BYTE> chunk(4000, 7);
    LONG result = 0;
    LONGLONG accepted = 0;
    for (int i = 0; i < 2000 && result >= 0; ++i) {
        result = file_.Write(chunk.data(), 4000, 0.0);
        if (result > 0)
            accepted += result;
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(file_.WriteFailed());
    EXPECT_LE(file_.TotalFlushed(), 5 * MB);
    EXPECT_EQ(file_.TotalFlushed() % B, 0);
    EXPECT_EQ(HostSize(Host("Full.mpg")), file_.TotalFlushed());
    EXPECT_LT(accepted, 5 * MB + CTSGrowingFile::kStagingSize);
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("refused"), std::string::npos);
    // Nothing more is taken: no hole in the stream.
    EXPECT_EQ(file_.Write(chunk.data(), 4000, 0.0), -1);
    file_.CloseWriter();
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
}

TEST_F(GrowingFile, NamesPastTheTableAreRefused) {
    std::string name = "C:\\TS\\" + std::string(1100, 'a');
    EXPECT_EQ(file_.OpenWriter(name.c_str()), -1);
    EXPECT_EQ(file_.OpenReader(name.c_str()), -1);
    EXPECT_EQ(file_.OpenReader("C:\\TS\\missing.mpg"), -1);
    file_.SetMaxSize(33 * CTSGrowingFile::kSegmentSize);
    EXPECT_EQ(file_.OpenWriter("C:\\TS\\Huge.mpg"), -1);
    EXPECT_EQ(file_.Write(reinterpret_cast<const BYTE*>("x"), 1, 0.0), 0);
}

} // namespace
