// DIB formats, DIB sections and the calls that move pixels between DIBs and bitmaps.
#include "dib.h"

#include "blit.h"
#include "raster.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace telvio::gdi {

namespace {

// Position of the lowest set bit: 0x07E0 gives 5. The zero test is needed because the loop would
// find no bit to stop at.
int Shift(DWORD mask) {
    if (!mask)
        return 0;
    int s = 0;
    while (!((mask >> s) & 1))
        ++s;
    return s;
}

// Counts the set bits, clearing the lowest one on each pass: 0x07E0 gives 6. This equals the width
// of the colour field as long as the mask's bits are contiguous.
int Bits(DWORD mask) {
    int n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

// Scales a channel of `bits` bits to 0..255 with rounding, so that full intensity stays full: for
// 5 bits, 31 gives 255 and 16 gives (16 * 255 + 15) / 31 = 132. Wider channels keep their top
// eight bits, and a channel without bits is 0.
unsigned Expand(unsigned v, int bits) {
    if (bits >= 8)
        return (v >> (bits - 8)) & 0xFF;
    if (bits == 0)
        return 0;
    unsigned max = (1u << bits) - 1;
    return (v * 255 + max / 2) / max;
}

// True when a pixel already has the surface's own layout apart from its fourth byte. It looks at
// the masks alone; callers check the depth or have fixed it.
bool StandardMasks32(const DibFormat& f) {
    return f.masks[0] == 0x00FF0000 && f.masks[1] == 0x0000FF00 && f.masks[2] == 0x000000FF;
}

} // namespace

// Colours for indexed bitmaps without a table of their own, as 0x00RRGGBB. Depths other than 1, 4
// and 8 give an empty list. Black at 0 and white at 1 let Encoder::Row turn the nearest index
// directly into a monochrome bit.
std::vector<std::uint32_t> DefaultPalette(int bpp) {
    std::vector<std::uint32_t> p;
    if (bpp == 1) {
        p = {0x000000, 0xFFFFFF};
    } else if (bpp == 4) {
        static const COLORREF k16[16] = {RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
                                         RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
                                         RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
                                         RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
        for (COLORREF c : k16)
            p.push_back(PixelFromColor(c));
    } else if (bpp == 8) {
        // A colour cube with six levels per channel, 51 apart, then 40 greys, 256 entries
        // together. Index 36 is 0x330000, index 215 is white, and the greys run from 0 at 216 to
        // 255 at 255.
        for (int i = 0; i < 216; ++i)
            p.push_back(static_cast<std::uint32_t>(((i / 36) * 51) << 16 | (((i / 6) % 6) * 51) << 8 | (i % 6) * 51));
        for (int i = 0; i < 40; ++i) {
            std::uint32_t g = static_cast<std::uint32_t>(i * 255 / 39);
            p.push_back(g << 16 | g << 8 | g);
        }
    }
    return p;
}

// Turns a caller's header into a DibFormat: size, direction, stride, and palette or channel masks.
// `dc` may be null and is used only to look up palette indices. A false return has already set the
// error, and f may then be partly filled.
bool ParseDib(const BITMAPINFO* bmi, UINT usage, const DCObj* dc, DibFormat& f) {
    if (!bmi)
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    const std::uint8_t* table = nullptr;
    int entrySize = 4;
    if (h.biSize == sizeof(BITMAPCOREHEADER)) {
        const auto* core = reinterpret_cast<const BITMAPCOREHEADER*>(bmi);
        f.width = core->bcWidth;
        f.height = core->bcHeight;
        f.topDown = false;
        f.bpp = core->bcBitCount;
        f.compression = BI_RGB;
        table = reinterpret_cast<const std::uint8_t*>(bmi) + sizeof(BITMAPCOREHEADER);
        // The old core header is followed by three-byte colour entries and has no sign for
        // direction, so such a DIB is bottom-up.
        entrySize = 3;
        f.headerSize = sizeof(BITMAPCOREHEADER);
    } else if (h.biSize >= sizeof(BITMAPINFOHEADER)) {
        f.width = h.biWidth;
        f.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        f.topDown = h.biHeight < 0;
        f.bpp = h.biBitCount;
        f.compression = h.biCompression;
        table = reinterpret_cast<const std::uint8_t*>(bmi) + h.biSize;
        f.headerSize = h.biSize;
    } else {
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    }
    // Bounding both sides keeps the size arithmetic below far from overflow. Callers that allocate
    // the whole picture from these numbers may still need the pixel limit in SizeOk.
    if (f.width <= 0 || f.height <= 0 || f.width > 65536 || f.height > 65536)
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    switch (f.bpp) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (f.compression != BI_RGB)
            return Fail<bool>(ERROR_INVALID_PARAMETER, false);
        break;
    case 16:
    case 32:
        if (f.compression != BI_RGB && f.compression != BI_BITFIELDS)
            return Fail<bool>(ERROR_INVALID_PARAMETER, false);
        break;
    default:
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    }
    // DIB rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
    f.stride = ((static_cast<size_t>(f.width) * f.bpp + 31) / 32) * 4;
    if (f.bpp <= 8) {
        size_t count = size_t{1} << f.bpp;
        // biClrUsed exists only in headers of 40 bytes or more. Zero, or a number not below the
        // full count, means a full table.
        if (f.headerSize >= 40 && h.biClrUsed && h.biClrUsed < count)
            count = h.biClrUsed;
        // The palette always has room for each index the depth can express. A pixel that names an
        // entry beyond the supplied ones then decodes to black and does not read past the vector.
        f.palette.assign(size_t{1} << f.bpp, 0);
        const PaletteObj* pal = dc ? FindPalette(dc->st.palette) : nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (usage == DIB_PAL_COLORS) {
                // With DIB_PAL_COLORS the table holds 16-bit indices into the DC's logical
                // palette. Without a palette, or with an index beyond its end, the entry stays
                // black.
                WORD index = reinterpret_cast<const WORD*>(table)[i];
                if (pal && index < pal->entries.size()) {
                    const PALETTEENTRY& e = pal->entries[index];
                    f.palette[i] = static_cast<std::uint32_t>(e.peRed) << 16 | e.peGreen << 8 | e.peBlue;
                }
            } else {
                // Entries are stored blue, green, red. The step is 3 or 4 bytes according to the
                // header kind, and a fourth byte is ignored.
                const std::uint8_t* q = table + i * static_cast<size_t>(entrySize);
                f.palette[i] = static_cast<std::uint32_t>(q[2]) << 16 | q[1] << 8 | q[0];
            }
        }
        f.tableBytes = count * (usage == DIB_PAL_COLORS ? 2 : static_cast<size_t>(entrySize));
    } else if (f.compression == BI_BITFIELDS) {
        if (f.headerSize >= 52) { // the masks are part of the larger headers
            const DWORD* m = reinterpret_cast<const DWORD*>(reinterpret_cast<const std::uint8_t*>(bmi) + 40);
            // The masks start right after the first 40 header bytes here, so they add nothing to
            // tableBytes. With a plain 40-byte header they follow it as three DWORDs, 12 bytes.
            std::memcpy(f.masks, m, sizeof f.masks);
        } else {
            std::memcpy(f.masks, table, sizeof f.masks);
            f.tableBytes = 12;
        }
        // A colour channel without any bits is refused, so Shift and Bits get nonzero masks for
        // bit-field formats.
        if (!f.masks[0] || !f.masks[1] || !f.masks[2])
            return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    } else if (f.bpp == 16) {
        // A 16-bit DIB without masks is 5-5-5, unlike the 5-6-5 of DeviceFormat.
        f.masks[0] = 0x7C00;
        f.masks[1] = 0x03E0;
        f.masks[2] = 0x001F;
    } else if (f.bpp == 32) {
        f.masks[0] = 0x00FF0000;
        f.masks[1] = 0x0000FF00;
        f.masks[2] = 0x000000FF;
    }
    return true;
}

