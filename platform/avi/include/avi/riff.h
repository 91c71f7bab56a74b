// RIFF AVI file structures as they lie on disk (little-endian), shared by the AVI reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telvio::avi {

constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}
constexpr std::uint32_t operator""_cc(const char* s, std::size_t n) {
    return n == 4 ? MakeFourCC(s[0], s[1], s[2], s[3]) : 0;
}

// Readable form of a FourCC for messages ("dmb1", or hex when not printable).
std::string FourCCText(std::uint32_t fcc);

constexpr std::uint32_t kStreamVideo = "vids"_cc;
constexpr std::uint32_t kStreamAudio = "auds"_cc;

// Main header flags.
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAvifMustUseIndex = 0x20;
constexpr std::uint32_t kAvifIsInterleaved = 0x100;
constexpr std::uint32_t kAvifTrustCkType = 0x800;
// Index entry flag of a key frame.
constexpr std::uint32_t kAviifKeyframe = 0x10;

#pragma pack(push, 1)
struct MainHeader { // 'avih'
    std::uint32_t microSecPerFrame;
    std::uint32_t maxBytesPerSec;
    std::uint32_t paddingGranularity;
    std::uint32_t flags;
    std::uint32_t totalFrames;
    std::uint32_t initialFrames;
    std::uint32_t streams;
    std::uint32_t suggestedBufferSize;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t reserved[4];
};
static_assert(sizeof(MainHeader) == 56, "avih layout");

struct StreamHeader { // 'strh'; files carry at least the first 48 bytes, ours 64
    std::uint32_t fccType;
    std::uint32_t fccHandler;
    std::uint32_t flags;
    std::uint16_t priority;
    std::uint16_t language;
    std::uint32_t initialFrames;
    std::uint32_t scale;
    std::uint32_t rate;
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t suggestedBufferSize;
    std::uint32_t quality;
    std::uint32_t sampleSize;
    std::int16_t frameLeft, frameTop, frameRight, frameBottom;
    std::uint32_t reserved[2];
};
static_assert(sizeof(StreamHeader) == 64 && offsetof(StreamHeader, frameLeft) == 48, "strh layout");

struct OldIndexEntry { // 'idx1'
    std::uint32_t chunkId;
    std::uint32_t flags;
    std::uint32_t offset;
    std::uint32_t size;
};
static_assert(sizeof(OldIndexEntry) == 16, "idx1 entry");

// OpenDML: the super index ('indx' in each 'strl') points at the standard indexes ('ix##') of each RIFF.
struct IndexHeader {
    std::uint16_t longsPerEntry;
    std::uint8_t indexSubType;
    std::uint8_t indexType;
    std::uint32_t entriesInUse;
    std::uint32_t chunkId;
};
static_assert(sizeof(IndexHeader) == 12, "index header");
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;

struct SuperIndexEntry {
    std::uint64_t offset; // of the 'ix##' chunk header
    std::uint32_t size;   // of the whole 'ix##' chunk, header included
    std::uint32_t duration;
};
static_assert(sizeof(SuperIndexEntry) == 16, "super index entry");

struct StandardIndexEntry {
    std::uint32_t offset; // of the chunk data, from the base offset
    std::uint32_t size;   // bit 31 set: not a key frame
};
static_assert(sizeof(StandardIndexEntry) == 8, "standard index entry");
#pragma pack(pop)

// Chunk identifier of stream n: "##dc", "##db", "##wb"...
constexpr std::uint32_t StreamChunkId(unsigned stream, std::uint32_t twocc) {
    const char digits[] = "0123456789abcdef";
    return MakeFourCC(digits[(stream / 10) % 10], digits[stream % 10], static_cast<char>(twocc & 0xFF),
                      static_cast<char>((twocc >> 8) & 0xFF));
}

// The stream number of a chunk identifier ("00dc" -> 0), or -1 when its first two characters are not digits.
int StreamOfChunkId(std::uint32_t chunkId);

} // namespace telvio::avi
