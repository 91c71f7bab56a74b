// CDialog: a dialog box built from a template of the current resource module (AfxGetResourceHandle at the time
// of Create or DoModal).
//
//   CSaveDlg dlg(pParent);             // CDialog(IDD_SAVE, pParent)
//   if (dlg.DoModal() == IDOK) ...
//
// DoModal disables the owner (the top-level window of the parent, else the main window), runs the dialog in
// CWnd::RunModalLoop until EndDialog, enables the owner again and destroys the window; it returns the value given
// to EndDialog, or -1 when the template is missing or the dialog cannot be created. Create makes a modeless
// dialog. The dialog's CWnd is attached before WM_INITDIALOG, which calls OnInitDialog; an exception thrown by
// OnInitDialog destroys the half-made dialog and leaves Create or DoModal.
//
// Enter and Esc reach OnOK and OnCancel as IDOK and IDCANCEL commands (the dialog keys of IsDialogMessage, run
// by PreTranslateMessage). The base OnOK saves and checks the data (UpdateData(TRUE)) and ends with IDOK only
// when that succeeds; OnCancel ends with IDCANCEL.
#pragma once

#include "mfc/CDataExchange.h"
#include "mfc/CWnd.h"

namespace telvio::mfc {
class ModalOwner;
}

#include <string>

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    using CWnd::Create;
    // Modeless creation; FALSE when the template is missing or the dialog was not created.
    BOOL Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    BOOL CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
    // Makes the next DoModal use this template (it must outlive the call) instead of a resource.
    BOOL InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);

    virtual INT_PTR DoModal();
    // Ends a modal dialog with nResult (DoModal returns it); a modeless dialog is only hidden.
    void EndDialog(int nResult);
    // DoModal runs for this dialog now (from its creation to its end).
    bool IsRunningModal() const { return m_bRunningModal; }

    // Runs DoDataExchange: shows the members in the controls (FALSE) or reads and checks them (TRUE). FALSE when
    // a check failed; the focus is then on the failing control and the user has seen why.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);
    // The base shows the data (UpdateData(FALSE)) and returns TRUE: the focus goes to the first tab stop.
    virtual BOOL OnInitDialog();

    // Dialog units to pixels by the dialog's font.
    void MapDialogRect(LPRECT lpRect) const;
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* pWndCtrl);
    void SetDefID(UINT nID);
    // MAKELONG(id, DC_HASDEFID), or 0 without a default push button.
    DWORD GetDefID() const;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    LPCTSTR m_lpszTemplateName = nullptr; // a name, or MAKEINTRESOURCE of the template id
    UINT m_nIDHelp = 0;

protected:
    afx_msg virtual void OnOK();
    afx_msg virtual void OnCancel();
    // Control notifications are not delivered while UpdateData runs, so a handler of EN_CHANGE does not see the
    // exchange's own changes.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The title a person sees, which names the dialog when no one does: the window's text unless the dialog
    // draws a title of its own.
    virtual CString TitleShown() const;

    // Keeps a copy of a template name (an id is kept as it is).
    void SetTemplateName(LPCTSTR lpszTemplateName);

    CWnd* m_pParentWnd = nullptr;
    LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    std::string m_strTemplateName;
    bool m_bRunningModal = false;
    bool m_bEndRequested = false;
    int m_nEndResult = -1;
    telvio::mfc::ModalOwner* m_pModalOwner = nullptr; // while DoModal runs
    bool m_bInUpdateData = false;
};
