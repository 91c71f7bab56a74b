/*
 * Creates GDI brushes and passes them to Attach. The constructors throw a resource exception on
 * failure, while the Create methods they rely on return FALSE.
 */
#include "mfc/CBrush.h"

#include "mfc/CBitmap.h"
#include "mfc/CResourceException.h"

IMPLEMENT_DYNAMIC(CBrush, CGdiObject)

CBrush::CBrush(COLORREF crColor) {
    if (!CreateSolidBrush(crColor))
        AfxThrowResourceException();
}

CBrush::CBrush(int nIndex, COLORREF crColor) {
    if (!CreateHatchBrush(nIndex, crColor))
        AfxThrowResourceException();
}

CBrush::CBrush(CBitmap* pBitmap) {
    if (!CreatePatternBrush(pBitmap))
        AfxThrowResourceException();
}

CBrush* CBrush::FromHandle(HBRUSH hBrush) {
    // Null if the object found for the handle is not a CBrush.
    return dynamic_cast<CBrush*>(CGdiObject::FromHandle(hBrush));
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor) {
    return Attach(::CreateSolidBrush(crColor));
}

BOOL CBrush::CreateHatchBrush(int nIndex, COLORREF crColor) {
    return Attach(::CreateHatchBrush(nIndex, crColor));
}

BOOL CBrush::CreatePatternBrush(CBitmap* pBitmap) {
    // Checked first because the handle is read through pBitmap below.
    if (!pBitmap) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Attach(::CreatePatternBrush(static_cast<HBITMAP>(pBitmap->m_hObject)));
}

BOOL CBrush::CreateBrushIndirect(const LOGBRUSH* lpLogBrush) {
    return Attach(::CreateBrushIndirect(lpLogBrush));
}

// The colour is copied now, so the brush has to be created again after the system colours change.
BOOL CBrush::CreateSysColorBrush(int nIndex) {
    // A brush of its own (not the shared system brush), so deleting it is safe.
    return Attach(::CreateSolidBrush(::GetSysColor(nIndex)));
}

int CBrush::GetLogBrush(LOGBRUSH* pLogBrush) const {
    return ::GetObject(m_hObject, sizeof(LOGBRUSH), pLogBrush);
}
