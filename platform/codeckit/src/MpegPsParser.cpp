/*
 * Splits an MPEG-1 or MPEG-2 program stream into its packets and reads stream facts out of raw
 * bytes. Push gathers the pieces in m_buffer and has ParseUnit take one unit at a time off the
 * front; media packets go to the caller's sink with their own position, that of the last pack
 * header and a time stamp if they carry one. The header readers work on plain byte ranges and keep
 * no state. ScanTimes, FindGroupBefore and FindAudioBefore each run a parser of their own over a
 * block in memory, from its first pack header on, and compare stamps through PtsDelta because
 * 33-bit stamps wrap.
 */
#include "codeckit/MpegPsParser.h"

#include <cstring>

namespace telvio::codeckit {

namespace {
// Joins the 33 bits of a 90 kHz stamp from five bytes; the masks and shifts drop the marker bits
// between its parts. 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second.
std::int64_t ReadTimestamp(const std::uint8_t* p) {
    return (static_cast<std::int64_t>(p[0] & 0x0E) << 29) | (static_cast<std::int64_t>(p[1]) << 22) |
           (static_cast<std::int64_t>(p[2] & 0xFE) << 14) | (static_cast<std::int64_t>(p[3]) << 7) |
           (static_cast<std::int64_t>(p[4]) >> 1);
}
// The longest unit ParseUnit can wait for is 6 + 65535 = 65541 bytes, well below this bound.
constexpr std::size_t kMaxBuffer = 1 << 20;
} // namespace

// The position is the stream offset of the next byte to be pushed; every reported position is
// counted on from it. m_mpeg2 and m_muxRate keep their values until the next pack header sets
// them.
void CMpegPsParser::Reset(std::int64_t position) {
    m_buffer.clear();
    m_position = position;
    m_packs = 0;
    m_lastPack = -1;
}

// Returns the bytes the unit at p takes up, 0 when more data is needed to tell, or -1 when no unit
// starts here. m_position is still the unit's own start during the call, since Push moves it on
// only afterwards.
long CMpegPsParser::ParseUnit(const std::uint8_t* p, std::size_t n, const Sink& sink) {
    if (n < 4)
        return 0;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1)
        return -1;
    int code = p[3];
    if (code == 0xB9)
        return 4;
    if (code == 0xBA) {
        if (n < 5)
            return 0;
        // The top bits of the fifth byte tell the two pack headers apart: 01 for MPEG-2, 0010 for
        // MPEG-1.
        if ((p[4] & 0xC0) == 0x40) { // MPEG-2 pack header
            if (n < 14)
                return 0;
            m_mpeg2 = true;
            m_lastPack = m_position;
            // A 22-bit count of 50 bytes per second, above two marker bits. 01 89 C3 gives 16384 +
            // 8768 + 48 = 25200, so 1,260,000 bytes per second.
            m_muxRate = ((static_cast<std::int64_t>(p[10]) << 14) | (p[11] << 6) | (p[12] >> 2)) * 50;
            ++m_packs;
            return 14 + (p[13] & 7);
        }
        if ((p[4] & 0xF0) == 0x20) { // MPEG-1 pack header
            if (n < 12)
                return 0;
            m_mpeg2 = false;
            m_lastPack = m_position;
            m_muxRate = (((static_cast<std::int64_t>(p[9]) & 0x7F) << 15) | (p[10] << 7) | (p[11] >> 1)) * 50;
            ++m_packs;
            return 12;
        }
        return -1;
    }
    // Codes below 0xBB belong inside a video stream (pictures, slices, sequence headers) and have
    // no length field to step over, so Push has to search on from here.
    if (code < 0xBB)
        return -1;
    if (n < 6)
        return 0;
    // The length field counts the bytes after itself, hence the 6: 07 EC is 2028, a unit of 2034
    // bytes. Nothing is parsed until the whole unit is in the buffer.
    std::size_t length = 6 + ((static_cast<std::size_t>(p[4]) << 8) | p[5]);
    if (n < length)
        return 0;
    bool media = code == 0xBD || (code >= 0xC0 && code <= 0xEF);
    if (!media)
        return static_cast<long>(length); // system header, map, padding, private 2 and the rest
    PesPacket packet;
    packet.streamId = code;
    packet.position = m_position;
    packet.packPosition = m_lastPack;
    std::size_t at = 6;
    // An MPEG-2 header has 10 in the top bits here. The MPEG-1 forms handled below start with FF,
    // 01, 0010, 0011 or 0F, so the two cannot be confused.
    if (length > 8 && (p[6] & 0xC0) == 0x80) { // MPEG-2 PES header
        std::size_t header = p[8];
        // A header that claims more than its packet holds makes the packet unusable, but its
        // length still stands: it is stepped over whole rather than searched for start codes.
        if (9 + header > length)
            return static_cast<long>(length);
        if ((p[7] & 0x80) && header >= 5) {
            packet.hasPts = true;
            packet.pts = ReadTimestamp(p + 9);
        }
        // The header length also covers fields not read here and stuffing. With 5 header bytes the
        // payload starts at 14.
        at = 9 + header;
    } else { // MPEG-1: stuffing, buffer size, time stamps
        // At most 16 stuffing bytes are skipped, so a run of FF cannot eat further into the
        // payload.
        while (at < length && p[at] == 0xFF && at < 6 + 16)
            ++at;
        if (at + 2 <= length && (p[at] & 0xC0) == 0x40)
            at += 2;
        if (at < length && (p[at] & 0xF0) == 0x20) {
            if (at + 5 > length)
                return static_cast<long>(length);
            packet.hasPts = true;
            packet.pts = ReadTimestamp(p + at);
            at += 5;
        } else if (at < length && (p[at] & 0xF0) == 0x30) {
            // This form holds two stamps of five bytes, presentation then decoding; only the first
            // is kept.
            if (at + 10 > length)
                return static_cast<long>(length);
            packet.hasPts = true;
            packet.pts = ReadTimestamp(p + at);
            at += 10;
        } else if (at < length && p[at] == 0x0F) {
            ++at;
        }
    }
    // A packet without payload never reaches the sink, and a stamp it carried goes unreported.
    if (at < length) {
        packet.data = p + at;
        packet.size = length - at;
        sink(packet);
    }
    return static_cast<long>(length);
}

