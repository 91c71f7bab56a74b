/*
 * Wraps the common controls list view: the methods build an LVITEM or LVCOLUMN where needed, send
 * an LVM_ message to m_hWnd and cast the answer. The control holds the items and columns, so
 * little is stored here. The exceptions are m_headerView and m_editView, two member wrappers that
 * borrow the handles of the control's own child windows. They are refreshed on request and must
 * let go of those handles before destruction. Drawing requests come back through OnChildNotify.
 */
#include "mfc/CListCtrl.h"

IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

namespace {

// T may be a const type, so read-only structures pass through without a const_cast.
template <class T> LPARAM P(T* p) {
    return reinterpret_cast<LPARAM>(p);
}

} // namespace

// The views are cleared first because their windows belong to the control. The member destructors
// run after this body, and that of CHeaderCtrl would otherwise call DestroyWindow on a borrowed
// handle.
CListCtrl::~CListCtrl() {
    m_headerView.m_hWnd = nullptr;
    m_editView.m_hWnd = nullptr;
    DestroyWindow();
}

BOOL CListCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(WC_LISTVIEWA, nullptr, dwStyle, rect, pParentWnd, nID);
}

int CListCtrl::InsertColumn(int nCol, const LVCOLUMN* pColumn) {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(nCol), P(pColumn)));
}

// A width or subitem of -1 means not given: its mask bit stays off and the control uses its
// default. With nWidth 100 and nSubItem -1 the mask is text, format and width.
int CListCtrl::InsertColumn(int nCol, LPCTSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem) {
    LVCOLUMN column{};
    column.mask = LVCF_TEXT | LVCF_FMT;
    // The structure also serves for reading text, hence its non-const pointer; the control does
    // not write through it on insertion.
    column.pszText = const_cast<LPSTR>(lpszColumnHeading ? lpszColumnHeading : "");
    column.fmt = nFormat;
    if (nWidth != -1) {
        column.mask |= LVCF_WIDTH;
        column.cx = nWidth;
    }
    if (nSubItem != -1) {
        column.mask |= LVCF_SUBITEM;
        column.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &column);
}

BOOL CListCtrl::DeleteColumn(int nCol) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETECOLUMN, static_cast<WPARAM>(nCol), 0));
}

BOOL CListCtrl::GetColumn(int nCol, LVCOLUMN* pColumn) const {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_GETCOLUMNA, static_cast<WPARAM>(nCol), P(pColumn)));
}

BOOL CListCtrl::SetColumn(int nCol, const LVCOLUMN* pColumn) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETCOLUMNA, static_cast<WPARAM>(nCol), P(pColumn)));
}

int CListCtrl::GetColumnWidth(int nCol) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol), 0));
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
    // The width travels in the low word, so 16 bits of it arrive.
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(cx, 0)));
}

// Asks the control on each call and returns the address of a member, so the caller must not delete
// it, and a later call updates the same object. Null means the control has no header.
CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
    m_headerView.m_hWnd = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, LVM_GETHEADER, 0, 0));
    return m_headerView.m_hWnd ? &m_headerView : nullptr;
}

BOOL CListCtrl::GetColumnOrderArray(LPINT piArray, int iCount) const {
    // A negative count stands for the full number of columns, taken from the header, and piArray
    // must have room for that many. Without a header it becomes 0.
    if (iCount < 0) {
        CHeaderCtrl* header = GetHeaderCtrl();
        iCount = header ? header->GetItemCount() : 0;
    }
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(iCount), P(piArray)));
}

int CListCtrl::GetItemCount() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
}

int CListCtrl::InsertItem(const LVITEM* pItem) {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTITEMA, 0, P(pItem)));
}

// Returns the index the item really got, which can differ from nItem in a sorted list, or -1 on
// failure.
int CListCtrl::InsertItem(int nItem, LPCTSTR lpszItem) {
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int nItem, LPCTSTR lpszItem, int nImage) {
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    item.iImage = nImage;
    return InsertItem(&item);
}

BOOL CListCtrl::DeleteItem(int nItem) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEITEM, static_cast<WPARAM>(nItem), 0));
}

BOOL CListCtrl::DeleteAllItems() {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEALLITEMS, 0, 0));
}

BOOL CListCtrl::GetItem(LVITEM* pItem) const {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_GETITEMA, 0, P(pItem)));
}