// The layout of device-dependent bits as CreateBitmap and GetBitmapBits exchange them: top row
// first and rows padded to two bytes, not four. One monochrome row of 9 pixels takes 2 bytes here
// and 4 in a DIB.
DibFormat DeviceFormat(int width, int height, int bpp) {
    DibFormat f;
    f.width = width;
    f.height = height;
    f.topDown = true;
    f.bpp = bpp;
    f.stride = ((static_cast<size_t>(width) * bpp + 15) / 16) * 2;
    f.palette = DefaultPalette(bpp);
    if (bpp == 16) {
        f.masks[0] = 0xF800;
        f.masks[1] = 0x07E0;
        f.masks[2] = 0x001F;
    } else if (bpp == 32) {
        f.masks[0] = 0x00FF0000;
        f.masks[1] = 0x0000FF00;
        f.masks[2] = 0x000000FF;
    }
    return f;
}

// The layout of a bitmap's own bits. For a DIB section the palette is built from its current table
// on each call, so a changed colour table takes effect at the next decode or encode.
DibFormat FormatOf(const BitmapObj& b) {
    if (!b.dib)
        return DeviceFormat(b.Width(), b.Height(), b.bitsPixel);
    DibFormat f;
    f.width = b.header.biWidth;
    f.height = b.Height();
    f.topDown = b.header.biHeight < 0;
    f.bpp = b.header.biBitCount;
    f.compression = b.header.biCompression;
    std::memcpy(f.masks, b.masks, sizeof f.masks);
    for (const RGBQUAD& q : b.table)
        f.palette.push_back(static_cast<std::uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue);
    f.stride = b.stride;
    return f;
}

// Converts `count` pixels of one stored row into surface pixels, 0x00RRGGBB. `row` is the first
// byte of the row, and count may not exceed the pixels it holds. Indexed depths rely on a palette
// with an entry for each possible index.
void DecodeRow(const DibFormat& f, const std::uint8_t* row, std::uint32_t* out, int count) {
    switch (f.bpp) {
    case 1:
        for (int x = 0; x < count; ++x)
            out[x] = f.palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
        break;
    case 4:
        for (int x = 0; x < count; ++x)
            out[x] = f.palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
        break;
    case 8:
        for (int x = 0; x < count; ++x)
            out[x] = f.palette[row[x]];
        break;
    case 24:
        for (int x = 0; x < count; ++x, row += 3)
            out[x] = static_cast<std::uint32_t>(row[2]) << 16 | row[1] << 8 | row[0];
        break;
    case 16:
    case 32: {
        if (f.bpp == 32 && StandardMasks32(f)) {
            for (int x = 0; x < count; ++x) {
                std::uint32_t v;
                // Copied bytewise because a caller's row need not be aligned for a 32-bit read.
                // The fourth byte is cleared, as surface pixels keep it zero.
                std::memcpy(&v, row + 4 * x, 4);
                out[x] = v & 0x00FFFFFF;
            }
            break;
        }
        int sh[3], bits[3];
        for (int i = 0; i < 3; ++i) {
            sh[i] = Shift(f.masks[i]);
            bits[i] = Bits(f.masks[i]);
        }
        for (int x = 0; x < count; ++x) {
            std::uint32_t v = 0;
            if (f.bpp == 16) {
                std::uint16_t w;
                std::memcpy(&w, row + 2 * x, 2);
                v = w;
            } else {
                std::memcpy(&v, row + 4 * x, 4);
            }
            // Each channel is cut out, moved down and widened to eight bits. The 5-6-5 pixel
            // 0xF800 has red 31 and nothing else, and becomes 0xFF0000.
            unsigned r = Expand((v & f.masks[0]) >> sh[0], bits[0]);
            unsigned g = Expand((v & f.masks[1]) >> sh[1], bits[1]);
            unsigned b = Expand((v & f.masks[2]) >> sh[2], bits[2]);
            out[x] = r << 16 | g << 8 | b;
        }
        break;
    }
    default:
        break;
    }
}

