// The built-in compressors: Motion JPEG ("MJPG" frames, and the card's "dmb1" frames of two JPEG fields with
// the AVI1 APP0 record) and the YUY2 to RGB decompressor.
#include "drivers.h"
#include "jpegcodec.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace telvio::vfw {

namespace {

// These are compared through Upper for Motion JPEG, but exactly for YUY2.
constexpr DWORD kMjpg = mmioFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kDmb1 = mmioFOURCC('d', 'm', 'b', '1');
constexpr DWORD kYuy2 = mmioFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kDefaultQuality = 7500;
// Above this many lines a "dmb1" frame is two fields.
constexpr int kMaxFieldLines = 288;

// The state of one open compressor. A driver procedure allocates it on DRV_OPEN and returns its
// address as the id, gets it back with each message, and deletes it on DRV_CLOSE.
struct Instance {
    // One of the three constants above, not the caller's spelling: "DMB1" is stored as "dmb1", so
    // plain comparisons with kDmb1 work.
    DWORD handler;
    // Used by Compress when a call passes quality 0. The YUY2 driver does not read it.
    DWORD quality = kDefaultQuality;
};

// Folds only the letters a to z, independent of the locale; digits and other bytes pass unchanged.
DWORD Upper(DWORD fcc) {
    DWORD out = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned c = (fcc >> (8 * i)) & 0xFF;
        if (c >= 'a' && c <= 'z')
            c -= 32;
        out |= c << (8 * i);
    }
    return out;
}
bool IsMjpeg(DWORD fcc) {
    return Upper(fcc) == Upper(kMjpg) || Upper(fcc) == Upper(kDmb1);
}
// Other depths and bit-field layouts are refused here because DibPicture has only two RGB layouts
// to choose from.
bool IsRgb(const BITMAPINFOHEADER* bi) {
    return bi->biCompression == BI_RGB && (bi->biBitCount == 24 || bi->biBitCount == 32);
}
bool IsYuy2(const BITMAPINFOHEADER* bi) {
    return bi->biCompression == kYuy2 && bi->biBitCount == 16;
}
// Zero sizes and negative widths fail; a negative height is allowed, as it marks a top-down DIB.
// At the limit, 8192 by 8192 at 32 bits takes 268,435,456 bytes, which still fits the DWORD
// arithmetic of ImageSize.
bool SaneSize(const BITMAPINFOHEADER* bi) {
    return bi->biWidth > 0 && bi->biWidth <= 8192 && bi->biHeight != 0 && std::abs(bi->biHeight) <= 8192;
}
// Bytes per line, rounded up to a multiple of four as DIBs require: 5 pixels of 24 bits are 120
// bits, (120 + 31) / 32 = 4, so 16 bytes rather than 15.
DWORD Stride(const BITMAPINFOHEADER* bi) {
    return ((static_cast<DWORD>(bi->biWidth) * bi->biBitCount + 31) / 32) * 4;
}
DWORD ImageSize(const BITMAPINFOHEADER* bi) {
    return Stride(bi) * static_cast<DWORD>(std::abs(bi->biHeight));
}

// The picture of a DIB in top-down line order.
Picture DibPicture(const BITMAPINFOHEADER* bi, void* bits) {
    // The Picture points into the caller's buffer and copies nothing, so it is valid only as long
    // as that buffer. Callers check format and size first.
    Picture p;
    p.width = bi->biWidth;
    p.height = std::abs(bi->biHeight);
    // Signed, so that it can be negated for bottom-up images.
    std::ptrdiff_t stride = Stride(bi);
    auto base = static_cast<std::uint8_t*>(bits);
    // YUY2 is top-down whatever the sign of its height; RGB DIBs with a positive height are bottom-up.
    if (bi->biHeight > 0 && bi->biCompression == BI_RGB) {
        // Starts at the last line in memory, which is the top of the picture, and steps backwards.
        // For 640x480 at 24 bits, data is base + 479 * 1920 and the stride is -1920.
        p.data = base + (p.height - 1) * stride;
        p.stride = -stride;
    } else {
        p.data = base;
        p.stride = stride;
    }
    // Whatever is neither YUY2 nor 24-bit is taken as 32-bit, which holds only after IsRgb or
    // IsYuy2 has passed.
    p.pixels = bi->biCompression == kYuy2 ? Pixels::Yuy2 : bi->biBitCount == 24 ? Pixels::Bgr24 : Pixels::Bgrx32;
    return p;
}