BOOL CListCtrl::SetItem(const LVITEM* pItem) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMA, 0, P(pItem)));
}

// The fields are filled in regardless, but the control reads those named in nMask, so callers can
// pass 0 or null for the rest.
BOOL CListCtrl::SetItem(int nItem, int nSubItem, UINT nMask, LPCTSTR lpszItem, int nImage, UINT nState, UINT nStateMask,
                        LPARAM lParam) {
    LVITEM item{};
    item.mask = nMask;
    item.iItem = nItem;
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    item.iImage = nImage;
    item.state = nState;
    item.stateMask = nStateMask;
    item.lParam = lParam;
    return SetItem(&item);
}

// Returns the text of a cell whatever its length, up to 65535 characters; longer text is cut off
// there.
CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    // Grows the buffer until the text fits.
    for (int size = 256;; size *= 2) {
        CString text;
        LVITEM item{};
        item.iSubItem = nSubItem;
        item.pszText = text.GetBuffer(size);
        item.cchTextMax = size;
        const int n = static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem), P(&item)));
        // Without an argument this measures up to the terminator that the control wrote.
        text.ReleaseBuffer();
        // The control returns the number of characters copied, at most size - 1. A count of 255
        // with size 256 may thus be a cut text, so 512 is tried next; a count of 254 or less is
        // surely complete.
        if (n < size - 1 || size >= 65536)
            return text;
    }
}

int CListCtrl::GetItemText(int nItem, int nSubItem, LPTSTR lpszText, int nLen) const {
    LVITEM item{};
    item.iSubItem = nSubItem;
    item.pszText = lpszText;
    item.cchTextMax = nLen;
    // The row is given by wParam, so iItem stays unset, and the mask is not needed for this
    // message. At most nLen - 1 characters and a terminator are written.
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem), P(&item)));
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCTSTR lpszText) {
    LVITEM item{};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPSTR>(lpszText);
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(nItem), P(&item)));
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
    return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), nMask));
}

// Changes just the bits in nMask: nState 0 with nMask LVIS_SELECTED deselects the item and leaves
// its focus alone. An nItem of -1 applies the change to the whole list.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    LVITEM item{};
    item.state = nState;
    item.stateMask = nMask;
    return SetItemState(nItem, &item);
}

BOOL CListCtrl::SetItemState(int nItem, LVITEM* pItem) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), P(pItem)));
}

// Zero is returned both for a failed query and for an item whose data is zero.
DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    // The application's value belongs to the item and not to a cell, hence subitem 0.
    return SetItem(nItem, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(dwData));
}

// The search begins after nItem, which is itself left out. Start with -1 and pass each result back
// in to walk through, say, the selected items, until -1 comes back.
int CListCtrl::GetNextItem(int nItem, int nFlags) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), MAKELPARAM(nFlags, 0)));
}

UINT CListCtrl::GetSelectedCount() const {
    return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}

BOOL CListCtrl::GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const {
    if (!lpRect)
        return FALSE;
    // The message reads the wanted part, such as the icon or the label, from left and then
    // overwrites the rectangle with the answer.
    lpRect->left = static_cast<LONG>(nCode);
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(nItem), P(lpRect)));
}

BOOL CListCtrl::GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) const {
    // As input, left carries the wanted area and top the subitem. A local rectangle is used so
    // that ref keeps its value on failure.
    RECT r{nArea, iSubItem, 0, 0};
    const BOOL ok = static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(iItem), P(&r)));
    if (ok)
        ref = r;
    return ok;
}

int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const {
    LVHITTESTINFO info{};
    info.pt = pt;
    // The overload fills in info.flags, which tell which part was hit, or where the point lies if
    // the item is -1.
    const int item = HitTest(&info);
    if (pFlags)
        *pFlags = info.flags;
    return item;
}

int CListCtrl::HitTest(LVHITTESTINFO* pHitTestInfo) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_HITTEST, 0, P(pHitTestInfo)));
}

int CListCtrl::SubItemHitTest(LPLVHITTESTINFO pInfo) {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_SUBITEMHITTEST, 0, P(pInfo)));
}

// With bPartialOK set, an item that is partly in view causes no scrolling.
BOOL CListCtrl::EnsureVisible(int nItem, BOOL bPartialOK) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(nItem), bPartialOK));
}

