// The decoder's picture controls, as its registers hold them: signed offsets from the neutral setting (0) of
// brightness (register 17), contrast (16), colour saturation (21) and hue (22). The decoder applies them to the
// picture it sends, so a change shows in every captured pixel.
#pragma once

#include "sim/signal/TestPicture.h"

#include <cstdint>

namespace telvio::sim {

struct PictureControls {
    int brightness = 0; // added to the luma, in 8-bit levels
    int contrast = 0;   // luma gain about black: 1 + contrast / 128
    int saturation = 0; // chroma gain: 1 + saturation / 128
    int hue = 0;        // chroma rotation: hue / 128 of half a turn

    bool Neutral() const { return brightness == 0 && contrast == 0 && saturation == 0 && hue == 0; }
};

// Applies the controls to a YUY2 or RGB32 picture in place.
void ApplyPictureControls(const PictureControls& controls, const PictureBuffer& picture);

// One 4:2:2 row given as planes (y of `width` bytes, u and v of width / 2; width even) into YUY2 at `out`, with
// the controls applied: byte for byte what ApplyPictureControls makes of the row packed as YUY2.
void PackYuy2Row(const PictureControls& controls, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 int width, std::uint8_t* out);

} // namespace telvio::sim
