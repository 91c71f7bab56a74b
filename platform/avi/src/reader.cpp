/*
 * Turns an AVI file into one list of chunk offsets, sizes and key flags per stream, and serves
 * reads from those lists. Open walks the RIFF parts, parses the header list and notes where the
 * movi lists and idx1 lie; then it fills the lists from the super index, else from idx1, else by
 * scanning. Lists taken from an index are checked against the chunks they name and mended by a
 * scan, and FinishIndexes comes last to build the running byte totals. The source is held by
 * pointer, so it must outlive the reading of chunks.
 */
#include "avi/reader.h"

#include <algorithm>
#include <cstring>

namespace telvio::avi {

namespace {

struct ChunkHeader {
    std::uint32_t id;
    std::uint32_t size;
};

// RIFF chunks start at even distances, and the pad byte after an odd size is not counted in it:
// size 5 takes up 6 bytes, size 6 also 6.
constexpr std::uint64_t Padded(std::uint64_t size) {
    return size + (size & 1);
}

// The first character of a FourCC sits in the low byte, so this matches 'ix00', 'ix01' and so on.
bool IsIxChunk(std::uint32_t id) {
    return (id & 0xFF) == 'i' && ((id >> 8) & 0xFF) == 'x';
}

} // namespace

std::uint64_t ReaderStream::SampleCount() const {
    // The last running total is the byte count of the whole stream: two chunks of 4096 bytes with
    // a sample size of 4 give 2048 samples. A remainder smaller than one sample is not counted.
    if (header.sampleSize > 0 && !bytesBefore.empty())
        return bytesBefore.back() / header.sampleSize;
    return index.size();
}

bool Reader::Fail(std::string message) {
    error_ = std::move(message);
    return false;
}

bool Reader::Open(ByteSource& source) {
    // State from an earlier Open is cleared so that a reader can be used again. The dmlh frame
    // count and the idx1 position are not, as they are used only while their has-flags are set.
    source_ = &source;
    fileSize_ = source.Size();
    error_.clear();
    streams_.clear();
    superIndexes_.clear();
    movis_.clear();
    main_ = {};
    hasDmlh_ = hasIdx1_ = hasSuperIndex_ = false;
    riffParts_ = 0;
    totalEntries_ = 0;
    indexKind_ = IndexKind::None;

    if (fileSize_ == 0)
        return Fail("the file is empty");
    std::uint32_t riff[3];
    if (fileSize_ < 12 || !source.ReadAt(0, riff, 12))
        return Fail("the file is too short for a RIFF header");
    if (riff[0] != "RIFF"_cc)
        return Fail("not a RIFF file");
    if (riff[2] != "AVI "_cc)
        return Fail("the RIFF form is '" + FourCCText(riff[2]) + "', not 'AVI '");

    bool haveHeaders = false;
    std::uint64_t part = 0;
    while (riffParts_ < kMaxRiffParts && part + 12 <= fileSize_) {
        // A later part that cannot be read or has another form type ends the walk without an
        // error, and the parts found so far stay in use.
        if (!source.ReadAt(part, riff, 12) || riff[0] != "RIFF"_cc ||
            riff[2] != (riffParts_ == 0 ? "AVI "_cc : "AVIX"_cc))
            break;
        ++riffParts_;
        // An unfinished or truncated part runs to the end of the file.
        std::uint64_t end = part + 8 + riff[1];
        if (riff[1] == 0 || end > fileSize_)
            end = fileSize_;
        std::uint64_t pos = part + 12;
        while (pos + 8 <= end) {
            ChunkHeader ck;
            if (!source.ReadAt(pos, &ck, 8))
                break;
            std::uint64_t chunkEnd = pos + 8 + ck.size;
            if (ck.id == "LIST"_cc) {
                std::uint32_t type = 0;
                // A list of size 0 is taken as never closed and runs to the end of its part. Sizes
                // 1 to 3 cannot hold the type field and end the walk of this part.
                if ((ck.size != 0 && ck.size < 4) || !source.ReadAt(pos + 8, &type, 4))
                    break;
                if (ck.size == 0 || chunkEnd > end)
                    chunkEnd = end;
                if (type == "hdrl"_cc && riffParts_ == 1 && !haveHeaders) {
                    if (!ParseHeaderList(pos + 12, chunkEnd - (pos + 12)))
                        return false;
                    haveHeaders = true;
                } else if (type == "movi"_cc) {
                    // The position of the type field is kept, not that of the first chunk, because
                    // idx1 offsets may count from it. Scans add 4 to step over it.
                    movis_.push_back({pos + 8, chunkEnd});
                }
            } else if (ck.id == "idx1"_cc && riffParts_ == 1) {
                hasIdx1_ = true;
                idx1Offset_ = pos + 8;
                idx1Size_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(ck.size, end - (pos + 8)));
            }
            if (chunkEnd >= end)
                break;
            pos += 8 + Padded(ck.size);
        }
        std::uint64_t next = part + 8 + Padded(riff[1]);
        // A part of size 0 was already taken to the end of the file, so nothing can follow it. The
        // second test makes sure that the walk moves forward.
        if (riff[1] == 0 || next <= part)
            break;
        part = next;
    }
    if (!haveHeaders)
        return Fail("the file has no header list (hdrl)");
    if (streams_.empty())
        return Fail("the file has no streams");
    if (movis_.empty())
        return Fail("the file has no movi list");