// Index of the palette colour with the smallest squared RGB distance; on a tie the lowest index
// wins. Pictures repeat colours, so answers are cached per exact pixel value. The cache holds for
// one palette only, so a changed palette needs a new Encoder.
std::uint8_t Encoder::Nearest(std::uint32_t p) {
    auto it = cache_.find(p);
    if (it != cache_.end())
        return it->second;
    int best = 0;
    long bestD = -1;
    for (size_t i = 0; i < f_.palette.size(); ++i) {
        std::uint32_t q = f_.palette[i];
        long dr = static_cast<long>((p >> 16) & 0xFF) - static_cast<long>((q >> 16) & 0xFF);
        long dg = static_cast<long>((p >> 8) & 0xFF) - static_cast<long>((q >> 8) & 0xFF);
        long db = static_cast<long>(p & 0xFF) - static_cast<long>(q & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        // A negative bestD means that no entry has been compared yet. An exact match cannot be
        // beaten, so the search ends there.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = static_cast<int>(i);
            if (d == 0)
                break;
        }
    }
    cache_[p] = static_cast<std::uint8_t>(best);
    return static_cast<std::uint8_t>(best);
}

// The reverse of DecodeRow: writes `count` surface pixels in the target format. Padding after the
// last pixel is not touched, so a caller that needs it zero clears it first.
void Encoder::Row(const std::uint32_t* in, std::uint8_t* row, int count) {
    switch (f_.bpp) {
    case 1:
        // Pixels are ORed into shared bytes below, so the bytes start at zero. The size is rounded
        // up: 9 pixels need 2 bytes.
        std::memset(row, 0, static_cast<size_t>((count + 7) / 8));
        for (int x = 0; x < count; ++x)
            if (Nearest(in[x] & 0x00FFFFFF))
                row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        break;
    case 4:
        std::memset(row, 0, static_cast<size_t>((count + 1) / 2));
        for (int x = 0; x < count; ++x)
            row[x >> 1] |= static_cast<std::uint8_t>(Nearest(in[x] & 0x00FFFFFF) << ((x & 1) ? 0 : 4));
        break;
    case 8:
        for (int x = 0; x < count; ++x)
            row[x] = Nearest(in[x] & 0x00FFFFFF);
        break;
    case 24:
        for (int x = 0; x < count; ++x, row += 3) {
            row[0] = static_cast<std::uint8_t>(in[x]);
            row[1] = static_cast<std::uint8_t>(in[x] >> 8);
            row[2] = static_cast<std::uint8_t>(in[x] >> 16);
        }
        break;
    case 16:
    case 32: {
        if (f_.bpp == 32 && StandardMasks32(f_)) {
            for (int x = 0; x < count; ++x) {
                std::uint32_t v = in[x] & 0x00FFFFFF;
                std::memcpy(row + 4 * x, &v, 4);
            }
            break;
        }
        int sh[3], bits[3];
        for (int i = 0; i < 3; ++i) {
            sh[i] = Shift(f_.masks[i]);
            bits[i] = Bits(f_.masks[i]);
        }
        for (int x = 0; x < count; ++x) {
            unsigned c[3] = {(in[x] >> 16) & 0xFF, (in[x] >> 8) & 0xFF, in[x] & 0xFF};
            std::uint32_t v = 0;
            for (int i = 0; i < 3; ++i) {
                // Channels are narrowed by dropping low bits, without rounding. Green 0x80 in a
                // 6-bit field becomes 32 and is stored as 0x0400; Expand later reads it back as
                // 130. A trip through a narrow format can therefore change the colour.
                unsigned q = bits[i] >= 8 ? c[i] << (bits[i] - 8) : c[i] >> (8 - bits[i]);
                v |= (static_cast<std::uint32_t>(q) << sh[i]) & f_.masks[i];
            }
            if (f_.bpp == 16) {
                std::uint16_t w = static_cast<std::uint16_t>(v);
                std::memcpy(row + 2 * x, &w, 2);
            } else {
                std::memcpy(row + 4 * x, &v, 4);
            }
        }
        break;
    }
    default:
        break;
    }
}

// RowOffset finds each picture row in the buffer whichever way up it is stored, while the surface
// counts from the top. Only the part common to both sizes is written; the rest of the surface
// keeps its content.
void DecodeImage(const DibFormat& f, const std::uint8_t* bits, Surface& out) {
    int w = std::min(f.width, out.Width());
    for (int y = 0; y < f.height && y < out.Height(); ++y)
        DecodeRow(f, bits + f.RowOffset(y), out.Row(y), w);
}

void EncodeImage(const DibFormat& f, const Surface& in, std::uint8_t* bits) {
    Encoder enc(f);
    int w = std::min(f.width, in.Width());
    for (int y = 0; y < f.height && y < in.Height(); ++y)
        enc.Row(in.Row(y), bits + f.RowOffset(y), w);
}

