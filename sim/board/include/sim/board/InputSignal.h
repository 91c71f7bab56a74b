// What a video input of the board carries: a station's picture (from the tuner, or a local source on the
// composite and S-video sockets), or nothing.
#pragma once

#include "sim/signal/World.h"

#include <cstdint>

namespace telvio::sim {

enum class VideoSource { None, Composite, SVideo, Tuner, Input4, Input5 };

struct InputSignal {
    VideoSource source = VideoSource::None;
    const Station* station = nullptr; // null: nothing on the input, or only noise
    bool locked = false;              // a picture the decoder locks to (horizontal lock)
    int noise = 255;                  // picture noise for the test picture; 255 is snow
    VideoStandard standard = VideoStandard::NtscM;

    bool HasPicture() const { return station != nullptr && locked; }
};

// The board side the video decoder asks: what the source behind a setting of its input multiplexer
// (the low nibble of register 2) carries right now.
class DecoderInputs {
public:
    virtual ~DecoderInputs() = default;
    virtual InputSignal SignalForMux(std::uint8_t mux) const = 0;
};

} // namespace telvio::sim
