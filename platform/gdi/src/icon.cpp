// Icons from icon images, and drawing them through their masks.
#include "gdi/icons.h"

#include "blit.h"
#include "dib.h"
#include "objects.h"

#include <cstring>
#include <vector>

using namespace telvio::gdi;

namespace {

constexpr DWORD kIconVersion = 0x00030000;
constexpr UINT kDefaultSizeFlag = 0x00000040; // LR_DEFAULTSIZE
constexpr int kMaxSide = 256;

// Null for a handle that is not an icon's. Callers hold the GDI lock while they use the raw
// pointer.
IconObj* FindIcon(HICON h) {
    return Find<IconObj>(reinterpret_cast<HGDIOBJ>(h), kObjIcon);
}

// The picture and mask of an icon image, every size checked against the bytes there are.
bool DecodeIconImage(const BYTE* p, std::size_t size, IconObj& icon) {
    BITMAPINFOHEADER h;
    if (size < sizeof h)
        return false;
    // Copied out, since the bytes need not be aligned for the structure.
    std::memcpy(&h, p, sizeof h);
    const int bpp = h.biBitCount;
    // These limits also bound the size arithmetic below: with sides up to 256 and at most 256
    // colours no offset can overflow. The header's height counts picture and mask together, so it
    // must be even.
    if (h.biSize < sizeof h || h.biSize > 124 || h.biSize > size || h.biWidth <= 0 || h.biWidth > kMaxSide ||
        h.biHeight <= 0 || h.biHeight % 2 != 0 || h.biHeight / 2 > kMaxSide || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) ||
        (bpp <= 8 && h.biClrUsed > (1u << bpp)))
        return false;
    const int width = h.biWidth, height = h.biHeight / 2;
    const std::size_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << bpp) : 0;
    // Rows are padded to four bytes: 17 pixels at 4 bits are 68 bits, giving 99 / 32 = 3 words, or
    // 12 bytes. The mask row of the same icon takes 4 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
    const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    const std::size_t bitsAt = h.biSize + colours * 4;
    const std::size_t maskAt = bitsAt + stride * height;
    // Header, colours, picture and mask follow one another, so checking the end of the mask covers
    // all the reads below.
    if (maskAt + maskStride * height > size)
        return false;
    icon.image = std::make_shared<Surface>(width, height);
    icon.mask = std::make_shared<Surface>(width, height);
    // The colour half as a bitmap of its own height: the header with the height halved, and its colours.
    std::vector<BYTE> info(h.biSize + colours * 4);
    std::memcpy(info.data(), p, info.size());
    BITMAPINFOHEADER half = h;
    // The picture alone is half the stated height. The size field is cleared because it may count
    // the mask too; zero is allowed for uncompressed images.
    half.biHeight = height;
    half.biSizeImage = 0;
    std::memcpy(info.data(), &half, sizeof half);
    DibFormat format;
    if (!ParseDib(reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, nullptr, format))
        return false;
    DecodeImage(format, p + bitsAt, *icon.image);
    // Rows are bottom-up. A 32-bit image with alpha hides what is (mostly) transparent as the mask does.
    bool alpha = false;
    // Many 32-bit icons leave the fourth byte zero throughout. Treating that as alpha would hide
    // the whole picture, so alpha counts only if some pixel has a nonzero value.
    if (bpp == 32)
        for (int y = 0; y < height && !alpha; ++y)
            for (int x = 0; x < width && !alpha; ++x)
                alpha = p[bitsAt + stride * y + 4 * x + 3] != 0;
    for (int y = 0; y < height; ++y) {
        const BYTE* maskRow = p + maskAt + maskStride * static_cast<std::size_t>(height - 1 - y);
        const BYTE* bitsRow = p + bitsAt + stride * static_cast<std::size_t>(height - 1 - y);
        std::uint32_t* m = icon.mask->Row(y);
        std::uint32_t* c = icon.image->Row(y);
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the top bit: x = 10 is byte 1, shift 5. A set bit lets the
            // background through.
            bool clear = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            if (alpha)
                clear = clear || bitsRow[4 * x + 3] < 128;
            // The mask is stored as white or black so that it can be ANDed with the destination
            // directly.
            m[x] = clear ? 0x00FFFFFF : 0;
            c[x] &= 0x00FFFFFF;
            // The picture is XORed on after the mask, so a hidden pixel must be black to leave the
            // background alone. Without alpha the colour stays: there, a set mask bit with a
            // nonzero colour inverts the background.
            if (alpha && clear)
                c[x] = 0;
        }
    }
    return true;
}

} // namespace

