// CPropertyPage: one page of a CPropertySheet, a child dialog built from its own template.
//
// The sheet creates a page the first time it is shown and calls its notifications: OnSetActive when it is
// shown (after the first time the base shows the data again), OnKillActive when it is left (the base saves and
// checks the data; FALSE keeps the page), OnApply for OK and Apply, OnReset and OnQueryCancel for Cancel, and in
// wizard mode OnWizardBack / OnWizardNext (0: the previous or next page, -1: stay, a template id: that page) and
// OnWizardFinish (FALSE: the wizard stays open).
#pragma once

#include "mfc/CDialog.h"

#include <vector>

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    CPropertyPage();
    // The tab shows string nIDCaption of the current resource module, or the template's caption when 0.
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
    explicit CPropertyPage(LPCTSTR lpszTemplateName, UINT nIDCaption = 0);
    ~CPropertyPage() override;

    void Construct(UINT nIDTemplate, UINT nIDCaption = 0);
    void Construct(LPCTSTR lpszTemplateName, UINT nIDCaption = 0);

    // Marks the page changed (Apply becomes available) or unchanged.
    void SetModified(BOOL bChanged = TRUE);
    BOOL IsModified() const { return m_bModified; }
    CPropertySheet* GetParentSheet() const { return m_pSheet; }

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();
    // The sheet's OK and Cancel reach the page through OnApply and OnReset; neither ends anything here.
    void OnOK() override;
    void OnCancel() override;

    // The dialog keys are the sheet's.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CString m_strCaption;

private:
    friend class CPropertySheet;
    // The template as a child of the sheet, and its size in dialog units; false when it is missing.
    bool PrepareTemplate(HINSTANCE instance);
    void LoadCaption(HINSTANCE instance);

    CPropertySheet* m_pSheet = nullptr;
    UINT m_nIDCaption = 0;
    std::vector<BYTE> m_template;
    SIZE m_templateSize{};
    bool m_bFirstSetActive = true;
    BOOL m_bModified = FALSE;
};
