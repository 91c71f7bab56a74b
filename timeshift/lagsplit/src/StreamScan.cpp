/*
 * Finds MPEG start codes in a byte buffer by linear search; the offsets returned count from the
 * buffer's start, and -1 means none.
 */
#include "lagsplit/StreamScan.h"

namespace lagsplit {

bool HasMpeg2Extension(const std::uint8_t* data, std::size_t size) {
    // The last 140 bytes are not examined, which also keeps the reads ahead of i inside the
    // buffer.
    for (std::size_t i = 0; size - i > 140 && size > 140;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (data[i + 3] == 0xB5)
                return true;
            i += 3;
        } else {
            i += 2;
        }
    }
    return false;
}

std::ptrdiff_t LastPackStart(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    if (size < 4)
        return -1;
    // limit is the last offset tried, so a pack starting exactly there counts; size - 4 keeps the
    // four-byte comparison in bounds.
    std::size_t last = size - 4 < limit ? size - 4 : limit;
    for (std::size_t i = last + 1; i-- > 0;)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xBA)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::ptrdiff_t FirstSequenceHeader(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

} // namespace lagsplit
