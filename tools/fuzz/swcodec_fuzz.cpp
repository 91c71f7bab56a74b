// The software codec's decompressor on outside JPEG data: the first four bytes give the picture size the
// caller expects (bounded, rounded to the codec's multiples of 16 and 8), the rest is the file.
#include "win32/token32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
struct Image {
    std::uint32_t width, height, bytesPerLine, size, data, format;
};
} // namespace

extern "C" int CreateDeCompressor(std::uint32_t* handle);
extern "C" int PrepareToDeCompress(std::uint32_t handle, const Image* in, const Image* out);
extern "C" int DeCompressImage(std::uint32_t handle, const Image* in, Image* out);
extern "C" int StopDeCompressing(std::uint32_t handle);
extern "C" void KillDeCompressor(std::uint32_t handle);

using telvio::win32::Token32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::uint32_t width = 16u * (1u + (data[0] | (data[1] << 8)) % 32u);
    const std::uint32_t height = 8u * (1u + (data[2] | (data[3] << 8)) % 64u);
    std::vector<std::uint8_t> jpeg(data + 4, data + size);
    if (jpeg.empty())
        return 0;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 3 * height);
    const std::uint32_t in = Token32::Register(jpeg.data()), out = Token32::Register(pixels.data());
    Image input{width, height, 0, static_cast<std::uint32_t>(jpeg.size()), in, 0};
    Image output{width, height, width * 3, width * 3 * height, out, 4};
    std::uint32_t handle = 0;
    CreateDeCompressor(&handle);
    if (PrepareToDeCompress(handle, &input, &output) == 0) {
        DeCompressImage(handle, &input, &output);
        StopDeCompressing(handle);
    }
    KillDeCompressor(handle);
    Token32::Release(in);
    Token32::Release(out);
    return 0;
}