void PutBigEndian(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}
std::uint32_t GetBigEndian(const std::uint8_t* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// Maps the 0 to 10000 scale of the compressor interface to 1 to 100: 7500 gives 75, and 50 gives
// 0, which is raised to 1. Values out of range, the default marker included, become 7500.
int JpegQuality(DWORD quality) {
    if (quality == static_cast<DWORD>(ICQUALITY_DEFAULT) || quality > ICQUALITY_HIGH)
        quality = kDefaultQuality;
    int q = static_cast<int>(quality / 100);
    return q < 1 ? 1 : q;
}

// One field of a "dmb1" frame: the APP0 AVI1 record with its polarity, the sizes patched in, padded to 4 bytes.
bool EncodeField(const Picture& p, int first, int step, int quality, std::uint8_t polarity,
                 std::vector<std::uint8_t>& out) {
    // Fields are appended to the same buffer, so all offsets and the padding below count from
    // where this field begins.
    std::size_t start = out.size();
    // The eight bytes after the polarity and its zero are left at 0 as room for the two sizes,
    // which are known only once the field is encoded.
    std::uint8_t app0[14] = {'A', 'V', 'I', '1', polarity, 0};
    if (!EncodeJpeg(p, first, step, quality, app0, out))
        return false;
    // Padding comes before the size is taken, so the recorded size leads straight to the next
    // field: 1001 bytes become 1004, and 1004 is recorded.
    while ((out.size() - start) % 4)
        out.push_back(0);
    std::uint32_t size = static_cast<std::uint32_t>(out.size() - start);
    // SOI, the APP0 marker and its length take 6 bytes, "AVI1" 4, the polarity and a zero 2, so
    // the two sizes sit at offsets 12 and 16. FindImages reads the first of them.
    PutBigEndian(&out[start + 12], size);
    PutBigEndian(&out[start + 16], size);
    return true;
}

// A piece of a frame buffer, with the offset counted from the start of the buffer.
struct Image {
    std::size_t offset, size;
};

// The JPEG images of a frame: one, or the two fields of a two-field buffer.
int FindImages(const std::uint8_t* d, std::size_t n, Image images[2]) {
    // Start of the first image. Data whose SOI appears only after two leading bytes is accepted by
    // skipping those two; otherwise an SOI must come first, or the result is 0 images.
    std::size_t at = 0;
    if (n >= 4 && !(d[0] == 0xFF && d[1] == 0xD8) && d[2] == 0xFF && d[3] == 0xD8)
        at = 2;
    if (n < at + 4 || d[at] != 0xFF || d[at + 1] != 0xD8)
        return 0;
    // The length is tested first, so the 20 header bytes read here and below lie inside the
    // buffer.
    bool avi1 = n >= at + 20 && d[at + 2] == 0xFF && d[at + 3] == 0xE0 && std::memcmp(d + at + 6, "AVI1", 4) == 0;
    // Only polarity 1 announces a second field. Compress writes 0 for a frame of a single field,
    // which therefore comes back as one image, as does a JPEG without the AVI1 record.
    if (!avi1 || d[at + 10] != 1) {
        images[0] = {at, n - at};
        return 1;
    }
    std::size_t size = GetBigEndian(d + at + 12);
    std::size_t second = at + size;
    // A size under 20 would point into the first field's own header. The bounds test comes before
    // the SOI test, so nothing past the end is read.
    if (size < 20 || second + 4 > n || !(d[second] == 0xFF && d[second + 1] == 0xD8)) {
        // The recorded size does not lead to the second field: look for its SOI after the first EOI.
        second = 0;
        // Looks for an EOI followed by 0xFF, then for an SOI starting zero to five bytes after
        // that EOI. An EOI pattern with no SOI close by is passed over and the search goes on.
        for (std::size_t i = at + 2; i + 3 < n; ++i)
            if (d[i] == 0xFF && d[i + 1] == 0xD9 && d[i + 2] == 0xFF) {
                for (std::size_t j = i + 2; j + 1 < n && j < i + 8; ++j)
                    if (d[j] == 0xFF && d[j + 1] == 0xD8) {
                        second = j;
                        break;
                    }
                if (second)
                    break;
            }
        // Zero means not found, as a second field cannot start at offset 0. The whole buffer is
        // then treated as one image.
        if (!second) {
            images[0] = {at, n - at};
            return 1;
        }
    }
    // The first image runs up to the second and so includes any padding between them; the second
    // takes the rest.
    images[0] = {at, second - at};
    images[1] = {second, n - second};
    return 2;
}

// Encodes into a temporary vector and copies the result only when it is complete and fits, so a
// failed call leaves the caller's output buffer untouched.
LRESULT Compress(Instance* inst, ICCOMPRESS* ic) {
    const BITMAPINFOHEADER* in = ic->lpbiInput;
    BITMAPINFOHEADER* out = ic->lpbiOutput;
    if (!in || !out || !ic->lpInput || !ic->lpOutput || !SaneSize(in) || !(IsRgb(in) || IsYuy2(in)))
        return ICERR_BADFORMAT;
    Picture p = DibPicture(in, ic->lpInput);
    // The call's own quality wins; 0 stands for the one set on the instance with ICM_SETQUALITY.
    int quality = JpegQuality(ic->dwQuality ? ic->dwQuality : inst->quality);
    std::vector<std::uint8_t> frame;
    // A starting guess of one byte per pixel to save reallocations, not a limit.
    frame.reserve(static_cast<std::size_t>(p.width) * p.height);
    bool ok;
    // The output format decides between plain JPEG and "dmb1"; the instance's handler counts only
    // when the format names no compression.
    if (Upper(out->biCompression) == Upper(kDmb1) || (out->biCompression == 0 && inst->handler == kDmb1)) {
        // A 480-line frame becomes two fields of 240 lines, even lines with polarity 1 and then
        // odd lines with polarity 2. A 240-line frame is one field with polarity 0 and every line
        // in it.
        if (p.height > kMaxFieldLines)
            ok = EncodeField(p, 0, 2, quality, 1, frame) && EncodeField(p, 1, 2, quality, 2, frame);
        else
            ok = EncodeField(p, 0, 1, quality, 0, frame);
    } else {
        ok = EncodeJpeg(p, 0, 1, quality, nullptr, frame);
    }
    if (!ok)
        return ICERR_INTERNAL;
    // The output buffer holds what ICCompressGetSize promised.
    DWORD room = ImageSize(in) + 65536;
    // This limit must stay the same as the answer to ICM_COMPRESS_GET_SIZE: for 640x480 at 24 bits
    // both give 921600 + 65536 = 987136 bytes.
    if (frame.size() > room)
        return ICERR_BADSIZE;
    std::memcpy(ic->lpOutput, frame.data(), frame.size());
    // Decompress takes the length of its data from this member, so the header has to travel with
    // the frame.
    out->biSizeImage = static_cast<DWORD>(frame.size());
    // Each frame is coded as JPEG on its own, without reference to a previous one, so every frame
    // is a key frame.
    if (ic->lpdwFlags)
        *ic->lpdwFlags = AVIIF_KEYFRAME;
    if (ic->lpckid)
        *ic->lpckid = mmioFOURCC('d', 'c', 0, 0);
    return ICERR_OK;
}

// Of the input header only biSizeImage is used; the layout comes from the JPEG data itself. A
// biSizeImage of 0 finds no image and gives ICERR_BADFORMAT.
LRESULT Decompress(ICDECOMPRESS* id) {
    const BITMAPINFOHEADER* in = id->lpbiInput;
    const BITMAPINFOHEADER* out = id->lpbiOutput;
    if (!in || !out || !id->lpInput || !id->lpOutput || !IsRgb(out) || !SaneSize(out))
        return ICERR_BADFORMAT;
    auto data = static_cast<const std::uint8_t*>(id->lpInput);
    std::size_t size = in->biSizeImage;
    Image images[2];
    int count = FindImages(data, size, images);
    if (count == 0)
        return ICERR_BADFORMAT;
    Picture p = DibPicture(out, id->lpOutput);
    if (count == 2) {
        // Two fields: the first on the even lines, the second on the odd ones.
        if (!DecodeJpeg(data + images[0].offset, images[0].size, p, 0, 2, false, nullptr) ||
            !DecodeJpeg(data + images[1].offset, images[1].size, p, 1, 2, false, nullptr))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    }
    // The image's height decides how it fills the output: 240 lines into a 480-line picture are
    // doubled, while 480 into 480 are decoded as they are.
    int w = 0, h = 0;
    if (!JpegSize(data + images[0].offset, images[0].size, &w, &h))
        return ICERR_BADFORMAT;
    // A single field fills a frame of twice its lines.
    bool doubleLines = h * 2 == p.height;
    if (!DecodeJpeg(data + images[0].offset, images[0].size, p, 0, 1, doubleLines, nullptr))
        return ICERR_BADFORMAT;
    return ICERR_OK;
}

// Returns the size filled in, or 0 if the structure is missing or too small. The copied strings
// get no terminator here; ICGetInfo supplies it by clearing the structure beforehand.
LRESULT FillInfo(ICINFO* info, DWORD cb, DWORD handler, const char* name, const char* description, DWORD flags) {
    if (!info || cb < sizeof(ICINFO))
        return 0;
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = handler;
    info->dwFlags = flags;
    info->dwVersion = 1;
    info->dwVersionICM = 0x0104;
    for (int i = 0; name[i] && i < 15; ++i)
        info->szName[i] = static_cast<WCHAR>(name[i]);
    for (int i = 0; description[i] && i < 127; ++i)
        info->szDescription[i] = static_cast<WCHAR>(description[i]);
    return sizeof(ICINFO);
}

// Answers the messages both drivers treat alike. *handled tells the caller whether the result
// counts; DRV_CLOSE is left to the drivers, since only they know the instance.
LRESULT DriverCommon(UINT msg, LPARAM p2, bool* handled) {
    *handled = true;
    switch (msg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        return 1;
    // Zero says that there is no configuration dialog.
    case DRV_QUERYCONFIGURE:
        return 0;
    case DRV_OPEN: {
        auto* open = reinterpret_cast<ICOPEN*>(p2);
        // Opened without an ICOPEN (as a plain driver), it answers without an instance.
        if (!open)
            return 1;
        // The reason goes into dwError, while the zero result makes OpenWith return a null handle.
        if (open->fccType != ICTYPE_VIDEO) {
            open->dwError = ICERR_UNSUPPORTED;
            return 0;
        }
        open->dwError = ICERR_OK;
        return 0; // the caller makes the instance
    }
    default:
        *handled = false;
        return 0;
    }
}

} // namespace