    if (hasSuperIndex_ && ReadSuperIndexes()) {
        indexKind_ = IndexKind::OpenDml;
    } else {
        // ReadSuperIndexes may have added entries before it gave up, so the lists and the count
        // start again from nothing.
        for (auto& s : streams_)
            s.index.clear();
        totalEntries_ = 0;
        if (hasIdx1_) {
            ReadOldIndex(idx1Offset_, idx1Size_, movis_[0].typeOffset);
            if (totalEntries_ > 0) {
                indexKind_ = IndexKind::Old;
                // The old index covers the first part only.
                for (std::size_t i = 1; i < movis_.size(); ++i)
                    ScanMovi(movis_[i].typeOffset + 4, movis_[i].end, 0);
            }
        }
        // This is also reached when idx1 gave no entry inside the file. Its entries are cleared
        // first, or the scan would append to them.
        if (indexKind_ == IndexKind::None) {
            for (auto& s : streams_)
                s.index.clear();
            for (const auto& m : movis_)
                ScanMovi(m.typeOffset + 4, m.end, 0);
            indexKind_ = IndexKind::Scanned;
        }
    }
    // Scanned entries come from the chunk headers themselves, so only entries from an index need
    // the check. FinishIndexes has to follow, since its totals depend on the final lists.
    if (indexKind_ != IndexKind::Scanned)
        MendIndexes();
    FinishIndexes();
    return true;
}

bool Reader::ParseHeaderList(std::uint64_t offset, std::uint64_t size) {
    std::uint64_t end = offset + size;
    std::uint64_t pos = offset;
    bool haveMain = false;
    while (pos + 8 <= end) {
        ChunkHeader ck;
        if (!source_->ReadAt(pos, &ck, 8))
            break;
        std::uint64_t bodyEnd = std::min<std::uint64_t>(pos + 8 + ck.size, end);
        if (ck.id == "avih"_cc) {
            // At most the 56 bytes of MainHeader are copied. A shorter header leaves the remaining
            // fields at the zeros set in Open.
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({ck.size, bodyEnd - pos - 8, 56}));
            if (!source_->ReadAt(pos + 8, &main_, n))
                return Fail("the main header (avih) is cut short");
            haveMain = true;
        } else if (ck.id == "LIST"_cc && ck.size >= 4) {
            std::uint32_t type = 0;
            if (!source_->ReadAt(pos + 8, &type, 4))
                break;
            if (type == "strl"_cc) {
                if (streams_.size() >= kMaxStreams)
                    return Fail("the file declares too many streams");
                if (!ParseStreamList(pos + 12, bodyEnd - (pos + 12)))
                    return false;
            } else if (type == "odml"_cc) {
                std::uint64_t p = pos + 12;
                while (p + 8 <= bodyEnd) {
                    ChunkHeader sub;
                    if (!source_->ReadAt(p, &sub, 8))
                        break;
                    // The first field of dmlh is the frame count that TotalFrames prefers over the
                    // index and the main header.
                    if (sub.id == "dmlh"_cc && sub.size >= 4 && p + 12 <= bodyEnd &&
                        source_->ReadAt(p + 8, &dmlhFrames_, 4))
                        hasDmlh_ = true;
                    p += 8 + Padded(sub.size);
                }
            }
        }
        if (pos + 8 + ck.size >= end)
            break;
        pos += 8 + Padded(ck.size);
    }
    if (!haveMain)
        return Fail("the file has no main header (avih)");
    return true;
}

