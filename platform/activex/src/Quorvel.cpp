// The buttons control: a picture button with up, down, hot, disabled and checked pictures, a caption in two
// text colours, an optional transparent colour, two-state behaviour and a dial type turned by dragging.
#include "ControlModule.h"
#include "ControlPicture.h"
#include "activex/ActiveXIds.h"

#include "mfc/CDC.h"
#include "mfc/COleControl.h"

#include <algorithm>
#include <cmath>

using namespace activex;

namespace {

COLORREF ColorOf(short red, short green, short blue) {
    return RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
}

double Luminance(COLORREF c) {
    auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) + 0.0722 * channel(GetBValue(c));
}

double Contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Of the caption's two colours, the one the state asks for, unless the face drawn behind the caption reads
// it too faintly and the other reads better: a text must stand out from its face in every state.
COLORREF ReadableOn(HDC dc, const RECT& r, COLORREF wanted, COLORREF other) {
    double sum = 0;
    int n = 0;
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 3; ++j) {
            const COLORREF p = GetPixel(dc, r.left + (r.right - r.left) * i / 6, r.top + (r.bottom - r.top) * j / 4);
            if (p != CLR_INVALID) {
                sum += Luminance(p);
                ++n;
            }
        }
    if (n == 0)
        return wanted;
    const double face = sum / n;
    const double a = Contrast(Luminance(wanted), face), b = Contrast(Luminance(other), face);
    return a < 4.5 && b > a ? other : wanted;
}

} // namespace

