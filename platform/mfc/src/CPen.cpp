/*
 * Wraps an HPEN as a GDI object; the constructor throws on failure, while the Create methods
 * return FALSE.
 */
#include "mfc/CPen.h"

#include "mfc/CResourceException.h"

IMPLEMENT_DYNAMIC(CPen, CGdiObject)

CPen::CPen(int nPenStyle, int nWidth, COLORREF crColor) {
    if (!CreatePen(nPenStyle, nWidth, crColor))
        AfxThrowResourceException();
}

// Gives null when the wrapper found for the handle is not a CPen.
CPen* CPen::FromHandle(HPEN hPen) {
    return dynamic_cast<CPen*>(CGdiObject::FromHandle(hPen));
}

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
    return Attach(::CreatePen(nPenStyle, nWidth, crColor));
}

BOOL CPen::CreatePenIndirect(const LOGPEN* lpLogPen) {
    return Attach(::CreatePenIndirect(lpLogPen));
}

int CPen::GetLogPen(LOGPEN* pLogPen) const {
    return ::GetObject(m_hObject, sizeof(LOGPEN), pLogPen);
}