int CListCtrl::GetTopIndex() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETTOPINDEX, 0, 0));
}

int CListCtrl::GetCountPerPage() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0));
}

// Marks the items for repainting; they are drawn when the window next handles a paint message.
BOOL CListCtrl::RedrawItems(int nFirst, int nLast) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_REDRAWITEMS, static_cast<WPARAM>(nFirst), nLast));
}

BOOL CListCtrl::Update(int nItem) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_UPDATE, static_cast<WPARAM>(nItem), 0));
}

// The callback receives the data values of two items, not their indexes, followed by dwData. The
// items therefore need distinguishing values from SetItemData or insertion beforehand.
BOOL CListCtrl::SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData) {
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_SORTITEMS, static_cast<WPARAM>(dwData), reinterpret_cast<LPARAM>(pfnCompare)));
}

BOOL CListCtrl::Scroll(CSize size) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SCROLL, static_cast<WPARAM>(size.cx), size.cy));
}

// The edit window exists only while the label is being edited, and the control destroys it
// afterwards, so use the returned pointer at once. The control must have the focus for editing to
// start.
CEdit* CListCtrl::EditLabel(int nItem) {
    m_editView.m_hWnd = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, LVM_EDITLABELA, static_cast<WPARAM>(nItem), 0));
    return m_editView.m_hWnd ? &m_editView : nullptr;
}

// Null when no label is being edited. Shares m_editView with EditLabel, so both return the same
// object.
CEdit* CListCtrl::GetEditControl() const {
    m_editView.m_hWnd = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, LVM_GETEDITCONTROL, 0, 0));
    return m_editView.m_hWnd ? &m_editView : nullptr;
}

int CListCtrl::GetStringWidth(LPCTSTR lpsz) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(lpsz)));
}

// The message carries the address of the CImageList object, not an HIMAGELIST, and the previous
// list comes back in the same form. GetImageList casts the same way, so the two must change
// together.
CImageList* CListCtrl::SetImageList(CImageList* pImageList, int nImageListType) {
    return reinterpret_cast<CImageList*>(
        ::SendMessageA(m_hWnd, LVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType), P(pImageList)));
}

CImageList* CListCtrl::GetImageList(int nImageList) const {
    return reinterpret_cast<CImageList*>(::SendMessageA(m_hWnd, LVM_GETIMAGELIST, static_cast<WPARAM>(nImageList), 0));
}

COLORREF CListCtrl::GetTextColor() const {
    return static_cast<COLORREF>(::SendMessageA(m_hWnd, LVM_GETTEXTCOLOR, 0, 0));
}

BOOL CListCtrl::SetTextColor(COLORREF cr) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETTEXTCOLOR, 0, cr));
}

COLORREF CListCtrl::GetTextBkColor() const {
    return static_cast<COLORREF>(::SendMessageA(m_hWnd, LVM_GETTEXTBKCOLOR, 0, 0));
}

// CLR_NONE gives the text no background of its own, so the list's background shows behind it.
BOOL CListCtrl::SetTextBkColor(COLORREF cr) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETTEXTBKCOLOR, 0, cr));
}

COLORREF CListCtrl::GetBkColor() const {
    return static_cast<COLORREF>(::SendMessageA(m_hWnd, LVM_GETBKCOLOR, 0, 0));
}

BOOL CListCtrl::SetBkColor(COLORREF cr) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETBKCOLOR, 0, cr));
}

DWORD CListCtrl::GetExtendedStyle() const {
    return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
    // A wParam of 0 means no mask, so dwNewStyle replaces the full set of extended styles. To add
    // one, combine it with GetExtendedStyle first; the previous set is returned.
    return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, dwNewStyle));
}

// Does nothing by itself; a derived class for a list with LVS_OWNERDRAWFIXED paints its rows here.
void CListCtrl::DrawItem(LPDRAWITEMSTRUCT) {}

// Handles drawing alone and leaves other messages to CWnd. pLResult may be null, and the return
// value TRUE says that the message was handled.
BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pLResult) {
    if (message != WM_DRAWITEM)
        return CWnd::OnChildNotify(message, wParam, lParam, pLResult);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (pLResult)
        *pLResult = TRUE;
    return TRUE;
}