bool Reader::ParseStreamList(std::uint64_t offset, std::uint64_t size) {
    // The stream is built in locals and added only at the end, together with its raw super index.
    // That keeps streams_ and superIndexes_ the same length, so one stream number serves both.
    ReaderStream stream;
    std::vector<std::uint8_t> indx;
    bool haveHeader = false;
    std::uint64_t end = offset + size;
    std::uint64_t pos = offset;
    while (pos + 8 <= end) {
        ChunkHeader ck;
        if (!source_->ReadAt(pos, &ck, 8))
            break;
        // Only the part of the chunk that lies inside the list is used, so a size field that is
        // too large cannot lead a read past the list.
        std::uint64_t room = std::min<std::uint64_t>(ck.size, end - pos - 8);
        if (ck.id == "strh"_cc) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof(StreamHeader)));
            // Eight bytes are the least accepted, as they hold fccType and fccHandler. Fields
            // beyond a short header stay 0.
            if (n < 8 || !source_->ReadAt(pos + 8, &stream.header, n))
                return Fail("a stream header (strh) is cut short");
            haveHeader = true;
        } else if (ck.id == "strf"_cc) {
            if (room > kMaxFormat)
                return Fail("a stream format (strf) is too large");
            stream.format.resize(static_cast<std::size_t>(room));
            if (room && !source_->ReadAt(pos + 8, stream.format.data(), stream.format.size()))
                return Fail("a stream format (strf) is cut short");
        } else if (ck.id == "indx"_cc) {
            // The header takes 24 bytes and each entry 16, with room for at most 65536 entries. A
            // chunk outside this range is ignored and is no error, since the chunks can still be
            // found through idx1 or a scan.
            if (room >= 24 && room <= 24 + 16 * 65536) {
                indx.resize(static_cast<std::size_t>(room));
                if (!source_->ReadAt(pos + 8, indx.data(), indx.size()))
                    indx.clear();
            }
        } else if (ck.id == "strn"_cc) {
            std::vector<char> name(static_cast<std::size_t>(std::min<std::uint64_t>(room, 256)));
            // The name need not end in a null; strnlen stops at the first one or at the end of the
            // bytes read, of which there are at most 256.
            if (!name.empty() && source_->ReadAt(pos + 8, name.data(), name.size()))
                stream.name.assign(name.data(), strnlen(name.data(), name.size()));
        }
        if (pos + 8 + ck.size >= end)
            break;
        pos += 8 + Padded(ck.size);
    }
    if (!haveHeader)
        return Fail("a stream list has no stream header (strh)");
    // One stream with a super index is enough for Open to try this way for the file.
    if (!indx.empty())
        hasSuperIndex_ = true;
    streams_.push_back(std::move(stream));
    superIndexes_.push_back(std::move(indx));
    return true;
}

