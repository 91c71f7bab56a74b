// CPrintDialog: the common print (or print-setup) dialog (shell/commdlg.h) over m_pd.
#pragma once

#include "mfc/CDialog.h"
#include "mfc/CString.h"

#include "shell/commdlg.h"

class CPrintDialog : public CDialog {
public:
    explicit CPrintDialog(BOOL bPrintSetupOnly,
                          DWORD dwFlags = PD_ALLPAGES | PD_USEDEVMODECOPIES | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE |
                                          PD_NOSELECTION,
                          CWnd* pParentWnd = nullptr);
    ~CPrintDialog() override;

    // IDOK or IDCANCEL; with PD_RETURNDC the device context is in m_pd.hDC.
    INT_PTR DoModal() override;
    // The default printer without showing anything; FALSE when there is none.
    BOOL GetDefaults();
    // A device context of the chosen printer (the caller deletes it); null when none.
    HDC CreatePrinterDC();
    // The context the dialog made, null when none.
    HDC GetPrinterDC() const { return m_pd.hDC; }
    CString GetDeviceName() const;

    PRINTDLG m_pd;
};
