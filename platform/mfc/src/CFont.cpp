/*
 * Creates GDI fonts and attaches their handles to the object. The point-size path runs from
 * CreatePointFont through CreatePointFontIndirect, which converts tenths of a point into the
 * logical units of a device context, to CreateFontIndirect.
 */
#include "mfc/CFont.h"

#include "mfc/CDC.h"

#include <cstdlib>
#include <cstring>

IMPLEMENT_DYNAMIC(CFont, CGdiObject)

namespace {

// a * b / c rounded half away from zero, in 64 bits so the product cannot overflow.
int ScaleRounded(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

} // namespace

CFont* CFont::FromHandle(HFONT hFont) {
    // Gives null when the wrapper found for the handle is not a CFont.
    return dynamic_cast<CFont*>(CGdiObject::FromHandle(hFont));
}

BOOL CFont::CreateFontIndirect(const LOGFONT* lpLogFont) {
    return Attach(::CreateFontIndirect(lpLogFont));
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                       BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                       BYTE nQuality, BYTE nPitchAndFamily, LPCTSTR lpszFacename) {
    return Attach(::CreateFont(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline, cStrikeOut,
                               nCharSet, nOutPrecision, nClipPrecision, nQuality, nPitchAndFamily, lpszFacename));
}

BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC) {
    LOGFONT logFont{};
    logFont.lfCharSet = DEFAULT_CHARSET;
    logFont.lfHeight = nPointSize;
    if (lpszFaceName) {
        std::strncpy(logFont.lfFaceName, lpszFaceName, LF_FACESIZE - 1);
        logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    }
    return CreatePointFontIndirect(&logFont, pDC);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONT* lpLogFont, CDC* pDC) {
    if (!lpLogFont) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HDC hDC = pDC ? pDC->m_hAttribDC : ::GetDC(nullptr);
    if (!hDC)
        return FALSE;
    // Tenths of a point to device pixels, then to logical units of the DC.
    LOGFONT logFont = *lpLogFont;
    // A point is 1/72 inch, so tenths of a point divide by 720. At 96 pixels per inch, 120 (12
    // points) gives 96 * 120 / 720 = 16 pixels.
    POINT pt{0, ScaleRounded(::GetDeviceCaps(hDC, LOGPIXELSY), logFont.lfHeight, 720)};
    // DPtoLP also applies the window and viewport origins. Converting (0, 0) as well and
    // subtracting it leaves just the scaled distance.
    POINT origin{0, 0};
    ::DPtoLP(hDC, &pt, 1);
    ::DPtoLP(hDC, &origin, 1);
    // A negative lfHeight asks for character height instead of cell height. The absolute value is
    // needed because the y axis points up in some mapping modes.
    logFont.lfHeight = -std::abs(static_cast<int>(pt.y - origin.y));
    if (!pDC)
        ::ReleaseDC(nullptr, hDC);
    return CreateFontIndirect(&logFont);
}

int CFont::GetLogFont(LOGFONT* pLogFont) {
    return ::GetObject(m_hObject, sizeof(LOGFONT), pLogFont);
}
