// The installable MJPEG decompressor on outside frames (as an AVI's MJPG chunks bring them): the first four bytes
// give the picture size the caller announces (bounded), the rest is the frame.
#include "vfw/vfw.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    const LONG width = 1 + (data[0] | (data[1] << 8)) % 512;
    const LONG height = 1 + (data[2] | (data[3] << 8)) % 512;
    std::vector<std::uint8_t> frame(data + 4, data + size);
    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = width;
    in.biHeight = height;
    in.biPlanes = 1;
    in.biBitCount = 24;
    in.biCompression = mmioFOURCC('M', 'J', 'P', 'G');
    in.biSizeImage = static_cast<DWORD>(frame.size());
    BITMAPINFOHEADER out = in;
    out.biCompression = BI_RGB;
    out.biSizeImage = static_cast<DWORD>(((width * 24 + 31) / 32) * 4 * height);
    HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, &out, ICMODE_DECOMPRESS);
    if (!hic)
        return 0;
    std::vector<std::uint8_t> pixels(out.biSizeImage);
    if (ICDecompressBegin(hic, &in, &out) == ICERR_OK) {
        ICDecompress(hic, 0, &in, frame.data(), &out, pixels.data());
        ICDecompressEnd(hic);
    }
    ICClose(hic);
    return 0;
}