// Pieces may be cut anywhere: an unfinished unit stays in m_buffer for the next call. The packet's
// data points into m_buffer, so the sink must use or copy it before returning and must not push to
// or reset this parser.
void CMpegPsParser::Push(const std::uint8_t* data, std::size_t size, const Sink& sink) {
    if (size == 0)
        return;
    m_buffer.insert(m_buffer.end(), data, data + size);
    std::size_t at = 0;
    while (at < m_buffer.size()) {
        long used = ParseUnit(m_buffer.data() + at, m_buffer.size() - at, sink);
        if (used == 0)
            break;
        if (used < 0) {
            // Resynchronise on the next start code prefix.
            std::size_t next = at + 1;
            while (next + 2 < m_buffer.size() &&
                   !(m_buffer[next] == 0 && m_buffer[next + 1] == 0 && m_buffer[next + 2] == 1))
                ++next;
            // No prefix found: the last two bytes are kept, as they may be the 00 00 of a prefix
            // that ends in the next piece. With 10 bytes of junk, 8 are dropped.
            if (next + 2 >= m_buffer.size())
                next = m_buffer.size() > 2 ? m_buffer.size() - 2 : at + 1;
            if (next <= at)
                next = at + 1;
            // m_position moves in step with at, so it stays the stream offset of m_buffer[at] over
            // junk as well as over units.
            m_position += static_cast<std::int64_t>(next - at);
            at = next;
            continue;
        }
        at += static_cast<std::size_t>(used);
        m_position += used;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(std::min(at, m_buffer.size())));
    if (m_buffer.size() > kMaxBuffer) { // cannot happen with valid lengths; keeps a bound on junk
        m_position += static_cast<std::int64_t>(m_buffer.size());
        m_buffer.clear();
    }
}

