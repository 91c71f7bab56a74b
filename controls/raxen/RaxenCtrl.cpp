// Raxen: a slider drawn wholly from pictures. The background is stretched or cut into nine cells and tiled;
// the thumb shows one of three looks and snaps to Steps positions; moves are reported as SliderChange and, once
// the pointer lets go, SliderRelease.
#include "RaxenIds.h"

#include "mfc/CDC.h"
#include "mfc/CDataExchange.h"
#include "mfc/COleControl.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/COlePropertyPage.h"
#include "mfc/CPictureHolder.h"

#include "core/Exceptions.h"
#include "imaging/Image.h"
#include "uikit/Tiler.h"

#include <algorithm>
#include <memory>

namespace {

// This is the look of the thumb, by which OnDraw picks its picture. kHot serves both a pointer
// resting on the thumb and the keyboard focus. kPushed also tells OnMouseMove that the press began
// on the track.
enum ThumbState { kNormal = 0, kHot = 1, kPushed = 2 };

} // namespace

// Input handlers and the position setter change m_nPosition, UpdateThumbRect turns it into
// m_rcThumb and marks the old and new places for repainting, and OnDraw paints from these stored
// values. RecalcLayout derives the sizes and the track that the others read, so it must run again
// after a change of the window, the edge distance, the step count or the up picture.
class CRaxenCtrl : public COleControl {
    DECLARE_DYNCREATE(CRaxenCtrl)
    DECLARE_OLECREATE_EX(CRaxenCtrl)

public:
    CRaxenCtrl() {
        InitializeIIDs(&DIID__DRaxen, &DIID__DRaxenEvents);
        SetInitialSize(200, 20);
    }
    ~CRaxenCtrl() override = default;

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid) override;
    void DoPropExchange(CPropExchange* pPX) override;
    // The pointerInactive flag makes the framework offer IPointerInactive, through which a
    // container can pass on mouse moves while the control is not active.
    DWORD GetControlFlags() override { return COleControl::GetControlFlags() | pointerInactive; }
    BOOL OnSetObjectRects(LPCRECT lpRectPos, LPCRECT lpRectClip) override {
        const BOOL done = COleControl::OnSetObjectRects(lpRectPos, lpRectClip);
        // The base class goes first because RecalcLayout reads the client area from the window
        // itself.
        RecalcLayout();
        return done;
    }

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct) override {
        if (COleControl::OnCreate(lpCreateStruct) == -1)
            return -1;
        // Properties loaded before the window existed could not be laid out, since RecalcLayout
        // does nothing without a window. The first layout is made here.
        RecalcLayout();
        return 0;
    }
    void OnSize(UINT nType, int cx, int cy) override {
        COleControl::OnSize(nType, cx, cy);
        RecalcLayout();
    }
    void OnSetFocus(CWnd* pOldWnd) override;
    void OnKillFocus(CWnd* pNewWnd) override;
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    // Without DLGC_WANTARROWS a dialog would use the arrow keys to move the focus, and OnKeyDown
    // would not see them.
    UINT OnGetDlgCode() override { return COleControl::OnGetDlgCode() | DLGC_WANTARROWS; }
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) override;

    // Properties.
    BOOL GetTiling() { return m_tiling; }
    void SetTiling(BOOL value) {
        m_tiling = value;
        InvalidateControl();
        SetModifiedFlag();
    }
    short GetSteps() { return m_steps; }
    void SetSteps(short value) {
        m_steps = value;
        // The thumb's offset depends on the step count: position 1 lies at 1/9 of the travel with
        // 10 steps, but at 1/4 with 5.
        RecalcLayout();
        InvalidateControl();
        SetModifiedFlag();
    }
    short GetDistance2Edges() { return m_distance2Edges; }
    void SetDistance2Edges(short value) {
        m_distance2Edges = value;
        RecalcLayout();
        InvalidateControl();
        SetModifiedFlag();
    }
    BOOL GetFireMsgOnRelease() { return m_fireMsgOnRelease; }
    void SetFireMsgOnRelease(BOOL value) {
        m_fireMsgOnRelease = value;
        SetModifiedFlag();
    }
    LPDISPATCH GetBackgroundImage() { return m_backgroundImage.GetPictureDispatch(); }
    void SetBackgroundImage(LPDISPATCH value) {
        m_backgroundImage.SetPictureDispatch(reinterpret_cast<LPPICTUREDISP>(value));
        // The tile image is derived from the background picture, so it is rebuilt before the
        // repaint is asked for.
        RebuildTileImage();
        InvalidateControl();
        SetModifiedFlag();
    }
    LPDISPATCH GetThumbUpImage() { return m_thumbUpImage.GetPictureDispatch(); }
    void SetThumbUpImage(LPDISPATCH value) {
        m_thumbUpImage.SetPictureDispatch(reinterpret_cast<LPPICTUREDISP>(value));
        // The up picture alone sets the size of the thumb, so this setter lays out again, while
        // those of the other two looks just repaint.
        RecalcLayout();
        InvalidateControl();
        SetModifiedFlag();
    }
    LPDISPATCH GetThumbPushedImage() { return m_thumbPushedImage.GetPictureDispatch(); }
    void SetThumbPushedImage(LPDISPATCH value) {
        m_thumbPushedImage.SetPictureDispatch(reinterpret_cast<LPPICTUREDISP>(value));
        InvalidateControl();
        SetModifiedFlag();
    }
    LPDISPATCH GetThumbFocusImage() { return m_thumbFocusImage.GetPictureDispatch(); }
    void SetThumbFocusImage(LPDISPATCH value) {
        m_thumbFocusImage.SetPictureDispatch(reinterpret_cast<LPPICTUREDISP>(value));
        InvalidateControl();
        SetModifiedFlag();
    }
    short GetCurrentPosition() { return m_nPosition; }
    void SetCurrentPosition(short value) {
        // A value at or above Steps falls to the last position: with 50 steps, 100 becomes 49.
        // With one step or none the last position is 0.
        m_nPosition = value < m_steps ? value : static_cast<short>(std::max(m_steps - 1, 0));
        // A written position counts as already reported, so a later click that leaves it unchanged
        // fires no SliderRelease.
        m_nReleasedPosition = m_nPosition;
        UpdateThumbRect();
        SetModifiedFlag();
    }

    void FireSliderChange(short position) { FireEvent(kRaxenSliderChange, EVENT_PARAM(VTS_I2), position); }
    void FireSliderRelease(short position) { FireEvent(kRaxenSliderRelease, EVENT_PARAM(VTS_I2), position); }

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
    DECLARE_PROPPAGEIDS(CRaxenCtrl)

