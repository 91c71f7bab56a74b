/*
 * Wraps a GDI device context as two handles: m_hDC receives the drawing and m_hAttribDC answers
 * most queries. Attach makes them the same, while SetOutputDC and SetAttribDC can split them, as
 * print preview does. State setters then write to both, the output DC first, so the old value
 * returned is the attribute DC's. A handle map leads from an HDC back to its object, and Attach,
 * Detach and SetOutputDC keep it current.
 */
#include "mfc/CDC.h"

#include "HandleMap.h"
#include "mfc/AfxGlobals.h"

#include <algorithm>
#include <utility>

IMPLEMENT_DYNAMIC(CDC, CObject)

namespace {

// Makes the wrapper for a handle that has no CDC yet. Anything that is not a display, printer or
// memory DC gives null.
CDC* NewTemporary(HDC hDC) {
    const DWORD type = ::GetObjectType(hDC);
    if (type != OBJ_DC && type != OBJ_MEMDC)
        return nullptr;
    auto* dc = new CDC;
    dc->m_hDC = dc->m_hAttribDC = hDC;
    return dc;
}

// The wrapper does not own its DC, and clearing the handles keeps the destructor from deleting it.
void ReleaseTemporary(CDC* dc) {
    dc->m_hDC = dc->m_hAttribDC = nullptr;
}

telvio::mfc::HandleMap<CDC, HDC>& Map() {
    static telvio::mfc::HandleMap<CDC, HDC> map(NewTemporary, ReleaseTemporary);
    // The framework's idle time frees the temporaries together with its temporary windows.
    static const bool cleanupRegistered = (AfxAddTempObjectCleanup(&CDC::DeleteTempMap), true);
    (void)cleanupRegistered;
    return map;
}

// Null stands for no object and is passed to GDI as a null handle.
HGDIOBJ HandleOf(const CGdiObject* pObject) {
    return pObject ? pObject->m_hObject : nullptr;
}

HDC SourceOf(const CDC* pDC) {
    return pDC ? pDC->m_hDC : nullptr;
}

// Puts the corners in order: (10, 5) and (4, 9) become left 4, top 5, right 10, bottom 9.
RECT Normalized(int x1, int y1, int x2, int y2) {
    return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

} // namespace

// Deletes a DC that is still attached. A class whose DC must be given back in another way has to
// detach it first, as CClientDC does with ReleaseDC.
CDC::~CDC() {
    if (m_hDC)
        ::DeleteDC(Detach());
}

// May answer a temporary object, which DeleteTempMap frees at idle time, so the pointer should not
// be stored.
CDC* CDC::FromHandle(HDC hDC) {
    return Map().FromHandle(hDC);
}

void CDC::DeleteTempMap() {
    Map().DeleteTemporaries();
}

// A null handle gives FALSE and changes nothing, which lets the create methods pass on the API
// result unchecked.
BOOL CDC::Attach(HDC hDC) {
    if (!hDC)
        return FALSE;
    // The previous handle just leaves the map. It is not deleted and stays the caller's to dispose
    // of.
    if (m_hDC)
        Map().RemovePermanent(m_hDC, this);
    m_hDC = m_hAttribDC = hDC;
    Map().SetPermanent(hDC, this);
    return TRUE;
}

// Hands ownership to the caller. The map entry has to go first, since it is found by the handle.
HDC CDC::Detach() {
    HDC hDC = m_hDC;
    if (hDC)
        Map().RemovePermanent(hDC, this);
    m_hDC = m_hAttribDC = nullptr;
    return hDC;
}

// The map knows objects by their output DC, so the attribute DC is set without touching it.
void CDC::SetAttribDC(HDC hDC) {
    m_hAttribDC = hDC;
}

void CDC::SetOutputDC(HDC hDC) {
    if (m_hDC)
        Map().RemovePermanent(m_hDC, this);
    m_hDC = hDC;
    if (hDC)
        Map().SetPermanent(hDC, this);
}

void CDC::ReleaseAttribDC() {
    m_hAttribDC = nullptr;
}

void CDC::ReleaseOutputDC() {
    SetOutputDC(nullptr);
}

BOOL CDC::CreateDC(LPCTSTR lpszDriverName, LPCTSTR lpszDeviceName, LPCTSTR lpszOutput, const void* lpInitData) {
    return Attach(::CreateDC(lpszDriverName, lpszDeviceName, lpszOutput, static_cast<const DEVMODEA*>(lpInitData)));
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    return Attach(::CreateCompatibleDC(SourceOf(pDC)));
}

BOOL CDC::DeleteDC() {
    if (!m_hDC)
        return FALSE;
    // Detaching first takes the dying handle out of the map and keeps the destructor from deleting
    // it again.
    return ::DeleteDC(Detach());
}

// Split DCs are both saved, and the level returned is the output DC's. RestoreDC uses that one
// number for both, so their save stacks have to stay equally deep.
int CDC::SaveDC() {
    int saved = 0;
    if (m_hAttribDC)
        saved = ::SaveDC(m_hAttribDC);
    if (m_hDC != m_hAttribDC && m_hDC)
        saved = ::SaveDC(m_hDC);
    return saved;
}

BOOL CDC::RestoreDC(int nSavedDC) {
    BOOL ok = TRUE;
    if (m_hDC != m_hAttribDC && m_hDC)
        ok = ::RestoreDC(m_hDC, nSavedDC);
    // The call comes before ok, so the attribute DC is restored even if the output DC failed.
    if (m_hAttribDC)
        ok = ::RestoreDC(m_hAttribDC, nSavedDC) && ok;
    return ok;
}

int CDC::GetDeviceCaps(int nIndex) const {
    return ::GetDeviceCaps(m_hAttribDC, nIndex);
}

// ---- objects

HGDIOBJ CDC::SelectHandle(HGDIOBJ hObject) {
    // Split DCs both get the object, and the old one reported is the attribute DC's. When the
    // handles are equal the first call must be skipped: a second selection would report the new
    // object as the old one.
    HGDIOBJ old = nullptr;
    if (m_hDC != m_hAttribDC && m_hDC)
        old = ::SelectObject(m_hDC, hObject);
    if (m_hAttribDC)
        old = ::SelectObject(m_hAttribDC, hObject);
    return old;
}

// The result wraps the pen selected before. Callers select it back before deleting their own, as a
// pen should not be deleted while it is in a DC; the brush, font and bitmap versions work alike.
CPen* CDC::SelectObject(CPen* pPen) {
    return CPen::FromHandle(static_cast<HPEN>(SelectHandle(HandleOf(pPen))));
}

CBrush* CDC::SelectObject(CBrush* pBrush) {
    return CBrush::FromHandle(static_cast<HBRUSH>(SelectHandle(HandleOf(pBrush))));
}

CFont* CDC::SelectObject(CFont* pFont) {
    return CFont::FromHandle(static_cast<HFONT>(SelectHandle(HandleOf(pFont))));
}

// GDI accepts a bitmap only in a memory DC, and in one DC at a time.
CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    return CBitmap::FromHandle(static_cast<HBITMAP>(SelectHandle(HandleOf(pBitmap))));
}