// Takes the first sequence header with a size that is not zero; info is written only when the
// result is true. Width and height are 12 bits each and share the middle byte: 2D 02 40 is 720 by
// 576.
bool ParseSequenceHeader(const std::uint8_t* p, std::size_t n, SequenceInfo* info) {
    for (std::size_t i = 0; i + 12 <= n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || p[i + 3] != 0xB3)
            continue;
        const std::uint8_t* s = p + i + 4;
        SequenceInfo out;
        out.width = (s[0] << 4) | (s[1] >> 4);
        out.height = ((s[1] & 0x0F) << 8) | s[2];
        out.aspectCode = s[3] >> 4;
        out.frameRateCode = s[3] & 0x0F;
        // An 18-bit count of 400 bits per second: 0E A6 00 gives 14336 + 664 + 0 = 15000, so
        // 6,000,000 bits per second.
        out.bitRate = ((static_cast<std::int64_t>(s[4]) << 10) | (s[5] << 2) | (s[6] >> 6)) * 400;
        // The next start code decides the kind: a sequence extension (B5 with id 1) means MPEG-2.
        // The 256 bytes leave room for the two optional 64-byte quantiser matrices in between.
        for (std::size_t j = i + 12; j + 4 < n && j < i + 12 + 256; ++j)
            if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) {
                out.mpeg2 = p[j + 3] == 0xB5 && (p[j + 4] >> 4) == 1;
                break;
            }
        if (out.width == 0 || out.height == 0)
            continue;
        *info = out;
        return true;
    }
    return false;
}

// Counts picture start codes (00 00 01 00) in the bytes as they stand; one split between two calls
// is counted in neither.
std::int64_t CountPictures(const std::uint8_t* p, std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0)
            ++count;
    return count;
}

namespace {
// Holds good only after ReadAudioHeader returns true, as some fields are written before a header
// is turned down. rate is set after those checks, so 0 marks a header not filled in.
struct AudioHeader {
    int version = 0, layer = 0, rateIndex = 0; // version 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer 1..3
    int rate = 0, channels = 0, samples = 0;
    int bytes = 0; // the frame's length, header included; 0 for the free format
};

// Reads four bytes at p, which the caller must have checked are there. A free format header is
// accepted, with bytes left at 0.
bool ReadAudioHeader(const std::uint8_t* p, AudioHeader* h) {
    static const int kKbit[2][3][15] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // layer II
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},        // layer III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // layer II
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};   // layer III
    static const int kRates[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    h->version = (p[1] >> 3) & 3;
    h->layer = 4 - ((p[1] >> 1) & 3);
    const int bitrate = p[2] >> 4;
    h->rateIndex = (p[2] >> 2) & 3;
    if (h->version == 1 || h->layer == 4 || bitrate == 15 || h->rateIndex == 3)
        return false;
    const bool mpeg1 = h->version == 3;
    h->rate = kRates[h->rateIndex] >> (mpeg1 ? 0 : h->version == 2 ? 1 : 2);
    h->channels = (p[3] >> 6) == 3 ? 1 : 2;
    h->samples = h->layer == 1 ? 384 : h->layer == 3 && !mpeg1 ? 576 : 1152;
    const int bps = kKbit[mpeg1 ? 1 : 0][h->layer - 1][bitrate] * 1000;
    const int padding = (p[2] >> 1) & 1;
    h->bytes = bps == 0        ? 0
               : h->layer == 1 ? (12 * bps / h->rate + padding) * 4
                               : h->samples / 8 * bps / h->rate + padding;
    return true;
}
} // namespace

