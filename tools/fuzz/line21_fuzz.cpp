// The line-21 caption decoder on arbitrary byte pairs: rows stay within the caption grid.
#include "dshow/line21.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvio::dshow::Line21Captions captions;
    if (size > 0)
        captions.SetChannel((data[0] & 1) ? 2 : 1);
    for (size_t i = 1; i + 1 < size; i += 2)
        captions.Decode(data[i], data[i + 1]);
    for (int r = 0; r < telvio::dshow::Line21Captions::kRows; ++r)
        if (captions.Row(r).size() > static_cast<size_t>(telvio::dshow::Line21Captions::kColumns))
            std::abort();
    (void)captions.DisplayedText();
    return 0;
}
