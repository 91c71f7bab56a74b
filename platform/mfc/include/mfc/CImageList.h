// CImageList: a list of same-sized images, each with an optional mask, drawn transparently through the mask.
//
// The window system has no image lists; the images are memory bitmaps of this object. Adding a strip bitmap
// adds one image per cx pixels of its width. With ILC_MASK, a mask colour or mask bitmap marks the
// transparent pixels (white in the mask); the object's copy of the image is black there, so a masked draw
// is AND with the mask, then OR with the image.
#pragma once

#include "mfc/CBitmap.h"
#include "mfc/CObject.h"
#include "mfc/CPoint.h"

#include <memory>
#include <vector>

class CDC;

#ifndef ILC_MASK
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020
#endif

#ifndef ILD_NORMAL
#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_BLEND25 0x00000002
#define ILD_FOCUS ILD_BLEND25
#define ILD_BLEND50 0x00000004
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
#define ILD_OVERLAYMASK 0x00000F00
#define INDEXTOOVERLAYMASK(i) (static_cast<UINT>(i) << 8)
#endif

#ifndef CLR_NONE
#define CLR_NONE 0xFFFFFFFFu
#define CLR_DEFAULT 0xFF000000u
#endif

#ifndef IMAGEINFO_DEFINED
#define IMAGEINFO_DEFINED
typedef struct _IMAGEINFO {
    HBITMAP hbmImage;
    HBITMAP hbmMask; // null without ILC_MASK
    int Unused1;
    int Unused2;
    RECT rcImage; // the image's rectangle in its bitmaps
} IMAGEINFO, *LPIMAGEINFO;
#endif

class CImageList : public CObject {
    DECLARE_DYNAMIC(CImageList)
public:
    CImageList();
    ~CImageList() override;

    // FALSE for a size that is not positive or a list that exists already.
    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
    // A masked list (ILC_MASK) from a strip bitmap of the current resource module, images cx wide.
    BOOL Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask);
    BOOL DeleteImageList();
    BOOL IsCreated() const { return m_bCreated; }

    int GetImageCount() const { return static_cast<int>(m_images.size()); }
    BOOL GetImageInfo(int nImage, IMAGEINFO* pImageInfo) const;
    BOOL GetIconSize(int* cx, int* cy) const;

    // Each returns the index of the first image added, or -1.
    int Add(CBitmap* pbmImage, CBitmap* pbmMask);
    int Add(CBitmap* pbmImage, COLORREF crMask);
    BOOL Replace(int nImage, CBitmap* pbmImage, CBitmap* pbmMask);
    // nImage -1 removes every image.
    BOOL Remove(int nImage);

    // The colour that fills the transparent part in ILD_NORMAL drawing; CLR_NONE (the default) draws it
    // transparent.
    COLORREF SetBkColor(COLORREF cr);
    COLORREF GetBkColor() const { return m_crBk; }
    // Marks image nImage as overlay 1..15, drawn over an image with INDEXTOOVERLAYMASK(nOverlay) in the style.
    BOOL SetOverlayImage(int nImage, int nOverlay);

    // Styles: ILD_NORMAL, ILD_TRANSPARENT, ILD_MASK, ILD_IMAGE, ILD_BLEND25, ILD_BLEND50 (blended with the
    // highlight colour) and an overlay index.
    BOOL Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle);

private:
    struct Image {
        CBitmap image;
        CBitmap mask; // empty without ILC_MASK
    };

    // Copies the image at column `column` of the strips into `target`; pbmMask null: mask from crMask.
    bool CopyImage(Image& target, HDC hImageDC, HDC hMaskDC, int column, COLORREF crMask) const;
    bool Masked() const { return (m_nFlags & ILC_MASK) != 0; }
    int AddImages(CBitmap* pbmImage, CBitmap* pbmMask, COLORREF crMask);
    bool DrawOne(HDC hDC, const Image& image, int x, int y, UINT nStyle) const;

    BOOL m_bCreated = FALSE;
    int m_cx = 0;
    int m_cy = 0;
    UINT m_nFlags = 0;
    int m_nGrow = 0;
    COLORREF m_crBk = CLR_NONE;
    int m_overlays[16] = {}; // overlay number -> image index + 1
    std::vector<std::unique_ptr<Image>> m_images;
};