private:
    // A holder may have no picture object, or one that is empty; both count as no picture.
    static bool Holds(CPictureHolder& holder) { return holder.m_pPict != nullptr && holder.GetType() != PICTYPE_NONE; }
    // With 50 steps the last position is 49. The lower limit keeps zero steps from giving -1.
    short MaxPosition() const { return static_cast<short>(std::max(m_steps - 1, 0)); }
    void RecalcLayout();
    void MeasureThumb(const RECT& client);
    BOOL UpdateThumbRect();
    void SetPositionFromPoint(CPoint point);
    void RebuildTileImage();
    // No erase is asked for, because OnDraw copies a finished picture over the area.
    void InvalidateThumb() {
        if (GetSafeHwnd() && !m_rcThumb.IsRectEmpty())
            InvalidateRect(&m_rcThumb, FALSE);
    }
    // The comparison keeps a run of mouse moves over the thumb from repainting it while its look
    // stays the same.
    void SetThumbState(int state) {
        if (m_nThumbState != state) {
            m_nThumbState = state;
            InvalidateThumb();
        }
    }

    int m_nThumbState = kNormal;
    BOOL m_bHorizontal = TRUE;
    short m_nPosition = 0;
    RECT m_rcClient = {};
    CRect m_rcThumb;
    // Presses, drags and the wheel count inside this area, given in client coordinates. It
    // includes the thumb's own length, so it is longer than the travel.
    RECT m_rcTrack = {};
    int m_cxThumb = 0, m_cyThumb = 0;
    // This is how far the thumb can travel: a client 200 pixels wide, an edge distance of 15 and a
    // 10-pixel thumb give 200 - 30 - 10 = 160, while m_rcTrack spans 170.
    int m_nTrackLength = 0;
    // OnLButtonUp compares m_nPosition with this to decide whether there is a release to report.
    short m_nReleasedPosition = 0;
    // SetPositionFromPoint sets this when the position changed; the mouse handlers clear it once
    // they have fired SliderChange.
    BOOL m_bMoved = FALSE;
    // True from a press until the button goes up or the focus changes, also when the press was
    // beside the track.
    bool m_bDragging = false;
    CPictureHolder m_backgroundImage;
    CPictureHolder m_thumbUpImage;
    CPictureHolder m_thumbPushedImage;
    CPictureHolder m_thumbFocusImage;
    // Made from the background picture when that is a bitmap. While it is null and cannot be made,
    // OnDraw stretches the picture instead.
    std::unique_ptr<CImage> m_pTileImage;
    BOOL m_tiling = TRUE;
    short m_steps = 10;
    short m_distance2Edges = 0;
    BOOL m_fireMsgOnRelease = FALSE;
};