// DriverCommon runs first even for DRV_OPEN, because it sets dwError. Opening and closing are
// dealt with next, then its other answers, and only then the compressor messages, which need an
// instance.
LRESULT CALLBACK MjpegDriverProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM p1, LPARAM p2) {
    auto* inst = reinterpret_cast<Instance*>(id);
    bool handled;
    LRESULT common = DriverCommon(msg, p2, &handled);
    if (msg == DRV_OPEN && p2) {
        auto* open = reinterpret_cast<ICOPEN*>(p2);
        if (open->fccType != ICTYPE_VIDEO)
            return 0;
        // Any handler other than "dmb1" is opened as plain "MJPG", since only these two output
        // forms exist.
        auto* created = new Instance{Upper(open->fccHandler) == Upper(kDmb1) ? kDmb1 : kMjpg};
        return reinterpret_cast<LRESULT>(created);
    }
    if (msg == DRV_CLOSE) {
        delete inst;
        return 1;
    }
    if (handled)
        return common;
    // The cases below read members of the instance, so an id of 0 has to stop here.
    if (!inst)
        return ICERR_BADHANDLE;
    // Most format messages pass two bitmap headers in p1 and p2. The remaining cases read the same
    // parameters as a structure and its size, or as a pointer to a DWORD or a plain value.
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(p1);
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(p2);
    switch (msg) {
    case ICM_GETINFO:
        return FillInfo(reinterpret_cast<ICINFO*>(p1), static_cast<DWORD>(p2), inst->handler, "MJPEG",
                        "Motion JPEG codec", VIDCF_QUALITY);
    case ICM_GETDEFAULTQUALITY:
        if (!p1)
            return ICERR_BADPARAM;
        *reinterpret_cast<DWORD*>(p1) = kDefaultQuality;
        return ICERR_OK;
    case ICM_GETQUALITY:
        if (!p1)
            return ICERR_BADPARAM;
        *reinterpret_cast<DWORD*>(p1) = inst->quality;
        return ICERR_OK;
    case ICM_SETQUALITY:
        // The cast turns -1, the default marker, into a value above the maximum, so it selects
        // 7500. Zero is kept, and JpegQuality later raises it to 1.
        inst->quality = static_cast<DWORD>(p1) > ICQUALITY_HIGH ? kDefaultQuality : static_cast<DWORD>(p1);
        return ICERR_OK;
    case ICM_COMPRESS_QUERY:
        // The width must be even, and the input RGB of 24 or 32 bits, or YUY2.
        if (!in || !SaneSize(in) || !(IsRgb(in) || IsYuy2(in)) || (in->biWidth & 1))
            return ICERR_BADFORMAT;
        // A null output asks only whether the input can be compressed. Heights are compared
        // without sign, so top-down and bottom-up headers match; there is no scaling.
        if (out && (!IsMjpeg(out->biCompression) || out->biWidth != in->biWidth ||
                    std::abs(out->biHeight) != std::abs(in->biHeight)))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    case ICM_COMPRESS_GET_FORMAT:
        // A null output asks how large the format is, and the answer is a byte count instead of an
        // error code.
        if (!out)
            return sizeof(BITMAPINFOHEADER);
        if (!in || !SaneSize(in) || !(IsRgb(in) || IsYuy2(in)))
            return ICERR_BADFORMAT;
        std::memset(out, 0, sizeof *out);
        out->biSize = sizeof *out;
        out->biWidth = in->biWidth;
        out->biHeight = std::abs(in->biHeight);
        out->biPlanes = 1;
        out->biBitCount = 24;
        out->biCompression = inst->handler;
        // Only an estimate of three bytes per pixel; Compress replaces it with the real size of
        // each frame.
        out->biSizeImage = static_cast<DWORD>(in->biWidth) * std::abs(in->biHeight) * 3;
        return ICERR_OK;
    case ICM_COMPRESS_GET_SIZE:
        if (!in || !SaneSize(in))
            return ICERR_BADFORMAT;
        // Compress refuses a frame larger than this figure, so the two expressions must change
        // together.
        return static_cast<LRESULT>(ImageSize(in)) + 65536;
    case ICM_COMPRESS_BEGIN:
        return in && SaneSize(in) && (IsRgb(in) || IsYuy2(in)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_END:
    case ICM_DECOMPRESS_END:
        return ICERR_OK;
    case ICM_COMPRESS:
        // p2 carries the size of the structure, as ICCompress sends it; a smaller one would be
        // read past its end.
        if (!p1 || static_cast<std::size_t>(p2) < sizeof(ICCOMPRESS))
            return ICERR_BADPARAM;
        return Compress(inst, reinterpret_cast<ICCOMPRESS*>(p1));
    case ICM_DECOMPRESS_QUERY:
    case ICM_DECOMPRESS_BEGIN:
        if (!in || !SaneSize(in) || !IsMjpeg(in->biCompression))
            return ICERR_BADFORMAT;
        // Output must be 24 or 32-bit RGB of the same size, with either sign of height. Null skips
        // the test.
        if (out && (!IsRgb(out) || out->biWidth != in->biWidth || std::abs(out->biHeight) != std::abs(in->biHeight)))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    case ICM_DECOMPRESS_GET_FORMAT:
        if (!out)
            return sizeof(BITMAPINFOHEADER);
        if (!in || !SaneSize(in) || !IsMjpeg(in->biCompression))
            return ICERR_BADFORMAT;
        std::memset(out, 0, sizeof *out);
        out->biSize = sizeof *out;
        out->biWidth = in->biWidth;
        out->biHeight = std::abs(in->biHeight);
        out->biPlanes = 1;
        out->biBitCount = 24;
        out->biCompression = BI_RGB;
        // ImageSize reads the width, height and bit count, so it has to come after they are set.
        out->biSizeImage = ImageSize(out);
        return ICERR_OK;
    case ICM_DECOMPRESS:
        if (!p1 || static_cast<std::size_t>(p2) < sizeof(ICDECOMPRESS))
            return ICERR_BADPARAM;
        return Decompress(reinterpret_cast<ICDECOMPRESS*>(p1));
    default:
        return ICERR_UNSUPPORTED;
    }
}

namespace {

inline std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// BT.601 studio range to full-range RGB, in 16.16 fixed point.
void Yuy2Line(const std::uint8_t* in, std::uint8_t* out, int width, int bytesPerPixel) {
    // Each step reads four bytes, Y0 U Y1 V, and writes two pixels that share U and V. That is why
    // the query accepts only even widths.
    for (int x = 0; x + 1 < width; x += 2, in += 4) {
        int u = in[1] - 128, v = in[3] - 128;
        // The factors are scaled by 65536, so 104597 stands for about 1.596. The chroma terms are
        // worked out once for both pixels.
        int rv = 104597 * v, guv = -25675 * u - 53279 * v, bu = 132201 * u;
        for (int k = 0; k < 2; ++k) {
            // Luma 16 gives 0. Luma 235 with neutral chroma gives 219 * 76309 = 16711671, and
            // adding 32768 to round and shifting by 16 yields 255.
            int y = (in[k * 2] - 16) * 76309;
            // Bytes are written blue, green, red, the order of RGB DIBs. Strong chroma can push a
            // sum below 0 or above 255, hence the clamp.
            out[0] = Clamp((y + bu + 32768) >> 16);
            out[1] = Clamp((y + guv + 32768) >> 16);
            out[2] = Clamp((y + rv + 32768) >> 16);
            if (bytesPerPixel == 4)
                out[3] = 0;
            out += bytesPerPixel;
        }
    }
}

} // namespace

// Follows the same order of steps as MjpegDriverProc, but only decompresses: compression messages
// fall to the default and get ICERR_UNSUPPORTED.
LRESULT CALLBACK Yuy2DriverProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM p1, LPARAM p2) {
    bool handled;
    LRESULT common = DriverCommon(msg, p2, &handled);
    if (msg == DRV_OPEN && p2) {
        auto* open = reinterpret_cast<ICOPEN*>(p2);
        if (open->fccType != ICTYPE_VIDEO)
            return 0;
        // The instance carries no settings this driver uses, but its address is the nonzero id
        // that OpenWith needs to count the open as a success.
        return reinterpret_cast<LRESULT>(new Instance{kYuy2});
    }
    if (msg == DRV_CLOSE) {
        delete reinterpret_cast<Instance*>(id);
        return 1;
    }
    if (handled)
        return common;
    if (!id)
        return ICERR_BADHANDLE;
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(p1);
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(p2);
    switch (msg) {
    case ICM_GETINFO:
        return FillInfo(reinterpret_cast<ICINFO*>(p1), static_cast<DWORD>(p2), kYuy2, "YUY2", "YUY2 to RGB", 0);
    case ICM_DECOMPRESS_QUERY:
    case ICM_DECOMPRESS_BEGIN:
        if (!in || !SaneSize(in) || !IsYuy2(in) || (in->biWidth & 1))
            return ICERR_BADFORMAT;
        if (out && (!IsRgb(out) || out->biWidth != in->biWidth || std::abs(out->biHeight) != std::abs(in->biHeight)))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    case ICM_DECOMPRESS_GET_FORMAT:
        if (!out)
            return sizeof(BITMAPINFOHEADER);
        if (!in || !SaneSize(in) || !IsYuy2(in))
            return ICERR_BADFORMAT;
        std::memset(out, 0, sizeof *out);
        out->biSize = sizeof *out;
        out->biWidth = in->biWidth;
        out->biHeight = std::abs(in->biHeight);
        out->biPlanes = 1;
        out->biBitCount = 24;
        out->biCompression = BI_RGB;
        out->biSizeImage = ImageSize(out);
        return ICERR_OK;
    case ICM_DECOMPRESS_END:
        return ICERR_OK;
    case ICM_DECOMPRESS: {
        if (!p1 || static_cast<std::size_t>(p2) < sizeof(ICDECOMPRESS))
            return ICERR_BADPARAM;
        auto* d = reinterpret_cast<ICDECOMPRESS*>(p1);
        // The formats are checked again for each frame, because they arrive with the call and
        // nothing is remembered from ICM_DECOMPRESS_BEGIN. Equal sizes mean that checking the
        // input's size covers the output too.
        if (!d->lpbiInput || !d->lpbiOutput || !d->lpInput || !d->lpOutput || !IsYuy2(d->lpbiInput) ||
            !IsRgb(d->lpbiOutput) || !SaneSize(d->lpbiInput) || d->lpbiInput->biWidth != d->lpbiOutput->biWidth ||
            std::abs(d->lpbiInput->biHeight) != std::abs(d->lpbiOutput->biHeight))
            return ICERR_BADFORMAT;
        Picture src = DibPicture(d->lpbiInput, d->lpInput);
        Picture dst = DibPicture(d->lpbiOutput, d->lpOutput);
        int bpp = d->lpbiOutput->biBitCount / 8;
        for (int y = 0; y < src.height; ++y)
            Yuy2Line(src.data + y * src.stride, dst.data + y * dst.stride, src.width, bpp);
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}

} // namespace telvio::vfw
