/*
 * Runs a popup menu that paints its own rows and takes mouse, wheel and keys while it is open.
 * Activate measures the items and shows the window; the input handlers and a timer then move the
 * highlight or scroll, and Choose turns the highlighted row into an item, closes the window and
 * dispatches the choice. Rows count from 0 on screen, positions from 1 through the id-ordered map,
 * and arrow rows and a hidden current item shift one against the other. OnPaint and Choose each
 * work out that shift, so they must change together.
 */
#include "uikit/MMenu.h"

#include "uikit/Tiler.h"

#include "imaging/Image.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "registry/AutoPositionSize.h"
#include "resources/ResourceManager.h"

#include "mfc/CBrush.h"
#include "mfc/CClientDC.h"
#include "mfc/CPaintDC.h"
#include "mfc/CPen.h"

#include <algorithm>

namespace {

constexpr UINT kItemColour = 429;
constexpr UINT kSelectedItemColour = 430;
constexpr UINT kSelectionBackColour = 431;
constexpr UINT kBackgroundBitmap = 233;
constexpr int kMargin = 10;

} // namespace

IMPLEMENT_DYNAMIC(CMMenu, CDialogEx)

int CMMenu::s_nMenus = 0;
COLORREF CMMenu::s_crItem = 0;
COLORREF CMMenu::s_crSelectionBack = 0;
COLORREF CMMenu::s_crSelectedItem = 0;
std::unique_ptr<CImage> CMMenu::s_background;
CFont CMMenu::s_font;
int CMMenu::s_nItemHeight = 18;

BEGIN_MESSAGE_MAP(CMMenu, CDialogEx)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEWHEEL()
ON_WM_KEYDOWN()
ON_WM_GETDLGCODE()
ON_WM_TIMER()
ON_WM_KILLFOCUS()
ON_WM_SHOWWINDOW()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CMMenu::CMMenu(CWnd* pOwner, int nMenuID, int nCorner, bool bHideCurrent, bool bAlwaysOpen, unsigned nMaxVisible)
    : CDialogEx(0, nullptr, false, true), m_nMenuID(nMenuID), m_nCorner(nCorner), m_bHideCurrent(bHideCurrent),
      m_bAlwaysOpen(bAlwaysOpen) {
    LPCTSTR windowClass = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW),
                                              static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (!CreateEx(0, windowClass, "CMMenu", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  pOwner ? pOwner->GetSafeHwnd() : nullptr, nullptr)) {
        TRACE_ERROR("Unable to create menu window object\n");
        throw CMMenuException();
    }
    // A scrolled menu can spend two rows on arrows and must still show an item, hence at least
    // three; 0 gives 10 and 2 gives 3.
    m_nMaxVisible = nMaxVisible == 0 ? 10 : std::max(3u, nMaxVisible);
    m_nHighlighted = -1;
    m_current = m_items.end();
    // Counted only once the window exists: when the constructor throws above, no destructor runs
    // to take the count back.
    if (++s_nMenus == 1)
        SetLooks();
}

CMMenu::~CMMenu() {
    if (m_hWnd)
        DestroyWindow();
    // The last menu frees the shared font; the next first menu makes it anew through SetLooks.
    if (--s_nMenus == 0)
        s_font.DeleteObject();
}

void CMMenu::SetLooks() {
    CResourceManager look(2);
    s_crItem = ReadColour(kItemColour);
    s_crSelectionBack = ReadColour(kSelectionBackColour);
    s_crSelectedItem = ReadColour(kSelectedItemColour);
    SetBackgroundBitmap(kBackgroundBitmap);
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = 340;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 340, &metrics, 0);
    s_font.DeleteObject();
    s_font.CreateFontIndirect(&metrics.lfMenuFont);
    // RowAt divides by this height, so it must stay above zero; 18 serves when the metrics give
    // none.
    s_nItemHeight = metrics.iMenuHeight > 0 ? metrics.iMenuHeight : 18;
}