// Brings the surface up to date with a DIB section's memory, which the application may change at
// any time without a call. It has to run before the surface is read or partly overwritten. Device
// bitmaps have no such memory, and aliased sections share it with the surface.
void BitmapObj::SyncIn() {
    if (!dib || aliased)
        return;
    // A picture blitted tile by tile is read many times between changes; comparing costs far less than decoding.
    if (surfaceFromBits && std::memcmp(decodedBits.get(), bits.get(), bitsSize) == 0)
        return;
    // The decoded bytes are remembered as a copy for the next comparison. The flag is set last and
    // implies that the copy exists, which the memcmp above depends on.
    DecodeImage(FormatOf(*this), bits.get(), *surface);
    if (!decodedBits)
        decodedBits.reset(new std::uint8_t[bitsSize]);
    std::memcpy(decodedBits.get(), bits.get(), bitsSize);
    surfaceFromBits = true;
}

// Writes the surface back into the section's memory after drawing. The flag is cleared because
// narrow formats store only the nearest colours: the next SyncIn has to decode again, so that the
// surface shows what was really stored.
void BitmapObj::SyncOut() {
    if (!dib || aliased)
        return;
    EncodeImage(FormatOf(*this), *surface, bits.get());
    surfaceFromBits = false;
}

namespace {

// 268,435,456 pixels, so 16384 by 16384 just fits. At four bytes per surface pixel that is 1 GiB.
constexpr long long kMaxPixels = 1LL << 28;

// A device bitmap keeps its pixels in the surface alone, one 32-bit value each, whatever depth it
// reports. Monochrome overrides bpp with 1.
std::shared_ptr<BitmapObj> NewDeviceBitmap(int w, int h, bool mono, int bpp) {
    auto b = std::make_shared<BitmapObj>();
    b->surface = std::make_shared<Surface>(w, h);
    b->mono = mono;
    b->bitsPixel = mono ? 1 : bpp;
    return b;
}

// Zero sizes pass, and the creating calls decide what they mean. The product is formed in 64 bits
// because two large ints could overflow.
bool SizeOk(int w, int h) {
    if (w < 0 || h < 0)
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    if (static_cast<long long>(w) * h > kMaxPixels)
        return Fail<bool>(ERROR_NOT_ENOUGH_MEMORY, false);
    return true;
}

// Writes scan lines [start, start + lines) of a DIB (DIB numbering: 0 is the bottom row of a bottom-up image)
// into the bitmap's surface. Returns the lines written.
int WriteScanLines(BitmapObj& b, UINT start, UINT lines, const std::uint8_t* bits, const DibFormat& f) {
    // Only some lines may be replaced, but SyncOut rewrites the whole section. The surface
    // therefore has to hold the current bits first, or older content would come back in the other
    // lines.
    b.SyncIn();
    int written = 0;
    int H = b.Height();
    int w = std::min(f.width, b.Width());
    std::vector<std::uint32_t> row(static_cast<size_t>(f.width));
    for (UINT i = 0; i < lines; ++i) {
        long long scan = static_cast<long long>(start) + i;
        if (scan >= f.height)
            break;
        // The DIB's row `scan` lands on the bitmap row of the same place in the picture.
        long long target = f.topDown ? scan : H - 1 - scan;
        // A picture taller than the bitmap has lines with no place in it; they are skipped and not
        // counted. For a bitmap of height 10, bottom-up scan 0 goes to row 9 and scan 10 would go
        // to row -1.
        if (target < 0 || target >= H)
            continue;
        // The buffer begins with line `start`, so the offset counts from i and not from the scan
        // number.
        DecodeRow(f, bits + f.stride * i, row.data(), f.width);
        std::uint32_t* dst = b.surface->Row(static_cast<int>(target));
        // A monochrome bitmap also has 32-bit surface pixels, so the reduction to two colours is
        // done here for each pixel.
        for (int x = 0; x < w; ++x)
            dst[x] = b.mono ? MonoPixel(row[static_cast<size_t>(x)]) : row[static_cast<size_t>(x)];
        ++written;
    }
    b.SyncOut();
    return written;
}

} // namespace

} // namespace telvio::gdi

using namespace telvio::gdi;

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    GDI_LOCK;
    if (!SizeOk(nWidth, nHeight))
        return nullptr;
    // An empty bitmap cannot be made; the stock bitmap is returned for a zero width or height.
    if (nWidth == 0 || nHeight == 0)
        return StockBitmap();
    UINT bpp = nPlanes * nBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    auto b = NewDeviceBitmap(nWidth, nHeight, bpp == 1, static_cast<int>(bpp));
    if (lpBits) {
        // Initial bits follow the device layout, with rows padded to two bytes and the top row
        // first. Without lpBits the surface stays as it was constructed.
        DibFormat f = DeviceFormat(nWidth, nHeight, static_cast<int>(bpp));
        DecodeImage(f, static_cast<const std::uint8_t*>(lpBits), *b->surface);
    }
    return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return nullptr;
    if (!SizeOk(cx, cy))
        return nullptr;
    if (cx == 0 || cy == 0)
        return StockBitmap();
    // A memory DC makes bitmaps like the one it holds (monochrome while it holds its initial bitmap).
    bool mono = dc->Mono();
    // The result is monochrome or 32 bits deep, whatever depth the display mode reports.
    return static_cast<HBITMAP>(AddObject(NewDeviceBitmap(cx, cy, mono, 32)));
}

