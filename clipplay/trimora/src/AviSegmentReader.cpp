/*
 * Fills media samples with AVI frames and WAVE audio, following the segments of the cut lists.
 * AddSegment opens and parses a file and fixes the byte positions of a segment's first and last
 * read. Start finds the segments at the read time and launches a thread whose steps take empty
 * samples, fill them and pass them to the filled queues in runs. ReadAhead performs the same steps
 * on a streaming thread, and m_stepLock keeps the two apart. Segments must be in place and Prepare
 * called before Start; Stop ends the run and releases the queued samples.
 */
#include "trimora/AviSegmentReader.h"

#include "dshow/uuids.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <cmath>
#include <cstring>

namespace {

constexpr DWORD kMaxName = 259;

DWORD Fourcc(const char* s) {
    return telvio::dshow::Fourcc(s[0], s[1], s[2], s[3]);
}

// Works byte by byte, so the pointer needs no alignment: the bytes 10 27 00 00 (hex) give 10000.
DWORD Le32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

WORD Le16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Moves the one file pointer that belongs to the handle. Two threads reading through the same
// handle would upset each other, so reads during a run happen under m_stepLock.
bool SeekTo(HANDLE h, std::uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != FALSE;
}

// Reads exactly size bytes at the position.
bool ReadAt(HANDLE h, std::uint64_t position, void* buffer, DWORD size) {
    if (!SeekTo(h, position))
        return false;
    // ReadFile succeeds with fewer bytes at the end of a file, so the count is checked as well.
    DWORD got = 0;
    return ReadFile(h, buffer, size, &got, nullptr) && got == size;
}

// RIFF chunks start on even offsets: a size of 5 takes up 6 bytes, a size of 6 stays 6.
std::uint64_t Padded(std::uint64_t size) {
    return size + (size & 1);
}

// Finds a chunk (or, with listType, a LIST of that type) in [position, end). Every chunk walked must lie inside
// [position, end); the answer is the content's offset (after the list type for a list) and its size.
bool FindChunk(HANDLE h, std::uint64_t position, std::uint64_t end, DWORD id, DWORD listType, std::uint64_t* pContent,
               std::uint64_t* pSize) {
    // The bound on the number of chunks ends a walk through a file made up of very many tiny ones.
    for (int guard = 0; position + 8 <= end && guard < 1000000; ++guard) {
        // Eight bytes hold the chunk's id and size; the last four are for a list's type.
        BYTE header[12];
        if (!ReadAt(h, position, header, 8))
            return false;
        const DWORD chunkId = Le32(header);
        // Kept in 64 bits so that adding a size near 4 GB to an offset does not wrap.
        const std::uint64_t size = Le32(header + 4);
        const std::uint64_t content = position + 8;
        if (content + size > end)
            return false;
        if (chunkId == id) {
            if (!listType) {
                *pContent = content;
                *pSize = size;
                return true;
            }
            if (size >= 4 && ReadAt(h, content, header + 8, 4) && Le32(header + 8) == listType) {
                *pContent = content + 4;
                *pSize = size - 4;
                return true;
            }
        }
        // Chunks that do not match, including lists of another type, are stepped over whole. A
        // chunk at 12 with size 5 has its content at 20, and the next chunk is at 26.
        position = content + Padded(size);
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The stream a chunk identifier names ("00db" is stream 0), or -1.
int StreamOf(DWORD id) {
    // The first character is the high hex digit, so "10dc" is stream 16. An id such as "LIST" or
    // "idx1" has no two leading hex digits and gives -1.
    const int hi = HexDigit(static_cast<char>(id & 0xFF)), lo = HexDigit(static_cast<char>((id >> 8) & 0xFF));
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Other programs may read the file meanwhile but not write to it. A null or overlong name gives
// the same result as a failed open.
HANDLE OpenForReading(const char* name) {
    if (!name || std::strlen(name) > kMaxName)
        return INVALID_HANDLE_VALUE;
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
}

// Reads the RIFF header and the places of hdrl, movi and idx1 (AVI) or data (WAVE).
bool ParseFile(HANDLE h, CReaderFile& f) {
    // Fields are filled in as they are found, so after false the structure is half set and must be
    // discarded.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size))
        return false;
    f.fileSize = static_cast<std::uint64_t>(size.QuadPart);
    BYTE riff[12];
    if (!ReadAt(h, 0, riff, 12) || Le32(riff) != Fourcc("RIFF"))
        return false;
    // The RIFF size leaves out its own 8-byte header, and a truncated file ends earlier than it
    // says. A size of 1000 gives 1008, or 900 if the file has only 900 bytes.
    f.riffEnd = std::min<std::uint64_t>(8ull + Le32(riff + 4), f.fileSize);
    const DWORD form = Le32(riff + 8);
    std::uint64_t content = 0, length = 0;
    if (form == Fourcc("WAVE")) {
        f.wave = true;
        if (!FindChunk(h, 12, f.riffEnd, Fourcc("data"), 0, &content, &length))
            return false;
        f.dataStart = content;
        f.dataEnd = content + length;
        return true;
    }
    if (form != Fourcc("AVI "))
        return false;
    if (!FindChunk(h, 12, f.riffEnd, Fourcc("LIST"), Fourcc("hdrl"), &content, &length))
        return false;
    f.hdrlStart = content;
    f.hdrlEnd = content + length;
    std::uint64_t avih = 0, avihSize = 0;
    // The header must fill all 56 bytes of mainHeader; a shorter one refuses the file.
    if (!FindChunk(h, f.hdrlStart, f.hdrlEnd, Fourcc("avih"), 0, &avih, &avihSize) || avihSize < 56 ||
        !ReadAt(h, avih, f.mainHeader, 56))
        return false;
    if (!FindChunk(h, 12, f.riffEnd, Fourcc("LIST"), Fourcc("movi"), &content, &length))
        return false;
    f.dataStart = content;
    f.dataEnd = content + length;
    // The index is looked for behind the movi list, and an AVI file without one is refused, since
    // segments are located through it.
    if (!FindChunk(h, Padded(f.dataEnd), f.riffEnd, Fourcc("idx1"), 0, &content, &length))
        return false;
    f.indexStart = content;
    f.indexSize = length;
    return true;
}

// The stream's strh (64 bytes) and strf (up to 40 bytes, or the WAVEFORMATEX); the strf size in *pFormatSize.
bool ReadStreamHeaders(HANDLE h, const CReaderFile& f, DWORD stream, BYTE* pHeader64, BYTE* pFormat, DWORD formatMax,
                       DWORD* pFormatSize) {
    // Stream lists carry no number: the n-th "strl" in the header belongs to stream n, so the walk
    // counts them and fails if there are too few.
    std::uint64_t position = f.hdrlStart, content = 0, length = 0;
    for (DWORD n = 0;; ++n) {
        if (!FindChunk(h, position, f.hdrlEnd, Fourcc("LIST"), Fourcc("strl"), &content, &length))
            return false;
        if (n == stream)
            break;
        position = content + Padded(length);
    }
    const std::uint64_t strlEnd = content + length;
    std::uint64_t strh = 0, strhSize = 0, strf = 0, strfSize = 0;
    if (!FindChunk(h, content, strlEnd, Fourcc("strh"), 0, &strh, &strhSize) || strhSize < 64 ||
        !ReadAt(h, strh, pHeader64, 64))
        return false;
    // A null pFormat asks for the stream header alone and leaves *pFormatSize unset.
    if (!pFormat)
        return true;
    if (!FindChunk(h, content, strlEnd, Fourcc("strf"), 0, &strf, &strfSize))
        return false;
    // Reads no more than the buffer holds but reports the full size, so a caller can check that
    // the format was long enough.
    const DWORD take = static_cast<DWORD>(std::min<std::uint64_t>(strfSize, formatMax));
    *pFormatSize = static_cast<DWORD>(std::min<std::uint64_t>(strfSize, 0xFFFFFFFFu));
    return ReadAt(h, strf, pFormat, take);
}

// The WAVEFORMATEX of a WAVE file, zeroed first (a 16-byte format leaves cbSize 0).
bool ReadWaveFmt(HANDLE h, const CReaderFile& f, BYTE* pFormat18) {
    std::memset(pFormat18, 0, 18);
    std::uint64_t content = 0, length = 0;
    if (!FindChunk(h, 12, f.riffEnd, Fourcc("fmt "), 0, &content, &length) || length < 16)
        return false;
    return ReadAt(h, content, pFormat18, static_cast<DWORD>(std::min<std::uint64_t>(length, 18)));
}

// Gives the first frame that starts at or after t. At 25 frames a second, 400000 gives 1 and
// 400001 gives 2. The small subtraction keeps a product that rounding has pushed just above a
// whole number from going up to the next frame.
LONGLONG CeilFrames(LONGLONG t, double rate) {
    return static_cast<LONGLONG>(std::ceil(static_cast<double>(t) * rate / 1e7 - 1e-9));
}

} // namespace

// m_hNever stands in for a stream that is not waited for, so the wait arrays keep fixed places.
// m_hPoke resets itself, so one wait uses up a poke.
CAviSegmentReader::CAviSegmentReader() {
    m_hNever = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hPoke = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Reset ends the thread before the events it waits on are closed.
CAviSegmentReader::~CAviSegmentReader() {
    Reset();
    CloseThread();
    if (m_hStop)
        CloseHandle(m_hStop);
    if (m_hDone)
        CloseHandle(m_hDone);
    if (m_hNever)
        CloseHandle(m_hNever);
    if (m_hPoke)
        CloseHandle(m_hPoke);
}

// May be called again: events that exist are kept. Both are manual-reset and stay set for later
// waits until reset.
BOOL CAviSegmentReader::Prepare() {
    if (!m_hStop)
        m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hDone)
        m_hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return m_hStop && m_hDone;
}

BOOL CAviSegmentReader::Reset() {
    // The thread uses segments and files, so it ends first. The segments go before the file table,
    // because they hold plain pointers to files that the table owns.
    Stop();
    m_videoSegments.clear();
    m_audioSegments.clear();
    m_hasVideo = m_hasAudio = false;
    m_files.Clear();
    m_forcedRate = 0;
    return TRUE;
}

// The time lies on the cut list's timeline, not within a file. Start reads it, and Stop sets it
// back to 0.
void CAviSegmentReader::SetReadTime(LONGLONG time) {
    m_videoReadTime = m_audioReadTime = time;
}

// Segments that name the same file share one handle. The table owns the result, which stays valid
// until Reset.
CReaderFile* CAviSegmentReader::OpenFile(const std::string& name) {
    if (CReaderFile* found = m_files.Find(name))
        return found;
    HANDLE h = OpenForReading(name.c_str());
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto file = std::make_unique<CReaderFile>();
    // From here the structure closes the handle, whichever way the function is left.
    file->handle = h;
    if (!ParseFile(h, *file))
        return nullptr; // closes the file
    return m_files.Insert(name, std::move(file));
}

// Finds the n-th chunk of the stream, counting from 0, by reading the index from its start. With n
// = 1 and the entries 01wb, 00db, 01wb, 00db, stream 0 is found in the fourth entry. Each 16-byte
// entry has its offset at byte 8 and its size at byte 12.
bool CAviSegmentReader::FramePosition(const CReadSegment& s, std::uint64_t n, std::uint64_t* pPosition,
                                      DWORD* pSize) const {
    const CReaderFile& f = *s.file;
    const std::uint64_t entries = f.indexSize / 16;
    std::uint64_t counted = 0;
    BYTE entry[16];
    for (std::uint64_t k = 0; k < entries; ++k) {
        if (!ReadAt(f.handle, f.indexStart + 16 * k, entry, 16))
            return false;
        if (StreamOf(Le32(entry)) != static_cast<int>(s.stream))
            continue;
        if (counted++ != n)
            continue;
        const std::uint64_t position = Le32(entry + 8) + s.relativeBase;
        const DWORD size = Le32(entry + 12);
        // The chunk must lie inside the movi data.
        if (position < f.dataStart || position + 8 + size > f.dataEnd)
            return false;
        *pPosition = position;
        *pSize = size;
        return true;
    }
    return false;
}

// Checks the index entry of each frame in the segment up front and notes the largest, so that
// buffers can be sized before anything is played.
bool CAviSegmentReader::FillVideo(CReadSegment& s, LONGLONG trimIn, LONGLONG trimOut) {
    CReaderFile& f = *s.file;
    DWORD formatSize = 0;
    BYTE format[40] = {};
    if (!ReadStreamHeaders(f.handle, f, s.stream, s.streamHeader, format, 40, &formatSize))
        return false;
    // The stream header gives the rate as a fraction: 30000 over 1001 is about 29.97 frames a
    // second. A forced rate takes precedence over it.
    const DWORD scale = Le32(s.streamHeader + 20), rate = Le32(s.streamHeader + 24);
    const DWORD length = Le32(s.streamHeader + 32);
    if (m_forcedRate > 0)
        s.rate = m_forcedRate;
    else if (scale && rate)
        s.rate = static_cast<double>(rate) / scale;
    else
        return false;
    const LONGLONG first = CeilFrames(trimIn, s.rate);
    // trimOut is exclusive. At 25 frames a second, a trim from 0 to 10000000 gives first = 0 and
    // last = 24. The stream's length caps the end.
    LONGLONG last = std::min<LONGLONG>(CeilFrames(trimOut, s.rate), length);
    if (last > 0)
        --last;
    // A segment that holds no whole frame is refused.
    if (first < 0 || first > last)
        return false;
    // A video stream must bring a complete 40-byte format; it is copied only after that check.
    if (Le32(s.streamHeader) == Fourcc("vids")) {
        if (formatSize < 40)
            return false;
        std::memcpy(s.format, format, 40);
    }
    // Offsets below the data start count from the movi list's type field.
    BYTE entry[16];
    if (f.indexSize < 16 || !ReadAt(f.handle, f.indexStart, entry, 16))
        return false;
    // The first entry decides for the whole index. With dataStart 2060, an offset of 4 gives the
    // base 2056 and so position 2060; an offset of 2060 is already absolute and gives the base 0.
    s.relativeBase = Le32(entry + 8) < f.dataStart ? f.dataStart - 4 : 0;
    const std::uint64_t entries = f.indexSize / 16;
    std::uint64_t counted = 0;
    bool haveFirst = false;
    for (std::uint64_t k = 0; k < entries; ++k) {
        if (!ReadAt(f.handle, f.indexStart + 16 * k, entry, 16))
            return false;
        if (StreamOf(Le32(entry)) != static_cast<int>(s.stream))
            continue;
        // Counts the entries of this stream alone, since chunks of other streams lie between them
        // in the index.
        const std::uint64_t n = counted++;
        if (n < static_cast<std::uint64_t>(first))
            continue;
        const std::uint64_t position = Le32(entry + 8) + s.relativeBase;
        const DWORD size = Le32(entry + 12);
        if (position < f.dataStart || position + 8 + size > f.dataEnd)
            return false;
        if (!haveFirst) {
            s.firstPosition = position;
            haveFirst = true;
        }
        // Sets the buffer size through GetMaxSampleSize, and VideoStep refuses a chunk that is
        // larger.
        s.largestChunk = std::max(s.largestChunk, size);
        if (n == static_cast<std::uint64_t>(last)) {
            s.lastPosition = position;
            return true;
        }
    }
    return false; // the index ends before the segment's last frame
}

// Turns two times in the file into reads of c bytes, with any remainder in the first one, so that
// later reads are full and land exactly on *pLast. With rate 44100, block 4, c = 88200, data at 44
// and times from 0 to 1.25 s, the range is 220500 bytes: the first read is 44100 bytes at 44, then
// 88200 at 44144 and 88200 at 132344, which is *pLast.
bool CAviSegmentReader::AudioRange(const CReadSegment& s, LONGLONG t0, LONGLONG t1, std::uint64_t* pFirst,
                                   std::uint64_t* pLast, DWORD* pFirstSize, DWORD* pLastSize) const {
    const CReaderFile& f = *s.file;
    if (!f.wave)
        return false;
    const WORD block = Le16(s.format + 12);
    const std::uint64_t c = s.largestChunk;
    const std::uint64_t d = f.dataStart, e = f.dataEnd;
    const double b0 = std::ceil(static_cast<double>(t0) / 1e7 * s.rate - 1e-9);
    const double b1 = std::ceil(static_cast<double>(t1) / 1e7 * s.rate - 1e-9);
    if (b0 < 0 || b1 < 0)
        return false;
    const std::uint64_t first = static_cast<std::uint64_t>(b0) * block + d;
    // A start past the data is refused. A start exactly at its end passes and gives a read of 0
    // bytes, which AudioStep steps over.
    if (e < first)
        return false;
    std::uint64_t v = std::min<std::uint64_t>(static_cast<std::uint64_t>(b1) * block + d, e);
    if (v < first)
        v = first;
    // A range shorter than one full read becomes a single read that is both first and last.
    if (v - first < c) {
        *pLast = first;
        *pFirstSize = *pLastSize = static_cast<DWORD>(v - first);
    } else {
        *pLast = v - c;
        *pLastSize = static_cast<DWORD>(c);
        const std::uint64_t rem = (v - first) % c;
        *pFirstSize = static_cast<DWORD>(rem ? rem : c);
    }
    *pFirst = first;
    return true;
}

bool CAviSegmentReader::FillAudio(CReadSegment& s) {
    CReaderFile& f = *s.file;
    if (!ReadWaveFmt(f.handle, f, s.format))
        return false;
    const WORD block = Le16(s.format + 12);
    const DWORD perSecond = Le32(s.format + 4);
    if (!block || !perSecond)
        return false;
    // The rate and the read size must be set before AudioRange, which computes with both. A full
    // read is half a second: 22050 blocks at 44100 a second.
    s.rate = perSecond;
    s.largestChunk = block * static_cast<DWORD>(s.rate * 0.5);
    if (!s.largestChunk)
        return false;
    return AudioRange(s, s.trimIn, s.trimOut, &s.firstPosition, &s.lastPosition, &s.firstReadSize, &s.lastReadSize);
}

// Segments are kept in the order they are added, and playback follows that order, so a list must
// be added in timeline order. Audio is accepted from WAVE files only. A file whose segment is
// refused stays open in the table until Reset.
BOOL CAviSegmentReader::AddSegment(int kind, const char* fileName, DWORD stream, LONGLONG start, LONGLONG trimIn,
                                   LONGLONG trimOut) {
    if ((kind != 0 && kind != 1) || trimIn >= trimOut || !fileName || std::strlen(fileName) > kMaxName)
        return FALSE;
    CReaderFile* file = OpenFile(fileName);
    if (!file)
        return FALSE;
    if (!file->wave && kind == 1)
        return FALSE;
    CReadSegment s;
    s.kind = kind;
    s.stream = stream;
    s.start = start;
    s.trimIn = trimIn;
    s.trimOut = trimOut;
    s.file = file;
    const bool ok = file->wave ? FillAudio(s) : FillVideo(s, trimIn, trimOut);
    if (!ok)
        return FALSE;
    (kind == 0 ? m_videoSegments : m_audioSegments).push_back(s);
    return TRUE;
}

// The first segment's rate stands for its whole list in the conversions and the buffer count. The
// pointer holds until the list is changed.
const CReadSegment* CAviSegmentReader::FirstSegment(int kind) const {
    const auto& queue = kind == 0 ? m_videoSegments : m_audioSegments;
    return queue.empty() ? nullptr : &queue.front();
}

DWORD CAviSegmentReader::GetMaxSampleSize(int kind) const {
    if (kind != 0 && kind != 1)
        return 0;
    DWORD largest = 0;
    for (const CReadSegment& s : kind == 0 ? m_videoSegments : m_audioSegments)
        largest = std::max(largest, s.largestChunk);
    return largest;
}

// Both kinds get half a second's worth of video frames: a rate of 29.97 gives 29 / 2 = 14, and a
// very low rate still gives 1. Without video the count is 15.
DWORD CAviSegmentReader::GetBufferCount(int kind) const {
    if (kind != 0 && kind != 1)
        return 0;
    const CReadSegment* video = FirstSegment(0);
    if (!video)
        return 15;
    return std::max<DWORD>(1, static_cast<DWORD>(video->rate) / 2);
}

// Drops the fraction: 10000000 at 29.97 gives 29. An empty list gives 0, as it does in
// SamplesToTime.
LONG CAviSegmentReader::TimeToSamples(int kind, LONGLONG time) const {
    const CReadSegment* s = kind == 0 || kind == 1 ? FirstSegment(kind) : nullptr;
    return s ? static_cast<LONG>(static_cast<double>(time) * s->rate / 1e7) : 0;
}

LONGLONG CAviSegmentReader::SamplesToTime(int kind, LONG count) const {
    const CReadSegment* s = kind == 0 || kind == 1 ? FirstSegment(kind) : nullptr;
    return s ? static_cast<LONGLONG>(count / s->rate * 1e7) : 0;
}

HANDLE CAviSegmentReader::GetFilledEvent(int kind) const {
    if (kind == 0)
        return m_filledVideo.HasItemsEvent();
    if (kind == 1)
        return m_filledAudio.HasItemsEvent();
    return nullptr;
}

// Signals that the reader has taken the empty buffers it was given. The handle still belongs to
// the queue.
HANDLE CAviSegmentReader::GetEmptyDrainedEvent(int kind) const {
    if (kind == 0)
        return m_emptyVideo.IsEmptyEvent();
    if (kind == 1)
        return m_emptyAudio.IsEmptyEvent();
    return nullptr;
}

BOOL CAviSegmentReader::GetFilledSample(int kind, IMediaSample** ppSample) {
    if (kind == 0)
        return m_filledVideo.Pop(ppSample);
    if (kind == 1)
        return m_filledAudio.Pop(ppSample);
    return FALSE;
}

// The queue takes over the references to the samples and Stop releases those left in it. On FALSE
// they remain the caller's.
BOOL CAviSegmentReader::PutEmptySamples(int kind, IMediaSample* const* ppSamples, size_t count) {
    if (kind == 0)
        m_emptyVideo.PushAll(ppSamples, count);
    else if (kind == 1)
        m_emptyAudio.PushAll(ppSamples, count);
    else
        return FALSE;
    return TRUE;
}

BOOL CAviSegmentReader::TakeEmptySamples(int kind, std::vector<IMediaSample*>* pSamples) {
    if (!pSamples || (kind != 0 && kind != 1))
        return FALSE;
    (kind == 0 ? m_emptyVideo : m_emptyAudio).PopAll(pSamples);
    return TRUE;
}

BOOL CAviSegmentReader::PutEmptySample(int kind, IMediaSample* pSample) {
    if (kind == 0)
        m_emptyVideo.Push(pSample);
    else if (kind == 1)
        m_emptyAudio.Push(pSample);
    else
        return FALSE;
    return TRUE;
}

// Waits without a limit, so the thread must be finishing or told to stop. The caller must not hold
// m_stepLock, since the thread takes it on its way out.
void CAviSegmentReader::CloseThread() {
    if (m_hThread) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
}

BOOL CAviSegmentReader::Start(int runKind) {
    if (runKind < 0 || runKind > 2 || !m_hStop || !m_hDone || !m_hPoke)
        return FALSE;
    // A thread that ended by itself in the last run is collected here, before the lock is taken.
    CloseThread();
    CAutoLock lock(&m_stepLock);
    m_runKind = runKind;
    m_audioFrames = m_videoFrames = 0;
    m_bFailed = false;
    m_hasVideo = m_hasAudio = false;
    if (runKind != 1) {
        for (auto it = m_videoSegments.begin(); it != m_videoSegments.end(); ++it) {
            // The left side is where the segment ends on the timeline. A segment at 0 trimmed from
            // 2 s to 5 s ends at 3 s, so a read time of exactly 3 s moves on to the next one.
            if (it->start + it->trimOut - it->trimIn > m_videoReadTime) {
                m_curVideo = it;
                m_hasVideo = true;
                break;
            }
        }
        if (!m_hasVideo)
            return FALSE;
    }
    if (runKind != 0) {
        for (auto it = m_audioSegments.begin(); it != m_audioSegments.end(); ++it) {
            if (it->start + it->trimOut - it->trimIn > m_audioReadTime) {
                m_curAudio = it;
                m_hasAudio = true;
                break;
            }
        }
        if (!m_hasAudio)
            return FALSE;
        const LONGLONG offset = m_audioReadTime - m_curAudio->start;
        // At the segment's start, or in a gap before it, the reads worked out by AddSegment serve
        // as they are.
        if (offset <= 0) {
            m_audioReadPosition = m_curAudio->firstPosition;
            m_audioReadSize = m_curAudio->firstReadSize;
        } else {
            std::uint64_t last = 0;
            DWORD lastSize = 0;
            // Only the beginning of the range changes. The segment's stored lastPosition still
            // serves, since its end stays where it was, so the recomputed last read is dropped.
            if (!AudioRange(*m_curAudio, m_curAudio->trimIn + offset, m_curAudio->trimOut, &m_audioReadPosition, &last,
                            &m_audioReadSize, &lastSize))
                return FALSE;
        }
    }
    if (m_hasVideo) {
        const LONGLONG offset = m_videoReadTime - m_curVideo->start;
        if (offset <= 0) {
            m_videoReadPosition = m_curVideo->firstPosition;
        } else {
            // The read time falls inside the segment: it is moved into the file's time by trimIn,
            // rounded up to a frame and looked up in the index.
            const LONGLONG n = CeilFrames(m_curVideo->trimIn + offset, m_curVideo->rate);
            DWORD size = 0;
            if (n < 0 || !FramePosition(*m_curVideo, static_cast<std::uint64_t>(n), &m_videoReadPosition, &size))
                return FALSE;
        }
    }
    // Stamps count from 0 in each run, whatever the read time is, so sample times are relative to
    // the start of the run.
    m_audioStamp = m_videoStamp = 0;
    // Files may have been closed and others opened since the last run.
    m_pNextHeaderFile = nullptr;
    m_bStepFailed = false;
    ResetEvent(m_hDone);
    ResetEvent(m_hStop);
    // A poke left over from the last run would otherwise wake the new thread for nothing.
    ResetEvent(m_hPoke);
    // The thread is created with the step lock held. It clears m_bRunning under that lock when it
    // ends, so even a very short run cannot clear the flag before it is set here.
    m_hThread = CreateThread(nullptr, 0, ThreadStart, this, 0, nullptr);
    m_bRunning = m_hThread != nullptr;
    return m_bRunning;
}

BOOL CAviSegmentReader::Stop() {
    {
        // From here a streaming thread's read ahead reads nothing.
        CAutoLock lock(&m_stepLock);
        m_bRunning = false;
    }
    // The lock is already free at this point; held across CloseThread, it would leave the ending
    // thread waiting for it forever.
    if (m_hThread) {
        SetEvent(m_hStop);
        CloseThread();
        ResetEvent(m_hStop);
    }
    // Emptied after the thread has ended, because its last act is to hand over what it had read.
    m_emptyAudio.ReleaseAll();
    m_emptyVideo.ReleaseAll();
    m_filledAudio.ReleaseAll();
    m_filledVideo.ReleaseAll();
    m_videoReadTime = m_audioReadTime = 0;
    return TRUE;
}

DWORD WINAPI CAviSegmentReader::ThreadStart(LPVOID self) {
    return static_cast<CAviSegmentReader*>(self)->ThreadProc();
}

// Reads the next frame of the current segment by walking the chunks of the movi data. False means
// a read failure; moving to the next segment or finding no empty sample counts as success. The
// caller holds m_stepLock and has checked m_hasVideo.
bool CAviSegmentReader::VideoStep(IMediaSample** ppGiven) {
    CReadSegment& s = *m_curVideo;
    CReaderFile& f = *s.file;
    std::uint64_t position = m_videoReadPosition;
    bool found = false;
    DWORD size = 0;
    for (int guard = 0; !found && position <= s.lastPosition && guard < 1000000; ++guard) {
        BYTE header[8];
        if (position + 8 > f.dataEnd)
            return false;
        // The header that the last frame's read brought along, or a read of its own.
        if (m_pNextHeaderFile == &f && m_nextHeaderPosition == position)
            std::memcpy(header, m_nextHeader, 8);
        else if (!ReadAt(f.handle, position, header, 8))
            return false;
        position += 8;
        const DWORD id = Le32(header);
        size = Le32(header + 4);
        // A list inside the movi data is entered and not skipped: only its type is passed, so the
        // frames in it are found. Chunks of other streams are skipped with their padding.
        if (id == Fourcc("LIST")) {
            position += 4;
        } else if (StreamOf(id) == static_cast<int>(s.stream) && id != Fourcc("LIST")) {
            found = true;
        } else {
            position += Padded(size);
        }
    }
    if (!found) {
        // No sample has been taken yet, so ReadAhead can call again with the same one for the next
        // segment. At the end of the list m_hasVideo goes false, and m_curVideo must not be used
        // after that.
        ++m_curVideo;
        if (m_curVideo == m_videoSegments.end()) {
            m_hasVideo = false;
        } else {
            m_videoReadPosition = m_curVideo->firstPosition;
        }
        return true;
    }
    IMediaSample* sample = nullptr;
    if (ppGiven) {
        // Clearing the caller's pointer marks the sample as taken; from here this step hands it on
        // or releases it.
        sample = *ppGiven;
        *ppGiven = nullptr;
    } else if (!m_emptyVideo.Pop(&sample)) {
        return true; // a streaming thread's read ahead took it
    }
    BYTE* data = nullptr;
    // A chunk larger than the index said, than its buffer, or past the movi data, is a read failure.
    if (FAILED(sample->GetPointer(&data)) || static_cast<LONG>(size) > sample->GetSize() || size > s.largestChunk ||
        position + size > f.dataEnd) {
        sample->Release();
        return false;
    }
    // One read for the frame and the next chunk's header when the buffer has room for both behind the frame.
    const std::uint64_t next = position + Padded(size);
    // For a frame of 1001 bytes at 5000, next is 6002 and 1010 bytes are read, with the next
    // header at byte 1002 of the buffer.
    const std::uint64_t withHeader = next + 8 - position;
    // Forgotten before the read, so a failed or plain read leaves no old header behind that could
    // be taken for the next one.
    m_pNextHeaderFile = nullptr;
    if (withHeader <= static_cast<std::uint64_t>(sample->GetSize()) && next + 8 <= f.dataEnd) {
        if (!ReadAt(f.handle, position, data, static_cast<DWORD>(withHeader))) {
            sample->Release();
            return false;
        }
        std::memcpy(m_nextHeader, data + (next - position), 8);
        m_pNextHeaderFile = &f;
        m_nextHeaderPosition = next;
    } else if (!ReadAt(f.handle, position, data, size)) {
        sample->Release();
        return false;
    }
    // Each frame begins at the stamp where the last one ended, so there are no gaps. At 25 frames
    // a second a frame lasts 400000 units.
    LONGLONG start = m_videoStamp, stop = start + static_cast<LONGLONG>(1e7 / s.rate);
    sample->SetTime(&start, &stop);
    // Hides the padding and the extra header that may follow the frame in the buffer.
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    sample->SetDiscontinuity(FALSE);
    m_videoStamp = stop;
    m_readVideo.push_back(sample);
    m_videoReadPosition = position + Padded(size);
    m_videoReadTime += stop - start;
    ++m_videoFrames;
    return true;
}

// Does one planned read of the current segment. As in VideoStep, false means a read failure, a
// lack of empty samples is success, and the caller holds m_stepLock and has checked m_hasAudio.
bool CAviSegmentReader::AudioStep(IMediaSample** ppGiven) {
    IMediaSample* sample = nullptr;
    if (ppGiven) {
        sample = *ppGiven;
        *ppGiven = nullptr;
    } else if (!m_emptyAudio.Pop(&sample)) {
        return true;
    }
    CReadSegment& s = *m_curAudio;
    BYTE* data = nullptr;
    const DWORD size = m_audioReadSize;
    if (FAILED(sample->GetPointer(&data)) || static_cast<LONG>(size) > sample->GetSize() ||
        (size && !ReadAt(s.file->handle, m_audioReadPosition, data, size))) {
        sample->Release();
        return false;
    }
    // A segment with no data at its start uses up the sample without sending anything, and the
    // code below then moves to the next segment.
    if (size == 0) {
        sample->Release();
    } else {
        const WORD block = Le16(s.format + 12);
        const DWORD m = size / block;
        // The length comes from whole blocks: 88200 bytes at 4 a block are 22050 blocks, or
        // 5000000 units at 44100 a second.
        LONGLONG start = m_audioStamp, stop = start + static_cast<LONGLONG>(1e7 * m / s.rate);
        sample->SetTime(&start, &stop);
        sample->SetActualDataLength(static_cast<LONG>(size));
        sample->SetSyncPoint(TRUE);
        sample->SetPreroll(FALSE);
        sample->SetDiscontinuity(FALSE);
        m_audioStamp = stop;
        m_readAudio.push_back(sample);
        m_audioReadPosition += size;
        m_audioReadTime += stop - start;
        m_audioFrames += m;
    }
    // With a first read of 44100 bytes at 44 and lastPosition 132344, the position becomes 44144
    // and a full read of 88200 follows. That lands on 132344, so lastReadSize comes next, and
    // after it the position is past lastPosition and the segment is over.
    if (size != 0 && m_audioReadPosition < s.lastPosition) {
        m_audioReadSize = static_cast<DWORD>(s.largestChunk);
    } else if (size != 0 && m_audioReadPosition == s.lastPosition) {
        m_audioReadSize = s.lastReadSize;
    } else {
        ++m_curAudio;
        if (m_curAudio == m_audioSegments.end()) {
            m_hasAudio = false;
        } else {
            m_audioReadPosition = m_curAudio->firstPosition;
            m_audioReadSize = m_curAudio->firstReadSize;
        }
    }
    return true;
}

// Expects m_stepLock to be held, because both reading threads add to the two lists. The samples'
// references pass to the filled queues.
void CAviSegmentReader::HandOver() {
    m_filledVideo.PushAll(m_readVideo.data(), m_readVideo.size());
    m_readVideo.clear();
    m_filledAudio.PushAll(m_readAudio.data(), m_readAudio.size());
    m_readAudio.clear();
}

// Alternates between taking the step lock to read and waiting without it, so that a streaming
// thread can read in between. It ends on a stop, a failure, or when both streams have run out.
DWORD CAviSegmentReader::ThreadProc() {
    if (!m_hStop || !m_hDone || !m_hPoke)
        return 1;
    // What was read goes to the pins in runs: before the thread waits for buffers, and at least every
    // kHandOver samples, so a pin wakes once a run and not once a sample.
    constexpr size_t kHandOver = 16;
    bool failed = false;
    for (;;) {
        // A wait for several events reports the lowest one that is set, so the stop event comes
        // first and wins over buffers that are waiting.
        HANDLE handles[4] = {m_hStop, m_hNever, m_hNever, m_hPoke};
        DWORD wake = WAIT_TIMEOUT;
        // The step lock held elsewhere is a streaming thread reading for itself, which takes this thread's
        // buffers and hands over what it has read, or a stop. Blocked on the lock, this thread would wake at each
        // of the other's frames only to lose it again; it waits instead for buffers of its own, a poke or a stop.
        bool stopped = false;
        while (!m_stepLock.TryLock()) {
            const HANDLE video = m_runKind != 1 ? m_emptyVideo.HasItemsEvent() : m_hNever;
            const HANDLE audio = m_runKind != 0 ? m_emptyAudio.HasItemsEvent() : m_hNever;
            const HANDLE idle[4] = {m_hStop, video, audio, m_hPoke};
            const DWORD woken = WaitForMultipleObjects(4, idle, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0) {
                stopped = true;
                break;
            }
            // The wait has used up the poke, so it must be acted on: the lock is waited for here,
            // whereas going round again would lose the poke.
            if (woken == WAIT_OBJECT_0 + 3 || m_stepLock.TryLock()) {
                if (woken == WAIT_OBJECT_0 + 3)
                    m_stepLock.Lock();
                break;
            }
            // Buffers came while the lock is held: a reading streaming thread takes them at its next frame.
            const HANDLE taken[2] = {m_hStop, woken == WAIT_OBJECT_0 + 1 ? m_emptyVideo.IsEmptyEvent()
                                                                         : m_emptyAudio.IsEmptyEvent()};
            // The has-items event stays set until the queue is empty, so without this pause of up
            // to 1 ms the loop would spin while the other thread works.
            if (WaitForMultipleObjects(2, taken, FALSE, 1) == WAIT_OBJECT_0) {
                stopped = true;
                break;
            }
        }
        if (stopped)
            break;
        {
            // Gives the lock back when the block is left, also through the breaks below.
            struct Held {
                CCritSec& lock;
                ~Held() { lock.Unlock(); }
            } held{m_stepLock};
            // ReadAhead records its failure here and pokes; this thread turns that into the end of
            // the run.
            if (m_bStepFailed) {
                failed = true;
                break;
            }
            if (!m_hasVideo && !m_hasAudio)
                break;
            // A stream that has ended, or is not run, waits on an event that is never set.
            if (m_hasVideo && m_runKind != 1)
                handles[1] = m_emptyVideo.HasItemsEvent();
            if (m_hasAudio && m_runKind != 0)
                handles[2] = m_emptyAudio.HasItemsEvent();
            // Only looks, without waiting. If no buffer is ready, the samples read so far are
            // handed over while the lock is still held, and the real wait follows after it is
            // released.
            wake = WaitForMultipleObjects(4, handles, FALSE, 0);
            if (wake == WAIT_TIMEOUT)
                HandOver();
        }
        if (wake == WAIT_TIMEOUT)
            wake = WaitForMultipleObjects(4, handles, FALSE, INFINITE);
        // Values above the last handle's include a failed wait, which ends the run as a stop does.
        if (wake == WAIT_OBJECT_0 || wake > WAIT_OBJECT_0 + 3)
            break;
        // The loop starts over to look again at the failure flag and at the streams that are left.
        if (wake == WAIT_OBJECT_0 + 3)
            continue;
        // A held lock is waited for at the top, as above.
        if (!m_stepLock.TryLock())
            continue;
        struct Held {
            CCritSec& lock;
            ~Held() { lock.Unlock(); }
        } held{m_stepLock};
        // The stream flags are checked again, since the lock was free during the wait and a
        // streaming thread may have reached the end.
        if (wake == WAIT_OBJECT_0 + 1 && m_hasVideo && !VideoStep()) {
            failed = true;
            break;
        }
        // Audio is tried after a wake for video too. The wait names the lowest set event, so a
        // steady supply of video buffers would otherwise hide the audio ones.
        if (m_runKind != 0 && m_hasAudio && !AudioStep()) {
            failed = true;
            break;
        }
        if (m_readVideo.size() >= kHandOver || m_readAudio.size() >= kHandOver)
            HandOver();
    }
    // What was read before the end or a failure is delivered before the end of the streams.
    {
        // Cleared together with the last hand-over, so that ReadAhead adds nothing more
        // afterwards.
        CAutoLock lock(&m_stepLock);
        HandOver();
        m_bRunning = false;
    }
    m_bFailed = failed;
    // Set last: whoever wakes on it finds the final samples queued and m_bFailed settled.
    SetEvent(m_hDone);
    return failed ? 1 : 0;
}

// Lets a streaming thread read its next sample itself. A sample passed in is taken over and is
// released here if no step uses it; null means one from the empty queue. The result is TRUE only
// if something was read.
BOOL CAviSegmentReader::ReadAhead(int kind, IMediaSample* pSample) {
    if (kind != 0 && kind != 1) {
        if (pSample)
            pSample->Release();
        return FALSE;
    }
    CAutoLock lock(&m_stepLock);
    const bool video = kind == 0;
    // A reference, so the loop below sees at once when a step reaches the end of the list.
    bool& has = video ? m_hasVideo : m_hasAudio;
    // A stream that is not part of the run is refused: video in an audio-only run (1), audio in a
    // video-only run (0).
    if (!m_bRunning || m_bStepFailed || !has || m_runKind == (video ? 1 : 0)) {
        if (pSample)
            pSample->Release();
        return FALSE;
    }
    if (!pSample && !(video ? m_emptyVideo : m_emptyAudio).Pop(&pSample))
        return FALSE;
    // What the reader thread has read goes first.
    HandOver();
    // The frame count shows whether a step really read, since a step that merely changes segment
    // also reports success.
    const std::uint64_t before = video ? m_videoFrames : m_audioFrames;
    bool ok = true;
    // Steps that only move on to the next segment leave the sample unused.
    while (ok && pSample && has)
        ok = video ? VideoStep(&pSample) : AudioStep(&pSample);
    if (pSample)
        pSample->Release();
    // Handed over without waiting for a full run, so the calling thread finds its sample in the
    // filled queue on return.
    HandOver();
    if (!ok)
        m_bStepFailed = true;
    // The reader thread ends the run after a failure or at the end of both lists.
    if (!ok || !has)
        SetEvent(m_hPoke);
    return (video ? m_videoFrames : m_audioFrames) != before;
}

// Opens the file through a handle of its own, apart from the segment table, and closes it when f
// goes out of scope. WAVE files and formats shorter than 40 bytes are refused.
BOOL CAviSegmentReader::ReadVideoFormat(const char* fileName, DWORD stream, BYTE* pHeader40) {
    HANDLE h = OpenForReading(fileName);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    CReaderFile f;
    f.handle = h;
    BYTE header[64];
    DWORD formatSize = 0;
    return ParseFile(h, f) && !f.wave && ReadStreamHeaders(h, f, stream, header, pHeader40, 40, &formatSize) &&
           formatSize >= 40;
}

// The format is zeroed first, so a 16-byte one leaves cbSize at 0. The stream number matters for
// AVI files only; a WAVE file has a single format.
BOOL CAviSegmentReader::ReadWaveFormat(const char* fileName, DWORD stream, BYTE* pFormat18) {
    std::memset(pFormat18, 0, 18);
    HANDLE h = OpenForReading(fileName);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    CReaderFile f;
    f.handle = h;
    if (!ParseFile(h, f))
        return FALSE;
    if (f.wave)
        return ReadWaveFmt(h, f, pFormat18);
    BYTE header[64];
    DWORD formatSize = 0;
    return ReadStreamHeaders(h, f, stream, header, pFormat18, 18, &formatSize) && formatSize >= 16;
}
