// CFontHolder: holds a font object (IFont) for a control: its stock font or a font property.
#pragma once

#include "com/olectl.h"
#include "mfc/CString.h"

typedef IPropertyNotifySink* LPPROPERTYNOTIFYSINK;

class CDC;
class CFont;

class CFontHolder {
public:
    // pNotify (may be null) is advised on the font's property-change notifications while it is held.
    explicit CFontHolder(LPPROPERTYNOTIFYSINK pNotify);
    ~CFontHolder();
    CFontHolder(const CFontHolder&) = delete;
    CFontHolder& operator=(const CFontHolder&) = delete;

    // A new font from the description, else a clone of the ambient font, else the default font
    // ("MS Sans Serif", 8.25 points, normal weight).
    void InitializeFont(const FONTDESC* pFontDesc = nullptr, LPDISPATCH pFontDispAmbient = nullptr);
    // Takes over the caller's reference (null: no font).
    void SetFont(LPFONT pNewFont);
    void ReleaseFont();
    // The font's GDI handle, owned by the font object; null without a font.
    HFONT GetFontHandle();
    HFONT GetFontHandle(long cyLogical, long cyHimetric);
    // Selects the font into the DC; returns the font that was selected before (a temporary object).
    CFont* Select(CDC* pDC, long cyLogical, long cyHimetric);
    // The font's dispatch interface with a reference the caller releases, or null.
    LPFONTDISP GetFontDispatch();
    // The metrics of the font as a DC measures them; zeroed without a font.
    void QueryTextMetrics(LPTEXTMETRIC lptm);
    // "Name, size" for property browsers.
    BOOL GetDisplayString(CString& strValue);

    LPFONT m_pFont = nullptr;

private:
    void Unadvise();
    LPPROPERTYNOTIFYSINK m_pNotify;
    DWORD m_dwConnectCookie = 0;
};
