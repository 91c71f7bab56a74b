// Raw VBI lines: the sampled waveform of a vertical-blanking line as the capture hardware digitises it.
//
// A line is 1440 samples at 27 MHz, one 8-bit luma sample per byte, starting about 10.5 us after the
// leading edge of horizontal sync (where a caption run-in begins). Line numbers count within a field (a
// field's line 21 is frame line 21 of the first field and 284 of the second, in 525-line terms).
//
// Caption line (line 21 of 525-line fields): 54 samples per bit; seven cycles of clock run-in, a sine of
// one cycle per bit whose crests are at samples 40, 94, ... 364; two start bits 0 and one start bit 1; then
// sixteen data bits, the first byte then the second, each least significant bit first, bit j centred on
// sample 560 + 54 j. Low level = blank, high level = captionHigh.
//
// Teletext line (lines 7-22 of 625-line fields): NRZ at 15941/4096 samples per bit (6.9375 Mbit/s), the
// first bit starting at sample 20: the clock run-in 0x55 0x55, the framing code 0x27 and the 42 packet
// bytes, all least significant bit first; edges about two samples long.
#pragma once

#include "sim/signal/Captions.h"
#include "sim/signal/FieldTime.h"
#include "sim/signal/Teletext.h"
#include "sim/signal/World.h"

#include <cstdint>

namespace telvio::sim {

inline constexpr int kVbiSamplesPerLine = 1440;
inline constexpr std::int64_t kVbiSampleRateHz = 27'000'000;

inline constexpr int kCaptionLine = 21;
inline constexpr int kCaptionSamplesPerBit = 54;
inline constexpr int kCaptionFirstCrest = 40;
inline constexpr int kCaptionFirstDataBitCentre = kCaptionFirstCrest + 520;

inline constexpr int kTeletextSamplesPerBitQ12 = 15941; // samples per bit, in 1/4096 sample
inline constexpr int kTeletextFirstBitStart = 20;
inline constexpr std::uint8_t kTeletextFramingCode = 0x27;

// Levels of the digitised VBI. Teletext stays below 128 so that a capture path that halves odd samples
// can carry it as twice the value.
struct VbiLevels {
    std::uint8_t blank = 16;
    std::uint8_t captionHigh = 140;
    std::uint8_t teletextLow = 16;
    std::uint8_t teletextHigh = 112;
};

void MakeBlankVbiLine(std::uint8_t* out, const VbiLevels& levels = {});
void MakeCaptionLine(CaptionPair pair, std::uint8_t* out, const VbiLevels& levels = {});
void MakeTeletextLine(const TeletextPacket& packet, std::uint8_t* out, const VbiLevels& levels = {});

enum class VbiContent { Blank, Caption, Teletext };

// Line `line` of a station's field (field parity 0 is the first field of a frame). Captions ride on line 21
// of the first field of 525-line stations with captions (the second field carries null pairs); teletext
// on lines 7-22 of both fields of 625-line stations with teletext; every other line is blank.
VbiContent RenderVbiLine(const Station& station, const FieldTime& time, int line, std::uint8_t* out,
                         const VbiLevels& levels = {});

} // namespace telvio::sim
