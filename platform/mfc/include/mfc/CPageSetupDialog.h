// CPageSetupDialog: the common page-setup dialog (shell/commdlg.h); m_psd is passed as it is, and keeps the
// printer and the margins chosen for the next call.
#pragma once

#include "mfc/CDialog.h"
#include "mfc/CString.h"

#include "shell/commdlg.h"

class CPageSetupDialog : public CDialog {
public:
    explicit CPageSetupDialog(DWORD dwFlags = PSD_MARGINS | PSD_INTHOUSANDTHSOFINCHES, CWnd* pParentWnd = nullptr);
    ~CPageSetupDialog() override;

    // IDOK or IDCANCEL.
    INT_PTR DoModal() override;
    // A device context of the chosen printer; null when none was chosen yet.
    HDC CreatePrinterDC();
    void GetMargins(LPRECT lpRectMargins, LPRECT lpRectMinMargins) const;
    CString GetDeviceName() const;

    PAGESETUPDLG m_psd;
};
