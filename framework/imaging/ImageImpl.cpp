/*
 * Keeps a picture as one packed DIB in a global memory block and converts it to and from GDI
 * bitmaps and palettes. Create and CreateDib build a new block and pass it to SetBlock, which
 * frees the former one; CreateDDBFromDIB, CreateDIBSection and Draw take the picture from it.
 * ColourCount, Stride and PixelOffset settle where table and rows lie, and code that builds a
 * block has to agree with them. m_pDib owns the block, while m_pPixels merely points into it.
 * m_nColourUsage tells GDI whether the table holds colours or, after SetPalette, palette indices.
 */
#include "imaging/ImageImpl.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <cstring>
#include <vector>

namespace {

// Room for 256 four-byte entries, which Create reserves at every depth. PixelOffset counts only
// the entries in use, so the rest is slack behind the rows.
constexpr int kTableRoom = 256 * 4;

// The default colours of blocks made in memory, as (red, green, blue).
constexpr BYTE kDefaultColours[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                         {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                         {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// A screen DC for the palette and bit transfers of one step; selects the previous palette back when it goes.
class ScreenDC {
public:
    ScreenDC() : m_hdc(GetDC(nullptr)) {}
    ~ScreenDC() {
        // The old palette goes back while the DC is still held; after ReleaseDC the handle must
        // not be used.
        RestorePalette();
        if (m_hdc)
            ReleaseDC(nullptr, m_hdc);
    }
    HDC Get() const { return m_hdc; }
    void Select(HPALETTE palette) {
        HPALETTE old = SelectPalette(m_hdc, palette, FALSE);
        // Only the first call records the old palette. After a second Select the DC's original is
        // still the one that comes back, not the palette of the first call.
        if (!m_bSelected) {
            m_oldPalette = old;
            m_bSelected = true;
        }
        RealizePalette(m_hdc);
    }
    void RestorePalette() {
        if (m_bSelected && m_hdc)
            SelectPalette(m_hdc, m_oldPalette, FALSE);
        // Cleared so that the destructor does not restore a second time after an explicit call.
        m_bSelected = false;
    }

private:
    HDC m_hdc;
    HPALETTE m_oldPalette = nullptr;
    bool m_bSelected = false;
};

// True where the display itself works through a palette, as 256-colour modes do; only there do the
// bitmap methods build a palette from the colour table.
bool PaletteScreen() {
    HDC screen = GetDC(nullptr);
    const bool palette = screen && (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
    if (screen)
        ReleaseDC(nullptr, screen);
    return palette;
}

} // namespace

CImageImpl::CImageImpl() = default;

CImageImpl::~CImageImpl() {
    FreeBlock(m_pDib);
    m_pDib = nullptr;
    m_palette.DeleteObject();
}

DWORD CImageImpl::ColourCount(const BITMAPINFOHEADER& header) {
    // A stated count wins; zero means the full table of the depth, so 4 bits give 16 and 8 bits
    // give 256. Above 8 bits zero means that there is no table.
    if (header.biClrUsed)
        return header.biClrUsed;
    if (header.biBitCount <= 8)
        return DWORD(1) << header.biBitCount;
    return 0;
}

DWORD CImageImpl::Stride(const BITMAPINFOHEADER& header) {
    // Rows are rounded up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // is 3, and the row takes 12 bytes for 9 bytes of pixels. The product is formed in 64 bits so
    // that a large width cannot overflow it, and a negative width counts as zero.
    return static_cast<DWORD>(((static_cast<unsigned long long>(header.biBitCount) *
                                    static_cast<unsigned long long>(header.biWidth < 0 ? 0 : header.biWidth) +
                                31) /
                               32) *
                              4);
}

DWORD CImageImpl::PixelOffset(const BITMAPINFOHEADER& header) {
    // Bit-field pictures have three DWORD masks where others have the table. With a 40-byte header
    // the rows start at 52 for them, at 1064 for a full 8-bit table and at 40 for 24 bits without
    // one.
    if (header.biCompression == BI_BITFIELDS)
        return header.biSize + 12;
    return header.biSize + ColourCount(header) * 4;
}

BITMAPINFOHEADER* CImageImpl::AllocateBlock(SIZE_T bytes, bool zero) {
    // The handle is not kept: GlobalHandle finds it again from the locked pointer. That is why the
    // block stays locked and why callers pass around nothing but the pointer.
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | (zero ? GMEM_ZEROINIT : 0), bytes);
    if (!handle)
        return nullptr;
    auto* block = static_cast<BITMAPINFOHEADER*>(GlobalLock(handle));
    if (!block)
        GlobalFree(handle);
    return block;
}

BITMAPINFOHEADER* CImageImpl::ReallocateBlock(BITMAPINFOHEADER* block, SIZE_T bytes) {
    HGLOBAL handle = GlobalHandle(block);
    if (!handle)
        return nullptr;
    // A movable block can be moved only while it is unlocked, so the lock is dropped for the call
    // and taken again on either outcome.
    GlobalUnlock(handle);
    // On success the old pointer is dead, even if the address happens to be the same. The added
    // bytes are not zeroed; the caller has to fill them.
    HGLOBAL grown = GlobalReAlloc(handle, bytes, GMEM_MOVEABLE);
    if (!grown) {
        GlobalLock(handle);
        return nullptr;
    }
    return static_cast<BITMAPINFOHEADER*>(GlobalLock(grown));
}

void CImageImpl::FreeBlock(BITMAPINFOHEADER* block) {
    if (!block)
        return;
    HGLOBAL handle = GlobalHandle(block);
    if (!handle)
        return;
    // Undoes the one lock that AllocateBlock or ReallocateBlock left on the block.
    GlobalUnlock(handle);
    GlobalFree(handle);
}

void CImageImpl::SetBlock(BITMAPINFOHEADER* block) {
    // Takes over ownership of the given block. The test keeps a block that is set again from being
    // freed under its own pointer; a null simply drops the picture.
    if (m_pDib != block)
        FreeBlock(m_pDib);
    m_pDib = block;
}

BYTE* CImageImpl::PixelsOfBlock() const {
    return m_pDib ? reinterpret_cast<BYTE*>(m_pDib) + PixelOffset(*m_pDib) : nullptr;
}

void CImageImpl::Create(int width, int height, int bitsPerPixel) {
    if (width <= 0 || height <= 0 ||
        (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
         bitsPerPixel != 32)) {
        TRACE_ERROR("CImageImpl::Create(JPG) -> Failed to allocate memory for DIB\n");
        throw CImageImplException();
    }
    const unsigned long long row = ((static_cast<unsigned long long>(width) * bitsPerPixel / 8) + 3) & ~3ULL;
    const unsigned long long bytes =
        row * static_cast<unsigned long long>(height) + sizeof(BITMAPINFOHEADER) + kTableRoom;
    // The size was computed in 64 bits, so huge dimensions cannot wrap to a small number before
    // this test. Above 1 GiB the request is treated like a failed allocation, and either way the
    // former block is still in place.
    BITMAPINFOHEADER* block = bytes > (1ULL << 30) ? nullptr : AllocateBlock(static_cast<SIZE_T>(bytes), true);
    if (!block) {
        TRACE_ERROR("CImageImpl::Create(JPG) -> Failed to allocate memory for DIB\n");
        throw CImageImplException();
    }
    block->biSize = sizeof(BITMAPINFOHEADER);
    block->biWidth = width;
    block->biHeight = height;
    block->biPlanes = 1;
    block->biBitCount = static_cast<WORD>(bitsPerPixel);
    block->biCompression = BI_RGB;
    block->biSizeImage = static_cast<DWORD>(row * static_cast<unsigned long long>(height));
    block->biClrUsed = bitsPerPixel <= 8 ? (DWORD(1) << bitsPerPixel) : 0;
    auto* table = reinterpret_cast<RGBQUAD*>(block + 1);
    // Fills whole groups of 16: once for 4 bits, sixteen times over for 8 bits, and not at all for
    // the 2 entries of a 1-bit picture, which stay zero. RGBQUAD starts with blue, hence the
    // reversed component order.
    for (DWORD i = 0; i + 16 <= block->biClrUsed; i += 16)
        for (int c = 0; c < 16; ++c)
            table[i + c] = RGBQUAD{kDefaultColours[c][2], kDefaultColours[c][1], kDefaultColours[c][0], 0};
    SetBlock(block);
    m_nWidth = width;
    m_nHeight = height;
    m_nBitsPerPixel = bitsPerPixel;
    // Has to follow SetBlock, because PixelsOfBlock works on m_pDib; taken earlier it would point
    // into the former block.
    m_pPixels = PixelsOfBlock();
    m_nStride = static_cast<int>(Stride(*block));
}

void CImageImpl::CreateDib(CBitmap* bitmap, CPalette* palette) {
    if (!bitmap || !bitmap->GetSafeHandle()) {
        TRACE_ERROR("CImageImpl::CreateDib() -> bitmap handle is NULL\n");
        throw CImageImplException();
    }
    BITMAP info{};
    if (!bitmap->GetBitmap(&info)) {
        TRACE_ERROR("CImageImpl::CreateDib() -> bitmap handle is NULL\n");
        throw CImageImplException();
    }
    // Only a header at first, since the size of the pixels is not known yet. The zero fill also
    // gives biCompression its value BI_RGB.
    BITMAPINFOHEADER* block = AllocateBlock(sizeof(BITMAPINFOHEADER), true);
    if (!block) {
        TRACE_ERROR("CImageImpl::CreateDib() -> Failed allocating memory for header\n");
        throw CImageImplException();
    }
    block->biSize = sizeof(BITMAPINFOHEADER);
    block->biWidth = info.bmWidth;
    block->biHeight = info.bmHeight;
    block->biPlanes = 1;
    block->biBitCount = 24;

    // The codec's palette: a copy of the given one, or the stock default palette.
    m_palette.DeleteObject();
    if (palette && palette->GetSafeHandle()) {
        const int entries = palette->GetEntryCount();
        // LOGPALETTE ends in an array of one entry and the others follow it in memory, so the
        // structure is laid over a byte buffer of the full length.
        std::vector<BYTE> storage(sizeof(LOGPALETTE) +
                                  static_cast<size_t>(entries > 0 ? entries : 1) * sizeof(PALETTEENTRY));
        auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
        logical->palVersion = 0x300;
        logical->palNumEntries = static_cast<WORD>(entries);
        palette->GetPaletteEntries(0, static_cast<UINT>(entries), logical->palPalEntry);
        m_palette.CreatePalette(logical);
    }
    ScreenDC screen;
    // m_palette has no handle when none was given or when creating the copy failed; the stock
    // palette then serves for both transfers below.
    screen.Select(m_palette.GetSafeHandle() ? static_cast<HPALETTE>(m_palette.GetSafeHandle())
                                            : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)));
    const HBITMAP handle = static_cast<HBITMAP>(bitmap->GetSafeHandle());
    // Without a pixel buffer GetDIBits only completes the header, above all biSizeImage, which
    // decides how far the block has to grow.
    GetDIBits(screen.Get(), handle, 0, static_cast<UINT>(info.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(block),
              DIB_RGB_COLORS);
    // Some drivers leave the size at zero for BI_RGB, so it is worked out from the row length
    // here.
    if (block->biSizeImage == 0)
        block->biSizeImage = Stride(*block) * static_cast<DWORD>(info.bmHeight);
    BITMAPINFOHEADER* grown = ReallocateBlock(block, sizeof(BITMAPINFOHEADER) + block->biSizeImage);
    if (!grown) {
        FreeBlock(block);
        TRACE_ERROR("CImageImpl::CreateDib() -> Failed to allocate memory for DIB\n");
        throw CImageImplException();
    }
    block = grown;
    // The same header now goes in together with room for the rows. At 24 bits no table lies
    // between them, so the pixels start right behind the header. The object's own block is
    // replaced only after this succeeds.
    if (GetDIBits(screen.Get(), handle, 0, static_cast<UINT>(info.bmHeight), block + 1,
                  reinterpret_cast<BITMAPINFO*>(block), DIB_RGB_COLORS) == 0) {
        FreeBlock(block);
        TRACE_ERROR("CImage::DibSectionToDib()-> Didn't get the bitmap bits\n");
        throw CImageImplException();
    }
    SetBlock(block);
    m_nWidth = block->biWidth;
    m_nHeight = block->biHeight;
    m_nBitsPerPixel = block->biBitCount;
    m_pPixels = reinterpret_cast<BYTE*>(block + 1);
    m_nStride = static_cast<int>(Stride(*block));
}

void CImageImpl::CreateDDBFromDIB(CBitmap* bitmap, CPalette* palette) {
    if (!m_pDib) {
        TRACE_ERROR("CImageImpl::CreateSection() -> pointer to DIB is NULL\n");
        throw CImageImplException();
    }
    // The caller's objects are emptied first, so that Attach below does not overwrite a handle
    // that nobody would delete. If a later step throws, the caller's bitmap stays empty.
    if (bitmap->GetSafeHandle())
        bitmap->DeleteObject();
    if (palette->GetSafeHandle())
        palette->DeleteObject();
    ScreenDC screen;
    if (m_palette.GetSafeHandle()) {
        // Ownership of the palette moves to the caller: after Detach the codec has none, and its
        // destructor will not delete the one handed over.
        palette->Attach(m_palette.Detach());
        screen.Select(static_cast<HPALETTE>(palette->GetSafeHandle()));
    } else if (PaletteScreen()) {
        MakePalette(palette);
        if (palette->GetSafeHandle())
            screen.Select(static_cast<HPALETTE>(palette->GetSafeHandle()));
    }
    // The palette has to be selected by now, because with DIB_PAL_COLORS the table's indices are
    // looked up in the palette of this DC.
    HBITMAP made = CreateDIBitmap(screen.Get(), m_pDib, CBM_INIT, PixelsOfBlock(),
                                  reinterpret_cast<BITMAPINFO*>(m_pDib), static_cast<UINT>(m_nColourUsage));
    if (!made) {
        TRACE_ERROR("CImageImpl::CreateDDB() -> Failed to CreateDIBitmap\n");
        throw CImageImplException();
    }
    bitmap->Attach(made);
}

void CImageImpl::CreateDIBSection(CBitmap* bitmap, CPalette* palette) {
    if (!m_pDib) {
        TRACE_ERROR("CImageImpl::CreateSection() -> pointer to DIB is NULL\n");
        throw CImageImplException();
    }
    if (bitmap->GetSafeHandle())
        bitmap->DeleteObject();
    void* bits = nullptr;
    // With no file mapping passed, the system allocates the memory of the section itself. The
    // bitmap therefore does not depend on m_pDib afterwards, but the pixels have to be copied
    // over.
    HBITMAP section = ::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(m_pDib),
                                         static_cast<UINT>(m_nColourUsage), &bits, nullptr, 0);
    if (!section || !bits) {
        if (section)
            DeleteObject(section);
        TRACE_ERROR("CImageImpl::CreateDIBSection() -> Failed to create DIB section\n");
        throw CImageImplException();
    }
    // biSizeImage must not exceed rows times stride, which is all the section holds;
    // DibReadBitmapInfo cuts the value from a file down to that.
    std::memcpy(bits, PixelsOfBlock(), m_pDib->biSizeImage);
    bitmap->Attach(section);
    if (PaletteScreen())
        MakePalette(palette);
}

void CImageImpl::MakePalette(CPalette* palette) {
    if (!m_pDib || !palette)
        return;
    palette->DeleteObject();
    const DWORD colours = ColourCount(*m_pDib);
    if (colours > 256) {
        HDC screen = GetDC(nullptr);
        palette->Attach(CreateHalftonePalette(screen));
        ReleaseDC(nullptr, screen);
        return;
    }
    std::vector<BYTE> storage(sizeof(LOGPALETTE) + (colours ? colours : 1) * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(colours);
    // The table is found through biSize rather than the size of the structure, the same rule that
    // PixelOffset follows.
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(m_pDib) + m_pDib->biSize);
    // The table is stored blue first and PALETTEENTRY red first, so the fields are matched by name
    // instead of being copied as a whole.
    for (DWORD i = 0; i < colours; ++i)
        logical->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    palette->CreatePalette(logical);
}

void CImageImpl::SetPalette(int count, const BYTE* red, const BYTE* green, const BYTE* blue) {
    // A missing green array falls back to red, and a missing blue one to whatever green now is.
    // Passing red alone thus gives a grey palette: 10 in red yields (10, 10, 10). Every array
    // given must have count entries.
    if (!green)
        green = red;
    if (!blue)
        blue = green;
    // Refused arguments leave the palette, the table and the colour usage as they were.
    if (count < 0 || count > 256 || !red)
        return;
    std::vector<BYTE> storage(sizeof(LOGPALETTE) + static_cast<size_t>(count ? count : 1) * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(count);
    for (int i = 0; i < count; ++i)
        logical->palPalEntry[i] = PALETTEENTRY{red[i], green[i], blue[i], 0};
    m_palette.DeleteObject();
    m_palette.CreatePalette(logical);
    m_nColourUsage = DIB_PAL_COLORS;
    if (!m_pDib)
        return;
    // The indices are WORDs written over the four-byte colours, so the RGB values at the front of
    // the table are lost: 256 indices cover 512 of its 1024 bytes. The rows do not move, since
    // PixelOffset still counts four bytes an entry. A picture without a table gets no indices.
    auto* indices = reinterpret_cast<WORD*>(reinterpret_cast<BYTE*>(m_pDib) + m_pDib->biSize);
    const DWORD colours = ColourCount(*m_pDib);
    for (DWORD i = 0; i < colours && i < 256; ++i)
        indices[i] = static_cast<WORD>(i);
}

int CImageImpl::Draw(CDC* dc, const CRect* dest, const CRect* src) {
    if (!m_pDib || !dc)
        return 0;
    CPalette* old = nullptr;
    if (m_palette.GetSafeHandle()) {
        old = dc->SelectPalette(&m_palette, FALSE);
        dc->RealizePalette();
    }
    // A negative height marks top-down rows; GDI wants the number of scan lines, which is its
    // absolute value.
    const LONG height = m_pDib->biHeight < 0 ? -m_pDib->biHeight : m_pDib->biHeight;
    const CRect whole(0, 0, m_pDib->biWidth, height);
    // A missing source means the whole picture, and a missing destination the source's own
    // rectangle. With both null the picture goes to (0, 0) in full.
    const CRect& s = src ? *src : whole;
    const CRect& d = dest ? *dest : s;
    // Copies without scaling: the extent comes from the destination, and the source rectangle
    // contributes just its origin when both are given. The result is the number of lines set, so
    // zero means that nothing was drawn.
    const int result =
        SetDIBitsToDevice(dc->GetSafeHdc(), d.left, d.top, static_cast<DWORD>(d.Width()),
                          static_cast<DWORD>(d.Height()), s.left, s.top, 0, static_cast<UINT>(height), PixelsOfBlock(),
                          reinterpret_cast<BITMAPINFO*>(m_pDib), static_cast<UINT>(m_nColourUsage));
    // Puts the former palette back, so that the caller's DC does not keep m_palette selected
    // beyond the life of this object.
    if (old)
        dc->SelectPalette(old, FALSE);
    return result;
}
