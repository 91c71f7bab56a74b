#include "lagline/TSGrowingFile.h"

#include "timeshift/Trace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

using timeshift::Trace;

namespace {

constexpr LONG kSector = 512;

// Process-wide: the start-of-stream mirror and the GOP index.
BYTE g_mirror[CTSGrowingFile::kMirrorSize];
std::atomic<LONGLONG> g_index[CTSGrowingFile::kIndexCapacity];

bool SetPosition(HANDLE h, LONGLONG offset) {
    LARGE_INTEGER li;
    li.QuadPart = offset;
    return SetFilePointerEx(h, li, nullptr, FILE_BEGIN) != FALSE;
}

using RingWord = std::atomic<std::uint64_t>;
constexpr LONG kRingWords = CTSGrowingFile::kRingSize / 8;

// Ring words are written with release and read with acquire: a reader that sees any byte of a newer write
// then also sees the sequence that write opened (free on x86, where both are plain moves).
void StoreRun(RingWord* ring, LONG at, const BYTE* src, LONG n) {
    while (n > 0) {
        LONG word = at / 8, skip = at % 8;
        LONG take = std::min<LONG>(n, 8 - skip);
        std::uint64_t v = 0;
        if (take < 8)
            v = ring[word].load(std::memory_order_relaxed); // only the writer stores, so this is its own value
        std::memcpy(reinterpret_cast<BYTE*>(&v) + skip, src, static_cast<std::size_t>(take));
        ring[word].store(v, std::memory_order_release);
        at += take;
        src += take;
        n -= take;
    }
}

void LoadRun(const RingWord* ring, LONG at, BYTE* dst, LONG n) {
    while (n > 0) {
        LONG word = at / 8, skip = at % 8;
        LONG take = std::min<LONG>(n, 8 - skip);
        std::uint64_t v = ring[word].load(std::memory_order_acquire);
        std::memcpy(dst, reinterpret_cast<const BYTE*>(&v) + skip, static_cast<std::size_t>(take));
        at += take;
        dst += take;
        n -= take;
    }
}

// Bytes at flushed count `count`, split where the ring ends.
void StoreAt(RingWord* ring, LONGLONG count, const BYTE* src, LONG n) {
    LONG at = static_cast<LONG>(count % CTSGrowingFile::kRingSize);
    LONG first = std::min<LONG>(n, CTSGrowingFile::kRingSize - at);
    StoreRun(ring, at, src, first);
    StoreRun(ring, 0, src + first, n - first);
}

void LoadAt(const RingWord* ring, LONGLONG count, BYTE* dst, LONG n) {
    LONG at = static_cast<LONG>(count % CTSGrowingFile::kRingSize);
    LONG first = std::min<LONG>(n, CTSGrowingFile::kRingSize - at);
    LoadRun(ring, at, dst, first);
    LoadRun(ring, 0, dst + first, n - first);
}

} // namespace

