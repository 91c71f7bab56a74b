// The level bar: a value on a scale, coloured by the zone it reached (up to the first mark, up to the second,
// beyond), the marks themselves, a text on the bar and a warning frame while the value is at the top.
#include "ControlModule.h"
#include "activex/ActiveXIds.h"

#include "mfc/CDC.h"
#include "mfc/COleControl.h"

#include <algorithm>

using namespace activex;

// The dispatch map writes most properties straight into the members and then calls Changed, while
// Text goes through GetText and SetText. Changed invalidates the control, and OnDraw works out the
// whole picture again from the members, so no drawing state is kept between paints.
class CBriskoLevel : public COleControl {
    DECLARE_DYNCREATE(CBriskoLevel)
    DECLARE_OLECREATE_EX(CBriskoLevel)
public:
    CBriskoLevel() {
        InitializeIIDs(&IID_DBrisko, &DIID_DBriskoEvents);
        SetInitialSize(160, 16);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        HDC dc = pDC->m_hDC;
        Fill(dc, rcBounds, RGB(24, 28, 36));
        CRect bar = rcBounds;
        // Two pixels stay free on each side for the frame, which is two pixels thick during a
        // warning. A control of 160 by 16 leaves a bar of 156 by 12.
        bar.DeflateRect(2, 2);
        const int width = std::max<int>(0, bar.Width());
        // All three positions are pixel offsets from bar.left. With the default scale and marks, a
        // width of 156 and a value of 80, filled is 125, mark1 is 109 and mark2 is 140.
        const int filled = XOf(m_value, width);
        const int mark1 = XOf(m_threshold1, width);
        const int mark2 = XOf(m_threshold2, width);
        // The filled part, zone by zone.
        const int zones[][2] = {{0, std::min(filled, mark1)}, {mark1, std::min(filled, mark2)}, {mark2, filled}};
        const long colors[] = {m_lowColor, m_midColor, m_highColor};
        for (int z = 0; z < 3; ++z) {
            // A zone the value has not reached comes out empty or reversed and is skipped. In the
            // example above the third zone would run from 140 to 125.
            if (zones[z][1] > zones[z][0])
                Fill(dc, CRect(bar.left + zones[z][0], bar.top, bar.left + zones[z][1], bar.bottom),
                     static_cast<COLORREF>(colors[z]));
        }
        // The text's box, one pixel clear all round: the marks stop at it, so no line crosses a letter.
        CFont* old = SelectStockFont(pDC);
        // The font must be selected before this point, because the measuring below has to use the
        // font that draws the text later.
        RECT text{0, 0, 0, 0};
        if (!m_text.IsEmpty()) {
            RECT measured{0, 0, 0, 0};
            DrawTextA(dc, m_text, m_text.GetLength(), &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
            const int w = measured.right - measured.left, h = measured.bottom - measured.top;
            // Centres the box as DT_CENTER centres the text. A text 30 pixels wide on a bar of 156
            // gives a box from 62 to 94, counted from bar.left.
            text.left = bar.left + (bar.Width() - w) / 2 - 1;
            text.right = text.left + w + 2;
            // A font taller than the bar would push the box outside it, so top and bottom are held
            // to the bar's edges.
            text.top = std::max<LONG>(bar.top, bar.top + (bar.Height() - h) / 2 - 1);
            text.bottom = std::min<LONG>(bar.bottom, text.top + h + 2);
        }
        // The marks: thin light lines across the bar.
        for (int mark : {mark1, mark2}) {
            // A mark at either end of the scale divides nothing and gets no line.
            if (mark <= 0 || mark >= width)
                continue;
            const int x = bar.left + mark;
            // Without a text the box has equal left and right edges, so this test holds for every
            // x and the line runs the full height.
            if (x < text.left || x >= text.right) {
                Fill(dc, CRect(x, bar.top, x + 1, bar.bottom), RGB(200, 200, 210));
                continue;
            }
            // The mark falls within the text's columns, so only the pieces above and below the box
            // are drawn, and none where the box reaches the bar's edge.
            if (text.top > bar.top)
                Fill(dc, CRect(x, bar.top, x + 1, text.top), RGB(200, 200, 210));
            if (text.bottom < bar.bottom)
                Fill(dc, CRect(x, text.bottom, x + 1, bar.bottom), RGB(200, 200, 210));
        }
        if (!m_text.IsEmpty()) {
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, static_cast<COLORREF>(m_textColor));
            RECT r = bar;
            DrawTextA(dc, m_text, m_text.GetLength(), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        // The caller's font goes back into the device context, which this method does not own.
        if (old)
            pDC->SelectObject(old);
        HBRUSH frame = CreateSolidBrush(m_warning ? RGB(255, 40, 40) : RGB(90, 96, 110));
        FrameRect(dc, &rcBounds, frame);
        // FrameRect draws one pixel wide, so a second frame one pixel further in doubles the
        // thickness. The flag is a property the host sets; nothing here derives it from m_value.
        if (m_warning) {
            RECT inner = rcBounds;
            InflateRect(&inner, -1, -1);
            FrameRect(dc, &inner, frame);
        }
        DeleteObject(frame);
    }

    void DoPropExchange(CPropExchange* pPX) override {
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
    }

protected:
    static void Fill(HDC dc, const RECT& r, COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    // Where a value lies on the bar; values outside the scale stay at its ends.
    int XOf(float value, int width) const {
        // An empty or reversed scale would divide by zero or turn the bar round. Every position is
        // then 0, so neither fill nor marks appear.
        if (m_max <= m_min)
            return 0;
        const float share = std::clamp((value - m_min) / (m_max - m_min), 0.0f, 1.0f);
        // Adding a half rounds to the nearest pixel: 70 on a scale of 0 to 100 and a width of 156
        // gives 109.2, hence 109.
        return static_cast<int>(share * static_cast<float>(width) + 0.5f);
    }
    void Changed() {
        SetModifiedFlag();
        InvalidateControl();
    }
    BSTR GetText() { return telvio::com::AnsiToBstr(m_text); }
    void SetText(LPCSTR text) {
        m_text = text ? text : "";
        Changed();
    }
    void AboutBox() { ::MessageBoxA(m_hWnd, "Level bar control, version 1.0", "About", MB_OK); }

    // The types must match the dispatch map, which writes these members directly: float for VT_R4
    // and long for VT_I4.
    float m_max = 100, m_min = 0, m_threshold1 = 70, m_threshold2 = 90, m_value = 0;
    long m_lowColor = RGB(40, 200, 90), m_midColor = RGB(240, 200, 40), m_highColor = RGB(230, 50, 40);
    long m_textColor = RGB(255, 255, 255);
    long m_warning = 0;
    CString m_text;

    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
};

// The factory macro takes the class identifier as separate numbers, which must stay equal to
// CLSID_Brisko.
IMPLEMENT_DYNCREATE(CBriskoLevel, COleControl)
IMPLEMENT_OLECREATE_EX(CBriskoLevel, "Brisko.BriskoCtrl.1", 0x1337DC65, 0x80AA, 0x11D3, 0xAD, 0x51, 0x00, 0x60, 0x08,
                       0xAB, 0x36, 0xB5)

BEGIN_DISPATCH_MAP(CBriskoLevel, COleControl)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "Max", kBriskoMax, m_max, Changed, VT_R4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "Min", kBriskoMin, m_min, Changed, VT_R4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "Threshold1", kBriskoThreshold1, m_threshold1, Changed, VT_R4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "Threshold2", kBriskoThreshold2, m_threshold2, Changed, VT_R4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "Value", kBriskoValue, m_value, Changed, VT_R4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "LowColor", kBriskoLowColor, m_lowColor, Changed, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "MidColor", kBriskoMidColor, m_midColor, Changed, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "HighColor", kBriskoHighColor, m_highColor, Changed, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "TextColor", kBriskoTextColor, m_textColor, Changed, VT_I4)
DISP_PROPERTY_EX_ID(CBriskoLevel, "Text", kBriskoText, GetText, SetText, VT_BSTR)
DISP_PROPERTY_NOTIFY_ID(CBriskoLevel, "Warning", kBriskoWarning, m_warning, Changed, VT_I4)
DISP_STOCKPROP_FONT()
DISP_FUNCTION_ID(CBriskoLevel, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CBriskoLevel, COleControl)
END_EVENT_MAP()

BOOL CBriskoLevel::CBriskoLevelFactory::UpdateRegistry(BOOL bRegister) {
    return RegisterControlClass(bRegister, m_clsid, m_lpszProgID, LIBID_Brisko);
}