int CDC::SelectObject(CRgn* pRgn) {
    // Selecting a region answers its type (ERROR, which is 0, on failure), not a handle.
    HGDIOBJ result = SelectHandle(HandleOf(pRgn));
    // HGDI_ERROR is -1, so it is mapped to ERROR to leave callers a single failure value.
    if (result == HGDI_ERROR)
        return ERROR;
    return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
    // For a region the result is a small type number, which must not reach FromHandle as if it
    // were a handle.
    if (pObject && pObject->GetObjectType() == OBJ_REGION) {
        SelectHandle(pObject->m_hObject);
        return nullptr; // a region selection has no previous object
    }
    return CGdiObject::FromHandle(SelectHandle(HandleOf(pObject)));
}

CGdiObject* CDC::SelectStockObject(int nIndex) {
    HGDIOBJ stock = ::GetStockObject(nIndex);
    if (!stock)
        return nullptr;
    return CGdiObject::FromHandle(SelectHandle(stock));
}

// Palettes need their own API call because SelectObject does not take them. This one changes the
// output DC alone.
CPalette* CDC::SelectPalette(CPalette* pPalette, BOOL bForceBackground) {
    return CPalette::FromHandle(::SelectPalette(m_hDC, static_cast<HPALETTE>(HandleOf(pPalette)), bForceBackground));
}

