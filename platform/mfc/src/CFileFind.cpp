/*
 * Searches a folder while reading one entry ahead. FindFile stores the first match in m_pNextInfo;
 * FindNextFile moves it to m_pFoundInfo, which the getters read, and fetches the one after. So the
 * getters have no entry until FindNextFile has run once, and its FALSE return means that no
 * further entry follows, not that the current one is invalid.
 */
#include "mfc/CFileFind.h"

#include <cstring>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The folder a pattern searches: its full path without the last component ("C:\Rec\*.avi" -> "C:\Rec",
// "C:\*" -> "C:\").
CString RootOf(LPCTSTR pattern) {
    char full[MAX_PATH];
    LPSTR filePart = nullptr;
    const DWORD length = GetFullPathNameA(pattern, sizeof full, full, &filePart);
    CString path = length > 0 && length < sizeof full ? CString(full) : CString(pattern);
    int cut = -1;
    for (int i = path.GetLength() - 1; i >= 0; --i) {
        if (IsSeparator(path[i]) || path[i] == ':') {
            cut = i;
            break;
        }
    }
    // Reached only when the path could not be resolved and the pattern has no folder part;
    // GetFilePath then returns the bare name.
    if (cut < 0)
        return CString();
    // Keep the separator of a drive's root.
    if (path[cut] == ':' || (cut == 2 && path[1] == ':'))
        return path.Left(cut + 1) + (path[cut] == ':' ? "\\" : "");
    return path.Left(cut);
}

} // namespace

CFileFind::CFileFind() : m_hContext(nullptr) {}

CFileFind::~CFileFind() {
    Close();
}

BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD) {
    Close();
    if (!pstrName)
        pstrName = "*.*";
    auto next = std::make_unique<WIN32_FIND_DATAA>();
    HANDLE context = FindFirstFileA(pstrName, next.get());
    // A failed search is never stored, since m_hContext uses null, not INVALID_HANDLE_VALUE, to
    // mean that no search is open.
    if (context == INVALID_HANDLE_VALUE)
        return FALSE;
    // Saved because RootOf calls GetFullPathNameA, which can overwrite the last error.
    const DWORD error = GetLastError();
    m_hContext = context;
    m_pNextInfo = std::move(next);
    m_strRoot = RootOf(pstrName);
    SetLastError(error);
    return TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (!m_hContext || !m_pNextInfo)
        return FALSE;
    // With files a and b, the first call makes a current and returns TRUE, the second makes b
    // current and returns FALSE. A third stops at the check above and leaves b in place.
    m_pFoundInfo = std::move(m_pNextInfo);
    auto next = std::make_unique<WIN32_FIND_DATAA>();
    if (!FindNextFileA(m_hContext, next.get()))
        return FALSE;
    m_pNextInfo = std::move(next);
    return TRUE;
}

void CFileFind::Close() {
    if (m_hContext) {
        FindClose(m_hContext);
        m_hContext = nullptr;
    }
    m_pFoundInfo.reset();
    m_pNextInfo.reset();
    m_strRoot.Empty();
}

CString CFileFind::GetFileName() const {
    return m_pFoundInfo ? CString(m_pFoundInfo->cFileName) : CString();
}

CString CFileFind::GetFilePath() const {
    if (!m_pFoundInfo)
        return CString();
    CString path = m_strRoot;
    // A drive root such as "C:\" already ends in a separator, "C:\Rec" does not.
    if (!path.IsEmpty() && !IsSeparator(path[path.GetLength() - 1]))
        path += '\\';
    return path + m_pFoundInfo->cFileName;
}

CString CFileFind::GetFileTitle() const {
    if (!m_pFoundInfo)
        return CString();
    char title[_MAX_FNAME];
    _splitpath(m_pFoundInfo->cFileName, nullptr, nullptr, title, nullptr);
    return CString(title);
}

CString CFileFind::GetRoot() const {
    return m_strRoot;
}

BOOL CFileFind::IsDirectory() const {
    return MatchesMask(FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CFileFind::IsDots() const {
    if (!IsDirectory())
        return FALSE;
    // m_pFoundInfo cannot be null here, because IsDirectory is false without an entry.
    const char* name = m_pFoundInfo->cFileName;
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// One matching bit is enough; the entry need not have all bits of dwMask.
BOOL CFileFind::MatchesMask(DWORD dwMask) const {
    return m_pFoundInfo && (m_pFoundInfo->dwFileAttributes & dwMask) != 0;
}