// Builds an icon or cursor from resource bytes. The picture keeps its own size; the desired one is
// just recorded, and drawing stretches to it.
HICON CreateIconFromResourceEx(PBYTE presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer, int cxDesired, int cyDesired,
                               UINT Flags) {
    if (!presbits || dwVer != kIconVersion || cxDesired < 0 || cyDesired < 0 || cxDesired > kMaxSide ||
        cyDesired > kMaxSide)
        return Fail<HICON>(ERROR_INVALID_PARAMETER, nullptr);
    auto icon = std::make_shared<IconObj>();
    icon->isIcon = fIcon != FALSE;
    const BYTE* p = presbits;
    std::size_t size = dwResSize;
    // A cursor's image is preceded by its hot spot, two little-endian 16-bit numbers: bytes 16, 0,
    // 8, 0 give the point (16, 8).
    if (!icon->isIcon) {
        if (size < 4)
            return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
        icon->hotSpot = POINT{p[0] | (p[1] << 8), p[2] | (p[3] << 8)};
        p += 4;
        size -= 4;
    }
    if (!DecodeIconImage(p, size, *icon))
        return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
    const bool defaultSize = (Flags & kDefaultSizeFlag) != 0;
    // A given size comes first, then the default size if the flag asks for it, then the picture's
    // own. Width and height are chosen separately.
    icon->width = cxDesired ? cxDesired : defaultSize ? TELVIO_DEFAULT_ICON_SIZE : icon->image->Width();
    icon->height = cyDesired ? cyDesired : defaultSize ? TELVIO_DEFAULT_ICON_SIZE : icon->image->Height();
    // The lock is needed only here: until it is in the table, no other thread can reach the icon.
    GDI_LOCK;
    return reinterpret_cast<HICON>(AddObject(icon));
}

// Draws mask, picture or both, after filling the area with a brush if one is given. A step other
// than 0 is refused, as an icon has a single frame.
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    IconObj* icon = FindIcon(hIcon);
    if (!icon)
        return Fail<BOOL>(ERROR_INVALID_CURSOR_HANDLE, FALSE);
    if (istepIfAniCur != 0 || !(diFlags & DI_NORMAL) || cxWidth < 0 || cyWidth < 0)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const bool defaultSize = (diFlags & DI_DEFAULTSIZE) != 0;
    // Zero means unspecified: the default size if asked for, else the size recorded at creation.
    const int w = cxWidth ? cxWidth : defaultSize ? TELVIO_DEFAULT_ICON_SIZE : icon->width;
    const int h = cyWidth ? cyWidth : defaultSize ? TELVIO_DEFAULT_ICON_SIZE : icon->height;
    const int sw = icon->image->Width(), sh = icon->image->Height();
    DrawScope scope(dc);
    if (hbrFlickerFreeDraw) {
        if (!FindBrush(hbrFlickerFreeDraw))
            return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        // The brush is put in the DC's state for the fill only and then restored, without touching
        // the selection counts, as it is not really selected.
        const HGDIOBJ saved = dc->st.brush;
        dc->st.brush = hbrFlickerFreeDraw;
        BlitInternal(dc, xLeft, yTop, w, h, nullptr, 0, 0, w, h, PATCOPY, false, nullptr);
        dc->st.brush = saved;
    }
    // Plain pixels, whatever the DC's text and background colours are.
    const BlitSource mask{icon->mask.get(), false, RGB(255, 255, 255)};
    const BlitSource image{icon->image.get(), false, RGB(255, 255, 255)};
    // Compared with the picture's size, not the recorded one, since the pixels are read from the
    // picture.
    const bool stretch = w != sw || h != sh;
    // With both halves, AND comes before XOR. Where the mask is white, the background D stays D
    // and XOR with 0 keeps it; where it is black, D becomes 0 and XOR puts in the picture's
    // colour. One half alone is copied plainly.
    const UINT halves = diFlags & DI_NORMAL;
    bool ok = true;
    if (halves == DI_MASK)
        ok = BlitInternal(dc, xLeft, yTop, w, h, &mask, 0, 0, sw, sh, SRCCOPY, stretch, nullptr);
    else if (halves == DI_IMAGE)
        ok = BlitInternal(dc, xLeft, yTop, w, h, &image, 0, 0, sw, sh, SRCCOPY, stretch, nullptr);
    else
        ok = BlitInternal(dc, xLeft, yTop, w, h, &mask, 0, 0, sw, sh, SRCAND, stretch, nullptr) &&
             BlitInternal(dc, xLeft, yTop, w, h, &image, 0, 0, sw, sh, SRCINVERT, stretch, nullptr);
    return ok ? TRUE : FALSE;
}

// Zero sizes together with DI_DEFAULTSIZE draw at the default size, whatever size the icon was
// created with.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

BOOL DestroyIcon(HICON hIcon) {
    GDI_LOCK;
    IconObj* icon = FindIcon(hIcon);
    if (!icon)
        return Fail<BOOL>(ERROR_INVALID_CURSOR_HANDLE, FALSE);
    // A shared icon stays in the table and the call still succeeds, so other users of the handle
    // keep a valid one.
    if (!icon->shared)
        RemoveObject(reinterpret_cast<HGDIOBJ>(hIcon));
    return TRUE;
}

namespace telvio::gdi {

BOOL ShareIcon(HICON h) {
    GDI_LOCK;
    IconObj* icon = FindIcon(h);
    if (!icon)
        return Fail<BOOL>(ERROR_INVALID_CURSOR_HANDLE, FALSE);
    icon->shared = true;
    return TRUE;
}

// Gives the size recorded at creation, which may differ from the picture's. On failure the outputs
// are left as they were.
bool GetIconSize(HICON h, int& width, int& height) {
    GDI_LOCK;
    IconObj* icon = FindIcon(h);
    if (!icon)
        return false;
    width = icon->width;
    height = icon->height;
    return true;
}

} // namespace telvio::gdi