UINT CDC::RealizePalette() {
    return ::RealizePalette(m_hDC);
}

// The current object is read from the output DC, unlike the attributes below.
CPen* CDC::GetCurrentPen() const {
    return CPen::FromHandle(static_cast<HPEN>(::GetCurrentObject(m_hDC, OBJ_PEN)));
}

CBrush* CDC::GetCurrentBrush() const {
    return CBrush::FromHandle(static_cast<HBRUSH>(::GetCurrentObject(m_hDC, OBJ_BRUSH)));
}

CFont* CDC::GetCurrentFont() const {
    return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)));
}

CBitmap* CDC::GetCurrentBitmap() const {
    return CBitmap::FromHandle(static_cast<HBITMAP>(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

CPalette* CDC::GetCurrentPalette() const {
    return CPalette::FromHandle(static_cast<HPALETTE>(::GetCurrentObject(m_hDC, OBJ_PAL)));
}

// ---- attributes: set on both DCs, read from the attribute DC

#define TELVIO_SET_BOTH(call, ...)                                                                                     \
    do {                                                                                                               \
        if (m_hDC != m_hAttribDC && m_hDC)                                                                             \
            call(m_hDC, __VA_ARGS__);                                                                                  \
        if (m_hAttribDC)                                                                                               \
            result = call(m_hAttribDC, __VA_ARGS__);                                                                   \
    } while (0)

COLORREF CDC::SetTextColor(COLORREF crColor) {
    // The macro assigns to a local of this name. Its starting value is the API's failure value and
    // is what the caller gets when there is no attribute DC.
    COLORREF result = CLR_INVALID;
    TELVIO_SET_BOTH(::SetTextColor, crColor);
    return result;
}

COLORREF CDC::GetTextColor() const {
    return ::GetTextColor(m_hAttribDC);
}

COLORREF CDC::SetBkColor(COLORREF crColor) {
    COLORREF result = CLR_INVALID;
    TELVIO_SET_BOTH(::SetBkColor, crColor);
    return result;
}

COLORREF CDC::GetBkColor() const {
    return ::GetBkColor(m_hAttribDC);
}

int CDC::SetBkMode(int nBkMode) {
    int result = 0;
    TELVIO_SET_BOTH(::SetBkMode, nBkMode);
    return result;
}

int CDC::GetBkMode() const {
    return ::GetBkMode(m_hAttribDC);
}

int CDC::SetROP2(int nDrawMode) {
    int result = 0;
    TELVIO_SET_BOTH(::SetROP2, nDrawMode);
    return result;
}

int CDC::GetROP2() const {
    return ::GetROP2(m_hAttribDC);
}

int CDC::SetStretchBltMode(int nStretchMode) {
    int result = 0;
    TELVIO_SET_BOTH(::SetStretchBltMode, nStretchMode);
    return result;
}

int CDC::GetStretchBltMode() const {
    return ::GetStretchBltMode(m_hAttribDC);
}

int CDC::SetPolyFillMode(int nPolyFillMode) {
    int result = 0;
    TELVIO_SET_BOTH(::SetPolyFillMode, nPolyFillMode);
    return result;
}

int CDC::GetPolyFillMode() const {
    return ::GetPolyFillMode(m_hAttribDC);
}

UINT CDC::SetTextAlign(UINT nFlags) {
    // Zero would be a valid alignment (TA_LEFT with TA_TOP), so failure needs GDI_ERROR here.
    UINT result = GDI_ERROR;
    TELVIO_SET_BOTH(::SetTextAlign, nFlags);
    return result;
}

UINT CDC::GetTextAlign() const {
    return ::GetTextAlign(m_hAttribDC);
}

#undef TELVIO_SET_BOTH

int CDC::GetMapMode() const {
    return ::GetMapMode(m_hAttribDC);
}

CPoint CDC::SetBrushOrg(int x, int y) {
    // Set on the output DC alone; the old origin stays (0, 0) if the call fails.
    POINT old{};
    ::SetBrushOrgEx(m_hDC, x, y, &old);
    return old;
}

CPoint CDC::SetBrushOrg(POINT point) {
    return SetBrushOrg(point.x, point.y);
}

// ---- coordinates

CPoint CDC::GetViewportOrg() const {
    POINT point{};
    ::GetViewportOrgEx(m_hAttribDC, &point);
    return point;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    // Both calls write to old, so the attribute DC's previous origin is the one that remains.
    POINT old{};
    if (m_hDC != m_hAttribDC && m_hDC)
        ::SetViewportOrgEx(m_hDC, x, y, &old);
    if (m_hAttribDC)
        ::SetViewportOrgEx(m_hAttribDC, x, y, &old);
    return old;
}

CPoint CDC::SetViewportOrg(POINT point) {
    return SetViewportOrg(point.x, point.y);
}

// Moves the origin relative to where it is and answers the earlier one: (10, 10) offset by (5, 0)
// becomes (15, 10), and (10, 10) is returned.
CPoint CDC::OffsetViewportOrg(int nWidth, int nHeight) {
    POINT old{};
    if (m_hDC != m_hAttribDC && m_hDC)
        ::OffsetViewportOrgEx(m_hDC, nWidth, nHeight, &old);
    if (m_hAttribDC)
        ::OffsetViewportOrgEx(m_hAttribDC, nWidth, nHeight, &old);
    return old;
}

CPoint CDC::GetWindowOrg() const {
    POINT point{};
    ::GetWindowOrgEx(m_hAttribDC, &point);
    return point;
}

// Sets the logical point that falls on the viewport origin. In MM_TEXT, a window origin of (0,
// 100) puts logical y 100 at device y 0, which is how scrolled content moves up.
CPoint CDC::SetWindowOrg(int x, int y) {
    POINT old{};
    if (m_hDC != m_hAttribDC && m_hDC)
        ::SetWindowOrgEx(m_hDC, x, y, &old);
    if (m_hAttribDC)
        ::SetWindowOrgEx(m_hAttribDC, x, y, &old);
    return old;
}

CPoint CDC::SetWindowOrg(POINT point) {
    return SetWindowOrg(point.x, point.y);
}

CPoint CDC::OffsetWindowOrg(int nWidth, int nHeight) {
    POINT old{};
    if (m_hDC != m_hAttribDC && m_hDC)
        ::OffsetWindowOrgEx(m_hDC, nWidth, nHeight, &old);
    if (m_hAttribDC)
        ::OffsetWindowOrgEx(m_hAttribDC, nWidth, nHeight, &old);
    return old;
}

void CDC::LPtoDP(LPPOINT lpPoints, int nCount) const {
    ::LPtoDP(m_hAttribDC, lpPoints, nCount);
}

// A RECT is laid out as two points, top left and bottom right, so it converts as an array of 2.
// Where the y axis points up, top and bottom can change order.
void CDC::LPtoDP(LPRECT lpRect) const {
    ::LPtoDP(m_hAttribDC, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CDC::LPtoDP(LPSIZE lpSize) const {
    // A size is the difference of two converted points, so origins drop out.
    POINT points[2] = {{0, 0}, {lpSize->cx, lpSize->cy}};
    ::LPtoDP(m_hAttribDC, points, 2);
    // With a viewport origin of (100, 0) in MM_TEXT, a size of 30 by 20 converts to the points
    // (100, 0) and (130, 20), which gives 30 by 20 again.
    lpSize->cx = points[1].x - points[0].x;
    lpSize->cy = points[1].y - points[0].y;
}

void CDC::DPtoLP(LPPOINT lpPoints, int nCount) const {
    ::DPtoLP(m_hAttribDC, lpPoints, nCount);
}

void CDC::DPtoLP(LPRECT lpRect) const {
    ::DPtoLP(m_hAttribDC, reinterpret_cast<LPPOINT>(lpRect), 2);
}

// Takes the difference of two points, as in LPtoDP, to keep the origins out of the size.
void CDC::DPtoLP(LPSIZE lpSize) const {
    POINT points[2] = {{0, 0}, {lpSize->cx, lpSize->cy}};
    ::DPtoLP(m_hAttribDC, points, 2);
    lpSize->cx = points[1].x - points[0].x;
    lpSize->cy = points[1].y - points[0].y;
}

// ---- clipping

int CDC::GetClipBox(LPRECT lpRect) const {
    return ::GetClipBox(m_hDC, lpRect);
}

// GDI copies the region, so the caller still owns it. It is in device units, and null removes the
// clipping.
int CDC::SelectClipRgn(CRgn* pRgn) {
    return ::SelectClipRgn(m_hDC, static_cast<HRGN>(HandleOf(pRgn)));
}

// Combines the region with the present clipping according to nMode; null is accepted only with
// RGN_COPY.
int CDC::SelectClipRgn(CRgn* pRgn, int nMode) {
    return ::ExtSelectClipRgn(m_hDC, static_cast<HRGN>(HandleOf(pRgn)), nMode);
}

// Takes logical coordinates, unlike SelectClipRgn, and can only make the clip area smaller.
int CDC::IntersectClipRect(int x1, int y1, int x2, int y2) {
    return ::IntersectClipRect(m_hDC, x1, y1, x2, y2);
}

int CDC::IntersectClipRect(LPCRECT lpRect) {
    return IntersectClipRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}

int CDC::ExcludeClipRect(int x1, int y1, int x2, int y2) {
    return ::ExcludeClipRect(m_hDC, x1, y1, x2, y2);
}

int CDC::ExcludeClipRect(LPCRECT lpRect) {
    return ExcludeClipRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}

int CDC::OffsetClipRgn(int x, int y) {
    return ::OffsetClipRgn(m_hDC, x, y);
}

BOOL CDC::PtVisible(int x, int y) const {
    return ::PtVisible(m_hDC, x, y);
}

BOOL CDC::PtVisible(POINT point) const {
    return PtVisible(point.x, point.y);
}

BOOL CDC::RectVisible(LPCRECT lpRect) const {
    return ::RectVisible(m_hDC, lpRect);
}

// ---- lines and shapes

CPoint CDC::GetCurrentPosition() const {
    POINT point{};
    ::GetCurrentPositionEx(m_hAttribDC, &point);
    return point;
}

// Moves both DCs, so that the attribute DC, which GetCurrentPosition reads, agrees with the
// output.
CPoint CDC::MoveTo(int x, int y) {
    POINT old{};
    if (m_hDC != m_hAttribDC && m_hDC)
        ::MoveToEx(m_hDC, x, y, &old);
    if (m_hAttribDC)
        ::MoveToEx(m_hAttribDC, x, y, &old);
    return old;
}

CPoint CDC::MoveTo(POINT point) {
    return MoveTo(point.x, point.y);
}

BOOL CDC::LineTo(int x, int y) {
    // The attribute DC is moved to the end point without drawing there. Otherwise
    // GetCurrentPosition would still answer the start of the line.
    if (m_hAttribDC && m_hAttribDC != m_hDC)
        ::MoveToEx(m_hAttribDC, x, y, nullptr);
    return ::LineTo(m_hDC, x, y);
}

BOOL CDC::LineTo(POINT point) {
    return LineTo(point.x, point.y);
}

// Neither uses nor changes the current position, unlike LineTo.
BOOL CDC::Polyline(const POINT* lpPoints, int nCount) {
    return ::Polyline(m_hDC, lpPoints, nCount);
}

BOOL CDC::Polygon(const POINT* lpPoints, int nCount) {
    return ::Polygon(m_hDC, lpPoints, nCount);
}

// Outlines with the current pen and fills with the current brush. The right and bottom edges are
// excluded: in device pixels, 0 to 10 covers 0 to 9.
BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
    return ::Rectangle(m_hDC, x1, y1, x2, y2);
}

BOOL CDC::Rectangle(LPCRECT lpRect) {
    return Rectangle(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}

// x3 and y3 are the width and height of the ellipse that rounds the corners, not its radii.
BOOL CDC::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    return ::RoundRect(m_hDC, x1, y1, x2, y2, x3, y3);
}

BOOL CDC::RoundRect(LPCRECT lpRect, POINT point) {
    return RoundRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom, point.x, point.y);
}

BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
    return ::Ellipse(m_hDC, x1, y1, x2, y2);
}

BOOL CDC::Ellipse(LPCRECT lpRect) {
    return Ellipse(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}

// Uses the brush passed in and leaves the DC's selected brush alone; the right and bottom edges
// are not filled.
void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
    ::FillRect(m_hDC, lpRect, static_cast<HBRUSH>(HandleOf(pBrush)));
}

void CDC::FrameRect(LPCRECT lpRect, CBrush* pBrush) {
    ::FrameRect(m_hDC, lpRect, static_cast<HBRUSH>(HandleOf(pBrush)));
}

// Inverting the same rectangle twice brings the old pixels back.
void CDC::InvertRect(LPCRECT lpRect) {
    ::InvertRect(m_hDC, lpRect);
}

// Paints by writing empty text with an opaque background, so no brush has to be created. The
// output DC keeps crColor as its background colour afterwards.
void CDC::FillSolidRect(LPCRECT lpRect, COLORREF crColor) {
    ::SetBkColor(m_hDC, crColor);
    ::ExtTextOut(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF crColor) {
    // Negative extents reach left or up from (x, y).
    const RECT rect = Normalized(x, y, x + cx, y + cy);
    FillSolidRect(&rect, crColor);
}

void CDC::Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    Draw3dRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, clrTopLeft,
               clrBottomRight);
}

// Draws four strips one unit wide. For a 10 by 10 box at (0, 0), the top and left strips cover 0
// to 8, while the right and bottom ones cover 0 to 9 and so own the two shared corners.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    FillSolidRect(x, y, cx - 1, 1, clrTopLeft);
    FillSolidRect(x, y, 1, cy - 1, clrTopLeft);
    // The extent of -1 reaches back from the outer edge: in the same box it fills column 9, from x
    // 9 up to 10.
    FillSolidRect(x + cx, y, -1, cy, clrBottomRight);
    FillSolidRect(x, y + cy, cx, -1, clrBottomRight);
}

