/*
 * Reads packed chunk ids, whose first character is the lowest byte, as text and as stream numbers.
 */
#include "avi/riff.h"

#include <cstdio>

namespace telvio::avi {

std::string FourCCText(std::uint32_t fcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((fcc >> (8 * i)) & 0xFF);
        // One unprintable byte turns the whole id into hex.
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", fcc);
            return hex;
        }
        text += c;
    }
    return text;
}

// The first two characters must be decimal digits: "01wb" gives 1, "ix00" gives -1.
int StreamOfChunkId(std::uint32_t chunkId) {
    int digits[2];
    for (int i = 0; i < 2; ++i) {
        char c = static_cast<char>((chunkId >> (8 * i)) & 0xFF);
        if (c < '0' || c > '9')
            return -1;
        digits[i] = c - '0';
    }
    return digits[0] * 10 + digits[1];
}

} // namespace telvio::avi