IMPLEMENT_DYNCREATE(CRaxenCtrl, COleControl)
IMPLEMENT_OLECREATE_EX(CRaxenCtrl, kRaxenProgID, 0x6C1E00E8, 0x09B2, 0x11D2, 0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64,
                       0x9D)

BEGIN_MESSAGE_MAP(CRaxenCtrl, COleControl)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_GETDLGCODE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CRaxenCtrl, COleControl)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "Tiling", kRaxenTiling, GetTiling, SetTiling, VT_BOOL)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "Steps", kRaxenSteps, GetSteps, SetSteps, VT_I2)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "Distance2Edges", kRaxenDistance2Edges, GetDistance2Edges, SetDistance2Edges, VT_I2)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "FireMsgOnRelease", kRaxenFireMsgOnRelease, GetFireMsgOnRelease, SetFireMsgOnRelease,
                    VT_BOOL)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "BackgroundImage", kRaxenBackgroundImage, GetBackgroundImage, SetBackgroundImage,
                    VT_PICTURE)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "ThumbUpImage", kRaxenThumbUpImage, GetThumbUpImage, SetThumbUpImage, VT_PICTURE)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "ThumbPushedImage", kRaxenThumbPushedImage, GetThumbPushedImage, SetThumbPushedImage,
                    VT_PICTURE)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "ThumbFocusImage", kRaxenThumbFocusImage, GetThumbFocusImage, SetThumbFocusImage,
                    VT_PICTURE)
DISP_PROPERTY_EX_ID(CRaxenCtrl, "CurrentPosition", kRaxenCurrentPosition, GetCurrentPosition, SetCurrentPosition, VT_I2)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CRaxenCtrl, COleControl)
EVENT_CUSTOM_ID("SliderChange", kRaxenSliderChange, FireSliderChange, VTS_I2)
EVENT_CUSTOM_ID("SliderRelease", kRaxenSliderRelease, FireSliderRelease, VTS_I2)
END_EVENT_MAP()

BEGIN_PROPPAGEIDS(CRaxenCtrl, 1)
PROPPAGEID(CLSID_RaxenPropPage)
END_PROPPAGEIDS(CRaxenCtrl)

BOOL CRaxenCtrl::CRaxenCtrlFactory::UpdateRegistry(BOOL bRegister) {
    // The result is true only when both steps succeed, and the class step is skipped if the type
    // library step fails.
    if (!bRegister)
        return AfxOleUnregisterTypeLib(LIBID_RAXENLib, 1, 0) && AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_RAXENLib) &&
           AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_RAXEN, IDB_RAXEN,
                                      afxRegApartmentThreading, kRaxenMiscStatus, LIBID_RAXENLib, 1, 0);
}