// The rectangle is not const because BF_ADJUST shrinks it to the area inside the edge.
BOOL CDC::DrawEdge(LPRECT lpRect, UINT nEdge, UINT nFlags) {
    return ::DrawEdge(m_hDC, lpRect, nEdge, nFlags);
}

// Drawn with XOR, so a second call with the same rectangle removes the focus mark.
void CDC::DrawFocusRect(LPCRECT lpRect) {
    ::DrawFocusRect(m_hDC, lpRect);
}

BOOL CDC::FillRgn(CRgn* pRgn, CBrush* pBrush) {
    return ::FillRgn(m_hDC, static_cast<HRGN>(HandleOf(pRgn)), static_cast<HBRUSH>(HandleOf(pBrush)));
}

BOOL CDC::FrameRgn(CRgn* pRgn, CBrush* pBrush, int nWidth, int nHeight) {
    return ::FrameRgn(m_hDC, static_cast<HRGN>(HandleOf(pRgn)), static_cast<HBRUSH>(HandleOf(pBrush)), nWidth, nHeight);
}

BOOL CDC::InvertRgn(CRgn* pRgn) {
    return ::InvertRgn(m_hDC, static_cast<HRGN>(HandleOf(pRgn)));
}

// Fills with the DC's selected brush, where FillRgn takes the brush as an argument.
BOOL CDC::PaintRgn(CRgn* pRgn) {
    return ::PaintRgn(m_hDC, static_cast<HRGN>(HandleOf(pRgn)));
}