class CQuorvelButton : public COleControl {
    DECLARE_DYNCREATE(CQuorvelButton)
    DECLARE_OLECREATE_EX(CQuorvelButton)
public:
    CQuorvelButton() {
        InitializeIIDs(&IID_DQuorvel, &DIID_DQuorvelEvents);
        SetInitialSize(60, 24);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        HDC dc = pDC->m_hDC;
        const COLORREF transparent = m_transparent ? ColorOf(m_trRed, m_trGreen, m_trBlue) : CLR_INVALID;
        // What shows through the transparent colour and beside a picture smaller than the control: the
        // container's own background where the control lies, or its back colour when it paints none.
        if (!DrawContainerBackground(dc, rcBounds)) {
            HBRUSH back = CreateSolidBrush(TranslateColor(AmbientBackColor()));
            FillRect(dc, &rcBounds, back);
            DeleteObject(back);
        }

        const CControlPicture* face = Face();
        int markRight = -1; // a mark drawn at its own size beside the caption ends here
        if (face) {
            // A picture larger than the control is scaled into it, not cut off at its edge, and a face of the
            // control's height (a wide one) stretched to its width, so the caption lies on it; a mark beside
            // the caption keeps its size.
            const SIZE size = face->Size();
            const bool wholeFace =
                size.cy >= rcBounds.Height() - 4 && size.cx >= 2 * size.cy && size.cx != rcBounds.Width();
            if (size.cx > rcBounds.Width() || size.cy > rcBounds.Height() || wholeFace)
                face->DrawScaled(dc, rcBounds, transparent);
            else {
                face->Draw(dc, rcBounds.left, rcBounds.top, transparent);
                if (size.cx < rcBounds.Width() / 2)
                    markRight = rcBounds.left + size.cx;
            }
        } else {
            // No pictures yet: a plain raised face, sunken while pressed.
            HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
            RECT r = rcBounds;
            FillRect(dc, &r, brush);
            DeleteObject(brush);
            DrawEdge(dc, &r, Down() ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        }
        if (m_buttonType == 4 && !m_dial.Empty())
            DrawDialKnob(dc, rcBounds, transparent);

        const CString& caption = InternalGetText();
        if (!caption.IsEmpty()) {
            CFont* old = SelectStockFont(pDC);
            SetBkMode(dc, TRANSPARENT);
            const bool second = (Down() || m_hot) && m_hasText2;
            const COLORREF first = ColorOf(m_textRed, m_textGreen, m_textBlue);
            const COLORREF alt = m_hasText2 ? ColorOf(m_text2Red, m_text2Green, m_text2Blue) : first;
            COLORREF text = ReadableOn(dc, rcBounds, second ? alt : first, second ? first : alt);
            if (!m_enabled)
                text = GetSysColor(COLOR_GRAYTEXT);
            SetTextColor(dc, text);
            RECT r = rcBounds;
            UINT align = DT_CENTER;
            // Beside a mark (a radio or check picture) the caption starts a gap after it, so that the captions
            // of marks one under another line up and none touches its mark. A caption longer than the face (a
            // preset's name) ends in an ellipsis clear of the round ends, rather than losing both of its ends.
            if (markRight >= 0) {
                r.left = markRight + 4;
                align = DT_LEFT;
            } else {
                InflateRect(&r, -std::max(2, static_cast<int>(r.bottom - r.top) / 4), 0);
            }
            if (Down() && markRight < 0) // a mark shows its state itself; its caption stays in line
                OffsetRect(&r, 1, 1);
            DrawTextA(dc, caption, caption.GetLength(), &r, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
            if (old)
                pDC->SelectObject(old);
        }
    }

    void DoPropExchange(CPropExchange* pPX) override {
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
    }

protected:
    // ---- state ----
    bool Down() const { return m_pressed || m_checked || m_forcedDown; }
    const CControlPicture* Face() const {
        auto pick = [](const CControlPicture& p, const CControlPicture* otherwise) {
            return p.Empty() ? otherwise : &p;
        };
        const CControlPicture* up = m_up.Empty() ? nullptr : &m_up;
        if (!m_enabled)
            return m_useDisabled ? pick(m_disabled, up) : up;
        if (m_checked)
            return pick(m_checkedPicture, pick(m_down, up));
        if (Down())
            return pick(m_down, up);
        if (m_hot)
            return pick(m_hotPicture, up);
        return up;
    }
    // The container erases its background into this control's place, shifted so that its own coordinates
    // land there; false when there is no container window or it erases nothing.
    bool DrawContainerBackground(HDC dc, const CRect& bounds) {
        HWND parent = m_hWnd ? ::GetParent(m_hWnd) : nullptr;
        if (!parent)
            return false;
        POINT origin{0, 0};
        ::MapWindowPoints(m_hWnd, parent, &origin, 1);
        const int saved = ::SaveDC(dc);
        ::IntersectClipRect(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
        POINT old{};
        ::OffsetViewportOrgEx(dc, bounds.left - origin.x, bounds.top - origin.y, &old);
        const LRESULT erased = ::SendMessageA(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ::RestoreDC(dc, saved);
        return erased != 0;
    }

    void DrawDialKnob(HDC dc, const CRect& bounds, COLORREF transparent) {
        // The knob travels a three-quarter circle from the lowest to the highest dial position.
        const int range = std::max(1, m_dialMax - m_dialMin);
        const double turn = static_cast<double>(m_dialPosition - m_dialMin) / range;
        const double angle = (225.0 - 270.0 * turn) * 3.14159265358979 / 180.0;
        const SIZE knob = m_dial.Size();
        const int radius =
            std::max(0, std::min(bounds.Width(), bounds.Height()) / 2 - std::max(knob.cx, knob.cy) / 2 - 2);
        const int cx = bounds.left + bounds.Width() / 2 + static_cast<int>(radius * std::cos(angle));
        const int cy = bounds.top + bounds.Height() / 2 - static_cast<int>(radius * std::sin(angle));
        m_dial.Draw(dc, cx - knob.cx / 2, cy - knob.cy / 2, transparent);
    }
    void Changed() {
        SetModifiedFlag();
        InvalidateControl();
    }
    void FitToPicture() {
        if (m_autoSize && !m_up.Empty())
            SetControlSize(m_up.Size().cx, m_up.Size().cy);
    }

    // ---- mouse ----
    void OnLButtonDown(UINT nFlags, CPoint point) override {
        Relay(WM_LBUTTONDOWN, nFlags, point);
        if (!m_enabled)
            return;
        m_pressed = true;
        m_dragY = point.y;
        SetCapture();
        InvalidateControl();
        COleControl::OnLButtonDown(nFlags, point);
    }
    // A quick second click is a press like the first.
    void OnLButtonDblClk(UINT nFlags, CPoint point) override { OnLButtonDown(nFlags, point); }
    void OnLButtonUp(UINT nFlags, CPoint point) override {
        if (!m_enabled || !m_pressed)
            return;
        m_pressed = false;
        CRect client;
        GetClientRect(&client);
        const bool inside = client.PtInRect(point) != FALSE;
        // The preview button keeps its pressed state as a two-state button does.
        if (inside && (m_twoState || m_buttonType == 2) && m_buttonType != 4)
            m_checked = !m_checked;
        m_hot = inside;
        if (!inside)
            ReleaseCapture();
        InvalidateControl();
        COleControl::OnLButtonUp(nFlags, point);
    }
    void OnMouseMove(UINT nFlags, CPoint point) override {
        Relay(WM_MOUSEMOVE, nFlags, point);
        CRect client;
        GetClientRect(&client);
        const bool inside = client.PtInRect(point) != FALSE;
        if (m_pressed && m_buttonType == 4) {
            // Dragging the dial: every step of the drag turns it one position.
            const int step = std::max<int>(1, m_dialStep);
            const int steps = (m_dragY - point.y) / step;
            if (steps != 0) {
                const int before = m_dialPosition;
                m_dialPosition =
                    std::clamp(m_dialPosition + steps, static_cast<int>(m_dialMin), static_cast<int>(m_dialMax));
                m_dragY -= steps * step;
                if (m_dialPosition != before) {
                    InvalidateControl();
                    FireEvent(kQuorvelDialRotated, EVENT_PARAM(VTS_I2), static_cast<short>(m_dialPosition - before));
                }
            }
        } else if (!m_pressed && m_enabled) {
            // Hot while the mouse is over the button; the capture tells when it leaves.
            if (inside && !m_hot) {
                m_hot = true;
                SetCapture();
                InvalidateControl();
            } else if (!inside && m_hot) {
                m_hot = false;
                ReleaseCapture();
                InvalidateControl();
            }
        }
        COleControl::OnMouseMove(nFlags, point);
    }
    // The capture taken away (a box that opened disabled the panel, another window took the mouse): the mouse is
    // not tracked any more, so the button is neither hot nor held down until the mouse comes back to it.
    void OnCaptureChanged(CWnd* pWnd) override {
        if ((!pWnd || pWnd->GetSafeHwnd() != m_hWnd) && (m_hot || m_pressed)) {
            m_hot = m_pressed = false;
            InvalidateControl();
        }
        COleControl::OnCaptureChanged(pWnd);
    }

    // ---- properties ----
    void OnPictureLook() { Changed(); }
    void OnAutoSize() { FitToPicture(); }
    void OnText2() {
        m_hasText2 = true;
        Changed();
    }
    LPPICTUREDISP GetUp() { return m_up.Get(); }
    void SetUp(LPPICTUREDISP p) {
        m_up.Set(p);
        FitToPicture();
        Changed();
    }
    LPPICTUREDISP GetDown() { return m_down.Get(); }
    void SetDown(LPPICTUREDISP p) { m_down.Set(p), Changed(); }
    LPPICTUREDISP GetHot() { return m_hotPicture.Get(); }
    void SetHot(LPPICTUREDISP p) { m_hotPicture.Set(p), Changed(); }
    LPPICTUREDISP GetDisabled() { return m_disabled.Get(); }
    void SetDisabled(LPPICTUREDISP p) { m_disabled.Set(p), Changed(); }
    LPPICTUREDISP GetChecked() { return m_checkedPicture.Get(); }
    void SetChecked(LPPICTUREDISP p) { m_checkedPicture.Set(p), Changed(); }
    LPPICTUREDISP GetDial() { return m_dial.Get(); }
    void SetDial(LPPICTUREDISP p) { m_dial.Set(p), Changed(); }
    LPPICTUREDISP GetSpare1() { return m_spare1.Get(); }
    void SetSpare1(LPPICTUREDISP p) { m_spare1.Set(p); }
    LPPICTUREDISP GetSpare2() { return m_spare2.Get(); }
    void SetSpare2(LPPICTUREDISP p) { m_spare2.Set(p); }
    BSTR GetToolTip() { return telvio::com::AnsiToBstr(m_toolTip); }
    void SetToolTip(LPCSTR text) {
        m_toolTip = text ? text : "";
        SetModifiedFlag();
        UpdateToolTip();
    }
    void OnShowToolTip() { UpdateToolTip(); }

    // ---- the tool tip: the button's whole window is its tool ----
    TOOLINFOA ToolInfo() {
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_IDISHWND;
        ti.hwnd = m_hWnd;
        ti.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
        ti.lpszText = const_cast<LPSTR>(LPCSTR(m_toolTip));
        return ti;
    }
    void UpdateToolTip() {
        if (!m_hWnd)
            return;
        const bool wanted = m_showToolTip && !m_toolTip.IsEmpty();
        if (!wanted) {
            if (m_tip)
                ::DestroyWindow(m_tip);
            m_tip = nullptr;
            return;
        }
        TOOLINFOA ti = ToolInfo();
        if (m_tip) {
            ::SendMessageA(m_tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
            return;
        }
        m_tip = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, m_hWnd,
                                  nullptr, nullptr, nullptr);
        if (m_tip)
            ::SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
    void Relay(UINT message, UINT nFlags, CPoint point) {
        if (!m_tip)
            return;
        MSG msg{m_hWnd, message, nFlags, MAKELPARAM(point.x, point.y), 0, {}};
        ::SendMessageA(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    int OnCreate(LPCREATESTRUCT cs) override {
        if (COleControl::OnCreate(cs) == -1)
            return -1;
        UpdateToolTip();
        return 0;
    }
    void OnDestroy() override {
        if (m_tip)
            ::DestroyWindow(m_tip);
        m_tip = nullptr;
        COleControl::OnDestroy();
    }
    HWND m_tip = nullptr;

    // ---- methods ----
    void SetCheck(BOOL check) {
        m_checked = check != FALSE;
        InvalidateControl();
    }
    BOOL GetCheck() { return m_checked ? TRUE : FALSE; }
    BOOL Enable(BOOL enable) {
        const BOOL before = m_enabled ? TRUE : FALSE;
        m_enabled = enable != FALSE;
        if (!m_enabled) {
            m_pressed = m_hot = false;
            if (m_hWnd && ::GetCapture() == m_hWnd)
                ReleaseCapture();
        }
        // The window is disabled with the button, as any disabled control's is.
        if (m_hWnd)
            ::EnableWindow(m_hWnd, m_enabled ? TRUE : FALSE);
        InvalidateControl();
        return before;
    }
    BOOL IsEnabled() { return m_enabled ? TRUE : FALSE; }
    void SetPressed(BOOL pressed) {
        m_forcedDown = pressed != FALSE;
        InvalidateControl();
    }
    void SetTextColor3(short red, short green, short blue) {
        m_textRed = red, m_textGreen = green, m_textBlue = blue;
        InvalidateControl();
    }
    void AboutBox() { ::MessageBoxA(m_hWnd, "Picture buttons control, version 1.0", "About", MB_OK); }

    BOOL m_useDisabled = FALSE, m_twoState = FALSE, m_transparent = FALSE, m_flag10 = FALSE, m_showToolTip = FALSE,
         m_flag20 = FALSE, m_autoSize = FALSE;
    short m_trRed = 0, m_trGreen = 0, m_trBlue = 0;
    short m_textRed = 0, m_textGreen = 0, m_textBlue = 0;
    short m_text2Red = 0, m_text2Green = 0, m_text2Blue = 0;
    short m_spare[6] = {};
    short m_buttonType = 0;
    short m_dialStep = 4, m_dialMin = 0, m_dialMax = 100;
    CString m_toolTip;
    CControlPicture m_up, m_down, m_hotPicture, m_disabled, m_checkedPicture, m_dial, m_spare1, m_spare2;
    bool m_checked = false, m_pressed = false, m_hot = false, m_enabled = true, m_forcedDown = false,
         m_hasText2 = false;
    int m_dialPosition = 0;
    int m_dragY = 0;

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
};

IMPLEMENT_DYNCREATE(CQuorvelButton, COleControl)
IMPLEMENT_OLECREATE_EX(CQuorvelButton, "Quorvel.QuorvelCtrl.1", 0x55B0CBC3, 0x7548, 0x11D1, 0x84, 0xEC, 0x44, 0x45,
                       0x53, 0x54, 0x00, 0x00)

BEGIN_MESSAGE_MAP(CQuorvelButton, COleControl)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_CAPTURECHANGED()
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CQuorvelButton, COleControl)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "UseDisabledPicture", 1, m_useDisabled, OnPictureLook, VT_BOOL)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TwoState", 2, m_twoState, OnPictureLook, VT_BOOL)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TransparentRed", 3, m_trRed, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TransparentGreen", 4, m_trGreen, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TransparentBlue", 5, m_trBlue, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "Transparent", 6, m_transparent, OnPictureLook, VT_BOOL)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TextRed", 7, m_textRed, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TextGreen", 8, m_textGreen, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "TextBlue", 9, m_textBlue, OnPictureLook, VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Flag10", 10, m_flag10, VT_BOOL)
DISP_PROPERTY_ID(CQuorvelButton, "Spare11", 11, m_spare[0], VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Spare12", 12, m_spare[1], VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Spare13", 13, m_spare[2], VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Spare14", 14, m_spare[3], VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Spare15", 15, m_spare[4], VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Spare16", 16, m_spare[5], VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "ShowToolTip", 17, m_showToolTip, OnShowToolTip, VT_BOOL)
DISP_PROPERTY_EX_ID(CQuorvelButton, "ToolTipText", 18, GetToolTip, SetToolTip, VT_BSTR)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "ButtonType", 19, m_buttonType, OnPictureLook, VT_I2)
DISP_PROPERTY_ID(CQuorvelButton, "Flag20", 20, m_flag20, VT_BOOL)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "DialStep", 21, m_dialStep, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "DialMin", 22, m_dialMin, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "DialMax", 23, m_dialMax, OnPictureLook, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "Text2Green", 24, m_text2Green, OnText2, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "Text2Red", 25, m_text2Red, OnText2, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "Text2Blue", 26, m_text2Blue, OnText2, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CQuorvelButton, "AutoSize", 27, m_autoSize, OnAutoSize, VT_BOOL)
DISP_PROPERTY_EX_ID(CQuorvelButton, "CheckedPicture", 28, GetChecked, SetChecked, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "UpPicture", 29, GetUp, SetUp, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "DownPicture", 30, GetDown, SetDown, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "HotPicture", 31, GetHot, SetHot, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "SparePicture1", 32, GetSpare1, SetSpare1, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "SparePicture2", 33, GetSpare2, SetSpare2, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "DialPicture", 34, GetDial, SetDial, VT_PICTURE)
DISP_PROPERTY_EX_ID(CQuorvelButton, "DisabledPicture", 35, GetDisabled, SetDisabled, VT_PICTURE)
DISP_STOCKPROP_FONT()
DISP_STOCKPROP_CAPTION()
DISP_FUNCTION_ID(CQuorvelButton, "SetCheck", 36, SetCheck, VT_EMPTY, VTS_BOOL)
DISP_FUNCTION_ID(CQuorvelButton, "GetCheck", 37, GetCheck, VT_BOOL, VTS_NONE)
DISP_FUNCTION_ID(CQuorvelButton, "Enable", 38, Enable, VT_BOOL, VTS_BOOL)
DISP_FUNCTION_ID(CQuorvelButton, "IsEnabled", 39, IsEnabled, VT_BOOL, VTS_NONE)
DISP_FUNCTION_ID(CQuorvelButton, "SetPressed", 40, SetPressed, VT_EMPTY, VTS_BOOL)
DISP_FUNCTION_ID(CQuorvelButton, "SetTextColor", 41, SetTextColor3, VT_EMPTY, VTS_I2 VTS_I2 VTS_I2)
DISP_FUNCTION_ID(CQuorvelButton, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CQuorvelButton, COleControl)
EVENT_CUSTOM_ID("DialRotated", kQuorvelDialRotated, FireDialRotated, VTS_I2)
EVENT_STOCK_CLICK()
EVENT_STOCK_MOUSEDOWN()
EVENT_STOCK_MOUSEUP()
END_EVENT_MAP()

BOOL CQuorvelButton::CQuorvelButtonFactory::UpdateRegistry(BOOL bRegister) {
    return RegisterControlClass(bRegister, m_clsid, m_lpszProgID, LIBID_Quorvel);
}
