/*
 * Moves a picture between bitmap resources, BMP and JPEG files and device contexts. Reading and
 * writing go through a codec object picked by the last four characters of the file name; it holds
 * the picture as a DIB between the file and the GDI bitmap. Drawing selects the palette, then
 * blits directly or, with a transparent colour, through an off-screen composite. The flag
 * m_bOwnsObjects decides whether Destroy deletes the bitmap and palette, so code that fills them
 * has to set it.
 */
#include "imaging/Image.h"

#include "imaging/ImageBMP.h"
#include "imaging/ImageJPG.h"
#include "imaging/ImageJPGX.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include "mfc/AfxGlobals.h"

#include <memory>
#include <vector>

namespace {

// Selects a picture's palette into a DC and puts the DC's own back when it goes.
class PaletteSelection {
public:
    PaletteSelection(CDC* dc, CPalette* palette) : m_dc(dc) {
        // Without a palette the DC is left alone, and m_selected keeps the destructor from putting
        // back something that was not replaced.
        if (palette && palette->GetSafeHandle()) {
            m_old = dc->SelectPalette(palette, FALSE);
            // Realizing maps the palette's colours to the device and works on the selected
            // palette, so it has to follow SelectPalette.
            dc->RealizePalette();
            m_selected = true;
        }
    }
    // Also runs when a blit in Draw throws, so the caller's DC gets its own palette back on that
    // path too.
    ~PaletteSelection() {
        if (m_selected)
            m_dc->SelectPalette(m_old, FALSE);
    }

private:
    CDC* m_dc;
    CPalette* m_old = nullptr;
    bool m_selected = false;
};

// The codec of a file type: JPEG files are read through the JPEG library and written through the card's
// software codec, at the picture's quality.
std::unique_ptr<CImageImpl> ReaderFor(int type) {
    // The numbers are those of IsFileValid. Another number ends in null, which the callers turn
    // into an exception.
    if (type == 1)
        return std::make_unique<CImageBMP>();
    if (type == 2)
        return std::make_unique<CImageJPGX>();
    return nullptr;
}

std::unique_ptr<CImageImpl> WriterFor(int type, float quality) {
    if (type == 1)
        return std::make_unique<CImageBMP>();
    if (type == 2)
        return std::make_unique<CImageJPG>(quality);
    return nullptr;
}

} // namespace

CImage::CImage() = default;

CImage::CImage(UINT resourceId) {
    // The ownership flag is still false here, so the Destroy inside Create does nothing on a new
    // object.
    Create(resourceId);
}

CImage::CImage(HBITMAP* bitmap, float quality) : m_fQuality(quality) {
    CImageBMP codec(bitmap);
    // The codec was built from the caller's bitmap and makes new objects in the members, so the
    // two pictures share no handle.
    codec.CreateDDBFromDIB(&m_bitmap, &m_palette);
    m_bOwnsObjects = true;
}

CImage::CImage(const CString& fileName) {
    ReadFile(fileName);
    m_bOwnsObjects = true;
}

CImage::~CImage() {
    Destroy();
}

void CImage::Destroy() {
    // The flag is cleared below, so a second call, such as the destructor's after an explicit one,
    // returns here.
    if (!m_bOwnsObjects)
        return;
    m_bitmap.DeleteObject();
    m_palette.DeleteObject();
    m_bOwnsObjects = false;
}

void CImage::Create(UINT resourceId) {
    // The held picture goes before the new one is loaded, so a failed load leaves none, whereas
    // ReadFile keeps the old one until the new one is complete.
    Destroy();
    // LR_CREATEDIBSECTION keeps the bitmap's own colour table, which MakePalette reads afterwards.
    HANDLE loaded = LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(resourceId), IMAGE_BITMAP, 0, 0,
                               LR_CREATEDIBSECTION | LR_DEFAULTSIZE);
    if (!loaded) {
        TRACE_ERROR("CImage::CImage -> Failed to load bitmap from resource ID\n");
        throw CImageException();
    }
    m_bitmap.Attach(loaded);
    m_bOwnsObjects = true;
    HDC screen = GetDC(nullptr);
    // Only a palette device needs a logical palette. Elsewhere m_palette stays empty and
    // PaletteSelection skips it.
    const bool palette = screen && (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
    if (screen)
        ReleaseDC(nullptr, screen);
    if (palette)
        MakePalette();
}

int CImage::GetImageType(const CString& name) const {
    return IsFileValid(name);
}

