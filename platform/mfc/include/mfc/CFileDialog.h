// CFileDialog: the common open or save dialog (shell/commdlg.h) over m_ofn. The filter is given with "|"
// between the parts ("AVI (*.avi)|*.avi||"); the chosen path is kept in the object's own buffer.
#pragma once

#include "mfc/CDialog.h"
#include "mfc/CString.h"

#include "shell/commdlg.h"

#include <vector>

class CFileDialog : public CDialog {
public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                         CWnd* pParentWnd = nullptr);
    ~CFileDialog() override;

    // IDOK when a file was chosen, IDCANCEL on cancel or an error (CommDlgExtendedError tells).
    INT_PTR DoModal() override;
    // The full path chosen; its name (with extension); its extension without the dot; its name without it.
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;
    BOOL GetReadOnlyPref() const { return (m_ofn.Flags & OFN_READONLY) != 0; }

    OPENFILENAME m_ofn;

private:
    BOOL m_bOpenFileDialog;
    CString m_strDefExt;
    std::vector<char> m_filter;
    char m_szFileName[MAX_PATH] = {};
    char m_szFileTitle[MAX_PATH] = {};
    CWnd* m_pParent;
};