void CRaxenCtrl::DoPropExchange(CPropExchange* pPX) {
    ExchangeVersion(pPX, 0x00010000);
    COleControl::DoPropExchange(pPX);
    // These calls read and write one stream in sequence, so their order is part of the saved
    // format. Moving, adding or removing one would make controls saved earlier load wrongly.
    PX_Picture(pPX, "BackgroundImage", m_backgroundImage);
    PX_Picture(pPX, "ThumbUpImage", m_thumbUpImage);
    PX_Picture(pPX, "ThumbPushedImage", m_thumbPushedImage);
    PX_Picture(pPX, "ThumbFocusImage", m_thumbFocusImage);
    PX_Bool(pPX, "Tiling", m_tiling, TRUE);
    PX_Short(pPX, "CurrentPosition", m_nPosition, 0);
    PX_Short(pPX, "Distance2Edges", m_distance2Edges, 0);
    PX_Short(pPX, "Steps", m_steps, 10);
    // A loaded position was not moved by the user, so it counts as released. Without a window
    // RecalcLayout returns at once, and OnCreate makes up for it.
    if (pPX->IsLoading()) {
        m_nReleasedPosition = m_nPosition;
        RebuildTileImage();
        RecalcLayout();
    }
}

// Takes the thumb's pixel size from the up picture and works out the travel from it. Without that
// picture or a window the former values stay. m_bHorizontal must be settled before the call,
// because it selects the side along which the thumb moves.
void CRaxenCtrl::MeasureThumb(const RECT& client) {
    if (!Holds(m_thumbUpImage) || !GetSafeHwnd())
        return;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    if (FAILED(m_thumbUpImage.m_pPict->get_Width(&w)) || FAILED(m_thumbUpImage.m_pPict->get_Height(&h)))
        return;
    HDC dc = ::GetDC(m_hWnd);
    // HIMETRIC (0.01 mm) to pixels at the window's resolution.
    auto pixels = [](long himetric, int dpi) {
        // An inch has 2540 units, and adding half of that rounds to the nearest pixel: 265 units
        // at 96 dpi give (25440 + 1270) / 2540 = 10. The product is formed in 64 bits so that a
        // large picture does not overflow it.
        return static_cast<int>((static_cast<long long>(himetric) * dpi + 1270) / 2540);
    };
    m_cxThumb = pixels(w, GetDeviceCaps(dc, LOGPIXELSX));
    m_cyThumb = pixels(h, GetDeviceCaps(dc, LOGPIXELSY));
    ::ReleaseDC(m_hWnd, dc);
    const int extent = m_bHorizontal ? client.right - client.left : client.bottom - client.top;
    const int along = m_bHorizontal ? m_cxThumb : m_cyThumb;
    m_nTrackLength = extent - 2 * m_distance2Edges - along;
}

void CRaxenCtrl::RecalcLayout() {
    if (!GetSafeHwnd())
        return;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    m_rcClient = c;
    const int d = m_distance2Edges;
    // A control must be wider than high to be horizontal, so a square one is vertical.
    // MeasureThumb needs this choice, and the track below needs the sizes that MeasureThumb sets.
    m_bHorizontal = (c.right - c.left) > (c.bottom - c.top);
    MeasureThumb(c);
    if (m_bHorizontal) {
        m_rcTrack.left = d;
        // The track is centred across the control: a height of 20 and a 16-pixel thumb give a top
        // of 2 and a bottom of 18.
        m_rcTrack.top = ((c.bottom - c.top) - m_cyThumb) / 2;
        m_rcTrack.right = c.right - c.left - d;
        m_rcTrack.bottom = m_rcTrack.top + m_cyThumb;
    } else {
        m_rcTrack.left = ((c.right - c.left) - m_cxThumb) / 2;
        m_rcTrack.top = d;
        m_rcTrack.right = m_rcTrack.left + m_cxThumb;
        m_rcTrack.bottom = c.bottom - c.top - d;
    }
    UpdateThumbRect();
}

