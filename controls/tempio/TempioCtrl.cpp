// Tempio: a time of day, hours and minutes, in a field with round ends it draws itself. The left end switches
// between 12- and 24-hour display, the right end between AM and PM; a click selects the hours or the minutes,
// and the spin area or a vertical drag steps the selected field round.
#include "TempioIds.h"

#include "mfc/CBrush.h"
#include "mfc/CDC.h"
#include "mfc/CDataExchange.h"
#include "mfc/CFont.h"
#include "mfc/COleControl.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/COlePropertyPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Half way between two colours.
COLORREF Mix(COLORREF a, COLORREF b) {
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
}

double Luminance(COLORREF c) {
    auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) + 0.0722 * channel(GetBValue(c));
}

double Contrast(COLORREF a, COLORREF b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour asked for where it reads on what lies under it, else black or white, whichever reads better: a
// host whose side colours are close (a light text on a light end) still shows its mode and its arrows.
COLORREF ReadableOn(COLORREF wanted, COLORREF under, double least) {
    if (Contrast(wanted, under) >= least)
        return wanted;
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    return Contrast(black, under) >= Contrast(white, under) ? black : white;
}

} // namespace

class CTempioCtrl : public COleControl {
    DECLARE_DYNCREATE(CTempioCtrl)
    DECLARE_OLECREATE_EX(CTempioCtrl)

public:
    CTempioCtrl() {
        InitializeIIDs(&DIID__DTempio, &DIID__DTempioEvents);
        SetInitialSize(120, 24);
        InternalSetReadyState(READYSTATE_LOADING);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid) override;
    void DoPropExchange(CPropExchange* pPX) override;
    DWORD GetControlFlags() override {
        return COleControl::GetControlFlags() | pointerInactive | windowlessActivate | canOptimizeDraw;
    }

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    void OnSetFocus(CWnd* pOldWnd) override {
        COleControl::OnSetFocus(pOldWnd);
        m_bFocused = TRUE;
        InvalidateControl();
    }
    void OnKillFocus(CWnd* pNewWnd) override {
        COleControl::OnKillFocus(pNewWnd);
        m_bFocused = FALSE;
        m_nField = 0;
        InvalidateControl();
        EndTypedEntry();
    }
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    // Two quick clicks are two presses: each steps or selects, none is lost to a double click.
    void OnLButtonDblClk(UINT nFlags, CPoint point) override { OnLButtonDown(nFlags, point); }
    void OnMouseMove(UINT nFlags, CPoint point) override;
    // Up and Down step the selected field (the hours when none is), Left and Right choose the field, digits set
    // it.
    UINT OnGetDlgCode() override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override {
        const int digit = nChar >= '0' && nChar <= '9'                 ? static_cast<int>(nChar - '0')
                          : nChar >= VK_NUMPAD0 && nChar <= VK_NUMPAD9 ? static_cast<int>(nChar - VK_NUMPAD0)
                                                                       : -1;
        if (digit >= 0) {
            TypeDigit(digit);
            InvalidateControl();
            // A first digit that waits for a second is not yet a time: "1" on the way to "12" is not one o'clock.
            if (m_nTyped < 0)
                FireClick();
        } else if (nChar == VK_UP || nChar == VK_DOWN) {
            m_nTyped = -1;
            if (m_nField == 0)
                m_nField = 2;
            Step(nChar == VK_UP ? 1 : -1);
            InvalidateControl();
            FireClick();
        } else if (nChar == VK_LEFT || nChar == VK_RIGHT) {
            EndTypedEntry();
            m_nField = nChar == VK_LEFT ? 2 : 1;
            InvalidateControl();
        }
        COleControl::OnKeyDown(nChar, nRepCnt, nFlags);
    }
    // The wheel steps the field under the pointer, or the selected one.
    BOOL OnMouseWheel(UINT, short zDelta, CPoint pt) override {
        ScreenToClient(&pt);
        if (m_rcMinutes.PtInRect(pt))
            m_nField = 1;
        else if (m_rcHours.PtInRect(pt) || m_rcColon.PtInRect(pt) || m_nField == 0)
            m_nField = 2;
        // A step a notch; a fine wheel's part notch steps once.
        const int notches = std::max(1, std::abs(zDelta) / 120);
        for (int i = 0; zDelta != 0 && i < notches; ++i)
            Step(zDelta > 0 ? 1 : -1);
        InvalidateControl();
        FireClick();
        return TRUE;
    }
    void OnLButtonUp(UINT nFlags, CPoint point) override {
        ReleaseCapture();
        m_bDragging = FALSE;
        FireClick();
        COleControl::OnLButtonUp(nFlags, point);
    }

