/*
 * Holds one reference to a COM font and keeps a property-change sink connected to it. Replacing
 * the font goes through SetFont, which disconnects and releases the old one before connecting the
 * new. GDI handles are requested from the font object each time and not stored here.
 */
#include "mfc/CFontHolder.h"

#include "mfc/CDC.h"
#include "mfc/CFont.h"

#include <cstdio>
#include <cstring>

namespace {

// The caller must release the returned connection point. It is null when the font is null or
// offers no property notifications.
IConnectionPoint* FontNotifyPoint(LPFONT font) {
    IConnectionPointContainer* container = nullptr;
    if (!font || FAILED(font->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
        return nullptr;
    IConnectionPoint* point = nullptr;
    container->FindConnectionPoint(IID_IPropertyNotifySink, &point);
    container->Release();
    return point;
}

} // namespace

CFontHolder::CFontHolder(LPPROPERTYNOTIFYSINK pNotify) : m_pNotify(pNotify) {}

CFontHolder::~CFontHolder() {
    ReleaseFont();
}

void CFontHolder::InitializeFont(const FONTDESC* pFontDesc, LPDISPATCH pFontDispAmbient) {
    LPFONT font = nullptr;
    if (!pFontDesc && pFontDispAmbient) {
        LPFONT ambient = nullptr;
        if (SUCCEEDED(pFontDispAmbient->QueryInterface(IID_IFont, reinterpret_cast<void**>(&ambient)))) {
            // A clone is used so that later changes to this font do not reach the container's
            // ambient font.
            ambient->Clone(&font);
            ambient->Release();
        }
    }
    // Also reached when the ambient font cannot be queried or cloned. An explicit descriptor takes
    // precedence over the ambient font.
    if (!font) {
        static OLECHAR defaultName[] = u"MS Sans Serif";
        FONTDESC fallback = {sizeof(FONTDESC), defaultName, {}, FW_NORMAL, DEFAULT_CHARSET, FALSE, FALSE, FALSE};
        // CY holds ten-thousandths, so 82500 is 8.25 points.
        fallback.cySize.int64 = 82500;
        FONTDESC desc = pFontDesc ? *pFontDesc : fallback;
        if (FAILED(OleCreateFontIndirect(&desc, IID_IFont, reinterpret_cast<void**>(&font))))
            font = nullptr;
    }
    SetFont(font);
}

// Takes over the caller's reference without an AddRef. The old font is released first, so passing
// the font already held requires an extra reference.
void CFontHolder::SetFont(LPFONT pNewFont) {
    ReleaseFont();
    m_pFont = pNewFont;
    if (m_pFont && m_pNotify)
        if (IConnectionPoint* point = FontNotifyPoint(m_pFont)) {
            // A cookie of 0 stands for no connection, which is what Unadvise tests.
            if (FAILED(point->Advise(m_pNotify, &m_dwConnectCookie)))
                m_dwConnectCookie = 0;
            point->Release();
        }
}

void CFontHolder::Unadvise() {
    if (!m_dwConnectCookie)
        return;
    if (IConnectionPoint* point = FontNotifyPoint(m_pFont)) {
        point->Unadvise(m_dwConnectCookie);
        point->Release();
    }
    m_dwConnectCookie = 0;
}

void CFontHolder::ReleaseFont() {
    // Must precede the release, as Unadvise finds the connection point through m_pFont.
    Unadvise();
    if (m_pFont)
        m_pFont->Release();
    m_pFont = nullptr;
}

// The handle belongs to the font object, so callers must not delete it.
HFONT CFontHolder::GetFontHandle() {
    HFONT font = nullptr;
    if (m_pFont && FAILED(m_pFont->get_hFont(&font)))
        font = nullptr;
    return font;
}

HFONT CFontHolder::GetFontHandle(long cyLogical, long cyHimetric) {
    // Without two positive values the ratio set earlier stays in force.
    if (m_pFont && cyLogical > 0 && cyHimetric > 0)
        m_pFont->SetRatio(cyLogical, cyHimetric);
    return GetFontHandle();
}

CFont* CFontHolder::Select(CDC* pDC, long cyLogical, long cyHimetric) {
    HFONT font = GetFontHandle(cyLogical, cyHimetric);
    if (!pDC || !font)
        return nullptr;
    // Returns the previously selected font, which the caller needs to restore the DC.
    return CFont::FromHandle(static_cast<HFONT>(::SelectObject(pDC->m_hDC, font)));
}

// Returns a new reference that the caller must release.
LPFONTDISP CFontHolder::GetFontDispatch() {
    LPFONTDISP dispatch = nullptr;
    if (m_pFont && FAILED(m_pFont->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(&dispatch))))
        dispatch = nullptr;
    return dispatch;
}

void CFontHolder::QueryTextMetrics(LPTEXTMETRIC lptm) {
    std::memset(lptm, 0, sizeof *lptm);
    HFONT font = GetFontHandle();
    if (!font)
        return;
    HDC dc = CreateCompatibleDC(nullptr);
    // The old object is selected back so the font is no longer in use by the DC when that is
    // deleted.
    HGDIOBJ old = ::SelectObject(dc, font);
    GetTextMetricsA(dc, lptm);
    ::SelectObject(dc, old);
    DeleteDC(dc);
}

BOOL CFontHolder::GetDisplayString(CString& strValue) {
    strValue.Empty();
    if (!m_pFont)
        return FALSE;
    BSTR name = nullptr;
    CY size{};
    m_pFont->get_Name(&name);
    m_pFont->get_Size(&size);
    // Yields text such as "MS Sans Serif, 8.25"; %g drops trailing zeros.
    strValue.Format("%s, %g", telvio::com::BstrToAnsi(name).c_str(), static_cast<double>(size.int64) / 10000.0);
    SysFreeString(name);
    return TRUE;
}
