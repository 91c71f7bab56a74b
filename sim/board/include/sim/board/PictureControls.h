// The decoder's picture controls, as its registers hold them: signed offsets from the neutral setting (0) of
// brightness (register 17), contrast (16), colour saturation (21) and hue (22). The decoder applies them to the
// picture it sends, so a change shows in every captured pixel.
#pragma once

#include "sim/signal/TestPicture.h"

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

} // namespace telvio::sim