void Reader::ReadOldIndex(std::uint64_t offset, std::uint32_t size, std::uint64_t moviType) {
    // Trailing bytes that do not fill an entry of 16 are ignored. On each early return no entries
    // are added, which Open sees as a count of 0 and answers with a scan.
    std::size_t count = size / sizeof(OldIndexEntry);
    if (count == 0 || count > kMaxEntries)
        return;
    std::vector<OldIndexEntry> entries(count);
    if (!source_->ReadAt(offset, entries.data(), count * sizeof(OldIndexEntry)))
        return;
    // Offsets count from the 'movi' type field, or in some files from the start of the file.
    std::uint64_t base = moviType;
    // The first entry that names a stream decides the base for all of them. With the type field at
    // 2000 and an entry offset of 4, its chunk id is looked for at 2004 and then at 4. When
    // neither place matches, the type field stays the base.
    for (const auto& e : entries) {
        if (StreamOfChunkId(e.chunkId) < 0)
            continue;
        std::uint32_t id = 0;
        if (source_->ReadAt(moviType + e.offset, &id, 4) && id == e.chunkId)
            base = moviType;
        else if (source_->ReadAt(e.offset, &id, 4) && id == e.chunkId)
            base = 0;
        break;
    }
    // Entries past the end of the file are not counted: an index of nothing but those leaves the movi list to a
    // scan, as other readers do.
    for (const auto& e : entries) {
        int s = StreamOfChunkId(e.chunkId);
        if (s < 0 || static_cast<std::size_t>(s) >= streams_.size())
            continue;
        // The entry points at the chunk header, so 8 is added to reach the data.
        const std::uint64_t at = base + e.offset + 8;
        // Entries past the end are stored although they are not counted. MendIndexes then finds
        // them wrong and starts a scan.
        streams_[s].index.push_back({at, e.size, (e.flags & kAviifKeyframe) != 0});
        if (at + e.size <= fileSize_)
            ++totalEntries_;
    }
}

bool Reader::ReadSuperIndexes() {
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        const auto& raw = superIndexes_[s];
        if (raw.size() < 24)
            continue;
        IndexHeader h;
        std::memcpy(&h, raw.data(), sizeof h);
        if (h.indexType != kIndexOfIndexes || h.longsPerEntry != 4)
            continue;
        // The claimed count is limited to what the chunk holds: with 72 raw bytes there is room
        // for (72 - 24) / 16 = 3 entries, whatever entriesInUse says.
        std::size_t n = std::min<std::size_t>(h.entriesInUse, (raw.size() - 24) / 16);
        for (std::size_t i = 0; i < n; ++i) {
            SuperIndexEntry se;
            std::memcpy(&se, raw.data() + 24 + 16 * i, sizeof se);
            // A reference that cannot be followed is skipped, here and below, so one bad index
            // chunk does not cost the entries of the others.
            if (se.offset + 32 > fileSize_)
                continue;
            // The 32 bytes are the chunk header (8) and the index header (24). The 64-bit base
            // offset follows the 12 bytes of IndexHeader, so it starts at byte 20.
            std::uint8_t head[32];
            if (!source_->ReadAt(se.offset, head, 32))
                continue;
            ChunkHeader ck;
            IndexHeader ih;
            std::uint64_t base;
            std::memcpy(&ck, head, 8);
            std::memcpy(&ih, head + 8, sizeof ih);
            std::memcpy(&base, head + 20, 8);
            if (!IsIxChunk(ck.id) && StreamOfChunkId(ck.id) < 0 && ck.id != "indx"_cc)
                continue;
            if (ih.indexType != kIndexOfChunks || (ih.longsPerEntry != 2 && ih.longsPerEntry != 3))
                continue;
            // Entries take 8 or 12 bytes. Only the first 8, offset and size, are copied below; the
            // stride steps over the third field when there is one.
            std::size_t stride = ih.longsPerEntry * 4u;
            std::uint64_t room = std::min<std::uint64_t>(ck.size, fileSize_ - se.offset - 8);
            if (room < 24)
                continue;
            // A chunk size of 104 with a stride of 8 holds at most (104 - 24) / 8 = 10 entries,
            // even if the header claims more.
            std::size_t count = std::min<std::uint64_t>(ih.entriesInUse, (room - 24) / stride);
            if (totalEntries_ + count > kMaxEntries)
                return false;
            std::vector<std::uint8_t> body(count * stride);
            if (count && !source_->ReadAt(se.offset + 32, body.data(), body.size()))
                continue;
            auto& index = streams_[s].index;
            for (std::size_t k = 0; k < count; ++k) {
                StandardIndexEntry e;
                std::memcpy(&e, body.data() + k * stride, sizeof e);
                // A stored size of 0x80000400 becomes 1024 bytes and no key frame. The 64-bit base
                // lets the 32-bit offsets reach chunks beyond 4 GiB.
                index.push_back({base + e.offset, e.size & 0x7FFFFFFFu, (e.size & 0x80000000u) == 0});
            }
            totalEntries_ += count;
        }
    }
    // Without a single entry the super index counts as unusable, and Open goes on to idx1 or a
    // scan.
    return totalEntries_ > 0;
}