int CImage::IsFileValid(const CString& name) {
    if (name.GetLength() < 4)
        return 0;
    // Exactly four characters are compared, so clip.jpg gives 2, but clip.jpeg yields "jpeg"
    // without the dot and gives 0.
    const CString extension = name.Right(4);
    if (extension.CompareNoCase(".BMP") == 0)
        return 1;
    if (extension.CompareNoCase(".JPG") == 0)
        return 2;
    return 0;
}

void CImage::ReadFile(const CString& name) {
    m_strFileName = name;
    const int type = GetImageType(name);
    if (type != 1 && type != 2) {
        TRACE_ERROR("CImage::ReadFile() -> Unknown file type\n");
        throw CImageException();
    }
    std::unique_ptr<CImageImpl> codec = ReaderFor(type);
    if (!codec) {
        TRACE_ERROR("CImage::ReadFile() -> Failed to read or create DIB section\n");
        throw CImageException();
    }
    try {
        codec->ReadFile(name);
        // The new objects are built in locals, so an exception from the codec leaves the members
        // as they were.
        CBitmap bitmap;
        CPalette palette;
        codec->CreateDDBFromDIB(&bitmap, &palette);
        // Only a picture read whole replaces the one held.
        Destroy();
        // Detach gives up the local's handle; otherwise its destructor would delete the bitmap
        // that m_bitmap now holds.
        m_bitmap.Attach(bitmap.Detach());
        if (palette.GetSafeHandle())
            m_palette.Attach(palette.Detach());
        m_bOwnsObjects = true;
    } catch (const CKestoException&) {
        TRACE_ERROR("CImage::ReadFile() -> Failed to read or create DIB section\n");
        throw;
    }
}

void CImage::WriteFile(const CString& name) {
    if (!m_bitmap.GetSafeHandle()) {
        TRACE_ERROR("CImage::WriteFile() -> No bitmap to write\n");
        throw CImageException();
    }
    const int type = GetImageType(name);
    if (type != 1 && type != 2) {
        TRACE_ERROR("CImage::WriteFile() -> Unknown file type\n");
        throw CImageException();
    }
    std::unique_ptr<CImageImpl> codec = WriterFor(type, m_fQuality);
    if (!codec) {
        TRACE_ERROR("CImage::WriteFile() -> Call to write file failed\n");
        throw CImageException();
    }
    try {
        // The codec is new and has no picture until CreateDib takes one from the bitmap, so this
        // has to come before WriteFile.
        codec->CreateDib(&m_bitmap, nullptr);
        codec->WriteFile(name);
    } catch (const CKestoException&) {
        TRACE_ERROR("CImage::WriteFile() -> Call to write file failed\n");
        throw;
    }
}

void CImage::Draw(CDC* dc, const CRect* dest, const CRect* src, const COLORREF* transparent) {
    if (!m_bitmap.GetSafeHandle()) {
        TRACE_ERROR("CImage::Draw -> Handle of bitmap is NULL\n");
        throw CImageException();
    }
    // Lives until Draw returns, so the palette stays selected through all the blits below.
    PaletteSelection selection(dc, &m_palette);
    const CSize size = GetBitmapSize();
    const CRect whole(0, 0, size.cx, size.cy);
    const CRect s = src ? *src : whole;
    // Without a destination the source rectangle serves as one: a source from (10,10) to (50,50)
    // is drawn at (10,10), unscaled.
    const CRect d = dest ? *dest : s;
    if (!transparent) {
        DrawBitmap(&m_bitmap, dc, &d, &s);
        return;
    }
    // The picture over what the destination shows, with the transparent colour letting it through.
    CDC pictureDC, maskDC, compositeDC;
    CBitmap mask, composite;
    // The off-screen bitmaps have the size of the whole picture, because the masking works at
    // picture scale and DrawBitmap cuts and scales at the end.
    if (!pictureDC.CreateCompatibleDC(dc) || !maskDC.CreateCompatibleDC(dc) || !compositeDC.CreateCompatibleDC(dc) ||
        !mask.CreateBitmap(size.cx, size.cy, 1, 1, nullptr) ||
        !composite.CreateCompatibleBitmap(dc, size.cx, size.cy)) {
        TRACE_ERROR("CImage::DrawBitmap -> blit operation failed\n");
        throw CImageException();
    }
    CBitmap* oldPicture = pictureDC.SelectObject(&m_bitmap);
    CBitmap* oldMask = maskDC.SelectObject(&mask);
    CBitmap* oldComposite = compositeDC.SelectObject(&composite);
    compositeDC.BitBlt(0, 0, size.cx, size.cy, dc, d.left, d.top, SRCCOPY);
    // A blit from colour to monochrome turns pixels of the source DC's background colour white and
    // the others black. The colour must therefore be set first, and the mask ends up white where
    // the picture is transparent.
    pictureDC.SetBkColor(*transparent);
    maskDC.BitBlt(0, 0, size.cx, size.cy, &pictureDC, 0, 0, SRCCOPY);
    // In a blit from monochrome to colour, white bits take the background colour and black bits
    // the text colour. These two settings make the mask all ones or all zeros for the AND.
    compositeDC.SetBkColor(RGB(255, 255, 255));
    compositeDC.SetTextColor(RGB(0, 0, 0));
    // XOR, AND, XOR picks one of two pixels. With destination F0 and picture 3C the first XOR
    // gives CC. Where the mask is white, CC stays and the last XOR brings back F0; where it is
    // black, the AND gives 00 and the last XOR gives 3C.
    compositeDC.BitBlt(0, 0, size.cx, size.cy, &pictureDC, 0, 0, SRCINVERT);
    compositeDC.BitBlt(0, 0, size.cx, size.cy, &maskDC, 0, 0, SRCAND);
    compositeDC.BitBlt(0, 0, size.cx, size.cy, &pictureDC, 0, 0, SRCINVERT);
    // GDI allows a bitmap in only one memory DC at a time, so the composite has to leave its DC
    // before DrawBitmap selects it into another.
    pictureDC.SelectObject(oldPicture);
    maskDC.SelectObject(oldMask);
    compositeDC.SelectObject(oldComposite);
    DrawBitmap(&composite, dc, &d, &s);
}

