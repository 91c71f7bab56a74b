/*
 * Keeps a list of equally sized images, each with its own colour bitmap and, in a masked list, a
 * monochrome mask, and draws them with plain GDI calls. Create fixes the size, after which
 * AddImages cuts a bitmap strip into cells and CopyImage turns each cell into a stored image.
 * CopyImage blackens the transparent pixels and marks them white in the mask; DrawOne relies on
 * both for its AND and OR passes. Overlays refer to images by index plus one, so changes to the
 * order of images must adjust them too.
 */
#include "mfc/CImageList.h"

#include "mfc/CDC.h"

IMPLEMENT_DYNAMIC(CImageList, CObject)

namespace {

// DSna: the destination where the source is black, black where it is white (source mono, bk white, text black).
constexpr DWORD kMaskOut = 0x00220326u;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A memory DC for the span of one operation.
class MemoryDC {
public:
    // The DC starts out with a 1x1 monochrome bitmap, so nothing useful can be drawn until Select
    // has succeeded.
    explicit MemoryDC(HDC reference) : hDC_(::CreateCompatibleDC(reference)) {}
    ~MemoryDC() {
        if (hDC_)
            ::DeleteDC(hDC_);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    operator HDC() const { return hDC_; }
    // A bitmap can be selected into one DC at a time, so this also fails while another DC holds
    // it.
    bool Select(HGDIOBJ bitmap) const { return hDC_ && ::SelectObject(hDC_, bitmap) != nullptr; }

private:
    HDC hDC_;
};

// The screen DC, released on scope exit.
class ScreenDC {
public:
    ScreenDC() : hDC_(::GetDC(nullptr)) {}
    ~ScreenDC() {
        if (hDC_)
            ::ReleaseDC(nullptr, hDC_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    operator HDC() const { return hDC_; }

private:
    HDC hDC_;
};

// Text and background colours of a DC, put back on scope exit.
class SavedColors {
public:
    // The setters return the previous colour, which is what the destructor later restores.
    SavedColors(HDC hDC, COLORREF text, COLORREF bk)
        : hDC_(hDC), text_(::SetTextColor(hDC, text)), bk_(::SetBkColor(hDC, bk)) {}
    ~SavedColors() {
        ::SetTextColor(hDC_, text_);
        ::SetBkColor(hDC_, bk_);
    }
    SavedColors(const SavedColors&) = delete;
    SavedColors& operator=(const SavedColors&) = delete;

private:
    HDC hDC_;
    COLORREF text_;
    COLORREF bk_;
};

// Weights the two channels in quarters: image 200 and highlight 100 give (200*3 + 100*1) / 4 = 175
// for one quarter and 150 for two. The sum is at most 1020 and is computed as int, so it cannot
// overflow.
BYTE Mix(BYTE image, BYTE highlight, int highlightQuarters) {
    return static_cast<BYTE>((image * (4 - highlightQuarters) + highlight * highlightQuarters) / 4);
}

} // namespace

CImageList::CImageList() = default;

CImageList::~CImageList() {
    DeleteImageList();
}

// A list that already exists is refused until DeleteImageList has run. The positive size is a
// precondition for AddImages, which divides by m_cx. nInitial merely reserves space and adds no
// images.
BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
    if (m_bCreated || cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_cx = cx;
    m_cy = cy;
    m_nFlags = nFlags;
    m_nGrow = nGrow;
    m_crBk = CLR_NONE;
    if (nInitial > 0)
        m_images.reserve(static_cast<size_t>(nInitial));
    m_bCreated = TRUE;
    return TRUE;
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask) {
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(nBitmapID))
        return FALSE;
    BITMAP bm{};
    if (!bitmap.GetBitmap(&bm))
        return FALSE;
    const UINT flags = crMask == CLR_NONE ? ILC_COLOR : ILC_COLOR | ILC_MASK;
    // The inner check avoids dividing by zero; a cx of zero or less is then rejected by the called
    // Create. A strip 96 wide with cx 16 reserves room for 6 images.
    if (!Create(cx, bm.bmHeight, flags, bm.bmWidth / (cx > 0 ? cx : 1), nGrow))
        return FALSE;
    if (Add(&bitmap, crMask) < 0) {
        // Without this the empty list would still count as created and a second attempt would be
        // refused.
        DeleteImageList();
        return FALSE;
    }
    return TRUE;
}

BOOL CImageList::DeleteImageList() {
    if (!m_bCreated)
        return FALSE;
    m_images.clear();
    for (int& overlay : m_overlays)
        overlay = 0;
    m_bCreated = FALSE;
    return TRUE;
}

// The handles still belong to the list, so the caller must not delete them. The rectangle starts
// at 0,0 because each image has a bitmap of its own, and hbmMask is null in an unmasked list.
BOOL CImageList::GetImageInfo(int nImage, IMAGEINFO* pImageInfo) const {
    if (!pImageInfo || nImage < 0 || nImage >= GetImageCount())
        return FALSE;
    const Image& image = *m_images[static_cast<size_t>(nImage)];
    *pImageInfo = IMAGEINFO{};
    pImageInfo->hbmImage = static_cast<HBITMAP>(image.image.m_hObject);
    pImageInfo->hbmMask = static_cast<HBITMAP>(image.mask.m_hObject);
    pImageInfo->rcImage = RECT{0, 0, m_cx, m_cy};
    return TRUE;
}

BOOL CImageList::GetIconSize(int* cx, int* cy) const {
    if (!m_bCreated || !cx || !cy)
        return FALSE;
    *cx = m_cx;
    *cy = m_cy;
    return TRUE;
}

// Copies one cell of the source strip into target and prepares it for masked drawing. The
// transparent area comes from hMaskDC if given, otherwise from the pixels of colour crMask,
// otherwise there is none. On failure target may be half filled, so callers build it apart from
// the list and discard it.
bool CImageList::CopyImage(Image& target, HDC hImageDC, HDC hMaskDC, int column, COLORREF crMask) const {
    ScreenDC screen;
    // Made compatible with the screen, since a fresh memory DC would yield a monochrome bitmap.
    if (!target.image.Attach(::CreateCompatibleBitmap(screen, m_cx, m_cy)))
        return false;
    MemoryDC imageDC(screen);
    if (!imageDC.Select(target.image.m_hObject))
        return false;
    // Cells lie side by side in one row: column 2 with a width of 16 starts at x = 32.
    const int x = column * m_cx;
    ::BitBlt(imageDC, 0, 0, m_cx, m_cy, hImageDC, x, 0, SRCCOPY);
    if (!Masked())
        return true;

    if (!target.mask.CreateBitmap(m_cx, m_cy, 1, 1, nullptr))
        return false;
    MemoryDC maskDC(screen);
    if (!maskDC.Select(target.mask.m_hObject))
        return false;
    if (hMaskDC) {
        // A colour mask bitmap counts white as transparent.
        const COLORREF oldBk = ::SetBkColor(hMaskDC, kWhite);
        ::BitBlt(maskDC, 0, 0, m_cx, m_cy, hMaskDC, x, 0, SRCCOPY);
        ::SetBkColor(hMaskDC, oldBk);
    } else if (crMask != CLR_NONE) {
        // When a colour bitmap is copied to a monochrome one, pixels equal to the source's
        // background colour become white and the others black. Setting it to crMask therefore
        // marks exactly those pixels transparent.
        const COLORREF oldBk = ::SetBkColor(hImageDC, crMask);
        ::BitBlt(maskDC, 0, 0, m_cx, m_cy, hImageDC, x, 0, SRCCOPY);
        ::SetBkColor(hImageDC, oldBk);
    } else {
        ::PatBlt(maskDC, 0, 0, m_cx, m_cy, BLACKNESS); // no mask given: wholly opaque
    }
    // Black under the transparent part, so OR-ing the image leaves the destination there.
    SavedColors colors(imageDC, kBlack, kWhite);
    ::BitBlt(imageDC, 0, 0, m_cx, m_cy, maskDC, 0, 0, kMaskOut);
    return true;
}

// Returns the index of the first image added, or -1. Either the whole strip is added or the list
// stays as it was.
int CImageList::AddImages(CBitmap* pbmImage, CBitmap* pbmMask, COLORREF crMask) {
    if (!m_bCreated || !pbmImage || !pbmImage->m_hObject) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    BITMAP bm{};
    if (!pbmImage->GetBitmap(&bm))
        return -1;
    // A remainder is ignored: a width of 100 with m_cx 16 gives 6 images. A bitmap narrower than
    // one cell still counts as one.
    const int count = bm.bmWidth / m_cx > 0 ? bm.bmWidth / m_cx : 1;

    ScreenDC screen;
    MemoryDC sourceDC(screen);
    if (!sourceDC.Select(pbmImage->m_hObject))
        return -1; // selected into another DC
    MemoryDC maskSourceDC(screen);
    const bool haveMask = pbmMask && pbmMask->m_hObject && Masked();
    if (haveMask && !maskSourceDC.Select(pbmMask->m_hObject))
        return -1;

    // Gathered here first, so a failure part way leaves m_images untouched. The images sit behind
    // pointers because Attach registers the address of a bitmap wrapper, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<Image>> added;
    for (int i = 0; i < count; ++i) {
        auto image = std::make_unique<Image>();
        if (!CopyImage(*image, sourceDC, haveMask ? static_cast<HDC>(maskSourceDC) : nullptr, i, crMask))
            return -1;
        added.push_back(std::move(image));
    }
    const int first = GetImageCount();
    for (auto& image : added)
        m_images.push_back(std::move(image));
    return first;
}

// With no usable mask, CLR_NONE makes CopyImage treat the images as wholly opaque.
int CImageList::Add(CBitmap* pbmImage, CBitmap* pbmMask) {
    return AddImages(pbmImage, pbmMask, CLR_NONE);
}

int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
    return AddImages(pbmImage, nullptr, crMask);
}

// Takes just the first cell of the bitmap, however wide it is. The old image is dropped once the
// new one is complete, and since the index stays the same, overlays need no change.
BOOL CImageList::Replace(int nImage, CBitmap* pbmImage, CBitmap* pbmMask) {
    if (nImage < 0 || nImage >= GetImageCount() || !pbmImage || !pbmImage->m_hObject) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ScreenDC screen;
    MemoryDC sourceDC(screen);
    if (!sourceDC.Select(pbmImage->m_hObject))
        return FALSE;
    MemoryDC maskSourceDC(screen);
    const bool haveMask = pbmMask && pbmMask->m_hObject && Masked();
    if (haveMask && !maskSourceDC.Select(pbmMask->m_hObject))
        return FALSE;
    auto image = std::make_unique<Image>();
    if (!CopyImage(*image, sourceDC, haveMask ? static_cast<HDC>(maskSourceDC) : nullptr, 0, CLR_NONE))
        return FALSE;
    m_images[static_cast<size_t>(nImage)] = std::move(image);
    return TRUE;
}

// An index of -1 empties the list but leaves it created, so images can be added again without
// another Create.
BOOL CImageList::Remove(int nImage) {
    if (!m_bCreated)
        return FALSE;
    if (nImage == -1) {
        m_images.clear();
        for (int& overlay : m_overlays)
            overlay = 0;
        return TRUE;
    }
    if (nImage < 0 || nImage >= GetImageCount())
        return FALSE;
    m_images.erase(m_images.begin() + nImage);
    // Overlays name images by index: the removed one goes, the later ones move down.
    for (int& overlay : m_overlays) {
        // Stored values are index plus one. Removing image 2 clears a stored 3, turns a stored 5
        // into 4 and leaves a stored 1 alone.
        if (overlay == nImage + 1)
            overlay = 0;
        else if (overlay > nImage + 1)
            --overlay;
    }
    return TRUE;
}

// The colour takes effect in DrawOne, for masked images drawn without ILD_TRANSPARENT; CLR_NONE
// leaves the destination showing through.
COLORREF CImageList::SetBkColor(COLORREF cr) {
    const COLORREF old = m_crBk;
    m_crBk = cr;
    return old;
}

// Slots run from 1 to 15 because the draw style has four bits for them and 0 means no overlay. The
// index is stored plus one so that 0 can mark an empty slot.
BOOL CImageList::SetOverlayImage(int nImage, int nOverlay) {
    if (nImage < 0 || nImage >= GetImageCount() || nOverlay < 1 || nOverlay > 15)
        return FALSE;
    m_overlays[nOverlay] = nImage + 1;
    return TRUE;
}

bool CImageList::DrawOne(HDC hDC, const Image& image, int x, int y, UINT nStyle) const {
    MemoryDC memDC(hDC);
    if (!memDC)
        return false;
    // These colours decide how the monochrome mask expands on a colour destination: white for
    // transparent pixels, black for opaque ones. The AND pass below depends on it.
    SavedColors colors(hDC, kBlack, kWhite);
    const bool masked = Masked() && image.mask.m_hObject;

    if (nStyle & ILD_MASK) {
        // An unmasked image is opaque throughout, which a mask shows as solid black.
        if (!masked)
            return ::PatBlt(hDC, x, y, m_cx, m_cy, BLACKNESS) != FALSE;
        return memDC.Select(image.mask.m_hObject) && ::BitBlt(hDC, x, y, m_cx, m_cy, memDC, 0, 0, SRCCOPY);
    }

    // The pixels to draw: the image, or a copy blended with the highlight colour.
    HGDIOBJ pixels = image.image.m_hObject;
    CBitmap blended;
    // The 50 percent blend wins if both flags are set.
    const int quarters = (nStyle & ILD_BLEND50) ? 2 : (nStyle & ILD_BLEND25) ? 1 : 0;
    if (quarters) {
        if (!blended.Attach(::CreateCompatibleBitmap(hDC, m_cx, m_cy)))
            return false;
        // These DCs end with this block, which frees the image bitmap to be selected into memDC
        // further down.
        MemoryDC blendDC(hDC), sourceDC(hDC), maskDC(hDC);
        if (!blendDC.Select(blended.m_hObject) || !sourceDC.Select(image.image.m_hObject))
            return false;
        const bool readMask = masked && maskDC.Select(image.mask.m_hObject);
        const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
        for (int py = 0; py < m_cy; ++py) {
            for (int px = 0; px < m_cx; ++px) {
                const COLORREF c = ::GetPixel(sourceDC, px, py);
                // Transparent pixels must stay black; blending them would let the highlight colour
                // through in the OR pass.
                const bool transparent = readMask && ::GetPixel(maskDC, px, py) == kWhite;
                ::SetPixel(blendDC, px, py,
                           transparent ? kBlack
                                       : RGB(Mix(GetRValue(c), GetRValue(highlight), quarters),
                                             Mix(GetGValue(c), GetGValue(highlight), quarters),
                                             Mix(GetBValue(c), GetBValue(highlight), quarters)));
            }
        }
        pixels = blended.m_hObject;
    }

    if (!masked || (nStyle & ILD_IMAGE))
        return memDC.Select(pixels) && ::BitBlt(hDC, x, y, m_cx, m_cy, memDC, 0, 0, SRCCOPY);

    // The previous background colour has to be back before the AND pass, which needs white there.
    if (!(nStyle & ILD_TRANSPARENT) && m_crBk != CLR_NONE) {
        // Drawn over the list's background colour instead of the destination.
        const COLORREF oldBk = ::SetBkColor(hDC, m_crBk);
        const RECT area{x, y, x + m_cx, y + m_cy};
        ::ExtTextOut(hDC, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
        ::SetBkColor(hDC, oldBk);
    }
    // AND with the mask keeps the destination where it is white and clears it where it is black.
    // The OR that follows fills in the cleared pixels and leaves the others alone, as the image is
    // black there.
    if (!memDC.Select(image.mask.m_hObject) || !::BitBlt(hDC, x, y, m_cx, m_cy, memDC, 0, 0, SRCAND))
        return false;
    return memDC.Select(pixels) && ::BitBlt(hDC, x, y, m_cx, m_cy, memDC, 0, 0, SRCPAINT);
}

BOOL CImageList::Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle) {
    if (!pDC || !pDC->m_hDC || nImage < 0 || nImage >= GetImageCount()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!DrawOne(pDC->m_hDC, *m_images[static_cast<size_t>(nImage)], pt.x, pt.y, nStyle & ~ILD_OVERLAYMASK))
        return FALSE;
    // The slot number sits in bits 8 to 11: a style of 0x0301 gives 3.
    const int overlay = static_cast<int>((nStyle & ILD_OVERLAYMASK) >> 8);
    if (overlay && m_overlays[overlay]) {
        // No range check is needed, since SetOverlayImage accepts existing images only and the
        // removals keep the slots in step.
        const Image& top = *m_images[static_cast<size_t>(m_overlays[overlay] - 1)];
        // The overlay is forced transparent and loses ILD_IMAGE, or its full rectangle would cover
        // the image just drawn. Blend flags carry over to it.
        const UINT style = (nStyle & ~(ILD_OVERLAYMASK | ILD_IMAGE)) | ILD_TRANSPARENT;
        if (!DrawOne(pDC->m_hDC, top, pt.x, pt.y, style))
            return FALSE;
    }
    return TRUE;
}