CTSGrowingFile::CTSGrowingFile() {
    m_staging = static_cast<BYTE*>(VirtualAlloc(nullptr, kStagingSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    m_scratch =
        static_cast<BYTE*>(VirtualAlloc(nullptr, kStagingSize + 2 * kSector, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    m_ring = std::make_unique<RingWord[]>(kRingWords);
}

CTSGrowingFile::~CTSGrowingFile() {
    CloseReader();
    CloseWriter();
    if (m_staging)
        VirtualFree(m_staging, 0, MEM_RELEASE);
    if (m_scratch)
        VirtualFree(m_scratch, 0, MEM_RELEASE);
    if (HANDLE grown = m_grown.load())
        CloseHandle(grown);
}

void CTSGrowingFile::SegmentName(const char* base, int k, char* out) {
    if (k == 0)
        std::snprintf(out, kNameLength + 16, "%s", base);
    else
        std::snprintf(out, kNameLength + 16, "%s.%d", base, k);
}

LONGLONG CTSGrowingFile::IndexEntry(LONGLONG k) const {
    if (k <= 0 || k >= kIndexCapacity)
        return 0;
    return g_index[k].load(std::memory_order_acquire);
}

void CTSGrowingFile::ComputeSameFile() {
    std::size_t n = std::strlen(m_writerName);
    m_sameFile.store(strncasecmp(m_readerName, m_writerName, n) == 0);
    // The ring holds the writer's bytes only: a reader of a file whose name merely begins with the writer's
    // (another recording beside it) reads its own file.
    m_sameName.store(n > 0 && strcasecmp(m_readerName, m_writerName) == 0);
}

void CTSGrowingFile::ResetWritingState() {
    m_lapPosition = 0;
    m_lapLength.store(0);
    m_safePosition.store(0);
    m_totalWritten.store(0);
    m_bufferedDuration.store(0);
    m_lastWrapTime = 0;
    m_indexCount.store(0, std::memory_order_release);
    for (auto& e : g_index)
        e.store(0, std::memory_order_relaxed);
    m_indexFullTraced = false;
    m_mirrorFill.store(0);
    m_mirrorActive.store(true, std::memory_order_release);
    m_writeFailed.store(false);
    RingReset(false);
}

int CTSGrowingFile::OpenWriter(const char* fileName) {
    Trace("CTSGrowingFile::OpenWriter\n");
    if (!fileName || std::strlen(fileName) >= kNameLength) {
        Trace("CTSGrowingFile::OpenWriter -> File name missing or longer than %d characters\n", kNameLength - 1);
        return -1;
    }
    if (m_writerCount > 0)
        CloseWriter();
    ResetWritingState();
    std::snprintf(m_writerName, sizeof m_writerName, "%s", fileName);
    ComputeSameFile();
    if (m_writeHook)
        return 0;

    m_stagingFill = 0;
    m_stagingPosition = 0;
    m_totalFlushed.store(0);
    m_carrySegment = -1;
    m_carryStart = -1;
    std::fill(std::begin(m_dataEnd), std::end(m_dataEnd), 0);
    std::fill(std::begin(m_fileEnd), std::end(m_fileEnd), 0);
    LONGLONG max = m_maxSize.load();
    LONGLONG count = max == 0 ? kSegmentLimit : (max + kSegmentSize - 1) / kSegmentSize;
    if (count <= 0)
        return -1;
    if (count > kSegmentLimit) {
        Trace("CTSGrowingFile::OpenWriter -> A maximum size of %lld bytes needs more than %d segments\n",
              static_cast<long long>(max), kSegmentLimit);
        return -1;
    }
    if (!m_staging || !m_scratch)
        return -1;
    char name[kNameLength + 16];
    for (int k = 0; k < count; ++k) {
        SegmentName(m_writerName, k, name);
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            break;
        m_writer[m_writerCount++] = h;
    }
    if (m_writerCount == 0) {
        Trace("CTSGrowingFile::OpenWriter -> Cannot create %s (error %u)\n", m_writerName,
              static_cast<unsigned>(GetLastError()));
        return -1;
    }
    RingReset(true);
    return 0;
}

void CTSGrowingFile::CloseSegments(HANDLE* handles, int& count, const char* base, bool writer) {
    char name[kNameLength + 16];
    for (int k = 0; k < count; ++k) {
        LARGE_INTEGER size{};
        GetFileSizeEx(handles[k], &size);
        CloseHandle(handles[k]);
        handles[k] = nullptr;
        SegmentName(base, k, name);
        // Sector writes may have left zeros beyond the last byte of the stream in this segment.
        if (writer && m_fileEnd[k] > m_dataEnd[k] && size.QuadPart > m_dataEnd[k]) {
            HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                if (SetPosition(h, m_dataEnd[k]) && SetEndOfFile(h))
                    size.QuadPart = m_dataEnd[k];
                CloseHandle(h);
            }
        }
        if (k >= 1 && size.QuadPart == 0)
            DeleteFileA(name);
    }
    count = 0;
}

void CTSGrowingFile::CloseWriter() {
    Trace("CTSGrowingFile::CloseWriter\n");
    m_sameFile.store(false);
    // The closing pad and the truncation below change the disk under the ring: readers go to the disk. A
    // waiting reader wakes to read its size from the segments.
    RingReset(false);
    if (HANDLE grown = m_grown.load())
        SetEvent(grown);
    if (m_writerCount > 0 && !m_writeFailed.load())
        WritePiece(nullptr, 0);
    CloseSegments(m_writer, m_writerCount, m_writerName, true);
}

int CTSGrowingFile::OpenReader(const char* fileName) {
    Trace("CTSGrowingFile::OpenReader\n");
    CloseReader();
    m_readerPosition = 0;
    m_clampLatch = 0;
    m_sizeCache = 0;
    m_ringReads = 0;
    m_mirrorActive.store(true, std::memory_order_release);
    if (!fileName || std::strlen(fileName) >= kNameLength) {
        Trace("CTSGrowingFile::OpenReader -> File name missing or longer than %d characters\n", kNameLength - 1);
        return -1;
    }
    std::snprintf(m_readerName, sizeof m_readerName, "%s", fileName);
    ComputeSameFile();
    if (m_readHook)
        return 0;
    char name[kNameLength + 16];
    while (m_readerCount < kSegmentLimit) {
        SegmentName(m_readerName, m_readerCount, name);
        HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            break;
        m_reader[m_readerCount++] = h;
    }
    return m_readerCount > 0 ? 0 : -1;
}

void CTSGrowingFile::CloseReader() {
    if (m_readerCount > 0)
        Trace("CTSGrowingFile::CloseReader\n");
    CloseSegments(m_reader, m_readerCount, m_readerName, false);
    m_readerName[0] = 0;
    ComputeSameFile();
}

void CTSGrowingFile::ResetReader() {
    m_readerPosition = 0;
    m_clampLatch = 0;
    m_sizeCache = 0;
    m_mirrorActive.store(true, std::memory_order_release);
}

void CTSGrowingFile::SetHooks(TS_WRITE_HOOK write, TS_READ_HOOK read, TS_SIZE_HOOK size, TS_SEEK_HOOK readerSeek,
                              TS_SEEK_HOOK writerSeek, void* context) {
    m_writeHook = write;
    m_readHook = read;
    m_sizeHook = size;
    m_readerSeekHook = readerSeek;
    m_writerSeekHook = writerSeek;
    m_hookContext = context;
}

bool CTSGrowingFile::Refuse(int segment, LONGLONG offset, DWORD error) {
    Trace("CTSGrowingFile::Write -> Block at %lld of segment %d refused (error %u); time shift stops\n",
          static_cast<long long>(offset), segment, static_cast<unsigned>(error));
    m_writeFailed.store(true, std::memory_order_release);
    return false;
}

bool CTSGrowingFile::WriteAt(int segment, LONGLONG offset, const BYTE* data, LONG length) {
    if (segment >= m_writerCount)
        return Refuse(segment, offset, ERROR_INVALID_PARAMETER);
    HANDLE h = m_writer[segment];
    LONGLONG start = offset - offset % kSector;
    LONG head = static_cast<LONG>(offset - start);
    DWORD written = 0;
    if (head == 0 && length % kSector == 0 && reinterpret_cast<std::uintptr_t>(data) % kSector == 0) {
        if (!SetPosition(h, offset) || !WriteFile(h, data, static_cast<DWORD>(length), &written, nullptr) ||
            written != static_cast<DWORD>(length))
            return Refuse(segment, offset, GetLastError());
        m_carrySegment = -1;
    } else {
        // The sector holding the start is rewritten whole: its first bytes come from the last write.
        if (head > 0) {
            if (m_carrySegment == segment && m_carryStart == start)
                std::memcpy(m_scratch, m_carry, static_cast<std::size_t>(head));
            else
                std::memset(m_scratch, 0, static_cast<std::size_t>(head));
        }
        std::memcpy(m_scratch + head, data, static_cast<std::size_t>(length));
        LONG total = head + length;
        LONG padded = (total + kSector - 1) / kSector * kSector;
        std::memset(m_scratch + total, 0, static_cast<std::size_t>(padded - total));
        if (!SetPosition(h, start) || !WriteFile(h, m_scratch, static_cast<DWORD>(padded), &written, nullptr) ||
            written != static_cast<DWORD>(padded))
            return Refuse(segment, offset, GetLastError());
        if (total % kSector) {
            LONG whole = total / kSector * kSector;
            std::memcpy(m_carry, m_scratch + whole, static_cast<std::size_t>(total - whole));
            m_carrySegment = segment;
            m_carryStart = start + whole;
        } else {
            m_carrySegment = -1;
        }
        m_fileEnd[segment] = std::max(m_fileEnd[segment], start + padded);
    }
    m_dataEnd[segment] = std::max(m_dataEnd[segment], offset + length);
    m_fileEnd[segment] = std::max(m_fileEnd[segment], offset + length);
    return true;
}

// Whole blocks (or, at a wrap, the partial block that ends the lap) at the staging file position. A run that
// crosses a segment end is split so that stream byte p still lives at offset p mod S of segment p div S.
bool CTSGrowingFile::WriteBlock(const BYTE* block, LONG length) {
    LONGLONG position = m_stagingPosition;
    int segment = static_cast<int>(position / kSegmentSize);
    LONGLONG offset = position % kSegmentSize;
    if (segment >= m_writerCount)
        return Refuse(segment, offset, ERROR_INVALID_PARAMETER);
    if (offset + length <= kSegmentSize) {
        if (!WriteAt(segment, offset, block, length))
            return false;
    } else {
        LONG first = static_cast<LONG>(kSegmentSize - offset);
        if (!WriteAt(segment, offset, block, first) || !WriteAt(segment + 1, 0, block + first, length - first))
            return false;
    }
    RingAppend(position, block, length);
    m_stagingPosition += length;
    const LONGLONG flushed = m_totalFlushed.fetch_add(length) + length;
    // Both sides store their value before they read the other's (sequentially consistent), so a reader that
    // saw too small a total is seen waiting here.
    LONGLONG wanted = m_sizeWanted.load();
    if (wanted > 0 && flushed >= wanted && m_sizeWanted.compare_exchange_strong(wanted, 0))
        SetEvent(m_grown.load());
    return true;
}

void CTSGrowingFile::RingReset(bool open) {
    std::uint32_t seq = m_ringSeq.load(std::memory_order_relaxed);
    m_ringSeq.store(seq + 1, std::memory_order_release);
    m_ringOpen.store(open, std::memory_order_release);
    m_ringBegin.store(0, std::memory_order_release);
    m_ringEnd.store(0, std::memory_order_release);
    m_ringLapStart.store(0, std::memory_order_release);
    m_ringLastLapStart.store(-1, std::memory_order_release);
    m_ringSeq.store(seq + 2, std::memory_order_release);
    m_ringFilling = false;
}

// Called with the block on disk and before the flushed total grows, so a reader never finds its bytes missing.
// The copy costs the writer a pass over every block, so the ring fills only while the file's reader is open;
// it starts afresh from the next block when one opens.
void CTSGrowingFile::RingAppend(LONGLONG filePosition, const BYTE* data, LONG length) {
    if (!m_ring || !m_ringOpen.load(std::memory_order_relaxed))
        return;
    if (!m_sameName.load()) {
        if (m_ringFilling)
            RingReset(true);
        return;
    }
    const LONGLONG count = m_totalFlushed.load(std::memory_order_relaxed);
    const LONGLONG lapStart = count - filePosition;
    std::uint32_t seq = m_ringSeq.load(std::memory_order_relaxed);
    m_ringSeq.store(seq + 1, std::memory_order_release);
    if (!m_ringFilling) {
        m_ringBegin.store(count, std::memory_order_release);
        m_ringLapStart.store(lapStart, std::memory_order_release);
        m_ringLastLapStart.store(-1, std::memory_order_release);
        m_ringFilling = true;
    } else if (const LONGLONG current = m_ringLapStart.load(std::memory_order_relaxed); lapStart != current) {
        m_ringLastLapStart.store(current, std::memory_order_release);
        m_ringLapStart.store(lapStart, std::memory_order_release);
    }
    if (length > kRingSize)
        StoreAt(m_ring.get(), count + length - kRingSize, data + length - kRingSize, kRingSize);
    else
        StoreAt(m_ring.get(), count, data, length);
    m_ringEnd.store(count + length, std::memory_order_release);
    m_ringSeq.store(seq + 2, std::memory_order_release);
}

// The bytes the disk holds at this file position, when the ring still has them all and kept them unchanged
// through the copy; false sends the read to the disk.
bool CTSGrowingFile::RingRead(LONGLONG filePosition, BYTE* destination, LONG length) {
    if (!m_ring || filePosition < 0)
        return false;
    const std::uint32_t seq = m_ringSeq.load(std::memory_order_acquire);
    if ((seq & 1) || !m_ringOpen.load(std::memory_order_acquire))
        return false;
    const LONGLONG begin = m_ringBegin.load(std::memory_order_acquire);
    const LONGLONG end = m_ringEnd.load(std::memory_order_acquire);
    const LONGLONG lapStart = m_ringLapStart.load(std::memory_order_acquire);
    const LONGLONG lastLapStart = m_ringLastLapStart.load(std::memory_order_acquire);
    LONGLONG count;
    if (lapStart + filePosition < end)
        count = lapStart + filePosition; // written in this lap
    else if (lastLapStart >= 0 && lastLapStart + filePosition + length <= lapStart)
        count = lastLapStart + filePosition; // not yet reached again: the last lap's bytes
    else
        return false;
    if (count + length > end || count < end - kRingSize || count < begin)
        return false;
    LoadAt(m_ring.get(), count, destination, length);
    return m_ringSeq.load(std::memory_order_acquire) == seq;
}

// Appends a piece to the staging buffer and writes every whole block it then holds; n = 0 flushes the partial
// block, padded with zeros. -1 when a block was refused (nothing more is taken after that).
LONG CTSGrowingFile::WritePiece(const BYTE* data, LONG n) {
    if (m_writeHook) {
        LONG r = m_writeHook(data, n, m_hookContext);
        if (r > 0)
            m_lapPosition += r;
        return r;
    }
    if (m_writeFailed.load())
        return -1;
    if (n == 0) {
        if (m_stagingFill > 0) {
            std::memset(m_staging + m_stagingFill, 0, static_cast<std::size_t>(kBlockSize - m_stagingFill));
            if (!WriteBlock(m_staging, kBlockSize))
                return -1;
            m_stagingFill = 0;
        }
        return 0;
    }
    LONG done = 0;
    while (done < n) {
        LONG copy = std::min(n - done, kStagingSize - m_stagingFill);
        std::memcpy(m_staging + m_stagingFill, data + done, static_cast<std::size_t>(copy));
        m_stagingFill += copy;
        done += copy;
        // Every whole block staged goes out in one write: the blocks are contiguous and aligned in the buffer.
        const LONG used = m_stagingFill / kBlockSize * kBlockSize;
        if (used > 0 && !WriteBlock(m_staging, used))
            return -1;
        if (used > 0) {
            std::memmove(m_staging, m_staging + used, static_cast<std::size_t>(m_stagingFill - used));
            m_stagingFill -= used;
        }
    }
    m_lapPosition += n;
    return n;
}

// At a wrap the bytes of the old lap still staged (a maximum size that is not a multiple of the block size)
// go to their own place before the writer moves to the start, so the next lap begins with an empty buffer.
void CTSGrowingFile::FlushForWrap() {
    if (m_writeHook || m_stagingFill == 0 || m_writeFailed.load())
        return;
    if (WriteBlock(m_staging, m_stagingFill))
        m_stagingFill = 0;
}

void CTSGrowingFile::MoveWriterToStart() {
    if (m_writerSeekHook)
        m_writerSeekHook(0, m_hookContext);
    else if (m_writerCount > 0)
        SetPosition(m_writer[0], 0);
    m_carrySegment = -1;
    m_lapPosition = 0;
    m_stagingPosition = 0;
}

LONG CTSGrowingFile::Write(const BYTE* data, LONG length, double streamTime) {
    if (m_writerCount == 0 && !m_writeHook)
        return 0;
    if (length == LONG(0x80000000) || (!data && length != 0))
        return -1;
    if (m_writeFailed.load())
        return -1;
    if (length < 0) {
        length = -length;
        LONGLONG next = m_indexCount.load() + 1;
        if (next < kIndexCapacity) {
            g_index[next].store(m_totalWritten.load(), std::memory_order_relaxed);
            m_indexCount.store(next, std::memory_order_release);
        } else if (!m_indexFullTraced) {
            m_indexFullTraced = true;
            Trace("CTSGrowingFile::Write -> GOP index full (%d entries); later groups are not indexed\n",
                  kIndexCapacity);
        }
    }
    LONGLONG max = m_maxSize.load();
    LONG done = 0;
    if (max == 0) {
        m_bufferedDuration.store(0, std::memory_order_release);
        if (length > 0 && WritePiece(data, length) < 0)
            return -1;
        done = length;
    } else {
        if (m_bufferedDuration.load() == 0 && m_lapPosition + length > max - kReserve)
            m_bufferedDuration.store(streamTime, std::memory_order_release);
        while (done < length) {
            LONG rest = length - done;
            if (m_lapPosition + rest > max) {
                LONG first = static_cast<LONG>(max - m_lapPosition);
                if (first > 0 && WritePiece(data + done, first) < 0)
                    return -1;
                done += first;
                FlushForWrap();
                if (m_writeFailed.load())
                    return -1;
                m_bufferedDuration.store((streamTime - m_lastWrapTime) * double(max - kReserve) / double(max),
                                         std::memory_order_release);
                m_lastWrapTime = streamTime;
                m_lapLength.store(max, std::memory_order_release);
                MoveWriterToStart();
            } else {
                if (WritePiece(data + done, rest) < 0)
                    return -1;
                done += rest;
            }
        }
    }
    LONGLONG total = m_totalWritten.load();
    if (m_mirrorActive.load(std::memory_order_acquire) && m_lapLength.load() == 0 && total + done <= kMirrorSize - 1) {
        std::memcpy(g_mirror + total, data, static_cast<std::size_t>(done));
        m_mirrorFill.store(total + done, std::memory_order_release);
    }
    m_totalWritten.store(total + done, std::memory_order_release);
    return done;
}

bool CTSGrowingFile::PositionReader(LONGLONG position) {
    int segment = static_cast<int>(position / kSegmentSize);
    if (segment >= m_readerCount)
        return false;
    return SetPosition(m_reader[segment], position % kSegmentSize);
}

LONG CTSGrowingFile::PlainRead(BYTE* destination, LONG length) {
    if (m_readHook) {
        LONG got = m_readHook(destination, length, m_hookContext);
        if (got <= 0)
            return 0;
        m_readerPosition += got;
        return got;
    }
    LONGLONG position = m_readerPosition;
    int segment = static_cast<int>(position / kSegmentSize);
    if (segment >= m_readerCount || position < 0)
        return 0;
    if (m_sameName.load() && RingRead(position, destination, length)) {
        ++m_ringReads;
        m_readerPosition += length;
        return length;
    }
    LONGLONG offset = position % kSegmentSize;
    LONG got = 0;
    DWORD n = 0;
    if (offset + length <= kSegmentSize) {
        if (!SetPosition(m_reader[segment], offset) ||
            !ReadFile(m_reader[segment], destination, static_cast<DWORD>(length), &n, nullptr))
            return 0;
        got = static_cast<LONG>(n);
    } else {
        LONG first = static_cast<LONG>(kSegmentSize - offset);
        if (!SetPosition(m_reader[segment], offset) ||
            !ReadFile(m_reader[segment], destination, static_cast<DWORD>(first), &n, nullptr))
            return 0;
        got = static_cast<LONG>(n);
        if (got == first && segment + 1 < m_readerCount && SetPosition(m_reader[segment + 1], 0) &&
            ReadFile(m_reader[segment + 1], destination + first, static_cast<DWORD>(length - first), &n, nullptr))
            got += static_cast<LONG>(n);
    }
    m_readerPosition += got;
    return got;
}

LONG CTSGrowingFile::Read(BYTE* destination, LONG length) {
    if (m_readerCount == 0 && !m_readHook)
        return 0;
    if (!destination || length <= 0)
        return 0;
    bool same = m_sameFile.load();
    // After a wrap file positions are no longer stream positions, so the mirror serves only the first lap.
    if (m_mirrorActive.load(std::memory_order_acquire)) {
        if (same && m_lapLength.load(std::memory_order_acquire) == 0 &&
            m_readerPosition + length <= m_mirrorFill.load(std::memory_order_acquire)) {
            std::memcpy(destination, g_mirror + m_readerPosition, static_cast<std::size_t>(length));
            m_readerPosition += length;
            return length;
        }
        m_mirrorActive.store(false, std::memory_order_release);
    }
    LONGLONG lap = m_lapLength.load(std::memory_order_acquire);
    if (lap != 0 && m_circularRead.load() && same) {
        if (m_readerPosition >= lap)
            return 0;
        if (m_readerPosition + length > lap) {
            LONG first = static_cast<LONG>(lap - m_readerPosition);
            LONG got = PlainRead(destination, first);
            if (got < first)
                return got;
            if (m_readerSeekHook)
                m_readerSeekHook(0, m_hookContext);
            else if (m_readerCount > 0)
                SetPosition(m_reader[0], 0);
            m_readerPosition = 0;
            return got + PlainRead(destination + first, length - first);
        }
    }
    return PlainRead(destination, length);
}

LONGLONG CTSGrowingFile::GetSize() {
    LONGLONG flushed = m_totalFlushed.load(std::memory_order_acquire);
    if (m_sameFile.load() && flushed != 0)
        return flushed;
    if (m_sizeHook)
        return m_sizeHook(m_hookContext);
    if (m_readerCount > 0) {
        LONGLONG sum = 0;
        for (int k = 0; k < m_readerCount; ++k) {
            LARGE_INTEGER size{};
            if (GetFileSizeEx(m_reader[k], &size))
                sum += size.QuadPart;
        }
        m_sizeCache = sum;
        return sum;
    }
    return 0;
}

void CTSGrowingFile::WaitForSize(LONGLONG length, HANDLE cancel, DWORD ms) {
    // Made by the reader, the only caller, once it first waits: the event then belongs to the objects of the
    // session the reader runs in.
    HANDLE grown = m_grown.load();
    if (!grown) {
        grown = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_grown.store(grown);
    }
    // The flushed total is the reader's size only while the writer writes this file to disk.
    if (grown && m_sameFile.load() && m_ringOpen.load()) {
        ResetEvent(grown); // a signal left from an earlier wait that timed out
        m_sizeWanted.store(length);
        DWORD result = WAIT_OBJECT_0;
        if (m_totalFlushed.load() < length) {
            HANDLE handles[2] = {grown, cancel};
            result = WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, ms);
        }
        m_sizeWanted.store(0);
        if (result != WAIT_FAILED)
            return;
    }
    if (cancel)
        WaitForSingleObject(cancel, ms);
    else
        Sleep(ms);
}

void CTSGrowingFile::MarkReadWindow() {
    LONGLONG lap = m_lapLength.load(std::memory_order_acquire);
    if (lap == 0)
        return;
    m_safePosition.store(m_totalWritten.load(std::memory_order_acquire) + kReserve - lap, std::memory_order_release);
    m_clampLatch = 0;
}

LONGLONG CTSGrowingFile::SeekReader(LONGLONG position) {
    LONGLONG requested = position;
    if (position < 0)
        position = 0;
    LONGLONG lap = m_lapLength.load(std::memory_order_acquire);
    if (lap != 0 && m_circularRead.load() && m_sameFile.load()) {
        // Every seek is held to the window as it is now: the splitter seeks more than once per request (the
        // search for a pack start), and the writer moves the window on between marks. Below it lies the reserve
        // the writer is about to overwrite, which already holds data one lap newer.
        // A buffer no larger than the reserve has no window of its own; only a mark sets one there.
        LONGLONG safe = m_safePosition.load(std::memory_order_acquire);
        if (lap > kReserve) {
            safe = std::max(safe, m_totalWritten.load(std::memory_order_acquire) + kReserve - lap);
            m_safePosition.store(safe, std::memory_order_release);
        }
        m_clampLatch = position < safe ? safe - position : 0;
        if (position < safe)
            position = safe;
        position %= lap;
    }
    if (m_readerSeekHook) {
        m_readerSeekHook(position, m_hookContext);
        m_readerPosition = position;
    } else if (m_readerCount > 0) {
        m_readerPosition = PositionReader(position) ? position : 0;
    }
    return requested;
}

LONGLONG CTSGrowingFile::SeekWriter(LONGLONG position) {
    if (m_writerSeekHook) {
        m_writerSeekHook(position, m_hookContext);
        return position;
    }
    int segment = static_cast<int>(position / kSegmentSize);
    if (position < 0 || segment >= m_writerCount || !SetPosition(m_writer[segment], position % kSegmentSize))
        return 0;
    return position;
}