void CMMenu::SetBackgroundBitmap(UINT nBitmapID) {
    try {
        CResourceManager look(2);
        // The new picture is built before the old one is let go, so a failed load leaves the
        // previous background in place.
        s_background = std::make_unique<CImage>(nBitmapID);
    } catch (...) {
        TRACE_ERROR("Unable to set the background bitmap for CMMenu objects\n");
        throw;
    }
}

// The text search comes first, so a repeated text returns its old id even when another nID is
// asked for. With ids 0 and 1 taken, both -1 and 1 end up as 2.
int CMMenu::AddItem(const CString& text, int nID) {
    for (const auto& [id, itemText] : m_items)
        if (itemText == text)
            return id;
    if (nID == -1)
        nID = ItemCount();
    while (m_items.count(nID)) {
        TRACE_ERROR("A menu item with same ID is already in the menu, using default ID\n");
        ++nID;
    }
    auto [it, added] = m_items.emplace(nID, text);
    // The first item becomes the current one. A later item can sort in front of it, so the
    // position is counted afresh: with ids 5 and 9 and 9 current, adding 7 moves it from 2 to 3.
    // The iterator itself survives map insertions.
    if (m_items.size() == 1) {
        m_current = it;
        m_nCurrentPos = 1;
    } else if (m_current != m_items.end()) {
        m_nCurrentPos = PositionOf(m_current);
    }
    return nID;
}

CRect CMMenu::GetItemRect(int row) const {
    if (row < 0 || row >= ItemCount())
        return CRect(0, 0, 0, 0);
    return CRect(kMargin, kMargin + row * s_nItemHeight, kMargin + m_nItemWidth, kMargin + (row + 1) * s_nItemHeight);
}

CString CMMenu::GetItemString(int nID) const {
    auto it = m_items.find(nID);
    return it == m_items.end() ? CString() : it->second;
}

void CMMenu::DeleteItem(int nID) {
    auto it = m_items.find(nID);
    if (it == m_items.end()) {
        TRACE_ERROR("Trying to delete a menu item that does not exist\n");
        throw CMMenuException();
    }
    // m_current must let go of the item before the erase invalidates its iterator. Erasing another
    // item leaves the iterator valid but can lower its position, hence the recount below.
    if (it == m_current)
        m_current = m_items.end();
    m_items.erase(it);
    if (m_current != m_items.end())
        m_nCurrentPos = PositionOf(m_current);
}

void CMMenu::DeleteItem(const CString& text) {
    for (const auto& [id, itemText] : m_items)
        if (itemText == text) {
            // The loop must end here: the erase invalidates the iterator it would advance, and id
            // refers into the erased entry.
            DeleteItem(id);
            return;
        }
    TRACE_ERROR("Trying to delete a menu item that does not exist\n");
    throw CMMenuException();
}

void CMMenu::DeleteAllItems() {
    m_items.clear();
    m_current = m_items.end();
    m_bShown = false;
    m_nHighlighted = -1;
}

void CMMenu::SetSelection(int nID) {
    auto it = m_items.find(nID);
    if (it == m_items.end()) {
        TRACE_ERROR("Trying to set the current selection to a menu item that does not exist\n");
        throw CMMenuException();
    }
    m_current = it;
    m_nCurrentPos = PositionOf(it);
}

void CMMenu::SetSelection(const CString& text) {
    for (const auto& [id, itemText] : m_items)
        if (itemText == text) {
            SetSelection(id);
            return;
        }
    TRACE_ERROR("Trying to set the current selection to a menu item that does not exist\n");
    throw CMMenuException();
}

void CMMenu::HideSelection(bool bHide) {
    const bool wasOpen = m_bShown;
    if (wasOpen)
        Close();
    m_bHideCurrent = bHide;
    if (wasOpen)
        Activate();
}

int CMMenu::GetCurrentItemID() const {
    return m_current == m_items.end() ? -1 : m_current->first;
}

// Inverse of PositionOf: positions start at 1 in id order, and one outside 1 to the item count
// gives end(), which callers have to test for.
std::map<int, CString>::iterator CMMenu::ItemAt(int position) {
    if (position < 1 || position > ItemCount())
        return m_items.end();
    auto it = m_items.begin();
    std::advance(it, position - 1);
    return it;
}

