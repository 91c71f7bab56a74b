// Line-21 closed captions: the byte pair a captioned station sends with each frame.
//
// The service is caption channel 1 in roll-up mode with two rows: every kCaptionFramesPerLine frames the
// next caption line is sent as roll-up, carriage return, a preamble for row 15 (each control pair twice,
// as broadcasters do), then the characters two per frame, then null pairs until the next line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvio::sim {

// As sent: bit 7 of each byte is the odd-parity bit.
struct CaptionPair {
    std::uint8_t first;
    std::uint8_t second;
    friend bool operator==(const CaptionPair&, const CaptionPair&) = default;
};

inline constexpr CaptionPair kNullCaptionPair{0x80, 0x80};
inline constexpr int kCaptionFramesPerLine = 60;
inline constexpr std::size_t kMaxCaptionLineLength = 32;

// Control pairs of caption channel 1 (without parity).
inline constexpr CaptionPair kCaptionRollUp2{0x14, 0x25};
inline constexpr CaptionPair kCaptionCarriageReturn{0x14, 0x2D};
inline constexpr CaptionPair kCaptionRow15{0x14, 0x60};         // preamble address: row 15, white
inline constexpr CaptionPair kCaptionResumeLoading{0x14, 0x20}; // pop-on: captions go into the hidden memory
inline constexpr CaptionPair kCaptionResumeDirect{0x14, 0x29};  // paint-on: characters show as they come
inline constexpr CaptionPair kCaptionEndOfCaption{0x14, 0x2F};  // pop-on: the hidden memory is shown

std::uint8_t WithOddParity(std::uint8_t sevenBits);
bool HasOddParity(std::uint8_t byte);

// Whether every character of the text is sent as itself by the basic caption character set.
bool IsCaptionText(std::string_view text);

// The pair of frame `frame` (frames counted from the start of the broadcast) for a service that sends the
// lines in turn; the null pair when there are no lines.
CaptionPair CaptionPairForFrame(const std::vector<std::string>& lines, std::uint64_t frame);

// The caption line sent during a frame.
const std::string* CaptionLineForFrame(const std::vector<std::string>& lines, std::uint64_t frame);

} // namespace telvio::sim
