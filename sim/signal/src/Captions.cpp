/*
 * Works out the two caption bytes for a frame from the frame number alone, so frames may be asked
 * for in any order. CaptionLineForFrame picks the line by whole stretches of
 * kCaptionFramesPerLine, starting over after the last line. CaptionPairForFrame uses the position
 * within the stretch: control codes in slots 0 to 5, then two characters per frame, then null
 * pairs.
 */
#include "sim/signal/Captions.h"

#include <bit>

namespace telvio::sim {

namespace {

CaptionPair WithParity(CaptionPair p) {
    return {WithOddParity(p.first), WithOddParity(p.second)};
}

// Characters whose code means something else in the basic caption character set.
bool SentAsItself(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E)
        return false;
    switch (c) {
    case '*':
    case '\\':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
        return false;
    default:
        return true;
    }
}

} // namespace

// Sets the top bit when the seven bits hold an even number of ones: 'A' (0x41, two ones) becomes
// 0xC1, a space (0x20, one) stays as it is.
std::uint8_t WithOddParity(std::uint8_t sevenBits) {
    std::uint8_t b = sevenBits & 0x7F;
    return std::popcount(b) % 2 == 0 ? static_cast<std::uint8_t>(b | 0x80) : b;
}

bool HasOddParity(std::uint8_t byte) {
    return std::popcount(byte) % 2 == 1;
}

bool IsCaptionText(std::string_view text) {
    for (char c : text)
        if (!SentAsItself(c))
            return false;
    return true;
}

const std::string* CaptionLineForFrame(const std::vector<std::string>& lines, std::uint64_t frame) {
    if (lines.empty())
        return nullptr;
    return &lines[(frame / kCaptionFramesPerLine) % lines.size()];
}

CaptionPair CaptionPairForFrame(const std::vector<std::string>& lines, std::uint64_t frame) {
    const std::string* line = CaptionLineForFrame(lines, frame);
    if (!line)
        return kNullCaptionPair;
    auto slot = static_cast<std::size_t>(frame % kCaptionFramesPerLine);
    // Each control pair goes out in two successive frames; a decoder ignores the immediate repeat,
    // so one lost copy does no harm.
    switch (slot) {
    case 0:
    case 1:
        return WithParity(kCaptionRollUp2);
    case 2:
    case 3:
        return WithParity(kCaptionCarriageReturn);
    case 4:
    case 5:
        return WithParity(kCaptionRow15);
    default:
        break;
    }
    // The slot is at least 6 here: slot 6 sends characters 0 and 1, slot 7 sends 2 and 3.
    std::size_t at = (slot - 6) * 2;
    std::size_t length = line->size() < kMaxCaptionLineLength ? line->size() : kMaxCaptionLineLength;
    if (at >= length)
        return kNullCaptionPair;
    auto character = [&](std::size_t i) -> std::uint8_t {
        if (i >= length)
            return 0; // a lone last character is padded with a null byte
        char c = (*line)[i];
        return SentAsItself(c) ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>(' ');
    };
    return {WithOddParity(character(at)), WithOddParity(character(at + 1))};
}

} // namespace telvio::sim