int CMMenu::PositionOf(std::map<int, CString>::const_iterator item) const {
    return static_cast<int>(std::distance(m_items.cbegin(), item)) + 1;
}

int CMMenu::Activate() {
    POINT cursor{};
    GetCursorPos(&cursor);
    return Activate(cursor.x - (m_nItemWidth + 20) / 2, cursor.y);
}

int CMMenu::Activate(int x, int y) {
    const int n = ItemCount();
    const int M = static_cast<int>(m_nMaxVisible);
    if (n == 0)
        return 0;
    int visible = std::min(n, M);
    m_nArrowRows = M < n ? 1 : 0;
    m_nFirstVisible = 1;
    // With one or two items the choice is made without opening a window, unless the menu is set to
    // stay open: the only item, or of two the first, or the second when the first is already
    // current.
    if ((n == 1 || n == 2) && !m_bAlwaysOpen) {
        auto chosen = m_items.begin();
        if (n == 2 && chosen == m_current)
            ++chosen;
        m_current = chosen;
        m_nCurrentPos = PositionOf(chosen);
        CMMenuSelectionMsg message(m_nMenuID, chosen->first, chosen->second);
        Dispatch(&message);
        return 1;
    }
    if (m_bHideCurrent)
        --visible;
    {
        CClientDC dc(this);
        CFont* old = s_font.GetSafeHandle() ? dc.SelectObject(&s_font) : nullptr;
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (m_bHideCurrent && it == m_current)
                continue;
            // The 20 covers the 10 pixels that OnPaint leaves on both sides of the text. The
            // shared font must be selected here, or the widths would not match what is painted.
            m_nItemWidth = std::max(m_nItemWidth, static_cast<int>(dc.GetTextExtent(it->second).cx) + 20);
        }
        if (old)
            dc.SelectObject(old);
    }
    const int width = m_nItemWidth + 20;
    // Four items with the current one hidden and a row height of 18 give 3 * 18 + 20 = 74 pixels;
    // a scrolling menu takes all M rows.
    const int height = (M < n ? M : visible) * s_nItemHeight + 20;
    SetWindowRgn(CreateRoundRectRgn(0, 0, width + 1, height + 1, m_nCorner, m_nCorner), FALSE);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    // The capture brings clicks outside the window here as well; RowAt answers -1 for them and
    // Choose then closes the menu without a message.
    SetCapture();
    CAutoPositionSize placement(true);
    placement.CheckPositionSize(this, CRect(x, y, x + width, y + height));
    // Set before the window takes the focus, since OnKillFocus closes the menu only while this is
    // true.
    m_bShown = true;
    m_nHighlighted = -1;
    ShowWindow(SW_SHOW);
    SetFocus();
    if (CDialogEx::s_bAlwaysOnTop)
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return 1;
}

int CMMenu::Rows() const {
    const int n = ItemCount(), M = static_cast<int>(m_nMaxVisible);
    // A scrolling menu keeps all M rows, the hidden item or not: its last row is the down arrow or an item.
    if (M < n)
        return M;
    return m_bHideCurrent ? n - 1 : n;
}

// The last scroll position has one arrow row. With 12 items and 10 rows it is 12 - 10 + 1 + 1 = 4:
// the up arrow, then items 4 to 12.
bool CMMenu::AtBottom() const {
    return m_nFirstVisible == ItemCount() - static_cast<int>(m_nMaxVisible) + m_nArrowRows + 1;
}

// Retraces the steps of ScrollDown, with the same skip of position 2: 4, 3, 1.
void CMMenu::ScrollUp() {
    if (m_nFirstVisible == 3)
        m_nFirstVisible = 2;
    --m_nFirstVisible;
    if (m_nFirstVisible < 1)
        m_nFirstVisible = 1;
    const int n = ItemCount(), M = static_cast<int>(m_nMaxVisible);
    m_nArrowRows = M >= n ? 0 : (m_nFirstVisible == 1 || m_nFirstVisible == n - M + 2 ? 1 : 2);
    for (int row = 0; row < M; ++row)
        InvalidateRow(row);
}

