/*
 * Reads a JPEG file into a bottom-up 8-bit picture with a palette, and writes an 8-bit palette
 * picture or a 24-bit one back out as an RGB JPEG. Both directions go through the JPEG library,
 * whose fatal errors come back by a long jump and leave here as CImageJPGXException. Each
 * direction therefore installs its error manager first, sets the jump target, and releases the
 * library object and the file on each failure path. Rows are turned over on the way, since JPEG
 * runs from the top and the block from the bottom.
 */
#include "imaging/ImageJPGX.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include "win32/crt.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

namespace {

// Larger pictures are refused before the library allocates for them.
constexpr unsigned long long kLargestPicture = 4096ULL * 4096ULL;

// The library's error exit jumps back into the read or write in progress, with the library's text.
struct ErrorManager {
    // Must stay the first member: the library hands back only a pointer to this part, and
    // ErrorExit casts it to the whole ErrorManager.
    jpeg_error_mgr library;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The library relies on this function not returning. The text is formatted before the jump, while
// the library object is still intact.
void ErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (a file cut short, say) are the library's to weigh; they are not written to the console.
void QuietMessage(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so the two replacements have to come after it. The
// result goes into info.err before the library object is created, because creation can already
// report an error.
jpeg_error_mgr* Install(ErrorManager& manager) {
    jpeg_error_mgr* error = jpeg_std_error(&manager.library);
    error->error_exit = ErrorExit;
    error->output_message = QuietMessage;
    manager.message[0] = 0;
    return error;
}

} // namespace

// The quality is on the library's scale of 0 to 100, not the 0 to 1 fraction used by the software
// codec.
CImageJPGX::CImageJPGX() : m_nQuality(30) {}

CImageJPGX::~CImageJPGX() = default;

// Spreads count grey levels evenly from 0. A count of 256 gives each index its own value, while 16
// gives 0, 16, 32 and so on up to 240. As i stays below count, the result stays below 256 and fits
// a byte. A count outside 1 to 256 leaves the palette alone.
void CImageJPGX::CreateGrayColourMap(int count) {
    if (count <= 0 || count > 256)
        return;
    BYTE ramp[256];
    for (int i = 0; i < count; ++i)
        ramp[i] = static_cast<BYTE>(i * 256 / count);
    SetPalette(count, ramp, nullptr, nullptr);
}

void CImageJPGX::GetRGB(int index, BYTE* red, BYTE* green, BYTE* blue) {
    if (index < 0 || index > 255) {
        TRACE_ERROR("CImageJPGX::GetRGB () -> Index error\n");
        throw CImageJPGXException();
    }
    // GetPaletteEntries returns the number of entries it copied, so anything but 1 means the index
    // lies past the palette's end or the call failed.
    PALETTEENTRY entry{};
    if (!m_palette.GetSafeHandle() || m_palette.GetPaletteEntries(static_cast<UINT>(index), 1, &entry) != 1)
        return;
    *red = entry.peRed;
    *green = entry.peGreen;
    *blue = entry.peBlue;
}

void CImageJPGX::ReadFile(const CString& name) {
    std::FILE* file = _fsopen(name, "rb", _SH_DENYNO);
    if (!file) {
        TRACE_ERROR("CImageJPGX::ReadFile() -> Failed to open JPG file\n");
        throw CImageJPGXException();
    }
    // Zeroed so that jpeg_destroy_decompress finds no memory manager to release if creation itself
    // fails.
    jpeg_decompress_struct info{};
    ErrorManager manager;
    info.err = Install(manager);
    // Only plain data lives across the jump: what the library allocated goes with the decompressor.
    if (setjmp(manager.jump)) {
        TRACE_ERROR("CImageJPGX::ReadFile() -> JPEG code signals error\n");
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        throw CImageJPGXException();
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Widened to 64 bits before multiplying, so that the product cannot wrap. Exactly 4096 x 4096
    // still passes; one row more goes through ERREXIT to the jump branch above.
    if (static_cast<unsigned long long>(info.image_width) * info.image_height > kLargestPicture)
        ERREXIT(&info, JERR_IMAGE_TOO_BIG);
    // Must lie between jpeg_read_header, which resets these fields to defaults, and
    // jpeg_start_decompress, which acts on them. Quantizing makes a colour file come out as one
    // palette index per pixel.
    if (info.jpeg_color_space != JCS_GRAYSCALE) {
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = 128;
    }
    jpeg_start_decompress(&info);
    // The output fields and the colour map are settled only by jpeg_start_decompress. One
    // component per pixel, grey or index, makes the picture 8-bit.
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;
    // Failures here arrive as C++ exceptions, not as a library jump, so the decompressor and the
    // file are released separately before the exception goes on.
    try {
        Create(width, height, components * 8);
        if (info.out_color_space == JCS_GRAYSCALE && !info.quantize_colors)
            CreateGrayColourMap(256);
        else
            SetPalette(info.actual_number_of_colors, info.colormap[0],
                       info.out_color_components > 1 ? info.colormap[1] : nullptr,
                       info.out_color_components > 2 ? info.colormap[2] : nullptr);
    } catch (const CKestoException&) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        throw;
    }
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * static_cast<JDIMENSION>(components), 1);
    const size_t stride = Stride(*m_pDib);
    BYTE* pixels = PixelsOfBlock();
    while (info.output_scanline < info.output_height) {
        const JDIMENSION line = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        // The file's top row is the block's last.
        BYTE* target = pixels + stride * static_cast<size_t>(height - 1 - static_cast<int>(line));
        for (int x = 0; x < width * components; ++x)
            target[x] = row[0][x];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
}

void CImageJPGX::WriteFile(const CString& name) {
    // Checked before the file is opened, since "wb" empties an existing file: a refused picture
    // leaves it untouched.
    if (!m_pDib || m_pDib->biWidth <= 0 || m_pDib->biHeight <= 0 ||
        !((m_pDib->biBitCount == 8 && m_palette.GetSafeHandle()) || m_pDib->biBitCount == 24)) {
        TRACE_ERROR("CImageJPGX::WriteFile() -> Support only 8 bits with a palette and 24 bits\n");
        throw CImageJPGXException();
    }
    jpeg_compress_struct info{};
    ErrorManager manager;
    info.err = Install(manager);
    jpeg_create_compress(&info);
    std::FILE* file = _fsopen(name, "wb", _SH_DENYNO);
    if (!file) {
        jpeg_destroy_compress(&info);
        TRACE_ERROR("CImageJPGX::WriteFile() -> Can't open file\n");
        throw CImageJPGXException();
    }
    if (setjmp(manager.jump)) {
        TRACE_ERROR("CImageJPGX::WriteFile() -> JPEG code signals error\n");
        jpeg_destroy_compress(&info);
        std::fclose(file);
        // A file cut short is no picture: it does not stay behind.
        DeleteFileA(name);
        throw CImageJPGXException();
    }
    jpeg_stdio_dest(&info, file);
    const int width = m_pDib->biWidth;
    const int height = m_pDib->biHeight;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // The input colour space must be set before jpeg_set_defaults, which derives the file's own
    // colour space from it. The quality follows, because the defaults would overwrite it.
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, m_nQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(width) * 3, 1);
    const size_t stride = Stride(*m_pDib);
    const BYTE* pixels = PixelsOfBlock();
    const bool paletted = m_pDib->biBitCount == 8;
    // Starts at the block's last row, which is the picture's top.
    for (int y = height - 1; y >= 0; --y) {
        const BYTE* source = pixels + stride * static_cast<size_t>(y);
        JSAMPLE* out = row[0];
        for (int x = 0; x < width; ++x, out += 3) {
            if (paletted) {
                GetRGB(source[x], &out[0], &out[1], &out[2]);
            } else {
                // A 24-bit DIB stores blue, green, red; the library wants red first.
                out[0] = source[x * 3 + 2];
                out[1] = source[x * 3 + 1];
                out[2] = source[x * 3];
            }
        }
        jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    // Flushing first brings out a write error, such as a full disk, that would otherwise surface
    // only in fclose.
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    jpeg_destroy_compress(&info);
    if (!written) {
        TRACE_ERROR("CImageJPGX::WriteFile() -> JPEG code signals error\n");
        // Comes after fclose, because Windows does not delete a file that the C runtime still
        // holds open.
        DeleteFileA(name);
        throw CImageJPGXException();
    }
}
