// What the board hands to the display card's video port at every field: the picture source, and the raw VBI
// lines the decoder sliced, in the order the hardware delivers them (video, then VBI), before the field
// interrupt is raised.
#pragma once

#include "sim/board/InputSignal.h"
#include "sim/board/PictureControls.h"
#include "sim/board/VbiWriter.h"
#include "sim/signal/FieldTime.h"

#include <array>
#include <cstdint>

namespace telvio::sim {

struct FieldContext {
    std::uint64_t index = 0; // fields since the board powered on
    int parity = 0;          // 0 the first (odd) field of a frame, 1 the second (even) field
    InputSignal signal;      // what the selected input carries
    FieldTime time;          // the broadcast field (for the station's picture and VBI)
    int lineStandard = 2;    // for the VBI layout: 2 525-line, 1 625-line PAL, 3 SECAM
    int decoderVariant = 0;
    int levelOffset = 0;     // the decoder's brightness as a signed offset
    PictureControls picture; // what the decoder does to the picture it sends
    bool vbiLinesValid = false;
    bool codecPlayback = false; // the JPEG codec plays back: the video comes from it, not from the input
    // Lines 6-24 of the field as broadcast (vbiLines[0] is line 6); valid when the sink asked for them.
    const std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>* vbiLines = nullptr;

    // The driver's field number: 1 for the even field (flags bit 8 set), 2 for the odd one.
    int DriverField() const { return parity == 1 ? 1 : 2; }
};

class FieldSink {
public:
    virtual ~FieldSink() = default;
    // Whether the sink stores VBI lines now (the board then renders them for the field).
    virtual bool WantsVbi() const = 0;
    // Runs on the board's field thread, without board locks held.
    virtual void OnField(const FieldContext& field) = 0;
    // In playback: a field the JPEG codec decoded (YUY2 rows of its own size), after OnField of the same field;
    // the display shows it in place of the input's picture.
    virtual void OnDecodedField(const FieldContext& field, const std::uint8_t* yuy2, int width, int lines) {
        (void)field;
        (void)yuy2;
        (void)width;
        (void)lines;
    }
};

} // namespace telvio::sim