    OLE_COLOR GetSideForeColor() { return m_sideForeColor; }
    void SetSideForeColor(OLE_COLOR c) {
        m_sideForeColor = c;
        SetModifiedFlag();
    }
    OLE_COLOR GetSideBackColor() { return m_sideBackColor; }
    void SetSideBackColor(OLE_COLOR c) {
        m_sideBackColor = c;
        SetModifiedFlag();
    }
    OLE_COLOR GetBorderColor() { return m_borderColor; }
    void SetBorderColor(OLE_COLOR c) {
        m_borderColor = c;
        m_pBorderBrush = Brush(c);
        SetModifiedFlag();
    }
    OLE_COLOR GetFocusColor() { return m_focusColor; }
    void SetFocusColor(OLE_COLOR c) {
        m_focusColor = c;
        m_pFocusBrush = Brush(c);
        SetModifiedFlag();
    }
    short GetBorderSize() { return m_borderSize; }
    void SetBorderSize(short size) {
        m_borderSize = size;
        InvalidateControl();
        SetModifiedFlag();
    }
    short GetHours();
    void SetHours(short hours);
    short GetMinutes() { return static_cast<short>(m_nMinutes); }
    void SetMinutes(short minutes) {
        int n = minutes;
        while (n >= 60)
            n -= 60;
        while (n < 0)
            n += 60;
        m_nMinutes = n;
        InvalidateMiddle();
        SetModifiedFlag();
    }

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()

    LPCLSID GetPropPageIDs(ULONG& cPropPages) override {
        static CLSID pages[] = {CLSID_TempioPropPage, CLSID_StockFontPage, CLSID_StockColorPage};
        cPropPages = 3;
        return pages;
    }

private:
    std::unique_ptr<CBrush> Brush(OLE_COLOR c) {
        auto brush = std::make_unique<CBrush>();
        brush->CreateSolidBrush(TranslateColor(c));
        return brush;
    }
    void InvalidateMiddle() {
        if (GetSafeHwnd())
            InvalidateRect(&m_rcMiddle, FALSE);
    }
    // One step of the selected field, with the hour's AM/PM flip and the wrap of its display.
    void Step(int step);
    void TypeDigit(int digit);
    // A single digit left waiting is the field's value once the entry ends: the host hears it then.
    void EndTypedEntry() {
        if (m_nTyped < 0)
            return;
        m_nTyped = -1;
        FireClick();
    }
    // This module, whose resources hold the labels and the drag cursor.
    static HMODULE Module() {
        HMODULE module = nullptr;
        ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(&CTempioCtrl::Module), &module);
        return module;
    }
    CString Text(UINT id) {
        char text[16] = {};
        ::LoadStringA(Module(), id, text, sizeof text);
        return CString(text);
    }

    std::unique_ptr<CBrush> m_pSideBackBrush, m_pBorderBrush, m_pFocusBrush;
    CRect m_rcLeftEnd, m_rcRightEnd, m_rcMiddle;
    BOOL m_bFocused = FALSE;
    BOOL m_bPM = TRUE;
    int m_nHours = 12;
    int m_nMinutes = 0;
    CFont m_checkFont;
    BOOL m_b24Hour = TRUE;
    BOOL m_bDragging = FALSE;
    int m_nLastY = 0;
    int m_nField = 0;  // 0 none, 1 minutes, 2 hours
    int m_nTyped = -1; // the digit typed first into the selected field, -1 when none waits for a second
    int m_nModeCentre = 0;
    double m_dFontScale = 1.0;
    CRect m_rcSpin, m_rcHours, m_rcMinutes, m_rcColon;
    OLE_COLOR m_sideForeColor = RGB(255, 255, 0);
    OLE_COLOR m_sideBackColor = RGB(0, 0, 240);
    OLE_COLOR m_borderColor = RGB(0, 0, 0);
    OLE_COLOR m_focusColor = RGB(240, 0, 0);
    short m_borderSize = 2;
};

