// CFileFind: walks the files that match a name or a wildcard pattern.
//
//   CFileFind finder;
//   BOOL more = finder.FindFile("C:\\Rec\\*.avi");
//   while (more) { more = finder.FindNextFile(); ... finder.GetFilePath() ... }
//
// FindNextFile moves to the next match and returns FALSE when that match is the last one (it is still valid).
#pragma once

#include "mfc/CString.h"

#include <windows.h>

#include <memory>

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search ("*.*" when the name is null); FALSE when nothing matches (GetLastError tells why).
    BOOL FindFile(LPCTSTR pstrName = nullptr, DWORD dwUnused = 0);
    BOOL FindNextFile();
    void Close();

    // Of the current match (empty before the first FindNextFile).
    CString GetFileName() const;  // "clip.avi"
    CString GetFilePath() const;  // the searched folder and the name
    CString GetFileTitle() const; // "clip"
    CString GetRoot() const;      // the searched folder, without a trailing backslash unless it is a root
    BOOL IsDirectory() const;
    BOOL IsDots() const; // "." or ".."
    BOOL MatchesMask(DWORD dwMask) const;

private:
    HANDLE m_hContext;
    std::unique_ptr<WIN32_FIND_DATAA> m_pFoundInfo;
    std::unique_ptr<WIN32_FIND_DATAA> m_pNextInfo;
    CString m_strRoot;
};