// Creates a bitmap whose bits the application can write directly. The given header is normalised
// to a 40-byte one, with masks and colour table kept beside it, so later code has one form to deal
// with.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
    GDI_LOCK;
    // Cleared first, so each later failure leaves a null pointer with the caller.
    if (ppvBits)
        *ppvBits = nullptr;
    DCObj* dc = hdc ? FindDC(hdc) : nullptr;
    if (hdc && !dc)
        return nullptr;
    if (hSection)
        return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr); // sections over file mappings are not kept
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)
        return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    DibFormat f;
    if (!ParseDib(pbmi, usage, dc, f))
        return nullptr;
    // ParseDib allows 65536 on each side, which together could still be far too many pixels.
    if (!SizeOk(f.width, f.height))
        return nullptr;
    auto b = std::make_shared<BitmapObj>();
    b->dib = true;
    b->bitsPixel = f.bpp;
    b->header = BITMAPINFOHEADER{};
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biWidth = f.width;
    b->header.biHeight = f.topDown ? -f.height : f.height;
    b->header.biPlanes = 1;
    b->header.biBitCount = static_cast<WORD>(f.bpp);
    b->header.biCompression = f.compression;
    b->header.biSizeImage = static_cast<DWORD>(f.ImageSize());
    if (f.headerSize >= 40) {
        b->header.biXPelsPerMeter = pbmi->bmiHeader.biXPelsPerMeter;
        b->header.biYPelsPerMeter = pbmi->bmiHeader.biYPelsPerMeter;
        b->header.biClrUsed = pbmi->bmiHeader.biClrUsed;
    }
    std::memcpy(b->masks, f.masks, sizeof b->masks);
    for (std::uint32_t p : f.palette)
        b->table.push_back(RGBQUAD{static_cast<BYTE>(p), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p >> 16), 0});
    b->stride = f.stride;
    b->bitsSize = f.ImageSize();
    // The bits start at zero. The bitmap owns them, so the pointer given out through ppvBits is
    // good only as long as the bitmap exists.
    b->bits.reset(new std::uint8_t[b->bitsSize]());
    // With the surface's own pixel layout no second copy is needed: drawing goes straight into the
    // section's memory, and SyncIn and SyncOut do nothing. The block may therefore not be
    // reallocated while the surface exists.
    b->aliased = f.bpp == 32 && f.masks[0] == 0x00FF0000 && f.masks[1] == 0x0000FF00 && f.masks[2] == 0x000000FF;
    if (b->aliased) {
        // The surface wants its top row first. In a bottom-up section that row lies last, so the
        // surface starts there and steps backwards: with height 3 and stride 8 it starts at byte
        // 16 with a step of -8.
        std::uint8_t* first = f.topDown ? b->bits.get() : b->bits.get() + f.stride * (f.height - 1);
        std::ptrdiff_t step =
            f.topDown ? static_cast<std::ptrdiff_t>(f.stride) : -static_cast<std::ptrdiff_t>(f.stride);
        b->surface = std::make_shared<Surface>(f.width, f.height, first, step);
    } else {
        b->surface = std::make_shared<Surface>(f.width, f.height);
        // Decodes the zeroed bits, so an indexed section starts in the colour of table entry 0 and
        // not simply in black.
        b->SyncIn();
    }
    if (ppvBits)
        *ppvBits = b->bits.get();
    return static_cast<HBITMAP>(AddObject(b));
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse) {
    GDI_LOCK;
    BitmapObj* b = FindBitmap(hbm);
    if (!b || b->stock)
        return Fail<int>(ERROR_INVALID_HANDLE, 0);
    if (!lpBits)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // The DC serves only to resolve DIB_PAL_COLORS and may be missing; those entries then decode
    // to black.
    DCObj* dc = hdc ? FindDC(hdc) : nullptr;
    DibFormat f;
    if (!ParseDib(lpbmi, ColorUse, dc, f))
        return 0;
    return WriteScanLines(*b, start, cLines, static_cast<const std::uint8_t*>(lpBits), f);
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits, const BITMAPINFO* pbmi,
                       UINT iUsage) {
    GDI_LOCK;
    if (!pbmih)
        return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    int w, h;
    // The size comes from pbmih, in either header form, while pbmi describes the initial bits. The
    // two may differ, and WriteScanLines copies what they have in common.
    if (pbmih->biSize == sizeof(BITMAPCOREHEADER)) {
        const auto* core = reinterpret_cast<const BITMAPCOREHEADER*>(pbmih);
        w = core->bcWidth;
        h = core->bcHeight;
    } else {
        w = pbmih->biWidth;
        h = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
    }
    // Without a DC the bitmap is monochrome, one plane of one bit.
    HBITMAP hbm = hdc ? CreateCompatibleBitmap(hdc, w, h) : CreateBitmap(w, h, 1, 1, nullptr);
    if (!hbm)
        return nullptr;
    if ((flInit & CBM_INIT) && pjBits) {
        if (SetDIBits(hdc, hbm, 0, static_cast<UINT>(h), pjBits, pbmi, iUsage) == 0) {
            // The error is read before DeleteObject, which could replace it. If SetDIBits wrote no
            // lines without setting one, an invalid parameter is reported.
            DWORD err = GetLastError();
            DeleteObject(hbm);
            return Fail<HBITMAP>(err ? err : ERROR_INVALID_PARAMETER, nullptr);
        }
    }
    return hbm;
}

