// CPropertySheet: a dialog window holding CPropertyPage pages, with a row of drawn tabs and OK, Cancel and
// Apply, or in wizard mode (SetWizardMode, PSH_WIZARD) with Back, Next or Finish, and Cancel.
//
//   CPropertySheet sheet("Setup");
//   sheet.AddPage(&welcome); sheet.AddPage(&region);
//   sheet.SetWizardMode();
//   if (sheet.DoModal() == ID_WIZFINISH) ...
//
// The sheet is our own: the pages are child dialogs from their templates, sized to the largest page. DoModal
// returns IDOK, IDCANCEL, or ID_WIZFINISH for a finished wizard; -1 when a page's template is missing or there
// is no page. Enter presses the default button (OK, Next or Finish) and Esc presses Cancel.
#pragma once

#include "mfc/CPropertyPage.h"
#include "mfc/CWnd.h"

#include <vector>

// Sheet flags (m_psh.dwFlags).
#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_WIZARD 0x00000020
#define PSH_NOAPPLYNOW 0x00000080

// SetWizardButtons.
#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008

// PressButton.
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5

// The sheet's buttons.
#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025
// The tabs: one id per page from here on.
#define AFX_IDC_TAB_FIRST 0x3100
#define AFX_IDC_TAB_LAST 0x31FF

typedef struct tagPROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
} PROPSHEETHEADERA, *LPPROPSHEETHEADERA;
typedef PROPSHEETHEADERA PROPSHEETHEADER;

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    CPropertySheet();
    explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    explicit CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    ~CPropertySheet() override;

    void Construct(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    void Construct(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);

    // The sheet does not own its pages.
    void AddPage(CPropertyPage* pPage);
    void RemovePage(CPropertyPage* pPage);
    void RemovePage(int nPage);
    int GetPageCount() const;
    CPropertyPage* GetPage(int nPage) const;
    int GetPageIndex(CPropertyPage* pPage) const;
    // Before DoModal: the page shown first.
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    // While the sheet runs: leaves the active page (FALSE when it refuses) and shows that one.
    BOOL SetActivePage(int nPage);
    BOOL SetActivePage(CPropertyPage* pPage);

    // PSH_PROPTITLE makes the caption "<text> Properties".
    void SetTitle(LPCTSTR lpszText, UINT nStyle = 0);
    void SetWizardMode();
    BOOL IsWizard() const { return (m_psh.dwFlags & PSH_WIZARD) != 0; }
    void SetWizardButtons(DWORD dwFlags);
    // Presses a button as a click does (the press is posted); a button that is hidden or disabled does nothing.
    void PressButton(int nButton);

    virtual INT_PTR DoModal();
    // Ends the running sheet with nEndID (DoModal returns it).
    void EndDialog(int nEndID);
    // Lays the sheet out and shows the first page; FALSE: the focus is set.
    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* pMsg) override;

    PROPSHEETHEADER m_psh{};

protected:
    afx_msg void OnOKButton();
    afx_msg void OnCancelButton();
    afx_msg void OnApplyButton();
    afx_msg void OnBackButton();
    afx_msg void OnNextButton();
    afx_msg void OnFinishButton();
    afx_msg void OnTab(UINT nID);
    void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct) override;

    DECLARE_MESSAGE_MAP()

private:
    friend class CPropertyPage;
    bool CreatePage(CPropertyPage* page);
    BOOL ActivatePage(int index, int direction, bool leaveChecked);
    int IndexOfTemplate(LRESULT templateId) const;
    bool ApplyChanges();
    void UpdateApplyButton();
    void UpdateWizardButtons();
    void RebuildTabs();
    HWND Button(int id) const;
    bool IsButtonUsable(int id) const;
    HWND CreateButton(int id, LPCSTR text, const RECT& rect, DWORD extraStyle = 0);

    CWnd* m_pParentWnd = nullptr;
    CString m_strCaption;
    std::vector<CPropertyPage*> m_pages;
    int m_nCurPage = -1;
    DWORD m_dwWizButtons = PSWIZB_BACK | PSWIZB_NEXT;
    RECT m_rcPage{};
    bool m_bRunningModal = false;
    bool m_bEndRequested = false;
    int m_nEndResult = IDCANCEL;
    HINSTANCE m_hInstance = nullptr;
};
