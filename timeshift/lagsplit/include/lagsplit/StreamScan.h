// The splitter's scans of stream bytes read from the file: the MPEG-2 extension start code, the start of the
// pack that holds an indexed position, and the first sequence header of a video payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lagsplit {

// True when 00 00 01 B5 occurs while more than 140 bytes remain (start codes are stepped over, other bytes
// two at a time).
bool HasMpeg2Extension(const std::uint8_t* data, std::size_t size);
// Offset of the last pack start code 00 00 01 BA that begins at or before `limit`, or -1.
std::ptrdiff_t LastPackStart(const std::uint8_t* data, std::size_t size, std::size_t limit);
// Offset of the first 00 00 01 B3, or -1.
std::ptrdiff_t FirstSequenceHeader(const std::uint8_t* data, std::size_t size);

} // namespace lagsplit