namespace {

#if defined(__x86_64__)
// Asked once and remembered. PackRgb24Wide is compiled for SSSE3 and may run only after this has
// returned true, as older processors lack the instruction.
bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Sixteen pixels at a time: one shuffle drops the fourth byte of four pixels, and four such 12-byte pieces
// make three 16-byte stores. Returns the pixels done (a multiple of 16).
__attribute__((target("ssse3"))) int PackRgb24Wide(const std::uint32_t* in, std::uint8_t* out, int count) {
    // The bytes of each pixel lie as B, G, R, unused; the first twelve selectors skip each fourth
    // one. An index of -1 yields zero, which leaves the upper four bytes free for the OR with the
    // next piece.
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= count; x += 16, out += 48) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), pick);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 4)), pick);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 8)), pick);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 12)), pick);
        // The 12-byte pieces are joined without gaps: a with the first 4 bytes of b, the other 8
        // of b with 8 of c, and the last 4 of c with d. That makes 48 bytes for 16 pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                         _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    return x;
}
#endif

// Surface pixels (0x00RRGGBB) as a 24-bit DIB row (B, G, R bytes); the bytes written.
std::size_t PackRgb24(const std::uint32_t* in, std::uint8_t* out, int count) {
    int x = 0;
#if defined(__x86_64__)
    if (HasSsse3())
        x = PackRgb24Wide(in, out, count);
#endif
    // Continues where the wide loop stopped, or at the start if it did not run. A row of 23 pixels
    // is done as 16, then 4, then 3 single ones, and 69 is returned.
    std::uint8_t* o = out + 3 * static_cast<std::size_t>(x);
    for (; x + 4 <= count; x += 4, o += 12) {
        const std::uint32_t p0 = in[x], p1 = in[x + 1], p2 = in[x + 2], p3 = in[x + 3];
        // Three words stored one by one (little-endian: the bytes fall in B, G, R order); gathered in an array
        // they would pass through the stack, and the wider reload waits on the narrower stores.
        const std::uint32_t w0 = (p0 & 0x00FFFFFF) | p1 << 24, w1 = ((p1 >> 8) & 0xFFFF) | p2 << 16,
                            w2 = ((p2 >> 16) & 0xFF) | p3 << 8;
        std::memcpy(o, &w0, 4);
        std::memcpy(o + 4, &w1, 4);
        std::memcpy(o + 8, &w2, 4);
    }
    for (; x < count; ++x, o += 3) {
        o[0] = static_cast<std::uint8_t>(in[x]);
        o[1] = static_cast<std::uint8_t>(in[x] >> 8);
        o[2] = static_cast<std::uint8_t>(in[x] >> 16);
    }
    return static_cast<std::size_t>(o - out);
}

// The same as a 32-bit row with the standard masks (the fourth byte zero).
std::size_t PackRgb32(const std::uint32_t* in, std::uint8_t* out, int count) {
    for (int x = 0; x < count; ++x) {
        const std::uint32_t v = in[x] & 0x00FFFFFF;
        std::memcpy(out + 4 * static_cast<std::size_t>(x), &v, 4);
    }
    return 4 * static_cast<std::size_t>(count);
}

} // namespace

