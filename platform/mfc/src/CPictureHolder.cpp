/*
 * Holds one reference to an OLE picture and replaces it from bitmaps, from a dispatch pointer or
 * with an empty picture. The creation paths meet in Create, which drops the old picture first, so
 * a failure there leaves the holder without one.
 */
#include "mfc/CPictureHolder.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CBitmap.h"
#include "mfc/CDC.h"
#include "mfc/CPalette.h"

CPictureHolder::~CPictureHolder() {
    if (m_pPict)
        m_pPict->Release();
}

// With own set, the new picture deletes the GDI handles itself; otherwise they stay with the
// caller.
BOOL CPictureHolder::Create(PICTDESC* desc, BOOL own) {
    if (m_pPict)
        m_pPict->Release();
    m_pPict = nullptr;
    LPPICTURE picture = nullptr;
    if (FAILED(OleCreatePictureIndirect(desc, IID_IPicture, own, reinterpret_cast<void**>(&picture))))
        return FALSE;
    m_pPict = picture;
    return TRUE;
}

BOOL CPictureHolder::CreateEmpty() {
    PICTDESC desc = {};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_NONE;
    return Create(&desc, FALSE);
}

BOOL CPictureHolder::CreateFromBitmap(UINT idResource) {
    HBITMAP bitmap = LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(idResource));
    if (!bitmap) {
        if (m_pPict)
            m_pPict->Release();
        m_pPict = nullptr;
        return FALSE;
    }
    if (CreateFromBitmap(bitmap, nullptr, TRUE))
        return TRUE;
    // No picture took the bitmap, so it is still ours to delete.
    DeleteObject(bitmap);
    return FALSE;
}

BOOL CPictureHolder::CreateFromBitmap(CBitmap* pBitmap, CPalette* pPal, BOOL bTransferOwnership) {
    if (!pBitmap || !pBitmap->m_hObject)
        return FALSE;
    auto bitmap = static_cast<HBITMAP>(pBitmap->m_hObject);
    auto palette = pPal ? static_cast<HPALETTE>(pPal->m_hObject) : nullptr;
    if (!CreateFromBitmap(bitmap, palette, bTransferOwnership))
        return FALSE;
    if (bTransferOwnership) {
        // The picture now owns the handles, so the wrappers let go to avoid deleting them twice.
        pBitmap->Detach();
        if (pPal)
            pPal->Detach();
    }
    return TRUE;
}

BOOL CPictureHolder::CreateFromBitmap(HBITMAP hbm, HPALETTE hpal, BOOL bTransferOwnership) {
    PICTDESC desc = {};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = hbm;
    desc.bmp.hpal = hpal;
    return Create(&desc, bTransferOwnership);
}

short CPictureHolder::GetType() {
    SHORT type = PICTYPE_UNINITIALIZED;
    if (m_pPict && FAILED(m_pPict->get_Type(&type)))
        type = PICTYPE_UNINITIALIZED;
    return type;
}

// QueryInterface adds a reference, which the caller must release.
LPPICTUREDISP CPictureHolder::GetPictureDispatch() {
    LPPICTUREDISP dispatch = nullptr;
    if (m_pPict && FAILED(m_pPict->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&dispatch))))
        dispatch = nullptr;
    return dispatch;
}

void CPictureHolder::SetPictureDispatch(LPPICTUREDISP pDisp) {
    // The new reference is taken before the old is released, so setting the current picture again
    // works. Null clears the holder.
    LPPICTURE picture = nullptr;
    if (pDisp && FAILED(pDisp->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture))))
        picture = nullptr;
    if (m_pPict)
        m_pPict->Release();
    m_pPict = picture;
}

void CPictureHolder::Render(CDC* pDC, const CRect& rcRender, const CRect& rcWBounds) {
    if (!m_pPict || !pDC)
        return;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    m_pPict->get_Width(&width);
    m_pPict->get_Height(&height);
    // Picture coordinates run upwards in HIMETRIC units, so the source starts at height and
    // extends by -height to appear upright.
    m_pPict->Render(pDC->m_hDC, rcRender.left, rcRender.top, rcRender.Width(), rcRender.Height(), 0, height, width,
                    -height, &rcWBounds);
}