// Answers the colour really set, which can differ from crColor if the device cannot show it
// exactly.
COLORREF CDC::SetPixel(int x, int y, COLORREF crColor) {
    return ::SetPixel(m_hDC, x, y, crColor);
}

COLORREF CDC::SetPixel(POINT point, COLORREF crColor) {
    return SetPixel(point.x, point.y, crColor);
}

// A point outside the clip region gives CLR_INVALID.
COLORREF CDC::GetPixel(int x, int y) const {
    return ::GetPixel(m_hDC, x, y);
}

COLORREF CDC::GetPixel(POINT point) const {
    return GetPixel(point.x, point.y);
}

// ---- bitmaps

BOOL CDC::PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop) {
    return ::PatBlt(m_hDC, x, y, nWidth, nHeight, dwRop);
}

// Copies from the source's output DC. A null source is for raster operations that read no source,
// such as BLACKNESS.
BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop) {
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, SourceOf(pSrcDC), xSrc, ySrc, dwRop);
}

// Extents of opposite sign in source and target mirror the image. How pixels are merged when
// shrinking follows the target's stretch mode.
BOOL CDC::StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                     int nSrcHeight, DWORD dwRop) {
    return ::StretchBlt(m_hDC, x, y, nWidth, nHeight, SourceOf(pSrcDC), xSrc, ySrc, nSrcWidth, nSrcHeight, dwRop);
}

