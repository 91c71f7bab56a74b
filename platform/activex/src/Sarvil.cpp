// The time-shift bar: a scale of the buffer's length with the part still buffered, the recorded (live) end,
// the playback position and a text; it tells the scale position under the mouse.
#include "ControlModule.h"
#include "activex/ActiveXIds.h"

#include "mfc/CDC.h"
#include "mfc/COleControl.h"

#include <algorithm>

using namespace activex;

// Draws a time-shift bar from four numbers, a start, a live and a play position on a scale from 0
// to m_max, and turns a mouse point back into such a number. The host drives it through the
// dispatch map: the setters check and store a value, then invalidate the control so that OnDraw
// paints the new state. XOf maps position to pixel and PositionAt maps pixel to position; both
// rest on Scale, so they must change together. A click only fires Seek with the position found;
// m_play stays as it is until the host calls SetPlayPosition.
class CSarvilBar : public COleControl {
    DECLARE_DYNCREATE(CSarvilBar)
    DECLARE_OLECREATE_EX(CSarvilBar)
public:
    CSarvilBar() {
        InitializeIIDs(&IID_DSarvil, &DIID_DSarvilEvents);
        SetInitialSize(300, 18);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        HDC dc = pDC->m_hDC;
        Fill(dc, rcBounds, RGB(20, 24, 32));
        const CRect scale = Scale(rcBounds);
        Fill(dc, scale, RGB(48, 54, 66));
        // All three are pixel columns inside the scale, so the fills below can compare them
        // directly instead of comparing positions.
        const int start = XOf(m_start, scale), live = XOf(m_live, scale), play = XOf(m_play, scale);
        // Buffered: from the oldest point to the live end; played up to the play position.
        if (live > start)
            Fill(dc, CRect(start, scale.top, live, scale.bottom), RGB(60, 110, 180));
        // The smaller of play and live ends this fill, so the played colour does not run past the
        // live end when the play position lies beyond it.
        if (play > start)
            Fill(dc, CRect(start, scale.top, std::min(play, live), scale.bottom), RGB(90, 170, 240));
        // The live end: a red line; the play position: a white marker over the whole height.
        Fill(dc, CRect(live - 1, rcBounds.top + 1, live + 1, rcBounds.bottom - 1), RGB(230, 60, 50));
        // Painted after the live line, so the four-pixel play marker covers the two-pixel line
        // when both stand at the same place.
        Fill(dc, CRect(play - 2, rcBounds.top, play + 2, rcBounds.bottom), RGB(250, 250, 250));
        if (!m_text.IsEmpty()) {
            // The previous font is kept so that it can be selected back into the host's device
            // context after the text is drawn.
            CFont* old = SelectStockFont(pDC);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            RECT r = rcBounds;
            // DT_NOPREFIX draws an ampersand in the text as itself rather than as an underline
            // mark.
            DrawTextA(dc, m_text, m_text.GetLength(), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            if (old)
                pDC->SelectObject(old);
        }
    }

    void DoPropExchange(CPropExchange* pPX) override {
        // Only the version and the base class's properties are exchanged; the positions, the scale
        // length and the text are not stored, so the host has to set them again after loading.
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
    }

protected:
    static void Fill(HDC dc, const RECT& r, COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    static CRect Scale(const CRect& bounds) {
        CRect scale = bounds;
        // Takes 3 pixels off the left and right and 4 off the top and bottom: a 300 by 18 control
        // gets a scale of 294 by 10.
        scale.DeflateRect(3, 4);
        return scale;
    }
    // With m_max 100 and a scale 294 wide starting at 3, position 50 gives 3 + 50 * 294 / 100 =
    // 150. The product is formed as long long, so a long position times the width does not
    // overflow 32 bits.
    int XOf(long position, const CRect& scale) const {
        const long clamped = std::clamp<long>(position, 0, m_max);
        return scale.left + static_cast<int>(static_cast<long long>(clamped) * scale.Width() / m_max);
    }
    // A position is accepted when it lies on the scale.
    BOOL Accept(long& field, long value) {
        if (value < 0 || value > m_max)
            return FALSE;
        // An unchanged value still counts as accepted, but causes no repaint.
        if (field != value) {
            field = value;
            InvalidateControl();
        }
        return TRUE;
    }
    BOOL SetLivePosition(long value) { return Accept(m_live, value); }
    BOOL SetStartPosition(long value) { return Accept(m_start, value); }
    BOOL SetPlayPosition(long value) { return Accept(m_play, value); }
    BOOL SetMaxTime(long value) {
        // Keeps m_max at 1 or more, which the divisor in XOf relies on.
        if (value <= 0)
            return FALSE;
        m_max = value;
        // A shorter scale pulls the stored positions in: a live position of 80 becomes 50 when the
        // length drops to 50. A longer scale leaves them alone.
        m_live = std::min(m_live, m_max);
        m_start = std::min(m_start, m_max);
        m_play = std::min(m_play, m_max);
        InvalidateControl();
        return TRUE;
    }
    void SetText(LPCSTR text) {
        // A null text is stored as an empty one, which OnDraw skips.
        m_text = text ? text : "";
        InvalidateControl();
    }
    long GetPositionAtCursor() {
        if (!m_hWnd)
            return -1;
        POINT cursor;
        if (!::GetCursorPos(&cursor))
            return -1;
        ::ScreenToClient(m_hWnd, &cursor);
        return PositionAt(cursor);
    }
    void OnLButtonDown(UINT nFlags, CPoint point) override {
        COleControl::OnLButtonDown(nFlags, point);
        const long position = PositionAt(point);
        if (position >= 0)
            FireEvent(kSarvilSeek, EVENT_PARAM(VTS_I4), position);
    }
    // The scale position at a client point; -1 outside the control.
    long PositionAt(POINT cursor) {
        CRect client;
        GetClientRect(&client);
        if (!client.PtInRect(cursor))
            return -1;
        const CRect scale = Scale(client);
        // A control 6 pixels wide or less has no scale left after the margins, and the division
        // below needs a positive width.
        if (scale.Width() <= 0)
            return -1;
        // Points in the side margins count as the nearest end: on a 300-pixel control x = 1 gives
        // position 0 and x = 299 gives m_max.
        const int x = std::clamp<int>(cursor.x, scale.left, scale.right);
        return static_cast<long>(static_cast<long long>(x - scale.left) * m_max / scale.Width());
    }

    // The length starts at 1, not 0, so drawing before SetMaxTime does not divide by zero. Until
    // then the setters accept only 0 and 1.
    long m_live = 0, m_start = 0, m_play = 0, m_max = 1;
    CString m_text;

    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
};

// The registration test looks up this same class identifier as text, so the two must stay equal.
IMPLEMENT_DYNCREATE(CSarvilBar, COleControl)
IMPLEMENT_OLECREATE_EX(CSarvilBar, "Sarvil.SarvilCtrl.1", 0x615EFA85, 0x535F, 0x11D4, 0xAF, 0xEA, 0x00, 0xA0, 0x24,
                       0xEE, 0x38, 0x67)

BEGIN_DISPATCH_MAP(CSarvilBar, COleControl)
DISP_FUNCTION_ID(CSarvilBar, "SetLivePosition", kSarvilSetLivePosition, SetLivePosition, VT_BOOL, VTS_I4)
DISP_FUNCTION_ID(CSarvilBar, "SetStartPosition", kSarvilSetStartPosition, SetStartPosition, VT_BOOL, VTS_I4)
DISP_FUNCTION_ID(CSarvilBar, "SetPlayPosition", kSarvilSetPlayPosition, SetPlayPosition, VT_BOOL, VTS_I4)
DISP_FUNCTION_ID(CSarvilBar, "SetMaxTime", kSarvilSetMaxTime, SetMaxTime, VT_BOOL, VTS_I4)
DISP_FUNCTION_ID(CSarvilBar, "SetText", kSarvilSetText, SetText, VT_EMPTY, VTS_BSTR)
DISP_FUNCTION_ID(CSarvilBar, "GetPositionAtCursor", kSarvilGetPositionAtCursor, GetPositionAtCursor, VT_I4, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CSarvilBar, COleControl)
EVENT_STOCK_CLICK()
EVENT_STOCK_MOUSEDOWN()
EVENT_STOCK_MOUSEUP()
EVENT_STOCK_MOUSEMOVE()
EVENT_CUSTOM_ID("Seek", kSarvilSeek, FireSeek, VTS_I4)
END_EVENT_MAP()

BOOL CSarvilBar::CSarvilBarFactory::UpdateRegistry(BOOL bRegister) {
    return RegisterControlClass(bRegister, m_clsid, m_lpszProgID, LIBID_Sarvil);
}