bool ParseAudioFrameHeader(const std::uint8_t* p, std::size_t n, AudioFrameInfo* info) {
    // A header counts when the next frame's header follows where its length says, of the same stream; a pattern
    // inside a frame's data seldom has one there. One whose frame runs past the data is taken only when no
    // header could be checked.
    AudioHeader unchecked;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        AudioHeader h;
        if (!ReadAudioHeader(p + i, &h) || h.bytes == 0)
            continue;
        const std::size_t next = i + static_cast<std::size_t>(h.bytes);
        if (next + 4 > n) {
            if (unchecked.rate == 0)
                unchecked = h;
            continue;
        }
        AudioHeader following;
        // Only version, layer and sample rate must agree; bit rate and padding may change from one
        // frame to the next.
        if (!ReadAudioHeader(p + next, &following) || following.version != h.version || following.layer != h.layer ||
            following.rateIndex != h.rateIndex)
            continue;
        info->rate = h.rate;
        info->channels = h.channels;
        info->samplesPerFrame = h.samples;
        return true;
    }
    if (unchecked.rate == 0)
        return false;
    info->rate = unchecked.rate;
    info->channels = unchecked.channels;
    info->samplesPerFrame = unchecked.samples;
    return true;
}

// Expects the payload of a private stream 1 packet, whose first byte is the substream id: A0 to A7
// for linear PCM, 80 to 87 for AC-3. Other ids give false and leave info alone.
bool ParsePrivateAudio(const std::uint8_t* p, std::size_t n, AudioFrameInfo* info) {
    if (n < 8)
        return false;
    if (p[0] >= 0xA0 && p[0] <= 0xA7) {
        // After the id, frame count and offset: emphasis and frame number, then quantisation (0: 16 bits),
        // rate and channels less one.
        static const int kRates[4] = {48000, 96000, 44100, 32000};
        if ((p[5] >> 6) != 0)
            return false;
        info->rate = kRates[(p[5] >> 4) & 3];
        info->channels = (p[5] & 7) + 1;
        info->samplesPerFrame = 80;
        return true;
    }
    if (p[0] >= 0x80 && p[0] <= 0x87) {
        // The first frame's header where the offset (from the byte after it) says.
        const std::size_t at = 3 + ((static_cast<std::size_t>(p[2]) << 8) | p[3]);
        // An offset of 1 puts the frame at byte 4, right after the offset field; 0 means no frame
        // starts in this packet. The 7 bytes reach the channel mode read below.
        if (at < 4 || at + 7 > n || p[at] != 0x0B || p[at + 1] != 0x77)
            return false;
        static const int kRates[3] = {48000, 44100, 32000};
        const int code = p[at + 4] >> 6;
        if (code == 3)
            return false;
        info->rate = kRates[code];
        // Mode 1 is mono; every other mode, surround included, is reported as two channels.
        info->channels = (p[at + 6] >> 5) == 1 ? 1 : 2;
        info->samplesPerFrame = 1536;
        return true;
    }
    return false;
}

// a minus b on the 33-bit circle, from -2^32 up to but not including 2^32, so order survives a
// wrap. For a = 100 and b = 2^33 - 100 the result is 200.
std::int64_t PtsDelta(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kWrap = std::int64_t{1} << 33;
    std::int64_t d = (a - b) % kWrap;
    if (d < 0)
        d += kWrap;
    return d >= kWrap / 2 ? d - kWrap : d;
}

namespace {
// The byte after the code must fit one of the two pack header forms, which rules out most chance
// matches. Returns n when there is none.
std::size_t FirstPackHeader(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i + 5 <= n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xBA &&
            ((p[i + 4] & 0xC0) == 0x40 || (p[i + 4] & 0xF0) == 0x20))
            return i;
    return n;
}

bool IsVideo(int id) {
    return id >= 0xE0 && id <= 0xEF;
}
bool IsAudio(int id) {
    return id >= 0xC0 && id <= 0xDF;
}
} // namespace