// Source pixels of the colour clrTransparent are left out, so the target shows through there.
BOOL CDC::TransparentBlt(int xDest, int yDest, int nDestWidth, int nDestHeight, CDC* pSrcDC, int xSrc, int ySrc,
                         int nSrcWidth, int nSrcHeight, UINT clrTransparent) {
    return ::TransparentBlt(m_hDC, xDest, yDest, nDestWidth, nDestHeight, SourceOf(pSrcDC), xSrc, ySrc, nSrcWidth,
                            nSrcHeight, clrTransparent);
}

// Mesh elements hold indexes into pVertices; dwMode decides whether they are read as rectangles or
// triangles.
BOOL CDC::GradientFill(TRIVERTEX* pVertices, ULONG nVertices, void* pMesh, ULONG nMeshElements, DWORD dwMode) {
    return ::GradientFill(m_hDC, pVertices, nVertices, pMesh, nMeshElements, dwMode);
}

// ---- text

BOOL CDC::TextOut(int x, int y, LPCTSTR lpszString, int nCount) {
    return ::TextOut(m_hDC, x, y, lpszString, nCount);
}

// Passing the stored length means that a null character inside the string does not cut the text
// short.
BOOL CDC::TextOut(int x, int y, const CString& str) {
    return TextOut(x, y, static_cast<LPCTSTR>(str), str.GetLength());
}

