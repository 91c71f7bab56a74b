// The open and save dialog class over the common file dialogs.
#include "mfc/CFileDialog.h"

#include "mfc/AfxGlobals.h"

#include "mfc/CWnd.h"

#include "DialogCreation.h"

#include <cstring>

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags, LPCSTR lpszFilter,
                         CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog), m_strDefExt(lpszDefExt ? lpszDefExt : ""), m_pParent(pParentWnd) {
    std::memset(&m_ofn, 0, sizeof m_ofn);
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.Flags = dwFlags;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.lpstrFileTitle = m_szFileTitle;
    m_ofn.nMaxFileTitle = MAX_PATH;
    m_ofn.lpstrDefExt = lpszDefExt ? static_cast<LPCSTR>(m_strDefExt) : nullptr;
    if (lpszFileName)
        std::strncpy(m_szFileName, lpszFileName, MAX_PATH - 1);
    if (lpszFilter) {
        for (const char* c = lpszFilter; *c; ++c)
            m_filter.push_back(*c == '|' ? '\0' : *c);
        m_filter.push_back('\0');
        m_filter.push_back('\0');
        m_ofn.lpstrFilter = m_filter.data();
    }
}

CFileDialog::~CFileDialog() = default;

INT_PTR CFileDialog::DoModal() {
    // Owned and waited for as every modal box: the owner and the top of its chain take no input meanwhile.
    CWnd* parent = m_pParent ? m_pParent : m_ofn.hwndOwner ? CWnd::FromHandle(m_ofn.hwndOwner) : nullptr;
    telvio::mfc::ModalOwner owner(parent);
    m_ofn.hwndOwner = owner.Get();
    const BOOL chosen = m_bOpenFileDialog ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    owner.Restore(nullptr);
    // The dialog went while its owner was still disabled, so the activation comes back here.
    const HWND active = ::GetActiveWindow();
    if (owner.Get() && ::IsWindowVisible(owner.Get()) && (!active || !::IsWindowEnabled(active)))
        ::SetActiveWindow(owner.Get());
    return chosen ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const {
    return CString(m_ofn.lpstrFile);
}

CString CFileDialog::GetFileName() const {
    const CString path = GetPathName();
    return path.Mid(path.ReverseFind('\\') + 1);
}

CString CFileDialog::GetFileExt() const {
    const CString name = GetFileName();
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
    const CString name = GetFileName();
    const int dot = name.ReverseFind('.');
    return dot < 0 ? name : name.Left(dot);
}