// Has three uses. Without a buffer and with biBitCount 0 it describes the bitmap; without a buffer
// otherwise it completes the header and colour table; with a buffer it also converts the lines.
// The header and table are written in each case, so lpbmi needs room for the table or masks of its
// depth.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
    GDI_LOCK;
    BitmapObj* b = FindBitmap(hbm);
    DCObj* dc = FindDC(hdc);
    if (!b || !dc)
        return Fail<int>(ERROR_INVALID_HANDLE, 0);
    // Only headers of at least 40 bytes are taken, because the fields written below do not exist
    // in the core header.
    if (!lpbmi || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    // A 24-bit DIB section asked for its own format gives its bits as they are: they are the picture, and the
    // surface would only have to be made from them first.
    const bool ownBits = lpvBits && b->dib && !b->aliased && b->header.biBitCount == 24 &&
                         b->header.biCompression == BI_RGB && h.biBitCount == 24 && h.biCompression == BI_RGB;
    if (lpvBits && !ownBits)
        b->SyncIn(); // describing the bitmap or its format reads no pixels
    if (!lpvBits && h.biBitCount == 0) {
        // Describe the bitmap in its own format.
        h.biWidth = b->Width();
        h.biHeight = b->Height();
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bitsPixel);
        h.biCompression = b->dib ? b->header.biCompression : BI_RGB;
        h.biSizeImage = static_cast<DWORD>(((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4 *
                                           static_cast<size_t>(b->Height()));
        h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
        h.biClrUsed = h.biClrImportant = 0;
        return b->Height();
    }
    if (h.biWidth <= 0 || h.biHeight == 0)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // The output format: the header's, with a colour table of the bitmap's own when it is a DIB of that depth.
    DibFormat f;
    f.width = h.biWidth;
    f.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    f.topDown = h.biHeight < 0;
    f.bpp = h.biBitCount;
    f.compression = h.biCompression;
    f.stride = ((static_cast<size_t>(f.width) * f.bpp + 31) / 32) * 4;
    switch (f.bpp) {
    case 1:
    case 4:
    case 8:
        // The bitmap's own table goes with its own indices, which are copied unchanged further
        // down. At another depth the default colours are used, and the Encoder looks for the
        // nearest.
        if (b->dib && b->header.biBitCount == f.bpp) {
            for (const RGBQUAD& q : b->table)
                f.palette.push_back(static_cast<std::uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue);
        } else {
            f.palette = DefaultPalette(f.bpp);
        }
        break;
    case 16:
        if (f.compression == BI_BITFIELDS) {
            f.masks[0] = 0xF800;
            f.masks[1] = 0x07E0;
            f.masks[2] = 0x001F;
        } else {
            f.masks[0] = 0x7C00;
            f.masks[1] = 0x03E0;
            f.masks[2] = 0x001F;
        }
        break;
    case 24:
        break;
    case 32:
        f.masks[0] = 0x00FF0000;
        f.masks[1] = 0x0000FF00;
        f.masks[2] = 0x000000FF;
        break;
    default:
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    }
    if (f.compression != BI_RGB && !(f.compression == BI_BITFIELDS && (f.bpp == 16 || f.bpp == 32)))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    h.biSizeImage = static_cast<DWORD>(f.ImageSize());
    if (f.bpp <= 8) {
        for (size_t i = 0; i < f.palette.size(); ++i) {
            std::uint32_t p = f.palette[i];
            // The caller wants indices here, so the table becomes 0, 1, 2 and so on as 16-bit
            // words.
            if (usage == DIB_PAL_COLORS)
                reinterpret_cast<WORD*>(lpbmi->bmiColors)[i] = static_cast<WORD>(i);
            else
                lpbmi->bmiColors[i] =
                    RGBQUAD{static_cast<BYTE>(p), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p >> 16), 0};
        }
        h.biClrUsed = 0;
    } else if (f.compression == BI_BITFIELDS) {
        std::memcpy(lpbmi->bmiColors, f.masks, sizeof f.masks);
    }
    if (!lpvBits)
        return b->Height();
    auto* out = static_cast<std::uint8_t*>(lpvBits);
    Encoder enc(f);
    int H = b->Height();
    int w = std::min(f.width, b->Width());
    std::vector<std::uint32_t> row(static_cast<size_t>(f.width), 0);
    const DibFormat own = FormatOf(*b);
    // Computed in 64 bits, so a start beyond the bitmap gives a negative number and thus no lines,
    // not a huge unsigned count.
    const long long available = static_cast<long long>(H) - static_cast<long long>(start);
    const UINT lines = available <= 0 ? 0 : static_cast<UINT>(std::min<long long>(cLines, available));
    const auto sourceRow = [&](UINT i) {
        const long long scan = static_cast<long long>(start) + i;
        return static_cast<int>(f.topDown ? scan : H - 1 - scan);
    };
    const auto sourceAddress = [&](UINT i) {
        return ownBits ? b->bits.get() + own.RowOffset(sourceRow(i))
                       : reinterpret_cast<const std::uint8_t*>(b->surface->Row(sourceRow(i)));
    };
    // The rows are visited in the order they lie in the bitmap's memory, whichever way up the DIB wants them:
    // one forward stream, which the processor fetches ahead, not a jump back at every row.
    const bool forward = lines < 2 || sourceAddress(0) < sourceAddress(lines - 1);
    int copied = 0;
    for (UINT k = 0; k < lines; ++k) {
        const UINT i = forward ? k : lines - 1 - k;
        const int src = sourceRow(i);
        std::uint8_t* line = out + f.stride * i;
        if (ownBits) {
            // Clears both the row padding and any columns the caller asked for beyond the bitmap's
            // width.
            const std::size_t used = 3 * static_cast<std::size_t>(w);
            std::memcpy(line, b->bits.get() + own.RowOffset(src), used);
            std::memset(line + used, 0, f.stride - used);
            ++copied;
            continue;
        }
        const std::uint32_t* s = b->surface->Row(src);
        // The true-colour rows straight from the surface; columns past the bitmap and the padding are zero.
        if (f.bpp == 24 || (f.bpp == 32 && StandardMasks32(f))) {
            // The 32-bit masks set above are the standard ones, so only 1, 4, 8 and 16-bit formats
            // go on to the code below.
            const std::size_t used = f.bpp == 24 ? PackRgb24(s, line, w) : PackRgb32(s, line, w);
            std::memset(line + used, 0, f.stride - used);
            ++copied;
            continue;
        }
        // Just the first w entries are refilled. Columns beyond the bitmap keep their initial zero
        // and are encoded as black.
        for (int x = 0; x < w; ++x)
            row[static_cast<size_t>(x)] = s[x] & 0x00FFFFFF;
        // A DIB of the same depth gives its own indices back untouched.
        if (b->dib && b->header.biBitCount == f.bpp && f.bpp <= 8) {
            std::memcpy(out + f.stride * i, b->bits.get() + own.RowOffset(src), std::min(f.stride, own.stride));
        } else {
            std::memset(out + f.stride * i, 0, f.stride); // padding included
            enc.Row(row.data(), out + f.stride * i, f.width);
        }
        ++copied;
    }
    return copied;
}

// Gives the bits in the device layout, top row first with rows padded to two bytes, even for a DIB
// section stored bottom-up. A null buffer asks for the size needed.
LONG GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) {
    GDI_LOCK;
    BitmapObj* b = FindBitmap(hbit);
    if (!b)
        return Fail<LONG>(ERROR_INVALID_HANDLE, 0);
    b->SyncIn();
    DibFormat f = DeviceFormat(b->Width(), b->Height(), b->dib ? b->header.biBitCount : b->bitsPixel);
    if (b->dib && f.bpp <= 8) {
        // The default palette is replaced by the section's own table, so that the Encoder looks
        // for indices among the colours the pixels were decoded with.
        f.palette.clear();
        for (const RGBQUAD& q : b->table)
            f.palette.push_back(static_cast<std::uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue);
    }
    LONG total = static_cast<LONG>(f.ImageSize());
    if (!lpvBits)
        return total;
    if (cb <= 0)
        return 0;
    // The whole image is encoded aside because cb may end in the middle of a row. The vector
    // starts at zero, which also clears the padding.
    std::vector<std::uint8_t> all(f.ImageSize());
    EncodeImage(f, *b->surface, all.data());
    LONG n = std::min(cb, total);
    std::memcpy(lpvBits, all.data(), static_cast<size_t>(n));
    return n;
}