BOOL CDC::ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, LPCTSTR lpszString, UINT nCount, LPINT lpDxWidths) {
    return ::ExtTextOut(m_hDC, x, y, nOptions, lpRect, lpszString, nCount, lpDxWidths);
}

BOOL CDC::ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, const CString& str, LPINT lpDxWidths) {
    return ExtTextOut(x, y, nOptions, lpRect, static_cast<LPCTSTR>(str), static_cast<UINT>(str.GetLength()),
                      lpDxWidths);
}

// A count of -1 means that the text ends at its null. With DT_CALCRECT nothing is drawn and lpRect
// receives the size needed.
int CDC::DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
    return ::DrawText(m_hDC, lpszString, nCount, lpRect, nFormat);
}

int CDC::DrawText(const CString& str, LPRECT lpRect, UINT nFormat) {
    return DrawText(static_cast<LPCTSTR>(str), str.GetLength(), lpRect, nFormat);
}

// Measures with the font of the attribute DC, which is why SelectHandle puts fonts into both. The
// size stays zero if the call fails.
CSize CDC::GetTextExtent(LPCTSTR lpszString, int nCount) const {
    SIZE size{};
    ::GetTextExtentPoint32(m_hAttribDC, lpszString, nCount, &size);
    return size;
}

CSize CDC::GetTextExtent(const CString& str) const {
    return GetTextExtent(static_cast<LPCTSTR>(str), str.GetLength());
}

