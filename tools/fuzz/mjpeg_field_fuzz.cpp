// The board codec's reader of JPEG fields from the code ring (data the MJPEG driver feeds from caller buffers).
#include "sim/board/MjpegCoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static telvio::sim::MjpegCoder coder;
    std::vector<std::uint8_t> picture;
    int width = 0, lines = 0;
    coder.Decode(data, size, &picture, &width, &lines);
    return 0;
}
