// The About box: the program's and the card API's versions beside the company's animation.
#pragma once

#include "uikit/DialogEx.h"

#include "mfc/CAnimateCtrl.h"
#include "mfc/CEdit.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CAboutBox : public CDialogEx {
public:
    // Runs the box at once; the extra-button option shows the second picture button.
    explicit CAboutBox(bool bExtraButton);
    ~CAboutBox() override;

    // What the box ended with: IDOK for OK, IDCANCEL for the close button and Esc.
    INT_PTR GetResult() const { return m_nResult; }

    // The "ProductVersion" string of a file's version resource, at most 24 characters; empty when the file has
    // no version information or no such string.
    static CString GetProductVersion(LPCTSTR fileName);

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) override;
    afx_msg void OnClickOk();
    afx_msg void OnClickClose();
    DECLARE_EVENTSINK_MAP()
    DECLARE_MESSAGE_MAP()

private:
    void EndAnimation();

    bool m_bExtraButton;
    COLORREF m_crSkin = CLR_INVALID; // the skin's mean colour, behind the picture buttons' transparent parts
    INT_PTR m_nResult = -1;
    CAnimateCtrl m_animation;
    CEdit m_version;
    std::unique_ptr<CQuorvelCtrlEx> m_ok;
    std::unique_ptr<CQuorvelCtrlEx> m_logo;
    std::unique_ptr<CQuorvelCtrlEx> m_extra;
};