StreamTimes ScanTimes(const std::uint8_t* data, std::size_t size) {
    StreamTimes t;
    std::size_t from = FirstPackHeader(data, size);
    if (from >= size)
        return t;
    // Pictures are stored in decoding order, so stamps can step back; last only moves forward.
    // 1000, 10000, 4000, 7000 leaves first at 1000 and last at 10000.
    auto note = [](bool& seen, std::int64_t& first, std::int64_t& last, std::int64_t pts) {
        if (!seen) {
            seen = true;
            first = last = pts;
        } else if (PtsDelta(pts, last) > 0) {
            last = pts;
        }
    };
    CMpegPsParser parser;
    parser.Push(data + from, size - from, [&](const PesPacket& p) {
        if (!p.hasPts)
            return;
        if (IsVideo(p.streamId))
            note(t.video, t.firstVideo, t.lastVideo, p.pts);
        else if (IsAudio(p.streamId))
            note(t.audio, t.firstAudio, t.lastAudio, p.pts);
    });
    return t;
}

// Returns the offset in data of the pack where the last group stamped at or before target starts,
// or -1 when there is none.
std::int64_t FindGroupBefore(const std::uint8_t* data, std::size_t size, std::int64_t target) {
    std::size_t from = FirstPackHeader(data, size);
    if (from >= size)
        return -1;
    std::int64_t found = -1;
    // A group starts at a sequence header, or at a group header without one: the headers up to the group's
    // first picture are one start. Its time is the next stamp from its packet on, but for the stamp of its own
    // packet when a picture started there before it (the stamp is that picture's).
    std::int64_t pending = -1;
    bool open = false;          // between a group's first header and its first picture
    // Starting with all bits set keeps the first few bytes from completing a start code that is
    // not there.
    std::uint32_t window = ~0u; // the last bytes of the pictures' stream, across packets
    std::int64_t lastPack = -1;
    CMpegPsParser parser;
    parser.Push(data + from, size - from, [&](const PesPacket& p) {
        if (!IsVideo(p.streamId))
            return;
        std::int64_t pack = p.packPosition >= 0 ? p.packPosition : p.position;
        bool picture = false;   // a picture started in this packet so far
        bool lateStart = false; // the pending group started in this packet after a picture
        for (std::size_t i = 0; i < p.size; ++i) {
            window = (window << 8) | p.data[i];
            if ((window & 0xFFFFFF00u) != 0x00000100u)
                continue;
            std::uint8_t code = window & 0xFF;
            // While a group is open, a group header after its sequence header does not move the
            // start, so the pack with the sequence header is kept.
            if ((code == 0xB3 || code == 0xB8) && !open) {
                open = true;
                // A code begun in the packet before belongs to that packet's pack.
                pending = i >= 3 || lastPack < 0 ? pack : lastPack;
                lateStart = picture;
            } else if (code == 0x00) {
                open = false;
                picture = true;
            }
        }
        lastPack = pack;
        // A group begun after a picture in this packet stays pending, and the next stamped video
        // packet gives its time. Later groups that still pass overwrite found, so the last one
        // wins.
        if (p.hasPts && pending >= 0 && !lateStart) {
            if (PtsDelta(p.pts, target) <= 0)
                found = pending;
            pending = -1;
        }
    });
    // The parser ran from the first pack header, so from is added back to make this an offset in
    // data.
    return found < 0 ? -1 : found + static_cast<std::int64_t>(from);
}

// Gives the pack of the last stamped MPEG audio packet at or before target, or -1. Private stream
// audio is not looked at.
std::int64_t FindAudioBefore(const std::uint8_t* data, std::size_t size, std::int64_t target) {
    std::size_t from = FirstPackHeader(data, size);
    if (from >= size)
        return -1;
    std::int64_t found = -1;
    CMpegPsParser parser;
    parser.Push(data + from, size - from, [&](const PesPacket& p) {
        if (IsAudio(p.streamId) && p.hasPts && PtsDelta(p.pts, target) <= 0)
            found = p.packPosition >= 0 ? p.packPosition : p.position;
    });
    return found < 0 ? -1 : found + static_cast<std::int64_t>(from);
}

} // namespace telvio::codeckit
