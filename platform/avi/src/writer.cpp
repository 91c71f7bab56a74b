/*
 * Writes an AVI file to a ByteSink as chunks arrive, keeping the indexes in memory until the RIFF
 * part they belong to is closed. The calls go in order: AddStream, Begin, WriteChunk for the data,
 * then Finish. end_ is the place of the next append and moves on only after a write succeeded, so
 * what a failed write left is written over. With openDml on, a chunk that would pass riffLimit
 * makes WriteChunk close the part and start an AVIX one. Finish builds the header list again with
 * the final counts and puts it over the first.
 */
#include "avi/writer.h"

#include <algorithm>
#include <cstring>

namespace telvio::avi {

namespace {

class Bytes {
public:
    void U8(std::uint8_t v) { data_.push_back(v); }
    void U16(std::uint16_t v) { Raw(&v, 2); }
    void U32(std::uint32_t v) { Raw(&v, 4); }
    void U64(std::uint64_t v) { Raw(&v, 8); }
    void Raw(const void* p, std::size_t n) {
        auto b = static_cast<const std::uint8_t*>(p);
        data_.insert(data_.end(), b, b + n);
    }
    void Zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
    // Starts a chunk and returns the place of its size.
    std::size_t Open(std::uint32_t id) {
        U32(id);
        U32(0);
        return data_.size() - 4;
    }
    std::size_t OpenList(std::uint32_t type) {
        std::size_t at = Open("LIST"_cc);
        U32(type);
        return at;
    }
    // Fills in the size that Open left zero. It leaves out the 8-byte head and the pad byte: 3
    // bytes of data give size 3 but take 12 bytes here. The pad does count in an enclosing list,
    // so inner chunks must be closed before their list.
    void Close(std::size_t at) {
        std::uint32_t size = static_cast<std::uint32_t>(data_.size() - at - 4);
        std::memcpy(data_.data() + at, &size, 4);
        if (size & 1)
            U8(0);
    }
    std::vector<std::uint8_t>& data() { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

constexpr std::uint32_t kDmlhSize = 248;
// movi data never exceeds this in AVI 1.0 files, whose offsets are 32-bit.
constexpr std::uint64_t kAvi1Limit = 0x7FF00000ull;

} // namespace

Writer::Writer(ByteSink& sink, WriterOptions options) : sink_(sink), options_(options) {
    // With no entry at all, ClosePart could not record even the first part's index.
    options_.superIndexEntries = std::clamp<std::uint32_t>(options_.superIndexEntries, 1, 65536);
    options_.riffLimit = std::max<std::uint64_t>(options_.riffLimit, 1024 * 1024);
}

bool Writer::Fail(std::string message) {
    error_ = std::move(message);
    return false;
}

int Writer::AddStream(const StreamFormat& format) {
    // A chunk id has two decimal digits for the stream number, and the header list must keep the
    // size it had in Begin, so no stream can join later.
    if (begun_ || streams_.size() >= 99)
        return -1;
    Stream s;
    s.format = format;
    unsigned n = static_cast<unsigned>(streams_.size());
    if (format.fccType == kStreamAudio) {
        s.chunkId = StreamChunkId(n, "wb"_cc);
    } else if (format.fccType == kStreamVideo) {
        std::uint32_t compression = 0;
        // Bytes 16 to 19 of a BITMAPINFOHEADER are biCompression, where 0 (BI_RGB) means
        // uncompressed frames, marked "db". A format too short to hold the field counts as 0 too.
        if (format.format.size() >= 20)
            std::memcpy(&compression, format.format.data() + 16, 4);
        s.chunkId = StreamChunkId(n, compression == 0 ? "db"_cc : "dc"_cc);
    } else {
        s.chunkId = StreamChunkId(n, "dc"_cc);
    }
    streams_.push_back(std::move(s));
    return static_cast<int>(n);
}

// A stream with a sampleSize is measured in samples: 7056 bytes of 4-byte samples make 1764.
// Without one, a chunk is one unit whatever its size.
std::uint64_t Writer::Duration(const Stream& s, std::uint64_t chunks, std::uint64_t bytes) const {
    return s.format.sampleSize ? bytes / s.format.sampleSize : chunks;
}

std::uint64_t Writer::framesWritten() const {
    for (const auto& s : streams_)
        if (s.format.fccType == kStreamVideo)
            return s.chunks;
    return streams_.empty() ? 0 : streams_[0].chunks;
}

// Begin calls this while the counts are zero, Finish when they are final. The length of the result
// may depend on the formats, names and options but not on what was written, because the second
// list takes the place of the first.
std::vector<std::uint8_t> Writer::BuildHeaderList() const {
    Bytes b;
    std::size_t hdrl = b.OpenList("hdrl"_cc);

    MainHeader avih{};
    const Stream* video = nullptr;
    for (const auto& s : streams_)
        if (s.format.fccType == kStreamVideo && !video)
            video = &s;
    std::uint32_t largest = 0;
    std::uint64_t totalBytes = 0;
    for (const auto& s : streams_) {
        largest = std::max(largest, s.largest);
        totalBytes += s.bytes;
    }
    double seconds = 0;
    if (video) {
        // A frame lasts scale / rate seconds; 1 / 25 gives 40000 microseconds.
        avih.microSecPerFrame =
            video->format.rate ? static_cast<std::uint32_t>(1e6 * video->format.scale / video->format.rate + 0.5) : 0;
        seconds = video->format.rate ? double(video->chunks) * video->format.scale / video->format.rate : 0;
        if (video->format.format.size() >= 12) {
            std::int32_t w, h;
            std::memcpy(&w, video->format.format.data() + 4, 4);
            std::memcpy(&h, video->format.format.data() + 8, 4);
            avih.width = static_cast<std::uint32_t>(w);
            // A negative height marks a bitmap stored top-down; the header gets it without the
            // sign.
            avih.height = static_cast<std::uint32_t>(h < 0 ? -h : h);
        }
    }
    avih.maxBytesPerSec = seconds > 0 ? static_cast<std::uint32_t>(std::min(totalBytes / seconds, 4e9)) : 0;
    avih.flags = kAvifTrustCkType | (options_.legacyIndex && !legacyIndexLost_ ? kAvifHasIndex : 0) |
                 (streams_.size() > 1 ? kAvifIsInterleaved : 0);
    // With openDml this field covers the first RIFF part alone; the total over the parts goes into
    // dmlh below.
    avih.totalFrames = static_cast<std::uint32_t>(parts_ > 1 || !finished_ ? firstPartFrames_ : framesWritten());
    if (!options_.openDml)
        avih.totalFrames = static_cast<std::uint32_t>(framesWritten());
    avih.streams = static_cast<std::uint32_t>(streams_.size());
    avih.suggestedBufferSize = largest ? largest + 8 : 0;
    std::size_t at = b.Open("avih"_cc);
    b.Raw(&avih, sizeof avih);
    b.Close(at);

    for (std::size_t n = 0; n < streams_.size(); ++n) {
        const Stream& s = streams_[n];
        std::size_t strl = b.OpenList("strl"_cc);
        StreamHeader strh{};
        strh.fccType = s.format.fccType;
        strh.fccHandler = s.format.fccHandler;
        strh.scale = s.format.scale;
        strh.rate = s.format.rate;
        strh.length = static_cast<std::uint32_t>(Duration(s, s.chunks, s.bytes));
        strh.suggestedBufferSize = s.largest;
        strh.quality = s.format.quality;
        strh.sampleSize = s.format.sampleSize;
        strh.frameRight = s.format.frameRight;
        strh.frameBottom = s.format.frameBottom;
        at = b.Open("strh"_cc);
        b.Raw(&strh, sizeof strh);
        b.Close(at);
        at = b.Open("strf"_cc);
        b.Raw(s.format.format.data(), s.format.format.size());
        b.Close(at);
        if (options_.openDml) {
            at = b.Open("indx"_cc);
            IndexHeader ih{4, 0, kIndexOfIndexes, static_cast<std::uint32_t>(s.super.size()), s.chunkId};
            b.Raw(&ih, sizeof ih);
            b.Zeros(12);
            // Room for the full number of entries is taken from the start, unused ones as zeros,
            // so closing a part later does not make the header list grow.
            for (std::uint32_t i = 0; i < options_.superIndexEntries; ++i) {
                SuperIndexEntry e{};
                if (i < s.super.size())
                    e = s.super[i];
                b.Raw(&e, sizeof e);
            }
            b.Close(at);
        }
        if (!s.format.name.empty()) {
            at = b.Open("strn"_cc);
            b.Raw(s.format.name.c_str(), s.format.name.size() + 1);
            b.Close(at);
        }
        b.Close(strl);
    }
    if (options_.openDml) {
        std::size_t odml = b.OpenList("odml"_cc);
        at = b.Open("dmlh"_cc);
        b.U32(static_cast<std::uint32_t>(framesWritten()));
        b.Zeros(kDmlhSize - 4);
        b.Close(at);
        b.Close(odml);
    }
    b.Close(hdrl);
    return std::move(b.data());
}

bool Writer::Begin() {
    if (begun_)
        return Fail("the file is already started");
    if (streams_.empty())
        return Fail("the file has no streams");
    begun_ = true;
    parts_ = 0;
    end_ = 0;
    std::vector<std::uint8_t> head;
    std::uint32_t riff[3] = {"RIFF"_cc, 0, "AVI "_cc};
    std::vector<std::uint8_t> hdrl = BuildHeaderList();
    headerListSize_ = hdrl.size();
    head.resize(12);
    std::memcpy(head.data(), riff, 12);
    head.insert(head.end(), hdrl.begin(), hdrl.end());
    if (!sink_.WriteAt(0, head.data(), head.size()))
        return Fail("cannot write the file headers");
    end_ = head.size();
    partStart_ = 0;
    parts_ = 1;
    // This size and the RIFF one stay zero until ClosePart patches them.
    std::uint32_t movi[3] = {"LIST"_cc, 0, "movi"_cc};
    if (!sink_.WriteAt(end_, movi, 12))
        return Fail("cannot write the movi list");
    moviStart_ = end_;
    end_ += 12;
    return true;
}

bool Writer::StartPart() {
    std::uint32_t head[6] = {"RIFF"_cc, 0, "AVIX"_cc, "LIST"_cc, 0, "movi"_cc};
    if (!sink_.WriteAt(end_, head, sizeof head))
        return Fail("cannot start a new RIFF part");
    // The state changes only once the head is written. If that fails, partStart_ and partClosed_
    // still describe the part just closed, and Finish leaves its sizes alone.
    partStart_ = end_;
    moviStart_ = end_ + 12;
    end_ += sizeof head;
    ++parts_;
    partClosed_ = false;
    return true;
}

// An index that cannot be written does not keep the sizes from being patched: they need no room, and a file with
// them right but no index is still read by scanning its movi list.
bool Writer::ClosePart() {
    if (partClosed_)
        return true;
    bool whole = true;
    if (options_.openDml) {
        for (auto& s : streams_) {
            // Empty when the stream got no chunk in this part, or when an earlier call already
            // wrote its index; a second try after a failure thus writes just those still left.
            if (s.partIndex.empty())
                continue;
            if (s.super.size() >= options_.superIndexEntries) {
                whole = Fail("the super index is full");
                continue;
            }
            Bytes b;
            std::size_t at = b.Open(
                MakeFourCC('i', 'x', static_cast<char>(s.chunkId & 0xFF), static_cast<char>((s.chunkId >> 8) & 0xFF)));
            IndexHeader ih{2, 0, kIndexOfChunks, static_cast<std::uint32_t>(s.partIndex.size()), s.chunkId};
            b.Raw(&ih, sizeof ih);
            // The base that the offsets in partIndex are relative to.
            b.U64(moviStart_);
            b.U32(0);
            b.Raw(s.partIndex.data(), s.partIndex.size() * sizeof(StandardIndexEntry));
            b.Close(at);
            SuperIndexEntry e;
            // Points at the head of the ix chunk, so the size beside it includes those 8 bytes.
            e.offset = end_;
            e.size = static_cast<std::uint32_t>(b.data().size());
            e.duration =
                static_cast<std::uint32_t>(Duration(s, s.chunks - s.partStartChunks, s.bytes - s.partStartBytes));
            if (!sink_.WriteAt(end_, b.data().data(), b.data().size())) {
                whole = Fail("cannot write an index");
                continue;
            }
            end_ += b.data().size();
            s.super.push_back(e);
            s.partIndex.clear();
            s.partStartChunks = s.chunks;
            s.partStartBytes = s.bytes;
        }
    }
    // Taken after the ix chunks, which lie inside the movi list, and before idx1, which follows
    // the list but still counts in the RIFF size below.
    std::uint32_t moviSize = static_cast<std::uint32_t>(end_ - moviStart_ - 8);
    if (!sink_.WriteAt(moviStart_ + 4, &moviSize, 4))
        whole = Fail("cannot finish the movi list");
    if (parts_ == 1) {
        firstPartFrames_ = framesWritten();
        if (options_.legacyIndex) {
            std::uint32_t head[2] = {"idx1"_cc, static_cast<std::uint32_t>(oldIndex_.size() * sizeof(OldIndexEntry))};
            Piece pieces[2] = {{head, 8}, {oldIndex_.data(), oldIndex_.size() * sizeof(OldIndexEntry)}};
            if (sink_.WriteAt(end_, pieces, 2)) {
                end_ += 8 + pieces[1].length;
                oldIndex_.clear();
                oldIndex_.shrink_to_fit();
                legacyIndexLost_ = false;
            } else {
                legacyIndexLost_ = true;
                whole = Fail("cannot write the index (idx1)");
            }
        }
    }
    std::uint32_t riffSize = static_cast<std::uint32_t>(end_ - partStart_ - 8);
    if (!sink_.WriteAt(partStart_ + 4, &riffSize, 4))
        whole = Fail("cannot finish the RIFF part");
    partClosed_ = whole;
    return whole;
}

bool Writer::WriteChunk(int stream, const void* data, std::size_t size, bool key) {
    if (!begun_ || finished_)
        return Fail("the file is not open for writing");
    if (stream < 0 || static_cast<std::size_t>(stream) >= streams_.size())
        return Fail("no such stream");
    // Bit 31 of a size in partIndex marks a chunk that is not a key frame, so sizes have to stay
    // below it.
    if (size > 0x7FFFFFF0u)
        return Fail("the chunk is too large");
    std::uint64_t chunkBytes = 8 + size + (size & 1);
    // Room for this part's indexes at its end.
    std::uint64_t indexRoom = 0;
    // The + 1 is for the chunk about to be written. A stream that has 26 entries needs 32 + 8 * 27
    // = 248 bytes.
    for (const auto& s : streams_)
        indexRoom += 32 + 8 * (s.partIndex.size() + 1);
    if (parts_ == 1 && options_.legacyIndex)
        indexRoom += 8 + 16 * (oldIndex_.size() + 1);
    if (end_ + chunkBytes + indexRoom - partStart_ > options_.riffLimit) {
        // Without openDml there is no next part to go to, so passing riffLimit is let through
        // until the 32-bit limit is near.
        if (!options_.openDml) {
            if (end_ + chunkBytes + indexRoom > kAvi1Limit)
                return Fail("the file has reached the size limit of AVI 1.0");
        } else if (!ClosePart() || !StartPart()) {
            return false;
        }
    }
    Stream& s = streams_[stream];
    std::uint32_t head[2] = {s.chunkId, static_cast<std::uint32_t>(size)};
    static const std::uint8_t pad = 0;
    Piece pieces[3] = {{head, 8}, {data, size}, {&pad, size & 1}};
    if (!sink_.WriteAt(end_, pieces, (size & 1) ? 3 : 2))
        return Fail("cannot write a chunk");
    // The two indexes count from different places: idx1 from the word "movi" to the chunk's head,
    // partIndex from the LIST head to the chunk's data. The first chunk starts 12 bytes after
    // moviStart_, so it gets 4 here and 20 there.
    if (parts_ == 1 && options_.legacyIndex)
        oldIndex_.push_back({s.chunkId, key ? kAviifKeyframe : 0, static_cast<std::uint32_t>(end_ - (moviStart_ + 8)),
                             static_cast<std::uint32_t>(size)});
    if (options_.openDml)
        s.partIndex.push_back({static_cast<std::uint32_t>(end_ + 8 - moviStart_),
                               static_cast<std::uint32_t>(size) | (key ? 0 : 0x80000000u)});
    end_ += chunkBytes;
    // Counted after the write, so a chunk that failed is in no index, duration or frame count.
    ++s.chunks;
    s.bytes += size;
    s.largest = std::max(s.largest, static_cast<std::uint32_t>(size));
    return true;
}

bool Writer::Finish() {
    if (!begun_ || finished_)
        return Fail("the file is not open for writing");
    // The headers are rewritten also when the last part's index could not be: they tell what the file holds.
    const bool closed = ClosePart();
    finished_ = true;
    std::vector<std::uint8_t> hdrl = BuildHeaderList();
    // A longer list would run into the movi list behind it, and a shorter one would leave old
    // bytes in between.
    if (hdrl.size() != headerListSize_)
        return Fail("the header list changed size");
    if (!sink_.WriteAt(12, hdrl.data(), hdrl.size()))
        return Fail("cannot rewrite the file headers");
    // False here means an index or a size could not be written, although the headers were.
    return closed;
}

} // namespace telvio::avi
