// The AVI writer: RIFF AVI 1.0 with idx1, and OpenDML AVI 2.0 that continues in RIFF-AVIX parts past
// the part limit with a super index (indx) over the standard indexes (ix##) of every part. Chunks are
// written in the order they are given; interleaving them is the caller's choice.
#pragma once

#include "avi/io.h"
#include "avi/riff.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::avi {

struct StreamFormat {
    std::uint32_t fccType = kStreamVideo;
    std::uint32_t fccHandler = 0;
    std::uint32_t scale = 1;
    std::uint32_t rate = 25;
    std::uint32_t sampleSize = 0; // 0: one sample per chunk (video); else bytes per sample (PCM block align)
    std::uint32_t quality = 0xFFFFFFFFu;
    std::int16_t frameRight = 0, frameBottom = 0;
    std::vector<std::uint8_t> format; // 'strf': BITMAPINFOHEADER (+ colours) or WAVEFORMATEX
    std::string name;                 // 'strn' when not empty
};

struct WriterOptions {
    bool openDml = true;     // super index, ix## and AVIX parts
    bool legacyIndex = true; // idx1 in the first part
    std::uint64_t riffLimit = 1024ull * 1024 * 1024;
    std::uint32_t superIndexEntries = 256; // room reserved in each stream header for ix## references
};

class Writer {
public:
    Writer(ByteSink& sink, WriterOptions options = {});

    // Before Begin. Returns the stream number.
    int AddStream(const StreamFormat& format);
    bool Begin();
    // Appends one chunk of `stream`. False when the sink fails or the file would pass its format's limit.
    bool WriteChunk(int stream, const void* data, std::size_t size, bool key);
    // Closes the last part, writes the indexes and the final headers. False when any of them could not be
    // written; the sizes and headers are written even when an index could not be, so that the file is read by
    // scanning.
    bool Finish();

    std::uint64_t size() const { return end_; }
    std::uint64_t framesWritten() const;
    const std::string& error() const { return error_; }
    bool begun() const { return begun_; }

private:
    struct Stream {
        StreamFormat format;
        std::uint32_t chunkId = 0;
        std::uint64_t chunks = 0;
        std::uint64_t bytes = 0;
        std::uint32_t largest = 0;
        std::vector<StandardIndexEntry> partIndex; // entries of the current part
        std::uint64_t partStartChunks = 0, partStartBytes = 0;
        std::vector<SuperIndexEntry> super;
    };

    bool Fail(std::string message);
    std::vector<std::uint8_t> BuildHeaderList() const;
    bool StartPart();
    bool ClosePart();
    std::uint64_t Duration(const Stream& s, std::uint64_t chunks, std::uint64_t bytes) const;

    ByteSink& sink_;
    WriterOptions options_;
    std::vector<Stream> streams_;
    std::string error_;
    bool begun_ = false, finished_ = false;
    bool partClosed_ = false;      // the current part's indexes and sizes are all written
    bool legacyIndexLost_ = false; // idx1 could not be written: the main header does not claim it
    std::uint64_t end_ = 0;
    std::uint64_t partStart_ = 0; // of the part's 'RIFF'
    std::uint64_t moviStart_ = 0; // of the part's movi 'LIST'
    std::uint32_t parts_ = 0;
    std::uint64_t firstPartFrames_ = 0;
    std::vector<OldIndexEntry> oldIndex_;
    std::size_t headerListSize_ = 0;
};

} // namespace telvio::avi
