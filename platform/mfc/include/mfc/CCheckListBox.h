// CCheckListBox: a list box whose items carry a check box. The list must be owner-drawn with strings
// (LBS_OWNERDRAWFIXED | LBS_HASSTRINGS); the object draws it. With the automatic style a click on an item's box
// toggles its tick without changing the selection, and the parent hears LBN_SELCHANGE (LBN_DBLCLK for a second
// click) and CLBN_CHKCHANGE.
#pragma once

#include "mfc/CListBox.h"

#include <vector>

#define CLBN_CHKCHANGE 40

class CCheckListBox : public CListBox {
    DECLARE_DYNAMIC(CCheckListBox)
public:
    CCheckListBox() = default;
    ~CCheckListBox() override;

    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // BS_AUTOCHECKBOX or BS_CHECKBOX (the parent ticks on CLBN_CHKCHANGE itself).
    void SetCheckStyle(UINT nStyle);
    UINT GetCheckStyle() const { return style_; }
    void SetCheck(int nIndex, int nCheck);
    int GetCheck(int nIndex) const;

    // The item functions keep each item's tick with it.
    int AddString(LPCTSTR lpszItem);
    int InsertString(int nIndex, LPCTSTR lpszItem);
    int DeleteString(UINT nIndex);
    void ResetContent();

    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The check box of an item's row.
    RECT CheckBox(const RECT& item) const;
    std::vector<int> checks_;
    UINT style_ = BS_AUTOCHECKBOX;
};
