/*
 * Works out the line-21 byte pair for a field purely from the station and the field number, so
 * fields can be asked for in any order and nothing is kept between calls. The frame number picks a
 * segment, the segment is expanded into its whole list of pairs, and the frame's distance from the
 * segment start indexes that list. First fields read the caption list, second fields the
 * extended-data list, and running past either end gives the null pair.
 */
#include "sim/signal/CaptionScript.h"

#include <cstdio>

namespace telvio::sim {

namespace {

CaptionPair WithParity(CaptionPair p) {
    return {WithOddParity(p.first), WithOddParity(p.second)};
}

void Twice(std::vector<CaptionPair>& out, CaptionPair control) {
    out.push_back(WithParity(control));
    out.push_back(WithParity(control));
}

void Characters(std::vector<CaptionPair>& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t a = static_cast<std::uint8_t>(text[i]);
        // An odd-length text is filled up with a zero byte, which goes out as 0x80 once parity is
        // added.
        std::uint8_t b = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
        out.push_back({WithOddParity(a), WithOddParity(b)});
    }
}

void Packet(std::vector<CaptionPair>& out, std::uint8_t type, std::uint8_t kind, const std::string& text) {
    int sum = type + kind + 0x0F;
    std::vector<std::uint8_t> bytes{type, kind};
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        sum += static_cast<std::uint8_t>(c);
    }
    // Pad so that 0F and the checksum share the last pair; the zero leaves the sum unchanged.
    if (bytes.size() % 2 != 0) {
        bytes.push_back(0);
    }
    bytes.push_back(0x0F);
    // Type 01, kind 03 and text "A" sum to 1 + 3 + 15 + 65 = 84, so the checksum is 44. The outer
    // mask turns 128 into 0 when the sum is already a multiple of 128.
    bytes.push_back(static_cast<std::uint8_t>((128 - (sum & 0x7F)) & 0x7F));
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        out.push_back({WithOddParity(bytes[i]), WithOddParity(bytes[i + 1])});
}

} // namespace

bool CaptionSegmentForFrame(const Station& station, std::uint64_t frame, std::int64_t startSecondsOfDay,
                            CaptionSegment* segment) {
    // Also keeps the modulo by the number of captions below from dividing by zero; *segment stays
    // untouched.
    if (station.captions.empty())
        return false;
    const std::uint64_t k = frame / kCaptionFramesPerLine;
    // Uses the segment's first field, so the clock text holds still for all 60 frames. Frame 130
    // gives k = 2, first frame 120, field 240.
    const std::int64_t s = SecondsOfDay(FieldTime{2 * k * kCaptionFramesPerLine, startSecondsOfDay}, station.standard);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d ", static_cast<int>(s / 3600 % 24), static_cast<int>(s / 60 % 60));
    std::string text = clock + station.captions[k % station.captions.size()];
    for (char& c : text)
        if (!IsCaptionText(std::string_view(&c, 1)))
            c = ' ';
    // The clock takes 6 of the 32 characters, leaving 26 for the caption line.
    text.resize(text.size() < kMaxCaptionLineLength ? text.size() : kMaxCaptionLineLength);
    static constexpr CaptionStyle kStyles[3] = {CaptionStyle::PopOn, CaptionStyle::RollUp, CaptionStyle::PaintOn};
    *segment = CaptionSegment{kStyles[k % 3], text, k * kCaptionFramesPerLine};
    return true;
}

std::vector<CaptionPair> CaptionSegmentPairs(const CaptionSegment& segment) {
    std::vector<CaptionPair> out;
    switch (segment.style) {
    case CaptionStyle::PopOn:
        Twice(out, kCaptionResumeLoading);
        Twice(out, kCaptionRow15);
        Characters(out, segment.text);
        Twice(out, kCaptionEndOfCaption);
        break;
    case CaptionStyle::RollUp:
        Twice(out, kCaptionRollUp2);
        Twice(out, kCaptionCarriageReturn);
        Twice(out, kCaptionRow15);
        Characters(out, segment.text);
        break;
    case CaptionStyle::PaintOn:
        Twice(out, kCaptionResumeDirect);
        Twice(out, kCaptionRow15);
        Characters(out, segment.text);
        break;
    }
    return out;
}

std::vector<CaptionPair> ExtendedDataPairs(const Station& station, const CaptionSegment& segment) {
    std::vector<CaptionPair> out;
    if (!station.extendedData)
        return out;
    // Skips the six characters of "HH:MM ".
    Packet(out, 0x01, 0x03, segment.text.size() > 6 ? segment.text.substr(6) : std::string());
    Packet(out, 0x05, 0x01, station.name);
    return out;
}

CaptionPair CaptionPairForField(const Station& station, const FieldTime& time) {
    CaptionSegment segment;
    if (!CaptionSegmentForFrame(station, FrameOf(time), time.startSecondsOfDay, &segment))
        return kNullCaptionPair;
    // Always 0 to 59, since firstFrame is the multiple of 60 at or below the frame.
    const std::size_t slot = static_cast<std::size_t>(FrameOf(time) - segment.firstFrame);
    if ((time.field & 1) == 0) {
        const std::vector<CaptionPair> pairs = CaptionSegmentPairs(segment);
        return slot < pairs.size() ? pairs[slot] : kNullCaptionPair;
    }
    if (slot < static_cast<std::size_t>(kExtendedDataFirstSlot))
        return kNullCaptionPair;
    const std::vector<CaptionPair> pairs = ExtendedDataPairs(station, segment);
    const std::size_t at = slot - kExtendedDataFirstSlot;
    return at < pairs.size() ? pairs[at] : kNullCaptionPair;
}

} // namespace telvio::sim
