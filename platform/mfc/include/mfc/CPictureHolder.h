// CPictureHolder: holds a picture object (IPicture) for a control: a picture property or a bitmap of a look.
#pragma once

#include "com/olectl.h"
#include "mfc/CRect.h"

class CBitmap;
class CDC;
class CPalette;

class CPictureHolder {
public:
    CPictureHolder() = default;
    ~CPictureHolder();
    CPictureHolder(const CPictureHolder&) = delete;
    CPictureHolder& operator=(const CPictureHolder&) = delete;

    // Each replaces the held picture; FALSE (and no picture) on failure.
    BOOL CreateEmpty();
    // The bitmap resource of the current resource module (AfxGetResourceHandle); the picture owns it.
    BOOL CreateFromBitmap(UINT idResource);
    // With bTransferOwnership the picture takes the bitmap (the CBitmap is detached) and deletes it.
    BOOL CreateFromBitmap(CBitmap* pBitmap, CPalette* pPal = nullptr, BOOL bTransferOwnership = TRUE);
    BOOL CreateFromBitmap(HBITMAP hbm, HPALETTE hpal = nullptr, BOOL bTransferOwnership = FALSE);

    // PICTYPE_ of the held picture; PICTYPE_UNINITIALIZED without one.
    short GetType();
    // The picture's dispatch interface with a reference the caller releases, or null.
    LPPICTUREDISP GetPictureDispatch();
    // Holds the picture behind pDisp (null: none).
    void SetPictureDispatch(LPPICTUREDISP pDisp);
    // Draws the whole picture stretched into rcRender.
    void Render(CDC* pDC, const CRect& rcRender, const CRect& rcWBounds);

    LPPICTURE m_pPict = nullptr;

private:
    BOOL Create(PICTDESC* desc, BOOL own);
};