IMPLEMENT_DYNCREATE(CTempioCtrl, COleControl)
IMPLEMENT_OLECREATE_EX(CTempioCtrl, kTempioProgID, 0x92B29D44, 0xCC7A, 0x11D0, 0x84, 0xEB, 0x44, 0x45, 0x53, 0x54, 0x00,
                       0x00)

BEGIN_MESSAGE_MAP(CTempioCtrl, COleControl)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_KEYDOWN()
ON_WM_MOUSEWHEEL()
ON_WM_GETDLGCODE()
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CTempioCtrl, COleControl)
DISP_PROPERTY_EX_ID(CTempioCtrl, "SideForeColor", kTempioSideForeColor, GetSideForeColor, SetSideForeColor, VT_COLOR)
DISP_PROPERTY_EX_ID(CTempioCtrl, "SideBackColor", kTempioSideBackColor, GetSideBackColor, SetSideBackColor, VT_COLOR)
DISP_PROPERTY_EX_ID(CTempioCtrl, "BorderColor", kTempioBorderColor, GetBorderColor, SetBorderColor, VT_COLOR)
DISP_PROPERTY_EX_ID(CTempioCtrl, "FocusColor", kTempioFocusColor, GetFocusColor, SetFocusColor, VT_COLOR)
DISP_PROPERTY_EX_ID(CTempioCtrl, "BorderSize", kTempioBorderSize, GetBorderSize, SetBorderSize, VT_I2)
DISP_PROPERTY_EX_ID(CTempioCtrl, "Hours", kTempioHours, GetHours, SetHours, VT_I2)
DISP_PROPERTY_EX_ID(CTempioCtrl, "Minutes", kTempioMinutes, GetMinutes, SetMinutes, VT_I2)
DISP_STOCKPROP_READYSTATE()
DISP_STOCKPROP_FONT()
DISP_STOCKPROP_FORECOLOR()
DISP_STOCKPROP_BACKCOLOR()
DISP_STOCKPROP_CAPTION()
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CTempioCtrl, COleControl)
EVENT_STOCK_READYSTATECHANGE()
END_EVENT_MAP()

BOOL CTempioCtrl::CTempioCtrlFactory::UpdateRegistry(BOOL bRegister) {
    if (!bRegister)
        return AfxOleUnregisterTypeLib(LIBID_TEMPIOLib, 1, 0) && AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_TEMPIOLib) &&
           AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_TEMPIO, IDB_TEMPIO,
                                      afxRegApartmentThreading, kTempioMiscStatus, LIBID_TEMPIOLib, 1, 0);
}

void CTempioCtrl::DoPropExchange(CPropExchange* pPX) {
    ExchangeVersion(pPX, 0x00010000);
    COleControl::DoPropExchange(pPX);
    PX_Color(pPX, "SideForeColor", m_sideForeColor, RGB(255, 255, 0));
    PX_Color(pPX, "SideBackColor", m_sideBackColor, RGB(0, 0, 240));
    PX_Color(pPX, "BorderColor", m_borderColor, RGB(0, 0, 0));
    PX_Color(pPX, "FocusColor", m_focusColor, RGB(240, 0, 0));
    PX_Short(pPX, "BorderSize", m_borderSize, 2);
    if (pPX->IsLoading()) {
        m_pBorderBrush = Brush(m_borderColor);
        m_pFocusBrush = Brush(m_focusColor);
    }
}

int CTempioCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (COleControl::OnCreate(lpCreateStruct) == -1)
        return -1;
    SetText("12:00");
    m_pSideBackBrush = Brush(m_sideBackColor);
    m_pBorderBrush = Brush(m_borderColor);
    m_pFocusBrush = Brush(m_focusColor);
    // The display's logical resolution scales the font; unreadable or not positive, the scale stays 1.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_CONFIG, "Display\\Settings", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[32] = {};
        DWORD size = sizeof value - 1, type = 0;
        if (RegQueryValueExA(key, "DPILogicalX", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            const int dpi = std::atoi(value);
            if (dpi > 0)
                m_dFontScale = 96.0 / dpi;
        }
        RegCloseKey(key);
    }
    // A machine without the check font keeps the host alive: the stock font draws the time.
    m_checkFont.CreatePointFont(78, "MS Sans Serif");
    return 0;
}

short CTempioCtrl::GetHours() {
    if (m_b24Hour)
        return static_cast<short>(m_nHours);
    if (m_nHours == 12)
        return static_cast<short>(m_bPM ? 12 : 0);
    return static_cast<short>(m_bPM ? m_nHours + 12 : m_nHours);
}

void CTempioCtrl::SetHours(short hours) {
    int n = hours;
    while (n > 23)
        n -= 24;
    while (n < 0)
        n += 24;
    if (!m_b24Hour) {
        if (n < 12) {
            m_bPM = FALSE;
        } else {
            m_bPM = TRUE;
            n -= 12;
        }
        if (n == 0)
            n = 12;
    }
    m_nHours = n;
    InvalidateMiddle();
    SetModifiedFlag();
}

// The hours as typed, in the display's range: 0-23, or 1-12 with the half kept.
void CTempioCtrl::TypeDigit(int digit) {
    if (m_nField == 0)
        m_nField = 2;
    const int limit = m_nField == 1 ? 59 : m_b24Hour ? 23 : 12;
    const int lowest = m_nField == 2 && !m_b24Hour ? 1 : 0;
    const int joined = m_nTyped >= 0 ? m_nTyped * 10 + digit : -1;
    int value = joined >= lowest && joined <= limit ? joined : digit;
    const bool second = joined >= lowest && joined <= limit;
    if (value < lowest || value > limit) {
        m_nTyped = digit; // a 0 in the 12-hour display waits for the digit after it
        return;
    }
    if (m_nField == 1)
        m_nMinutes = value;
    else
        m_nHours = value;
    SetModifiedFlag();
    // Two digits fill the field; the hours go on to the minutes.
    if (second || value * 10 > limit) {
        m_nTyped = -1;
        if (m_nField == 2)
            m_nField = 1;
    } else {
        m_nTyped = value;
    }
}

void CTempioCtrl::Step(int step) {
    if (m_nField == 2) {
        m_nHours += step;
        if ((step > 0 && m_nHours == 12) || (step < 0 && m_nHours == 11))
            m_bPM = !m_bPM;
        if (m_b24Hour) {
            while (m_nHours > 23)
                m_nHours -= 24;
            while (m_nHours < 0)
                m_nHours += 24;
        } else {
            while (m_nHours > 12)
                m_nHours -= 12;
            while (m_nHours <= 0)
                m_nHours += 12;
        }
    } else if (m_nField == 1) {
        m_nMinutes += step;
        while (m_nMinutes > 59)
            m_nMinutes -= 60;
        while (m_nMinutes < 0)
            m_nMinutes += 60;
    }
}

void CTempioCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
    m_nTyped = -1; // a click begins a new entry
    bool repaint = true;
    if (m_rcLeftEnd.PtInRect(point)) {
        m_nField = 0;
        if (m_b24Hour) {
            m_b24Hour = FALSE;
            if (m_nHours >= 12) {
                m_bPM = TRUE;
                m_nHours -= 12;
            } else {
                m_bPM = FALSE;
            }
            if (m_nHours == 0)
                m_nHours = 12;
        } else {
            m_b24Hour = TRUE;
            if (m_bPM && m_nHours < 12)
                m_nHours += 12;
            else if (!m_bPM && m_nHours == 12)
                m_nHours = 0;
        }
    } else if (m_rcSpin.PtInRect(point)) {
        if (m_nField != 0)
            Step(point.y < m_rcSpin.bottom / 2 ? 1 : -1);
        else if (!m_b24Hour)
            m_bPM = !m_bPM;
        else
            repaint = false;
    } else if (m_rcRightEnd.PtInRect(point)) {
        m_nField = 0;
        if (!m_b24Hour)
            m_bPM = !m_bPM;
    } else {
        m_nField = m_rcHours.PtInRect(point) || m_rcColon.PtInRect(point) ? 2 : m_rcMinutes.PtInRect(point) ? 1 : 0;
        if (m_nField != 0) {
            if (HCURSOR drag = ::LoadCursorA(Module(), MAKEINTRESOURCEA(IDC_DRAG_CURSOR))) {
                ::SetCursor(drag);
                ::ShowCursor(TRUE);
            }
            SetCapture();
            m_bDragging = TRUE;
            m_nLastY = point.y;
        }
    }
    if (repaint)
        InvalidateControl();
    COleControl::OnLButtonDown(nFlags, point);
}

void CTempioCtrl::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_bDragging) {
        const int step = point.y < m_nLastY ? 1 : point.y > m_nLastY ? -1 : 0;
        m_nLastY = point.y;
        const BOOL pm = m_bPM;
        if (step != 0)
            Step(step);
        InvalidateMiddle();
        if (!m_b24Hour && pm != m_bPM && GetSafeHwnd())
            InvalidateRect(&m_rcRightEnd, FALSE);
    }
    COleControl::OnMouseMove(nFlags, point);
}