BOOL CDC::GetTextMetrics(LPTEXTMETRIC lpMetrics) const {
    return ::GetTextMetrics(m_hAttribDC, lpMetrics);
}

int CDC::GetTextFace(int nCount, LPTSTR lpszFacename) const {
    return ::GetTextFace(m_hAttribDC, nCount, lpszFacename);
}

int CDC::GetTextFace(CString& rString) const {
    // LF_FACESIZE includes the terminating null. Starting from zeros leaves an empty name if the
    // call fails.
    char face[LF_FACESIZE] = {};
    const int result = ::GetTextFace(m_hAttribDC, LF_FACESIZE, face);
    rString = face;
    return result;
}

// The buffer needs one int per character in the range, both ends included: 65 to 90 takes 26.
BOOL CDC::GetCharWidth(UINT nFirstChar, UINT nLastChar, LPINT lpBuffer) const {
    return ::GetCharWidth32(m_hAttribDC, nFirstChar, nLastChar, lpBuffer);
}

// ---- printing

int CDC::StartDoc(LPDOCINFOA lpDocInfo) {
    // GDI answers a positive job number on success, so a failed start does not leave the object
    // marked as printing.
    const int result = ::StartDoc(m_hDC, lpDocInfo);
    if (result > 0)
        m_bPrinting = TRUE;
    return result;
}

int CDC::StartDoc(LPCTSTR lpszDocName) {
    // The remaining fields stay null, which sends the job to the DC's own device and not to a
    // named file.
    DOCINFO info{};
    info.cbSize = sizeof info;
    info.lpszDocName = lpszDocName;
    return StartDoc(&info);
}

// Pages are bracketed by StartPage and EndPage, inside StartDoc and EndDoc.
int CDC::StartPage() {
    return ::StartPage(m_hDC);
}

int CDC::EndPage() {
    return ::EndPage(m_hDC);
}

int CDC::EndDoc() {
    // Cleared before the call, so the printing state ends even if EndDoc reports an error;
    // AbortDoc does the same.
    m_bPrinting = FALSE;
    return ::EndDoc(m_hDC);
}

int CDC::AbortDoc() {
    m_bPrinting = FALSE;
    return ::AbortDoc(m_hDC);
}

int CDC::ExtEscape(int nEscape, int nInputSize, LPCSTR lpszInputData, int nOutputSize, LPSTR lpszOutputData) {
    return ::ExtEscape(m_hDC, nEscape, nInputSize, lpszInputData, nOutputSize, lpszOutputData);
}