// Returns FALSE without an up picture and leaves the rectangle alone; OnDraw takes that to mean
// there is no thumb to draw.
BOOL CRaxenCtrl::UpdateThumbRect() {
    if (!Holds(m_thumbUpImage))
        return FALSE;
    // The old place must be marked before the rectangle is overwritten, or the thumb's former
    // picture would stay on the screen.
    InvalidateThumb();
    const RECT& c = m_rcClient;
    const int d = m_distance2Edges;
    // The quotient is cut to whole pixels: with a travel of 160 and 50 steps, position 24 gives
    // 160 x 24 / 49 = 78.4, so 78. The divisor is at least 1, so a single step does not divide by
    // zero.
    const int offset = static_cast<int>(static_cast<double>(m_nTrackLength) * m_nPosition / std::max(m_steps - 1, 1));
    int left = 0, top = 0;
    if (m_bHorizontal) {
        left = d + offset;
        top = ((c.bottom - m_cyThumb) - c.top) / 2;
    } else {
        left = ((c.right - m_cxThumb) - c.left) / 2;
        // Vertical positions count up from the bottom. With a height of 40, no edge distance and a
        // 16-pixel thumb, the travel is 24: position 0 puts the top at 24, the last position at 0.
        top = c.bottom - offset - d - m_cyThumb - c.top;
    }
    m_rcThumb.SetRect(left, top, left + m_cxThumb, top + m_cyThumb);
    InvalidateThumb();
    return TRUE;
}

// This is the way back from a point to a position. It fires nothing itself: it leaves m_bMoved
// set, and the caller reports the move.
void CRaxenCtrl::SetPositionFromPoint(CPoint point) {
    if (!::PtInRect(&m_rcTrack, point))
        return;
    // A thumb as long as the travel leaves no room to move: every point is position 0.
    const int distance = m_bHorizontal ? point.x - m_rcTrack.left : m_rcTrack.bottom - point.y;
    const int most = MaxPosition();
    // The track is longer than the travel by the thumb's length, so the upper limit is needed.
    // With a travel of 160 and a last position of 49, a distance of 80 gives 24, and 169 gives 51,
    // cut to 49.
    const int position = m_nTrackLength > 0 ? std::min(most, std::max(0, most * distance / m_nTrackLength)) : 0;
    if (position != m_nPosition) {
        m_nPosition = static_cast<short>(position);
        UpdateThumbRect();
        m_bMoved = TRUE;
    }
}

void CRaxenCtrl::RebuildTileImage() {
    if (!Holds(m_backgroundImage))
        return;
    OLE_HANDLE handle = 0;
    if (FAILED(m_backgroundImage.m_pPict->get_Handle(&handle)))
        return;
    // An OLE_HANDLE is a 32-bit number, so it is widened to pointer size before it becomes a
    // bitmap handle.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP)
        return; // a picture that is no bitmap cannot be cut into cells
    m_pTileImage = std::make_unique<CImage>(&bitmap, 1.0f);
}

void CRaxenCtrl::OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid) {
    if (!GetSafeHwnd() || !Holds(m_backgroundImage))
        return;
    CDC memory;
    memory.CreateCompatibleDC(pDC);
    CBitmap bitmap;
    // Background and thumb are put together in this bitmap and reach the window in one copy, so no
    // half-drawn state shows.
    bitmap.CreateCompatibleBitmap(pDC, rcBounds.Width(), rcBounds.Height());
    CBitmap* old = memory.SelectObject(&bitmap);
    if (m_tiling && !m_pTileImage) {
        RebuildTileImage();
        if (m_pTileImage) {
            memory.SelectObject(old);
            InvalidateControl(); // the next drawing tiles
            return;
        }
        // No tile image can be made (the picture is no bitmap): the background is drawn stretched, and the
        // control does not ask for a drawing again and again.
    }
    if (!m_tiling || !m_pTileImage) {
        m_backgroundImage.Render(&memory, rcBounds, rcBounds);
    } else {
        CTiler tiler;
        try {
            tiler.Tile(m_pTileImage.get(), &memory, &rcBounds, 0, &rcInvalid, &m_rcThumb);
        } catch (const CTilerException&) {
            // A picture too small for its cells: the background stays as it was.
        }
    }
    // An empty rectangle means the thumb has not been placed yet, so placing it is tried here.
    if (!m_rcThumb.IsRectEmpty() || UpdateThumbRect()) {
        CPictureHolder& thumb = m_nThumbState == kHot      ? m_thumbFocusImage
                                : m_nThumbState == kPushed ? m_thumbPushedImage
                                                           : m_thumbUpImage;
        // The hot and pushed pictures are drawn into the rectangle measured from the up picture,
        // whatever their own size.
        if (Holds(thumb))
            thumb.Render(&memory, m_rcThumb, m_rcThumb);
    }
    pDC->BitBlt(0, 0, m_rcClient.right - m_rcClient.left, m_rcClient.bottom - m_rcClient.top, &memory, 0, 0, SRCCOPY);
    // GDI does not delete a bitmap that is still selected, and bitmap is destroyed before memory,
    // so the old one goes back first.
    memory.SelectObject(old);
}