// Colour tables belong to DIB sections, so the two calls below treat a DC holding a device bitmap
// like a bad handle and return 0.
static BitmapObj* SelectedDib(HDC hdc) {
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return nullptr;
    BitmapObj* b = dc->Bitmap();
    return b && b->dib ? b : nullptr;
}

UINT GetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, RGBQUAD* prgbq) {
    GDI_LOCK;
    BitmapObj* b = SelectedDib(hdc);
    if (!b || !prgbq)
        return 0;
    UINT n = 0;
    // Stops at the end of the table or of the request, whichever comes first. A start beyond the
    // table copies nothing.
    for (UINT i = iStart; i < b->table.size() && n < cEntries; ++i)
        prgbq[n++] = b->table[i];
    return n;
}

UINT SetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, const RGBQUAD* prgbq) {
    GDI_LOCK;
    BitmapObj* b = SelectedDib(hdc);
    if (!b || !prgbq)
        return 0;
    UINT n = 0;
    for (UINT i = iStart; i < b->table.size() && n < cEntries; ++i)
        b->table[i] = prgbq[n++];
    // The stored indices did not change, only their meaning. SyncIn compares bits alone and would
    // keep the old colours, so the flag is cleared to force a fresh decode.
    b->surfaceFromBits = false;
    b->SyncIn();
    return n;
}

// Draws a band of a DIB unscaled. The buffer holds lines StartScan to StartScan + cLines, and a
// picture can be sent in several calls with the same rectangle; each draws its own part in the
// right place. It returns cLines even when no line falls inside the rectangle.
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan, UINT cLines,
                      const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return 0;
    if (!lpvBits)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    DibFormat f;
    if (!ParseDib(lpbmi, ColorUse, dc, f))
        return 0;
    const auto* bits = static_cast<const std::uint8_t*>(lpvBits);
    // Scan lines present in the buffer and inside the source rectangle, in DIB numbering.
    long long first = std::max<long long>({static_cast<long long>(StartScan), 0LL, static_cast<long long>(ySrc)});
    long long last = std::min<long long>({static_cast<long long>(StartScan) + cLines, static_cast<long long>(f.height),
                                          static_cast<long long>(ySrc) + h}); // exclusive
    if (last <= first || w == 0)
        return static_cast<int>(cLines);
    int rows = static_cast<int>(last - first);
    Surface tmp(static_cast<int>(w), rows);
    std::vector<std::uint32_t> row(static_cast<size_t>(f.width));
    for (int i = 0; i < rows; ++i) {
        long long scan = f.topDown ? first + i : last - 1 - i; // tmp is top row first
        // The buffer starts with line StartScan, so its number is taken off. The line lies within
        // the buffer because `first` and `last` were limited to it.
        DecodeRow(f, bits + f.stride * static_cast<size_t>(scan - StartScan), row.data(), f.width);
        for (DWORD x = 0; x < w; ++x) {
            long long sx = static_cast<long long>(xSrc) + x;
            // Columns left or right of the picture are drawn black, so the temporary surface is
            // fully defined.
            tmp.Row(i)[x] = sx >= 0 && sx < f.width ? row[static_cast<size_t>(sx)] : 0;
        }
    }
    // Top-down: scan line s sits at yDest + (s - ySrc); bottom-up: at yDest + (ySrc + h - 1 - s).
    int top = f.topDown ? yDest + static_cast<int>(first - ySrc)
                        : yDest + static_cast<int>(static_cast<long long>(ySrc) + h - last);
    BlitSource src{&tmp, false, 0};
    DrawScope scope(dc);
    BlitInternal(dc, xDest, top, static_cast<int>(w), rows, &src, 0, 0, static_cast<int>(w), rows, SRCCOPY, false,
                 nullptr);
    return static_cast<int>(cLines);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return 0;
    DibFormat f;
    if (!ParseDib(lpbmi, iUsage, dc, f))
        return 0;
    // Bits may be missing if the raster operation ignores the source, as PATCOPY does. The blit
    // then gets a null source.
    if (!lpBits && RopUsesSource(rop))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    std::unique_ptr<Surface> tmp;
    if (lpBits && f.bpp == 32 && f.height > 0 && StandardMasks32(f)) {
        // Read in place: a stretch masks the unused byte of every source pixel it reads.
        auto* bits = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(lpBits));
        // The surface lies directly over the caller's buffer and lives only for this call. It
        // starts at the picture's top row and steps backwards for a bottom-up DIB. The const_cast
        // does not lead to writes, as BlitSource holds the surface as const.
        const std::ptrdiff_t step =
            f.topDown ? static_cast<std::ptrdiff_t>(f.stride) : -static_cast<std::ptrdiff_t>(f.stride);
        tmp = std::make_unique<Surface>(f.width, f.height, bits + f.RowOffset(0), step);
    } else if (lpBits) {
        tmp = std::make_unique<Surface>(f.width, f.height);
        DecodeImage(f, static_cast<const std::uint8_t*>(lpBits), *tmp);
    }
    // Bottom-up source rectangles count from the bottom row.
    int top = f.topDown ? ySrc : f.height - ySrc - SrcHeight;
    BlitSource src{tmp.get(), false, 0};
    DrawScope scope(dc);
    if (!BlitInternal(dc, xDest, yDest, DestWidth, DestHeight, tmp ? &src : nullptr, xSrc, top, SrcWidth, SrcHeight,
                      rop, true, nullptr))
        return 0;
    // The count is the requested source height without its sign, not the number of rows that
    // survived clipping.
    return SrcHeight < 0 ? -SrcHeight : SrcHeight;
}
