// What a captioned station sends on line 21: a script of caption segments in caption channel 1 on the first
// field of each frame, and extended data on the second field where the station has it.
//
// Every kCaptionFramesPerLine frames a new segment starts; the segments take the station's caption lines in
// turn, each with the time of day at the segment's start in front ("HH:MM " and the line, at most 32
// characters), and their styles in turn: pop-on, roll-up, paint-on. Control pairs are sent twice each.
// - pop-on: resume caption loading (14 20), preamble row 15 (14 60), the characters two per frame, end of
//   caption (14 2F);
// - roll-up: roll-up two rows (14 25), carriage return (14 2D), preamble row 15, the characters;
// - paint-on: resume direct captioning (14 29), preamble row 15, the characters;
// then null pairs until the next segment.
// Extended data (second field, frames 20-59 of each segment): a current-programme name packet (01 03, the
// segment's caption line) and a network name packet (05 01, the station's name), each ended by 0F and a
// checksum that makes the packet's 7-bit bytes sum to 0 modulo 128; null pairs otherwise.
#pragma once

#include "sim/signal/Captions.h"
#include "sim/signal/FieldTime.h"
#include "sim/signal/World.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::sim {

enum class CaptionStyle { PopOn, RollUp, PaintOn };

struct CaptionSegment {
    CaptionStyle style = CaptionStyle::PopOn;
    std::string text; // as sent: "HH:MM " and the caption line
    std::uint64_t firstFrame = 0;
};

inline constexpr int kExtendedDataFirstSlot = 20;

// The segment on the air during a frame (none for a station without captions).
bool CaptionSegmentForFrame(const Station& station, std::uint64_t frame, std::int64_t startSecondsOfDay,
                            CaptionSegment* segment);

// The pairs a segment sends, frame by frame from its start (with parity; null pairs are not listed).
std::vector<CaptionPair> CaptionSegmentPairs(const CaptionSegment& segment);

// The extended-data pairs of a segment's second fields, from slot kExtendedDataFirstSlot on (with parity).
std::vector<CaptionPair> ExtendedDataPairs(const Station& station, const CaptionSegment& segment);

// The pair a station sends on line 21 of a field (with parity); the null pair when it sends nothing there.
CaptionPair CaptionPairForField(const Station& station, const FieldTime& time);

} // namespace telvio::sim
