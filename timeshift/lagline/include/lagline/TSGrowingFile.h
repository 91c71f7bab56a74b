// The storage of time shift: one writer appends the encoded stream to numbered segment files (optionally as a
// circular file of a maximum size) while one reader reads it back behind the writer. No lock is taken between
// them: every value the other side reads is an atomic, published after the data it describes.
//
// While the file's reader is open the writer keeps a copy of the blocks it wrote last (the recent ring), so a
// reader trailing it by a few seconds reads memory, not the disk the writer bypasses the cache of. The ring is
// addressed by the count of bytes flushed; the reader maps its file position to that count, copies, and keeps the copy
// only when the ring's sequence did not move meanwhile (the writer never waits for the reader). Anything else reads the
// disk.
#pragma once

#include "timeshift/FileHooks.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CTSGrowingFile {
public:
    static constexpr LONGLONG kSegmentSize = 2147482648LL; // 2^31 - 1,000
    static constexpr LONG kBlockSize = 32768;
    static constexpr LONG kStagingSize = 1048576;
    static constexpr LONG kMirrorSize = 2097152;
    static constexpr LONG kRingSize = 4194304;
    static constexpr LONGLONG kReserve = 8388608;
    static constexpr LONG kIndexCapacity = 800000;
    static constexpr int kSegmentLimit = 32;
    static constexpr int kNameLength = 1024;

    CTSGrowingFile();
    ~CTSGrowingFile();
    CTSGrowingFile(const CTSGrowingFile&) = delete;
    CTSGrowingFile& operator=(const CTSGrowingFile&) = delete;

    int OpenWriter(const char* fileName);
    void CloseWriter();
    int OpenReader(const char* fileName);
    void CloseReader();
    void ResetReader();
    // Negative length: the chunk begins a group of pictures and is indexed. -1 once a block was refused.
    LONG Write(const BYTE* data, LONG length, double streamTime);
    LONG Read(BYTE* destination, LONG length);
    LONGLONG GetSize();
    // For a reader of the file being written: returns once the flushed total reaches `length` (so GetSize has
    // grown to it), `cancel` is set or `ms` pass. Any other reader just waits on `cancel` for `ms`.
    void WaitForSize(LONGLONG length, HANDLE cancel, DWORD ms);
    LONGLONG SeekReader(LONGLONG position);
    LONGLONG SeekWriter(LONGLONG position);
    void SetMaxSize(LONGLONG bytes) { m_maxSize.store(bytes < 0 ? 0 : bytes); }
    LONGLONG GetMaxSize() const { return m_maxSize.load(); }
    void MarkReadWindow();
    void SetHooks(TS_WRITE_HOOK write, TS_READ_HOOK read, TS_SIZE_HOOK size, TS_SEEK_HOOK readerSeek,
                  TS_SEEK_HOOK writerSeek, void* context);
    void SetCircularRead(bool on) { m_circularRead.store(on); }
    bool IsCircularRead() const { return m_circularRead.load(); }

    // The GOP index (entry 0 stands for position 0).
    LONGLONG IndexCount() const { return m_indexCount.load(std::memory_order_acquire); }
    LONGLONG IndexEntry(LONGLONG k) const;

    LONGLONG TotalWritten() const { return m_totalWritten.load(std::memory_order_acquire); }
    LONGLONG TotalFlushed() const { return m_totalFlushed.load(std::memory_order_acquire); }
    LONGLONG LapLength() const { return m_lapLength.load(std::memory_order_acquire); }
    LONGLONG EarliestSafePosition() const { return m_safePosition.load(std::memory_order_acquire); }
    double BufferedDuration() const { return m_bufferedDuration.load(std::memory_order_acquire); }
    LONG StagedBytes() const { return m_stagingFill; }
    LONGLONG ReaderPosition() const { return m_readerPosition; }
    bool IsMirrorActive() const { return m_mirrorActive.load(std::memory_order_acquire); }
    // Reads the recent ring served since the reader was opened (read on the reader's thread).
    LONGLONG RingReads() const { return m_ringReads; }
    bool IsWriterOpen() const { return m_writerCount > 0; }
    bool IsSameFile() const { return m_sameFile.load(); }
    // True once a block was refused by the disk (or had no segment): the writer then takes nothing more.
    bool WriteFailed() const { return m_writeFailed.load(std::memory_order_acquire); }

