// Test media for the cut-list playback: AVI files whose frames show their file letter and frame number as a row
// of cells, made by the project's AVI writer ("dmb1" through the installed compressor, or YUY2), WAVE tones,
// and the reader of those cells from a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cliptest {

constexpr int kWidth = 720;
constexpr int kHeight = 480;
// 8 bits of letter, 16 bits of frame number, most significant first.
constexpr int kCells = 24;

// 100-ns time of a frame at 29.97 frames per second, as the host gives it.
inline std::int64_t FrameTime(int frame) {
    return static_cast<std::int64_t>(frame * 1e7 / 29.97);
}

// Writes an AVI (Windows path) of `frames` frames at rate / scale frames/s (29.97 unless given); false on failure.
bool WriteClipAvi(const std::string& path, char letter, int frames, bool dmb1, int width = kWidth, int height = kHeight,
                  int rate = 30000, int scale = 1001);
// A WAVE file of 16-bit stereo at the rate, `samples` sample frames of a tone whose samples count up.
bool WriteWave(const std::string& path, int samplesPerSecond, int samples);

// Reads the cells of a picture of 32-bit pixels (top-down rows, stride in pixels) in the rectangle.
bool ReadCells(const std::uint32_t* pixels, int stride, int x0, int y0, int w, int h, char* letter, int* frame);

// The letter and frame number of a YUY2 frame of kWidth x kHeight, read along its middle line; {0, -1} when the
// frame is short or the cells do not read.
std::pair<char, int> CellsOfYuy2(const std::vector<std::uint8_t>& frame);

// Reads the cells of a packed 24-bit device-independent bitmap (header and pixels, bottom-up or top-down, rows
// of 4-byte multiples) of `bytes` bytes; false when it is no such picture or the cells do not read.
bool ReadCellsOfDib(const void* dib, std::size_t bytes, char* letter, int* frame);

// The picture of a frame as a bottom-up 24-bit DIB.
std::vector<std::uint8_t> CellPicture(int width, int height, char letter, int frame);

} // namespace cliptest
