// The AVI reader: RIFF AVI 1.0 with idx1, OpenDML AVI 2.0 (RIFF-AVIX parts, super index), and files
// without an index (the movi lists are walked). Every size is checked against the file before it is
// used, so bad input gives a clear error or the part of the file that is sound.
#pragma once

#include "avi/io.h"
#include "avi/riff.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::avi {

struct IndexEntry {
    std::uint64_t offset; // of the chunk data
    std::uint32_t size;
    bool key;
};

struct ReaderStream {
    StreamHeader header{};            // missing fields are 0
    std::vector<std::uint8_t> format; // 'strf' content
    std::string name;                 // 'strn'
    std::vector<IndexEntry> index;
    // Cumulative data bytes before each entry (for streams with a sample size); one more than entries.
    std::vector<std::uint64_t> bytesBefore;

    bool IsVideo() const { return header.fccType == kStreamVideo; }
    bool IsAudio() const { return header.fccType == kStreamAudio; }
    // Samples in the stream: frames, or bytes / sample size for fixed-size samples.
    std::uint64_t SampleCount() const;
};

enum class IndexKind { None, Old, OpenDml, Scanned };

class Reader {
public:
    // Limits that keep a hostile file from exhausting memory or time.
    static constexpr std::size_t kMaxStreams = 64;
    static constexpr std::size_t kMaxHeaderList = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxFormat = 1024 * 1024;
    static constexpr std::size_t kMaxRiffParts = 4096;
    static constexpr std::size_t kMaxEntries = 64 * 1024 * 1024;

    // Parses headers and the index. False with a message in error() when the file is not a usable AVI file.
    bool Open(ByteSource& source);
    const std::string& error() const { return error_; }

    const MainHeader& main() const { return main_; }
    const std::vector<ReaderStream>& streams() const { return streams_; }
    IndexKind indexKind() const { return indexKind_; }
    bool openDml() const { return riffParts_ > 1 || hasSuperIndex_; }
    std::uint32_t riffParts() const { return riffParts_; }
    // Frames over the whole file (dmlh when present, else the first video stream's index).
    std::uint64_t TotalFrames() const;

    // Reads chunk `n` of `stream` whole into `out`.
    bool ReadChunk(std::size_t stream, std::size_t n, std::vector<std::uint8_t>& out);
    bool ReadChunk(std::size_t stream, std::size_t n, void* buffer, std::size_t capacity, std::uint32_t* read);
    // For fixed-size-sample streams: `bytes` bytes from byte `position` of the stream data, across chunks.
    bool ReadBytes(std::size_t stream, std::uint64_t position, void* buffer, std::size_t bytes);
    // Key frame at or before (`forward` false) or at or after (true) entry n; -1 when none.
    std::int64_t KeyFrame(std::size_t stream, std::int64_t n, bool forward) const;

private:
    bool Fail(std::string message);
    bool ParseHeaderList(std::uint64_t offset, std::uint64_t size);
    bool ParseStreamList(std::uint64_t offset, std::uint64_t size);
    void ReadOldIndex(std::uint64_t offset, std::uint32_t size, std::uint64_t moviType);
    bool ReadSuperIndexes();
    void ScanMovi(std::uint64_t offset, std::uint64_t end, int depth);
    bool PlausibleChunk(std::uint64_t pos, std::uint64_t end, std::uint32_t id, std::uint32_t size) const;
    std::uint64_t Resync(std::uint64_t pos, std::uint64_t end);
    bool EntryIsRight(std::size_t stream, const IndexEntry& e) const;
    void MendIndexes();
    void FinishIndexes();

    ByteSource* source_ = nullptr;
    std::uint64_t fileSize_ = 0;
    std::string error_;
    MainHeader main_{};
    std::uint32_t dmlhFrames_ = 0;
    bool hasDmlh_ = false;
    std::vector<ReaderStream> streams_;
    std::vector<std::vector<std::uint8_t>> superIndexes_; // raw 'indx' per stream
    struct Movi {
        std::uint64_t typeOffset; // of the 'movi' type field
        std::uint64_t end;
    };
    std::vector<Movi> movis_;
    std::uint64_t idx1Offset_ = 0;
    std::uint32_t idx1Size_ = 0;
    bool hasIdx1_ = false;
    bool hasSuperIndex_ = false;
    std::uint32_t riffParts_ = 0;
    IndexKind indexKind_ = IndexKind::None;
    std::size_t totalEntries_ = 0;
};

} // namespace telvio::avi