void CImage::DrawBitmap(CBitmap* bitmap, CDC* dc, const CRect* dest, const CRect* src) {
    CDC memory;
    if (!memory.CreateCompatibleDC(dc)) {
        TRACE_ERROR("CImage::DrawBitmap -> blit operation failed\n");
        throw CImageException();
    }
    CBitmap* old = memory.SelectObject(bitmap);
    BOOL done;
    // Equal sizes are copied pixel for pixel; only a difference in width or height needs the
    // stretching blit.
    if (dest->Width() == src->Width() && dest->Height() == src->Height())
        done = dc->BitBlt(dest->left, dest->top, dest->Width(), dest->Height(), &memory, src->left, src->top, SRCCOPY);
    else
        done = dc->StretchBlt(dest->left, dest->top, dest->Width(), dest->Height(), &memory, src->left, src->top,
                              src->Width(), src->Height(), SRCCOPY);
    // Comes before the check, so the bitmap is released from the DC on failure as well.
    memory.SelectObject(old);
    if (!done) {
        TRACE_ERROR("CImage::DrawBitmap -> blit operation failed\n");
        throw CImageException();
    }
}

void CImage::MakePalette() {
    m_palette.DeleteObject();
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    // GetDIBColorTable reads the table of the DIB section selected into the DC, so the bitmap has
    // to be selected first.
    CBitmap* old = memory.SelectObject(&m_bitmap);
    RGBQUAD table[256];
    // Returns the number of entries read. It is 0 for a bitmap without a colour table, such as a
    // 24-bit one, and the halftone palette below then takes over.
    const UINT entries = GetDIBColorTable(memory.GetSafeHdc(), 0, 256, table);
    memory.SelectObject(old);
    if (entries) {
        // LOGPALETTE already contains one entry, so the buffer has room for one more than is used.
        // The vector frees it also when the throw below is taken.
        std::vector<BYTE> storage(sizeof(LOGPALETTE) + entries * sizeof(PALETTEENTRY));
        auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
        logical->palVersion = 0x300;
        logical->palNumEntries = static_cast<WORD>(entries);
        // Copied field by field, because RGBQUAD starts with blue and PALETTEENTRY with red.
        for (UINT i = 0; i < entries; ++i)
            logical->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
        if (!m_palette.CreatePalette(logical)) {
            TRACE_ERROR("CImage::MakePalette -> Can't create palette\n");
            throw CImageException();
        }
        return;
    }
    HDC screen = GetDC(nullptr);
    HPALETTE halftone = CreateHalftonePalette(screen);
    ReleaseDC(nullptr, screen);
    if (!halftone) {
        TRACE_ERROR("CImage::MakePalette -> Can't create halftone palette\n");
        throw CImageException();
    }
    // Attach hands the palette to the member, whose DeleteObject later frees it.
    m_palette.Attach(halftone);
}

CSize CImage::GetBitmapSize() {
    if (!m_bitmap.GetSafeHandle()) {
        TRACE_ERROR("CImage::GetBitmapSize -> Handle is NULL\n");
        throw CImageException();
    }
    BITMAP info{};
    // A failed query gives an empty size, while a missing bitmap throws above.
    if (!m_bitmap.GetObject(sizeof info, &info))
        return CSize(0, 0);
    return CSize(info.bmWidth, info.bmHeight);
}
