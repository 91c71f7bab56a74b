// PNG output of surfaces (printed pages, screenshots).
#include "gdi/surface.h"

#include <png.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace telvio::gdi {

namespace {

// libpng reports errors by longjmp: nothing with a destructor may live in this frame.
bool WriteRows(std::FILE* fp, int width, int height, png_bytep* rows) {
    // The caller keeps ownership of fp: every path below leaves it open, and WritePng closes it.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A libpng error in any of the calls below lands here with a nonzero value, so both structs
    // are freed in one place and the caller gets false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, fp);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Cuts the area to the surface, packs that part into RGB rows, has WriteRows encode them and
// renames the finished file into place. An area that misses the surface leaves no width or height
// and fails with ERROR_INVALID_PARAMETER.
bool WritePng(const Surface& surface, const std::string& hostPath, const RECT* area) {
    RECT r{0, 0, surface.Width(), surface.Height()};
    if (area) {
        r.left = std::max<LONG>(r.left, area->left);
        r.top = std::max<LONG>(r.top, area->top);
        r.right = std::min<LONG>(r.right, area->right);
        r.bottom = std::min<LONG>(r.bottom, area->bottom);
    }
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Three bytes a pixel; the casts make the product a size_t, so a large page does not overflow
    // int.
    std::vector<png_byte> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        png_bytep out = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        rows[static_cast<size_t>(y)] = out;
        const std::uint32_t* in = surface.Row(r.top + y) + r.left;
        for (int x = 0; x < w; ++x) {
            // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00FF8040
            // is written as FF, 80, 40.
            out[3 * x] = static_cast<png_byte>(in[x] >> 16);
            out[3 * x + 1] = static_cast<png_byte>(in[x] >> 8);
            out[3 * x + 2] = static_cast<png_byte>(in[x]);
        }
    }
    // Written beside the target under a name of this writer's own and renamed, so a reader never sees half a
    // picture and two writers of one file never meet.
    static std::atomic<unsigned> s_serial{0};
    std::string tmp =
        hostPath + "." + std::to_string(::getpid()) + "." + std::to_string(s_serial.fetch_add(1)) + ".tmp";
    std::FILE* fp = std::fopen(tmp.c_str(), "wb");
    if (!fp) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return false;
    }
    bool ok = WriteRows(fp, w, h, rows.data());
    // Closing flushes the last buffered bytes and can fail on a full disk. It stands left of the
    // && so that it also runs after a failed write.
    ok = std::fclose(fp) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(tmp, hostPath, ec);
    // The outcome is tested before remove, which overwrites ec. The error code is set last, after
    // the cleanup.
    if (!ok || ec) {
        std::filesystem::remove(tmp, ec);
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

} // namespace telvio::gdi
