// The text control: a caption in the control's font and colour, aligned, optionally word-wrapped, over a back
// colour or over what the parent paints under it.
#include "ControlModule.h"
#include "activex/ActiveXIds.h"

#include "mfc/CDC.h"
#include "mfc/COleControl.h"

#include <algorithm>

using namespace activex;

// Paints a static text label and lets its container measure the text. OnDraw fills the background,
// then places the caption using TextRect for the horizontal limits and Format for the DrawText
// flags. GetTextHeight goes through the same two helpers, so its measurement breaks lines by the
// same rules as the painting. The notifying properties in the dispatch map write their member
// directly and then call Changed, which brings the window style into line and requests a repaint.
class CLumethText : public COleControl {
    DECLARE_DYNCREATE(CLumethText)
    DECLARE_OLECREATE_EX(CLumethText)
public:
    CLumethText() {
        InitializeIIDs(&IID_DLumeth, &DIID_DLumethEvents);
        SetInitialSize(100, 16);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        HDC dc = pDC->m_hDC;
        // Without a window or a parent there is nobody to paint the background, so even a
        // transparent label falls back to its solid back colour.
        if (m_transparent && m_hWnd && ::GetParent(m_hWnd)) {
            // The parent paints its background under the label, in the label's coordinates.
            HWND parent = ::GetParent(m_hWnd);
            POINT origin{0, 0};
            ::MapWindowPoints(m_hWnd, parent, &origin, 1);
            POINT before;
            // With the label at (40, 10) in its parent, the origin moves by (-40, -10), so what
            // the parent draws at its own (40, 10) lands on the label's top left corner.
            OffsetViewportOrgEx(dc, -origin.x, -origin.y, &before);
            ::SendMessageA(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            // The text below is placed in the label's coordinates, so the shifted origin must be
            // undone first.
            SetViewportOrgEx(dc, before.x, before.y, nullptr);
        } else {
            HBRUSH back = CreateSolidBrush(TranslateColor(static_cast<OLE_COLOR>(m_backColor)));
            FillRect(dc, &rcBounds, back);
            DeleteObject(back);
        }
        const CString& text = InternalGetText();
        if (text.IsEmpty())
            return;
        CFont* old = SelectStockFont(pDC);
        SetBkMode(dc, TRANSPARENT);
        RECT r = TextRect(rcBounds);
        const UINT format = Format();
        if (m_vertical != 0) {
            // DrawText centres single lines only; wrapped text is placed by its measured height.
            RECT measure = r;
            // DT_CALCRECT draws nothing but overwrites the rectangle it is given, hence the copy.
            DrawTextA(dc, text, text.GetLength(), &measure, format | DT_CALCRECT);
            // In a height of 40 with text 16 high, 24 is free: a value of 1 moves the text down
            // 12, any other non-zero value 24. Text taller than the control keeps its top at the
            // upper edge.
            const int free = (r.bottom - r.top) - (measure.bottom - measure.top);
            if (free > 0)
                r.top += m_vertical == 1 ? free / 2 : free;
        }
        if (m_shadow) {
            // The shadow goes one pixel right and down and is drawn first, so the real text covers
            // it where they overlap.
            RECT s = r;
            OffsetRect(&s, 1, 1);
            SetTextColor(dc, RGB(0, 0, 0));
            DrawTextA(dc, text, text.GetLength(), &s, format);
        }
        SetTextColor(dc, TranslateColor(GetForeColor()));
        DrawTextA(dc, text, text.GetLength(), &r, format);
        if (old)
            pDC->SelectObject(old);
    }

    void DoPropExchange(CPropExchange* pPX) override {
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
    }

protected:
    RECT TextRect(const CRect& bounds) const {
        RECT r = bounds;
        // A negative margin counts as zero, and the margin narrows left and right only: 5 in a
        // width of 100 leaves 5 to 95.
        const int margin = std::max<LONG>(0, m_margin);
        InflateRect(&r, -margin, 0);
        return r;
    }
    UINT Format() const {
        // Ampersands are shown as typed, and an alignment other than 1 or 2 means left.
        UINT format = DT_NOPREFIX | (m_alignment == 1 ? DT_CENTER : m_alignment == 2 ? DT_RIGHT : DT_LEFT);
        format |= m_wordWrap ? DT_WORDBREAK : DT_SINGLELINE;
        return format;
    }
    void Changed() {
        // A wrapping label marks its window multi-line, as an edit control does, for whoever lays text out in it.
        if (m_hWnd) {
            const LONG style = ::GetWindowLongA(m_hWnd, GWL_STYLE);
            ::SetWindowLongA(m_hWnd, GWL_STYLE, m_wordWrap ? style | ES_MULTILINE : style & ~ES_MULTILINE);
        }
        SetModifiedFlag();
        InvalidateControl();
    }
    // The height the text needs at the control's width, in the control's font.
    long GetTextHeight() {
        int cx = 0, cy = 0;
        GetControlSize(&cx, &cy);
        const CString& text = InternalGetText();
        HDC screen = ::GetDC(nullptr);
        // The screen's device context serves for measuring, so no paint needs to be under way.
        HGDIOBJ old = SelectObject(screen, InternalGetFont().GetFontHandle());
        RECT r = TextRect(CRect(0, 0, cx, cy));
        r.bottom = r.top;
        // An empty caption is measured as one space, which gives the height of a line rather than
        // zero.
        DrawTextA(screen, text.IsEmpty() ? " " : LPCSTR(text), text.IsEmpty() ? 1 : text.GetLength(), &r,
                  Format() | DT_CALCRECT);
        // The font has to be out of the device context before that is released.
        SelectObject(screen, old);
        ::ReleaseDC(nullptr, screen);
        return r.bottom - r.top;
    }

    BOOL m_transparent = FALSE, m_wordWrap = FALSE, m_shadow = FALSE;
    // The high bit marks a system colour index, which TranslateColor resolves at each paint.
    long m_backColor = static_cast<long>(0x80000000u | COLOR_BTNFACE);
    long m_alignment = 0, m_margin = 0;
    short m_vertical = 0;

    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
};

IMPLEMENT_DYNCREATE(CLumethText, COleControl)
IMPLEMENT_OLECREATE_EX(CLumethText, "Lumeth.LumethCtrl.1", 0x5C5C3E6C, 0xDDC5, 0x11D1, 0x93, 0x76, 0x00, 0xA0, 0x24,
                       0xD2, 0x4A, 0xFC)

BEGIN_DISPATCH_MAP(CLumethText, COleControl)
DISP_STOCKPROP_FORECOLOR()
DISP_STOCKPROP_CAPTION()
DISP_STOCKPROP_FONT()
DISP_PROPERTY_NOTIFY_ID(CLumethText, "Transparent", kLumethTransparent, m_transparent, Changed, VT_BOOL)
DISP_PROPERTY_NOTIFY_ID(CLumethText, "BackColor", kLumethBackColor, m_backColor, Changed, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CLumethText, "Alignment", kLumethAlignment, m_alignment, Changed, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CLumethText, "Margin", kLumethMargin, m_margin, Changed, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CLumethText, "VerticalAlignment", kLumethVerticalAlignment, m_vertical, Changed, VT_I2)
DISP_PROPERTY_NOTIFY_ID(CLumethText, "WordWrap", kLumethWordWrap, m_wordWrap, Changed, VT_BOOL)
DISP_PROPERTY_NOTIFY_ID(CLumethText, "Shadow", kLumethShadow, m_shadow, Changed, VT_BOOL)
DISP_FUNCTION_ID(CLumethText, "GetTextHeight", kLumethGetTextHeight, GetTextHeight, VT_I4, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CLumethText, COleControl)
EVENT_STOCK_CLICK()
END_EVENT_MAP()

BOOL CLumethText::CLumethTextFactory::UpdateRegistry(BOOL bRegister) {
    return RegisterControlClass(bRegister, m_clsid, m_lpszProgID, LIBID_Lumeth);
}