namespace {

bool Printable(std::uint32_t id) {
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (id >> (8 * i)) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

} // namespace

// A chunk header that a movi list may hold at `pos`: a list, or a chunk of printable name that ends in time.
bool Reader::PlausibleChunk(std::uint64_t pos, std::uint64_t end, std::uint32_t id, std::uint32_t size) const {
    // A size that passes the end of the list is a sign of damage; refusing it makes ScanMovi
    // search for the next chunk and not jump by that size.
    if (!Printable(id) || pos + 8 + static_cast<std::uint64_t>(size) > end)
        return false;
    if (id == "LIST"_cc)
        return size >= 4;
    const int s = StreamOfChunkId(id);
    // Names without a stream number, such as 'JUNK' or 'ix00', pass so that the scan can step over
    // them. A number with no stream behind it does not.
    return s < 0 || static_cast<std::size_t>(s) < streams_.size();
}

// The next place after `pos` where a chunk a stream can own begins, or `end`: damage inside a movi list is passed
// over byte by byte, as other readers do, in blocks so that a long stretch of it costs few reads.
std::uint64_t Reader::Resync(std::uint64_t pos, std::uint64_t end) {
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::uint8_t> block;
    for (std::uint64_t at = pos + 1; at + 8 <= end;) {
        // Each block holds 7 bytes more than the number of positions tested, so a header lying
        // across two blocks is still seen whole. From 65543 bytes, positions 0 to 65535 are tested
        // and the next block starts at 65536.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock + 7, end - at));
        block.resize(n);
        if (!source_->ReadAt(at, block.data(), n))
            return end;
        for (std::size_t i = 0; i + 8 <= n; ++i) {
            ChunkHeader ck;
            std::memcpy(&ck, block.data() + i, 8);
            const int s = StreamOfChunkId(ck.id);
            const bool streamChunk = s >= 0 && !IsIxChunk(ck.id);
            // This is stricter than PlausibleChunk alone: other printable names are refused here,
            // because bytes in a damaged stretch could look like one by chance.
            if ((streamChunk || ck.id == "LIST"_cc) && PlausibleChunk(at + i, end, ck.id, ck.size))
                return at + i;
        }
        at += n - 7;
    }
    return end;
}

void Reader::ScanMovi(std::uint64_t offset, std::uint64_t end, int depth) {
    std::uint64_t pos = offset;
    while (pos + 8 <= end && totalEntries_ < kMaxEntries) {
        ChunkHeader ck;
        if (!source_->ReadAt(pos, &ck, 8))
            return;
        // Resync returns a place after pos or the end of the list, so the loop moves on even
        // through damage.
        if (!PlausibleChunk(pos, end, ck.id, ck.size)) {
            pos = Resync(pos, end);
            continue;
        }
        std::uint64_t chunkEnd = pos + 8 + ck.size;
        if (ck.id == "LIST"_cc) {
            // Inner lists are entered past their type field and add to the same stream indexes.
            // Those nested too deep are stepped over whole, which bounds the recursion.
            if (depth < 4)
                ScanMovi(pos + 12, chunkEnd, depth + 1);
        } else {
            int s = StreamOfChunkId(ck.id);
            if (s >= 0 && static_cast<std::size_t>(s) < streams_.size() && !IsIxChunk(ck.id)) {
                // A chunk header says nothing about key frames, so each scanned chunk is marked as
                // one. MendIndexes sets the flag anew for chunks it merges.
                streams_[s].index.push_back({pos + 8, ck.size, true});
                ++totalEntries_;
            }
        }
        pos = chunkEnd + (ck.size & 1);
    }
}

// Whether an index entry points at a chunk of its own stream and size.
bool Reader::EntryIsRight(std::size_t stream, const IndexEntry& e) const {
    // The chunk header lies 8 bytes before the data, so a smaller offset would wrap below zero in
    // the read.
    if (e.offset < 8 || e.offset + e.size > fileSize_)
        return false;
    ChunkHeader ck;
    if (!source_->ReadAt(e.offset - 8, &ck, 8))
        return false;
    // Only the stream number of the name is compared, so '00dc' and '00db' both fit stream 0.
    return !IsIxChunk(ck.id) && StreamOfChunkId(ck.id) == static_cast<int>(stream) && ck.size == e.size;
}

// An index is trusted entry by entry: where every entry points at its chunk it stands; otherwise the movi lists are
// scanned, and the right entries keep their key flags while the scan supplies the chunks the wrong ones lost.
void Reader::MendIndexes() {
    // The right entries are set aside before the lists are cleared, as they hold the key flags
    // that a scan cannot recover.
    std::vector<std::vector<IndexEntry>> right(streams_.size());
    bool wrong = false;
    for (std::size_t s = 0; s < streams_.size(); ++s)
        for (const auto& e : streams_[s].index) {
            if (EntryIsRight(s, e))
                right[s].push_back(e);
            else
                wrong = true;
        }
    if (!wrong)
        return;
    for (auto& s : streams_)
        s.index.clear();
    totalEntries_ = 0;
    for (const auto& m : movis_)
        ScanMovi(m.typeOffset + 4, m.end, 0);
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        auto& known = right[s];
        // The merge below needs both lists in order of offset. The scan goes through the file in
        // that order, but an index may not.
        std::sort(known.begin(), known.end(),
                  [](const IndexEntry& a, const IndexEntry& b) { return a.offset < b.offset; });
        // A chunk only the scan found is a key frame when every frame the index told of was one (intra-only
        // video, sound); otherwise it is not, so that seeking never starts a decoder on it.
        const bool allKeys = std::all_of(known.begin(), known.end(), [](const IndexEntry& e) { return e.key; });
        std::vector<IndexEntry> merged;
        auto& scanned = streams_[s].index;
        merged.reserve(std::max(scanned.size(), known.size()));
        std::size_t k = 0;
        for (auto& e : scanned) {
            // With known offsets 100 and 300 and scanned offsets 100, 200 and 300, the result is
            // 100 and 300 from the index with 200 from the scan between them. Index entries that
            // repeat an offset are kept, as this loop adds the second one on the next round.
            while (k < known.size() && known[k].offset < e.offset)
                merged.push_back(known[k++]);
            if (k < known.size() && known[k].offset == e.offset) {
                merged.push_back(known[k++]);
            } else {
                // The first entry of a stream is marked as a key frame in any case, so that there
                // is a place to start from.
                e.key = allKeys || merged.empty();
                merged.push_back(e);
            }
        }
        // Right entries behind the last scanned chunk are kept too, for example when the scan
        // stopped at the entry limit.
        while (k < known.size())
            merged.push_back(known[k++]);
        // ScanMovi has counted the scanned entries already, so only the added ones are counted
        // here. This must come before the move, which replaces the scanned list.
        totalEntries_ += merged.size() - scanned.size();
        scanned = std::move(merged);
    }
}