// The first visible position goes from 1 straight to 3. The up arrow that appears takes over row
// 0, so row 1 changes from item 2 to item 3 and the list moves by exactly one row. With 12 items
// and 10 rows the steps are 1, 3, 4.
void CMMenu::ScrollDown() {
    const int n = ItemCount(), M = static_cast<int>(m_nMaxVisible);
    if (m_nFirstVisible == 1)
        m_nFirstVisible = 2;
    ++m_nFirstVisible;
    if (m_nFirstVisible > n - M + 2)
        m_nFirstVisible = n - M + 2;
    m_nArrowRows = M >= n ? 0 : (m_nFirstVisible == 1 || m_nFirstVisible == n - M + 2 ? 1 : 2);
    for (int row = 0; row < M; ++row)
        InvalidateRow(row);
}

void CMMenu::StopScrolling() {
    m_bScrollingUp = false;
    m_bScrollingDown = false;
    if (m_nScrollTimer) {
        KillTimer(kScrollTimer);
        m_nScrollTimer = 0;
    }
}

void CMMenu::InvalidateRow(int row) {
    if (row < 0 || !m_hWnd)
        return;
    CRect r(kMargin, kMargin + row * s_nItemHeight, kMargin + m_nItemWidth, kMargin + (row + 1) * s_nItemHeight);
    InvalidateRect(&r, TRUE);
}

int CMMenu::RowAt(CPoint point) const {
    CRgn region;
    region.CreateRectRgn(0, 0, 0, 0);
    const bool inside = GetWindowRgn(static_cast<HRGN>(region.GetSafeHandle())) == ERROR
                            ? CRect(0, 0, m_nItemWidth + 20, 10000).PtInRect(point)
                            : PtInRegion(static_cast<HRGN>(region.GetSafeHandle()), point.x, point.y) != FALSE;
    if (!inside)
        return -1;
    // The division truncates toward zero, so with a row height of 18 a point at y = 4 in the top
    // margin gives -6 / 18 = 0 and counts as row 0. The bottom margin is ruled out by the next
    // test.
    const int row = (point.y - kMargin) / s_nItemHeight;
    if (point.y >= kMargin + Rows() * s_nItemHeight || row >= Rows())
        return -1;
    return row;
}

void CMMenu::Close() {
    ReleaseCapture();
    ShowWindow(SW_HIDE);
    m_bShown = false;
}

void CMMenu::Choose() {
    StopScrolling();
    Close();
    if (m_nHighlighted < 0)
        return;
    const int n = ItemCount(), M = static_cast<int>(m_nMaxVisible);
    const bool hide = m_bHideCurrent;
    int position = m_nFirstVisible;
    // At the bottom a hidden item would leave one row empty, so the list starts one item earlier.
    // With 12 items, 10 rows, first position 4 and item 6 hidden, rows 1 to 9 hold items 3, 4, 5
    // and 7 to 12.
    if (hide && M < n && AtBottom() && m_nCurrentPos >= m_nFirstVisible)
        --position;
    if (hide && position == m_nCurrentPos)
        ++position;
    for (int k = 0; k < m_nHighlighted; ++k) {
        ++position;
        if (hide && position == m_nCurrentPos)
            ++position;
    }
    // Row 0 holds the up arrow, so the walk went one item too far. In the example above, row 3
    // walks 3, 4, 5, 7 and then steps back past the hidden 6 to 5.
    if (M < n && !AtTop()) {
        --position;
        if (hide && position == m_nCurrentPos)
            --position;
    }
    auto chosen = ItemAt(std::clamp(position, 1, n));
    if (chosen == m_items.end())
        return;
    m_current = chosen;
    m_nCurrentPos = PositionOf(chosen);
    // The menu's state is settled before Dispatch, so a receiver that queries or reopens the menu
    // finds the new selection. The message carries its own copy of the text.
    m_nFirstVisible = 1;
    m_nHighlighted = -1;
    CMMenuSelectionMsg message(m_nMenuID, chosen->first, chosen->second);
    Dispatch(&message);
}