void CRaxenCtrl::OnSetFocus(CWnd* pOldWnd) {
    COleControl::OnSetFocus(pOldWnd);
    m_bDragging = false;
    SetThumbState(kHot);
}

void CRaxenCtrl::OnKillFocus(CWnd* pNewWnd) {
    COleControl::OnKillFocus(pNewWnd);
    // Losing the focus ends a drag, so that later moves no longer shift the thumb.
    m_bDragging = false;
    SetThumbState(kNormal);
}

// A message moves the position by one step, so a held key goes on with its repeated messages. At
// either end the position stays and no event is fired.
void CRaxenCtrl::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    short position = m_nPosition;
    if ((nChar == VK_LEFT || nChar == VK_DOWN) && m_nPosition > 0)
        position = static_cast<short>(m_nPosition - 1);
    else if ((nChar == VK_RIGHT || nChar == VK_UP) && m_nPosition < m_steps - 1)
        position = static_cast<short>(m_nPosition + 1);
    if (position != m_nPosition) {
        m_nPosition = position;
        // The rectangle is brought up to date before the events, so a handler that reads the
        // control finds the new state.
        UpdateThumbRect();
        FireSliderChange(m_nPosition);
        // A key step is complete in itself, so SliderRelease follows SliderChange at once.
        FireSliderRelease(m_nPosition);
    }
    COleControl::OnKeyDown(nChar, nRepCnt, nFlags);
}

void CRaxenCtrl::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    // The parent gets a posted copy of its own, with an lParam of 0.
    if (HWND parent = ::GetParent(m_hWnd))
        ::PostMessageA(parent, WM_KEYUP, nChar, 0);
    COleControl::OnKeyUp(nChar, nRepCnt, nFlags);
}

void CRaxenCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
    // The capture keeps moves and the release coming here after the pointer has left the window.
    SetCapture();
    if (::PtInRect(&m_rcTrack, point)) {
        // Gaining the focus runs OnSetFocus, which clears m_bDragging and sets the hot look. The
        // pushed look and the dragging flag must therefore be set after this call.
        SetFocus();
        m_nThumbState = kPushed;
        InvalidateThumb();
        SetPositionFromPoint(point);
        if (m_bMoved) {
            FireSliderChange(m_nPosition);
            m_bMoved = FALSE;
        }
    }
    m_bDragging = true;
    COleControl::OnLButtonDown(nFlags, point);
}

void CRaxenCtrl::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_bDragging) {
        // A thumb taken on the track follows the pointer also when it leaves the track (a quick jump past an
        // end or beside it), as far as the track goes; otherwise such a move is lost.
        if (m_nThumbState == kPushed) {
            // PtInRect leaves out the right and bottom edges, so the limit is one less: on a track
            // from 15 to 185, an x of 320 becomes 184.
            point.x = std::clamp<LONG>(point.x, m_rcTrack.left, m_rcTrack.right - 1);
            point.y = std::clamp<LONG>(point.y, m_rcTrack.top, m_rcTrack.bottom - 1);
        }
        // After a press beside the track the point is not limited, and SetPositionFromPoint
        // ignores it while it is off the track.
        SetPositionFromPoint(point);
        if (m_bMoved) {
            FireSliderChange(m_nPosition);
            m_bMoved = FALSE;
        }
    } else {
        SetThumbState(m_rcThumb.PtInRect(point) ? kHot : kNormal);
    }
    COleControl::OnMouseMove(nFlags, point);
}