void Reader::FinishIndexes() {
    for (auto& s : streams_) {
        // Entries past the end of a truncated file are dropped.
        auto cut = std::find_if(s.index.begin(), s.index.end(),
                                [&](const IndexEntry& e) { return e.offset + e.size > fileSize_; });
        if (cut != s.index.end()) {
            // Such entries are removed wherever they stand in the list, and the later ones move
            // down, so chunk numbers are settled only after this step.
            auto past = std::remove_if(s.index.begin(), s.index.end(),
                                       [&](const IndexEntry& e) { return e.offset + e.size > fileSize_; });
            s.index.erase(past, s.index.end());
        }
        // Sizes 10, 20 and 30 give the totals 0, 10, 30 and 60. The extra last element is the
        // stream's length, and it exists even for a stream without entries.
        s.bytesBefore.resize(s.index.size() + 1);
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < s.index.size(); ++i) {
            s.bytesBefore[i] = total;
            total += s.index[i].size;
        }
        s.bytesBefore[s.index.size()] = total;
    }
}

std::uint64_t Reader::TotalFrames() const {
    // A dmlh count of 0 is treated like a missing one.
    if (hasDmlh_ && dmlhFrames_)
        return dmlhFrames_;
    for (const auto& s : streams_)
        if (s.IsVideo())
            return s.index.size();
    return main_.totalFrames;
}