void CMMenu::OnLButtonDown(UINT, CPoint point) {
    const int M = static_cast<int>(m_nMaxVisible);
    const int row = RowAt(point);
    if (row >= 0)
        m_nHighlighted = row;
    // Pressing an arrow row scrolls at once, then the timer repeats it every 100 ms until the
    // button is released, the mouse leaves the row or the list ends. At the top, row 0 is an
    // ordinary item and a click chooses it.
    if (Scrollable() && row == 0 && !AtTop()) {
        ScrollUp();
        m_bScrollingUp = true;
        m_nScrollTimer = static_cast<int>(SetTimer(kScrollTimer, 100));
        return;
    }
    if (Scrollable() && m_nHighlighted == M - 1 && row == M - 1 && !AtBottom()) {
        ScrollDown();
        m_bScrollingDown = true;
        m_nScrollTimer = static_cast<int>(SetTimer(kScrollTimer, 100));
        return;
    }
    m_nHighlighted = row;
    Choose();
}

void CMMenu::OnLButtonUp(UINT, CPoint) {
    StopScrolling();
}

void CMMenu::OnMouseMove(UINT, CPoint point) {
    const int row = RowAt(point);
    if (m_bScrollingUp && row != 0)
        StopScrolling();
    if (m_bScrollingDown && row != static_cast<int>(m_nMaxVisible) - 1)
        StopScrolling();
    if (row == m_nHighlighted)
        return;
    InvalidateRow(m_nHighlighted);
    m_nHighlighted = row;
    InvalidateRow(row);
}

BOOL CMMenu::OnMouseWheel(UINT, short zDelta, CPoint) {
    if (!Scrollable())
        return TRUE;
    // Windows reports 120 per wheel notch, so 240 scrolls up two rows and -120 down one.
    const int steps = zDelta / 120;
    for (int i = 0; i < steps && !AtTop(); ++i)
        ScrollUp();
    for (int i = 0; i > steps && !AtBottom(); --i)
        ScrollDown();
    return TRUE;
}

void CMMenu::OnKeyDown(UINT nChar, UINT, UINT) {
    const int n = ItemCount(), M = static_cast<int>(m_nMaxVisible);
    const int last = m_bHideCurrent ? n - 2 : n - 1;
    const int before = m_nHighlighted;
    switch (nChar) {
    // Beside an arrow row the highlight keeps its row and the list scrolls under it, which still
    // moves the highlight by one item. With 10 rows and nothing hidden, Down on row 8 at the top
    // goes from item 9 to item 10.
    case VK_UP:
        if (m_nHighlighted < 0)
            m_nHighlighted = n <= M ? last : M - 1;
        else if (m_nHighlighted == 1 && Scrollable() && !AtTop())
            ScrollUp();
        else if (m_nHighlighted > 0)
            --m_nHighlighted;
        break;
    case VK_DOWN: {
        const int lastRow = (m_bHideCurrent && n < M) ? n - 2 : std::min(n, M) - 1;
        if (m_nHighlighted < 0)
            m_nHighlighted = 0;
        else if (m_nHighlighted == M - 2 && Scrollable() && !AtBottom())
            ScrollDown();
        else if (m_nHighlighted < lastRow)
            ++m_nHighlighted;
        break;
    }
    case VK_RETURN:
    case VK_SPACE:
        Choose();
        return;
    case VK_ESCAPE:
        // Closes without a choice, as a click outside the menu does.
        StopScrolling();
        Close();
        return;
    default:
        Default();
        return;
    }
    if (before != m_nHighlighted) {
        InvalidateRow(before);
        InvalidateRow(m_nHighlighted);
    }
}

// The dialog manager asks which keys to leave to this window; OnKeyDown depends on the answer to
// receive the arrows, Enter and Escape.
UINT CMMenu::OnGetDlgCode() {
    return 0x85;
}

void CMMenu::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kScrollTimer) {
        Default();
        return;
    }
    if (m_bScrollingUp) {
        ScrollUp();
        // At the end of the list the arrow row turns into an ordinary item, so the repeat stops
        // there.
        if (AtTop())
            StopScrolling();
    } else if (m_bScrollingDown) {
        ScrollDown();
        if (AtBottom())
            StopScrolling();
    } else {
        StopScrolling();
    }
}