void CRaxenCtrl::OnLButtonUp(UINT nFlags, CPoint point) {
    ReleaseCapture();
    m_bDragging = false;
    m_nThumbState = m_rcThumb.PtInRect(point) ? kHot : kNormal;
    // A drag from 0 to 24 and back to 0 fires SliderChange on the way but no SliderRelease,
    // because it ends where it began.
    if (m_nPosition != m_nReleasedPosition) {
        FireSliderRelease(m_nPosition);
        m_nReleasedPosition = m_nPosition;
    }
    InvalidateThumb();
    COleControl::OnLButtonUp(nFlags, point);
}

BOOL CRaxenCtrl::OnMouseWheel(UINT, short zDelta, CPoint pt) {
    // Wheel messages carry screen coordinates, unlike button and move messages, while the track is
    // in client coordinates.
    ScreenToClient(&pt);
    if (!::PtInRect(&m_rcTrack, pt))
        return TRUE;
    // A notch is 120, and the division drops the rest: 240 gives 2 steps, -240 gives -2 and 100
    // gives none.
    const int steps = zDelta / 120;
    if (steps == 0)
        return TRUE;
    const short position = static_cast<short>(std::min<int>(std::max(m_nPosition + steps, 0), MaxPosition()));
    if (position != m_nPosition) {
        m_nPosition = position;
        UpdateThumbRect();
        FireSliderChange(m_nPosition);
        FireSliderRelease(m_nPosition);
    }
    return TRUE;
}

// The page: Steps from 2 to 32767, Distance2Edges from 0 to 32767, Tiling.
class CRaxenPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CRaxenPropPage)
    DECLARE_OLECREATE_EX(CRaxenPropPage)

public:
    CRaxenPropPage() : COlePropertyPage(IDD_PROPPAGE_RAXEN, IDS_RAXEN_PPG) {}

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        // The DDP_ call of a field stands before its DDX_ call, so a property is fetched before it
        // is shown. On saving, DDP_PostProcessing writes the properties at the end. A failed range
        // check throws before that, so the control keeps its values.
        DDP_Text(pDX, IDC_STEPS, m_steps, "Steps");
        DDX_Text(pDX, IDC_STEPS, m_steps);
        // This is stricter than the control, whose own setter also takes 1 and then has position 0
        // alone.
        DDV_MinMaxInt(pDX, m_steps, 2, 32767);
        DDP_Check(pDX, IDC_TILING, m_tiling, "Tiling");
        DDX_Check(pDX, IDC_TILING, m_tiling);
        DDP_Text(pDX, IDC_DISTANCE, m_distance, "Distance2Edges");
        DDX_Text(pDX, IDC_DISTANCE, m_distance);
        DDV_MinMaxInt(pDX, m_distance, 0, 32767);
        DDP_PostProcessing(pDX);
    }

private:
    // An int is wider than the short property, so an entry above 32767 reaches the range check
    // instead of wrapping.
    int m_steps = 10;
    BOOL m_tiling = FALSE;
    int m_distance = 0;
};

IMPLEMENT_DYNCREATE(CRaxenPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CRaxenPropPage, kRaxenPageProgID, 0x6C1E00E9, 0x09B2, 0x11D2, 0x93, 0xFA, 0x00, 0x60, 0x08, 0x28,
                       0x64, 0x9D)

BOOL CRaxenPropPage::CRaxenPropPageFactory::UpdateRegistry(BOOL bRegister) {
    return COleObjectFactory::UpdateRegistry(bRegister);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // UpdateRegistryAll goes through the factories of the module, so the control and its page are
    // registered by this one call.
    return COleObjectFactory::UpdateRegistryAll(TRUE) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return COleObjectFactory::UpdateRegistryAll(FALSE) ? S_OK : SELFREG_E_CLASS;
}