bool Reader::ReadChunk(std::size_t stream, std::size_t n, std::vector<std::uint8_t>& out) {
    if (stream >= streams_.size() || n >= streams_[stream].index.size())
        return false;
    const auto& e = streams_[stream].index[n];
    out.resize(e.size);
    // An empty chunk succeeds with an empty out and no read.
    return e.size == 0 || source_->ReadAt(e.offset, out.data(), e.size);
}

bool Reader::ReadChunk(std::size_t stream, std::size_t n, void* buffer, std::size_t capacity, std::uint32_t* read) {
    if (read)
        *read = 0;
    if (stream >= streams_.size() || n >= streams_[stream].index.size())
        return false;
    const auto& e = streams_[stream].index[n];
    // A chunk that does not fit is refused, not cut, and *read stays 0.
    if (e.size > capacity)
        return false;
    if (e.size && !source_->ReadAt(e.offset, buffer, e.size))
        return false;
    if (read)
        *read = e.size;
    return true;
}

bool Reader::ReadBytes(std::size_t stream, std::uint64_t position, void* buffer, std::size_t bytes) {
    if (stream >= streams_.size())
        return false;
    const auto& s = streams_[stream];
    if (position + bytes > s.bytesBefore.back())
        return false;
    auto out = static_cast<std::uint8_t*>(buffer);
    // The first total above position belongs to the next chunk, so one step back gives the chunk
    // that holds it. With totals 0, 10, 30 and 60, position 25 finds index 2 and steps back to
    // chunk 1. Where empty chunks repeat a total, the last of them is passed as well.
    std::size_t i = std::upper_bound(s.bytesBefore.begin(), s.bytesBefore.end(), position) - s.bytesBefore.begin();
    i = i == 0 ? 0 : i - 1;
    while (bytes > 0 && i < s.index.size()) {
        std::uint64_t within = position - s.bytesBefore[i];
        // Continuing with position 25 and 10 bytes: chunk 1 starts at 10, so 15 bytes are skipped
        // and its last 5 are read; the other 5 come from the start of chunk 2.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, s.index[i].size - within));
        if (n && !source_->ReadAt(s.index[i].offset + within, out, n))
            return false;
        out += n;
        bytes -= n;
        position += n;
        ++i;
    }
    return bytes == 0;
}

std::int64_t Reader::KeyFrame(std::size_t stream, std::int64_t n, bool forward) const {
    if (stream >= streams_.size())
        return -1;
    const auto& index = streams_[stream].index;
    std::int64_t count = static_cast<std::int64_t>(index.size());
    if (forward) {
        // A negative n starts at the first entry; the backward search likewise starts at the last
        // entry when n is past the end. A negative n going backward finds nothing and gives -1.
        for (std::int64_t i = std::max<std::int64_t>(n, 0); i < count; ++i)
            if (index[i].key)
                return i;
    } else {
        for (std::int64_t i = std::min(n, count - 1); i >= 0; --i)
            if (index[i].key)
                return i;
    }
    return -1;
}

} // namespace telvio::avi