void CTempioCtrl::OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) {
    const int L = rcBounds.left, T = rcBounds.top, R = rcBounds.right, B = rcBounds.bottom;
    const int W = rcBounds.Width(), H = rcBounds.Height(), d = m_borderSize;
    // An off-screen copy of what the target shows here, so the corners keep the container's look.
    CDC memory;
    memory.CreateCompatibleDC(pDC);
    CBitmap image;
    image.CreateCompatibleBitmap(pDC, W, H);
    CBitmap* oldBitmap = memory.SelectObject(&image);
    memory.BitBlt(0, 0, W, H, pDC, L, T, SRCCOPY);

    // 1. The stock font, scaled by the whole part of the display's scale.
    LOGFONT lf{};
    HFONT stock = InternalGetFont().GetFontHandle();
    if (!stock || !::GetObjectA(stock, sizeof lf, &lf))
        ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    const int scale = static_cast<int>(m_dFontScale);
    lf.lfHeight *= scale;
    lf.lfWidth *= scale;
    CFont font;
    font.CreateFontIndirect(&lf);
    CFont* oldFont = memory.SelectObject(&font);
    TEXTMETRIC tm{};
    memory.GetTextMetrics(&tm);
    const int th = tm.tmHeight;

    // 2. Rectangles.
    // The mode ("24h") and the half of the day are centred in their ends, or as far in as they need to clear
    // the end's rounding at the text's top and bottom; an end's side colour runs on under a label wider than it.
    const int radius = std::max(1, H / 2 - d), rise = std::min(th / 2, radius);
    const int rounding = radius - static_cast<int>(std::sqrt(static_cast<double>(radius * radius - rise * rise)));
    auto labelCentre = [&](int width) { return std::max(H / 2 + tm.tmAveCharWidth / 2, d + rounding + 2 + width / 2); };
    const CString modeText = Text(m_b24Hour ? IDS_24H : IDS_12H);
    const int modeWidth = memory.GetTextExtent(modeText, modeText.GetLength()).cx;
    m_nModeCentre = labelCentre(modeWidth);
    const int sideWidth = std::max(H, m_nModeCentre + (modeWidth - modeWidth / 2) + 2);
    const CString halfText = Text(m_bPM ? IDS_PM : IDS_AM);
    int halfCentre = 0, rightWidth = H;
    if (!m_b24Hour) {
        // Measured on the wider of the two, so that the time stays put when the half changes.
        const CString am = Text(IDS_AM), pm = Text(IDS_PM);
        const int halfWidth =
            std::max(memory.GetTextExtent(am, am.GetLength()).cx, memory.GetTextExtent(pm, pm.GetLength()).cx);
        halfCentre = labelCentre(halfWidth);
        rightWidth = std::max(H, halfCentre + (halfWidth - halfWidth / 2) + 2);
    }
    m_rcLeftEnd.SetRect(L, T, L + sideWidth, B);
    m_rcRightEnd.SetRect(R - rightWidth, T, R, B);
    m_rcSpin.SetRect(R - rightWidth - 3 * H / 8, T, R - rightWidth, B);
    // The colon in the middle, each field as wide as its two digits; moved left as far as the spin area needs
    // so that its glyph never covers a minute digit, and no further than the mode at the left end allows.
    const CSize colon = memory.GetTextExtent(":", 1), digits = memory.GetTextExtent("00", 2);
    const int spinLeft = W - rightWidth - 3 * H / 8;
    const int centre = std::max(sideWidth + 1 + digits.cx + 1 + colon.cx / 2,
                                std::min(W / 2, spinLeft - digits.cx - 2 - (colon.cx - colon.cx / 2)));
    m_rcColon.SetRect(centre - colon.cx / 2, (H - th) / 2, centre - colon.cx / 2 + colon.cx, (H + th) / 2);
    m_rcHours.SetRect(m_rcColon.left - digits.cx - 1, (H - th) / 2, m_rcColon.left, (H + th) / 2);
    m_rcMinutes.SetRect(m_rcColon.right, (H - th) / 2, m_rcColon.right + digits.cx + 1, (H + th) / 2);
    m_rcMiddle.SetRect(L + sideWidth, T + d + 1, R - rightWidth, B - d - 1);

    CPen* oldPen = static_cast<CPen*>(memory.SelectStockObject(NULL_PEN));
    CBrush* outer = m_bFocused ? m_pFocusBrush.get() : m_pBorderBrush.get();
    const COLORREF band = TranslateColor(m_bFocused ? m_focusColor : m_borderColor);
    // 3. Outer ends.
    CBrush* oldBrush = memory.SelectObject(outer);
    memory.Ellipse(L, T, L + H, B);
    memory.Ellipse(R - H, T, R, B);
    memory.Ellipse(R - H - d, T + d, R - d, B - d);
    // 4. Inner ends.
    m_pSideBackBrush = Brush(m_sideBackColor);
    memory.SelectObject(m_pSideBackBrush.get());
    memory.Ellipse(L + d, T + d, L + H - d, B - d);
    memory.Ellipse(R - H + d, T + d, R - d, B - d);
    // 5. The band between the ends.
    memory.FillSolidRect(L + H / 2, T, R - H, B, band);
    // 6. The middle field.
    memory.FillSolidRect(CRect(L + sideWidth - 1, T + d, R - rightWidth + 1, B - d), TranslateColor(GetBackColor()));
    // 7. The inner halves of the ends.
    const COLORREF sideBack = TranslateColor(m_sideBackColor), sideFore = TranslateColor(m_sideForeColor);
    memory.FillSolidRect(L + H / 2, T + d, sideWidth - H / 2, (B - T) - 2 * d, sideBack);
    memory.FillSolidRect(R - rightWidth, T + d, rightWidth - H / 2, (B - T) - 2 * d, sideBack);
    // 8. The spin area, always there so that a user sees where to click: in SideForeColor while a field is
    // selected, a muted mix of the side colours while none is (it steps nothing then).
    CBrush arrows; // selected until the old brush goes back
    {
        const CRect s(R - rightWidth - 3 * H / 8, T + d, R - rightWidth, B - d);
        const COLORREF spin = m_nField != 0 ? sideFore : Mix(sideFore, sideBack);
        memory.FillSolidRect(s, spin);
        arrows.CreateSolidBrush(ReadableOn(sideBack, spin, 3.0));
        memory.SelectObject(&arrows);
        const POINT up[3] = {{s.left + s.Width() / 2, s.top + d},
                             {s.left + d, s.top + s.Height() / 2 - d},
                             {s.right - d, s.top + s.Height() / 2 - d}};
        const POINT down[3] = {{s.left + s.Width() / 2, s.bottom - d},
                               {s.left + d, s.bottom - s.Height() / 2 + d},
                               {s.right - d, s.bottom - s.Height() / 2 + d}};
        memory.Polygon(up, 3);
        memory.Polygon(down, 3);
    }
    memory.SelectObject(oldBrush);
    memory.SelectObject(oldPen);

    // 9. Text.
    const int y = (H - th) / 2;
    const COLORREF fore = TranslateColor(GetForeColor()), focus = TranslateColor(m_focusColor);
    memory.SetBkMode(TRANSPARENT);
    memory.SetTextAlign(TA_TOP | TA_CENTER);
    memory.SetTextColor(fore);
    memory.TextOut(m_rcColon.CenterPoint().x, y, ":", 1);
    char number[8];
    std::snprintf(number, sizeof number, "%d", m_nHours);
    memory.SetTextAlign(TA_TOP | TA_RIGHT);
    memory.SetTextColor(m_nField == 2 ? focus : fore);
    memory.TextOut(m_rcHours.right, y, number, static_cast<int>(std::char_traits<char>::length(number)));
    std::snprintf(number, sizeof number, "%02d", m_nMinutes);
    memory.SetTextAlign(TA_TOP | TA_LEFT);
    memory.SetTextColor(m_nField == 1 ? focus : fore);
    memory.TextOut(m_rcMinutes.left, y, number, 2);
    memory.SetTextAlign(TA_TOP | TA_CENTER);
    memory.SetTextColor(ReadableOn(sideFore, sideBack, 4.5));
    memory.TextOut(m_nModeCentre, y, modeText, modeText.GetLength());
    if (!m_b24Hour)
        memory.TextOut(W - halfCentre, y, halfText, halfText.GetLength());
    memory.SelectObject(oldFont);

    pDC->BitBlt(L, T, W, H, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(oldBitmap);
}

// The page: BorderSize from 0 to 10.
class CTempioPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CTempioPropPage)
    DECLARE_OLECREATE_EX(CTempioPropPage)

public:
    CTempioPropPage() : COlePropertyPage(IDD_PROPPAGE_TEMPIO, IDS_TEMPIO_PPG) {}

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDP_Text(pDX, IDC_BORDERSIZE, m_borderSize, "BorderSize");
        DDX_Text(pDX, IDC_BORDERSIZE, m_borderSize);
        DDV_MinMaxInt(pDX, m_borderSize, 0, 10);
        DDP_PostProcessing(pDX);
    }

private:
    int m_borderSize = 0;
};

IMPLEMENT_DYNCREATE(CTempioPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CTempioPropPage, kTempioPageProgID, 0x92B29D45, 0xCC7A, 0x11D0, 0x84, 0xEB, 0x44, 0x45, 0x53,
                       0x54, 0x00, 0x00)

BOOL CTempioPropPage::CTempioPropPageFactory::UpdateRegistry(BOOL bRegister) {
    return COleObjectFactory::UpdateRegistry(bRegister);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return COleObjectFactory::UpdateRegistryAll(TRUE) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return COleObjectFactory::UpdateRegistryAll(FALSE) ? S_OK : SELFREG_E_CLASS;
}