private:
    void ResetWritingState();
    void ComputeSameFile();
    LONG WritePiece(const BYTE* data, LONG n);
    bool WriteBlock(const BYTE* block, LONG length);
    bool WriteAt(int segment, LONGLONG offset, const BYTE* data, LONG length);
    bool Refuse(int segment, LONGLONG offset, DWORD error);
    void FlushForWrap();
    void MoveWriterToStart();
    LONG PlainRead(BYTE* destination, LONG length);
    void RingReset(bool open);
    void RingAppend(LONGLONG filePosition, const BYTE* data, LONG length);
    bool RingRead(LONGLONG filePosition, BYTE* destination, LONG length);
    bool PositionReader(LONGLONG position);
    void CloseSegments(HANDLE* handles, int& count, const char* name, bool writer);
    static void SegmentName(const char* base, int k, char* out);

    // Writer.
    char m_writerName[kNameLength] = {};
    HANDLE m_writer[kSegmentLimit] = {};
    int m_writerCount = 0;
    LONGLONG m_lapPosition = 0;
    std::atomic<LONGLONG> m_totalWritten{0};
    BYTE* m_staging = nullptr; // kStagingSize, sector aligned
    LONG m_stagingFill = 0;
    LONGLONG m_stagingPosition = 0;
    std::atomic<LONGLONG> m_totalFlushed{0};
    // A waiting reader's wanted flushed total (0: none) and the event the writer sets when it is reached.
    std::atomic<LONGLONG> m_sizeWanted{0};
    std::atomic<HANDLE> m_grown{nullptr};
    std::atomic<bool> m_writeFailed{false};
    // Unbuffered writes move whole sectors at sector offsets; the partial sector last written is kept here
    // so the next write can rewrite it whole.
    BYTE* m_scratch = nullptr;
    BYTE m_carry[512] = {};
    int m_carrySegment = -1;
    LONGLONG m_carryStart = -1;
    LONGLONG m_dataEnd[kSegmentLimit] = {};
    LONGLONG m_fileEnd[kSegmentLimit] = {};

    // Circular state.
    std::atomic<LONGLONG> m_maxSize{0};
    std::atomic<LONGLONG> m_lapLength{0};
    std::atomic<LONGLONG> m_safePosition{0};
    std::atomic<LONGLONG> m_clampLatch{0};
    std::atomic<double> m_bufferedDuration{0};
    double m_lastWrapTime = 0;

    // Reader.
    char m_readerName[kNameLength] = {};
    HANDLE m_reader[kSegmentLimit] = {};
    int m_readerCount = 0;
    LONGLONG m_readerPosition = 0;
    LONGLONG m_sizeCache = 0;
    std::atomic<bool> m_circularRead{false};
    std::atomic<bool> m_sameFile{false};
    std::atomic<bool> m_sameName{false};

    // The recent ring: bytes [max(begin, end - kRingSize), end) of what was flushed, in 64-bit words read and
    // written as atomics. Flushed count c sits at byte c mod kRingSize. The sequence is odd while the writer
    // changes anything here; the lap starts are the flushed counts at file position 0 of this and the last lap.
    // It fills (m_ringFilling, the writer's own) while a reader of the file is open.
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_ring;
    std::atomic<std::uint32_t> m_ringSeq{0};
    std::atomic<bool> m_ringOpen{false};
    bool m_ringFilling = false;
    std::atomic<LONGLONG> m_ringBegin{0};
    std::atomic<LONGLONG> m_ringEnd{0};
    std::atomic<LONGLONG> m_ringLapStart{0};
    std::atomic<LONGLONG> m_ringLastLapStart{-1};
    LONGLONG m_ringReads = 0;

    // Shared.
    std::atomic<bool> m_mirrorActive{false};
    std::atomic<LONGLONG> m_mirrorFill{0};
    std::atomic<LONGLONG> m_indexCount{0};
    bool m_indexFullTraced = false;

    TS_WRITE_HOOK m_writeHook = nullptr;
    TS_READ_HOOK m_readHook = nullptr;
    TS_SIZE_HOOK m_sizeHook = nullptr;
    TS_SEEK_HOOK m_readerSeekHook = nullptr;
    TS_SEEK_HOOK m_writerSeekHook = nullptr;
    void* m_hookContext = nullptr;
};
