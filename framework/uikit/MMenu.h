// The skinned popup menu: text items listed by id on the tiled menu picture, a highlighted row under the mouse
// or the keyboard, arrow rows that scroll when there are more items than rows, and the chosen item dispatched
// as CMMenuSelectionMsg on the menu's own dispatcher.
#pragma once

#include "uikit/DialogEx.h"
#include "uikit/MMenuSelectionMsg.h"

#include "messaging/Dispatcher.h"

#include <map>
#include <memory>

class CMMenu : public CDialogEx, public CDispatcher {
    DECLARE_DYNAMIC(CMMenu)

public:
    static constexpr UINT_PTR kScrollTimer = 200;

    // maxVisible: rows of the menu, 0 meaning 10, at least 3. Throws CMMenuException when the window cannot be
    // made.
    CMMenu(CWnd* pOwner, int nMenuID, int nCorner, bool bHideCurrent, bool bAlwaysOpen, unsigned nMaxVisible);
    ~CMMenu() override;

    // The shared look of every menu, from the look library; throws when a colour or the picture is missing.
    static void SetLooks();
    static void SetBackgroundBitmap(UINT nBitmapID);

    // Returns the id of the item: -1 takes the number of items; a taken id moves on to the next free one; a text
    // already in the menu adds nothing and gives that item's id.
    int AddItem(const CString& text, int nID = -1);
    CRect GetItemRect(int row) const;
    CString GetItemString(int nID) const;
    void DeleteItem(int nID);
    void DeleteItem(const CString& text);
    void DeleteAllItems();
    int GetNbrOfItems() const { return static_cast<int>(m_items.size()); }
    void SetSelection(int nID);
    void SetSelection(const CString& text);
    void HideSelection(bool bHide);
    int GetCurrentItemID() const;
    // Opens the menu centred on the cursor, its top at the cursor; or with its top-left corner at (x, y). 1 when
    // it opened or chose at once, 0 for an empty menu.
    int Activate();
    int Activate(int x, int y);

    int GetFirstVisible() const { return m_nFirstVisible; }
    int GetArrowRows() const { return m_nArrowRows; }
    int GetHighlighted() const { return m_nHighlighted; }
    bool IsShown() const { return m_bShown; }
    unsigned GetMaxVisible() const { return m_nMaxVisible; }
    static int GetItemHeight() { return s_nItemHeight; }

    static int s_nMenus;
    static COLORREF s_crItem;
    static COLORREF s_crSelectionBack;
    static COLORREF s_crSelectedItem;
    static std::unique_ptr<CImage> s_background;
    static CFont s_font;
    static int s_nItemHeight;

protected:
    afx_msg void OnPaint() override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint point) override;
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg UINT OnGetDlgCode() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnKillFocus(CWnd* pNewWnd) override;
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus) override;
    afx_msg void OnDestroy() override;
    DECLARE_MESSAGE_MAP()

private:
    int ItemCount() const { return static_cast<int>(m_items.size()); }
    int Rows() const;
    bool Scrollable() const { return static_cast<int>(m_nMaxVisible) < ItemCount(); }
    bool AtTop() const { return m_nFirstVisible == 1; }
    bool AtBottom() const;
    void ScrollUp();
    void ScrollDown();
    void StopScrolling();
    void InvalidateRow(int row);
    int RowAt(CPoint point) const;
    void Choose();
    void Close();
    std::map<int, CString>::iterator ItemAt(int position);
    int PositionOf(std::map<int, CString>::const_iterator item) const;
    void DrawArrow(CDC* dc, int row, bool up);

    std::map<int, CString> m_items;
    int m_nFirstVisible = 1;
    int m_nCurrentPos = 1;
    bool m_bScrollingUp = false;
    bool m_bScrollingDown = false;
    int m_nScrollTimer = 0;
    unsigned m_nMaxVisible = 10;
    int m_nArrowRows = 0;
    int m_nMenuID = 0;
    int m_nCorner = 0;
    int m_nItemWidth = 0;
    bool m_bShown = false;
    bool m_bHideCurrent = false;
    bool m_bAlwaysOpen = false;
    int m_nHighlighted = -1;
    std::map<int, CString>::iterator m_current;
};