void CMMenu::OnKillFocus(CWnd*) {
    // Losing the focus dismisses the menu without a choice. The guard keeps a hidden menu from
    // releasing a capture that another window may hold.
    if (m_bShown) {
        StopScrolling();
        Close();
    }
}

void CMMenu::OnShowWindow(BOOL, UINT nStatus) {
    if (nStatus == SW_PARENTCLOSING && m_bShown) {
        StopScrolling();
        Close();
        return;
    }
    Default();
}

void CMMenu::OnDestroy() {
    SetWindowRgn(nullptr, FALSE);
    Default();
}

BOOL CMMenu::OnEraseBkgnd(CDC* pDC) {
    if (!s_background)
        return FALSE;
    CRect client;
    GetClientRect(&client);
    CTiler tiler;
    tiler.Tile(s_background.get(), pDC, &client, 0);
    return TRUE;
}

void CMMenu::DrawArrow(CDC* dc, int row, bool up) {
    const CRect r(kMargin, kMargin + row * s_nItemHeight, kMargin + m_nItemWidth, kMargin + (row + 1) * s_nItemHeight);
    const bool lit = row == m_nHighlighted;
    if (lit)
        dc->FillSolidRect(&r, s_crSelectionBack);
    const COLORREF colour = lit ? s_crSelectedItem : s_crItem;
    const int h = s_nItemHeight;
    POINT points[3];
    const int apexX = r.left + r.Width() / 2;
    if (up) {
        points[0] = {apexX, r.top};
        points[1] = {apexX - h, r.top + h / 2};
        points[2] = {apexX + h, r.top + h / 2};
    } else {
        points[0] = {apexX, r.top + h - 1};
        points[1] = {apexX - h, r.top + h / 2};
        points[2] = {apexX + h, r.top + h / 2};
    }
    CPen pen;
    pen.CreatePen(PS_SOLID, 1, colour);
    CBrush brush;
    brush.CreateSolidBrush(colour);
    CPen* oldPen = dc->SelectObject(&pen);
    CBrush* oldBrush = dc->SelectObject(&brush);
    dc->Polygon(points, 3);
    // The old objects go back before pen and brush are destroyed, because GDI does not properly
    // delete an object still selected into a device context.
    dc->SelectObject(oldPen);
    dc->SelectObject(oldBrush);
}

void CMMenu::OnPaint() {
    CPaintDC dc(this);
    dc.SetBkMode(TRANSPARENT);
    CFont* oldFont = s_font.GetSafeHandle() ? dc.SelectObject(&s_font) : nullptr;
    const int n = ItemCount(), M = static_cast<int>(m_nMaxVisible);
    const bool hide = m_bHideCurrent;
    int row = 0;
    if (M - m_nArrowRows < n && m_nFirstVisible != 1) {
        DrawArrow(&dc, 0, true);
        row = 1;
    }
    int count = n;
    if (hide && m_nCurrentPos >= m_nFirstVisible && m_nCurrentPos <= m_nFirstVisible + M - m_nArrowRows - 1)
        --count;
    count = std::min(count, M - m_nArrowRows);
    int position = m_nFirstVisible;
    // The same shift as in Choose; if the two disagreed, a click would pick a different item from
    // the one drawn.
    if (hide && M < n && AtBottom() && m_nCurrentPos >= m_nFirstVisible)
        --position;
    for (int drawn = 0; drawn < count && position <= n; ++position) {
        if (hide && position == m_nCurrentPos)
            continue;
        auto item = ItemAt(position);
        if (item == m_items.end())
            break;
        CRect r(kMargin, kMargin + row * s_nItemHeight, kMargin + m_nItemWidth, kMargin + (row + 1) * s_nItemHeight);
        const bool lit = row == m_nHighlighted;
        if (lit)
            dc.FillSolidRect(&r, s_crSelectionBack);
        dc.SetTextColor(lit ? s_crSelectedItem : s_crItem);
        CRect text = r;
        text.DeflateRect(10, 0);
        dc.DrawText(item->second, &text, DT_VCENTER);
        ++row;
        ++drawn;
    }
    if (M < n && !AtBottom())
        DrawArrow(&dc, row, false);
    if (oldFont)
        dc.SelectObject(oldFont);
}
