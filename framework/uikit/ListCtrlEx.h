// A report list that draws its rows itself: a selected row is highlighted across every column (optionally to
// the right edge of the window), a cell too narrow for its text shows a title tip, a header click sorts by
// that column, and columns size themselves to their contents.
#pragma once

#include <afx.h>

#include "uikit/TitleTip.h"

#include "mfc/CListCtrl.h"

class CListCtrlEx : public CListCtrl {
public:
    // The code of the WM_NOTIFY the parent gets at a key press or a click in the list: the current row changed.
    static constexpr UINT kCurrentRowNotify = 0x1000;

    CListCtrlEx();
    ~CListCtrlEx() override;

    // Switches the owner-drawn full-row highlight; returns whether the style changed.
    BOOL SetFullRowSelect(BOOL bFullRowSel);
    // One column, or every column when nCol is negative.
    void AutoSizeColumns(int nCol = -1);
    void EnableHeaderSort() { m_bHeaderSort = TRUE; }
    void ResetSortOrder();
    // Sorts rows nLow to nHigh (-1: the last) by the text of one column; false for a column past the last or
    // fewer than two rows.
    BOOL SortTextItems(int nCol, BOOL bAscending, int nLow = 0, int nHigh = -1);

    int GetSortColumn() const { return m_nSortColumn; }
    BOOL IsSortAscending() const { return m_bAscending; }
    BOOL IsFullRowSelect() const { return m_bFullRowSel; }

    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void PreSubclassWindow() override;

    BOOL HitTestCell(CPoint pt, int& nRow, int& nCol) const;
    CRect GetCellRect(int nRow, int nCol) const;
    int GetColumnWidthByOrder(int nOrder) const;
    CString GetItemTextByOrder(int nRow, int nOrder) const;
    void ShowTitleTip(CPoint point);
    void RepaintSelectedItems();

    afx_msg void OnPaint() override;
    afx_msg void OnSetFocus(CWnd* pOldWnd) override;
    afx_msg void OnKillFocus(CWnd* pNewWnd) override;
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg void OnDestroy() override;
    afx_msg LRESULT OnSetTextColor(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSetTextBkColor(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSetBkColor(WPARAM wParam, LPARAM lParam);
    afx_msg void OnHeaderClicked(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    bool IsReportView() const { return (GetStyle() & LVS_TYPEMASK) == LVS_REPORT; }
    void NotifyCurrentRow();
    void SwapRows(int a, int b);

    BOOL m_bFullRowSel;
    BOOL m_bClientWidthSel;
    BOOL m_bHeaderSort;
    int m_nSortColumn;
    BOOL m_bAscending;
    COLORREF m_clrText;
    COLORREF m_clrTextBk;
    COLORREF m_clrBkgnd;
    CTitleTip m_titletip;
    HBRUSH m_hTipBrush = nullptr; // the tip's background, made once with the tip
};
