/*
 * Reads, writes and manages a file through a Win32 handle, with hFileNull marking the closed
 * state. Open translates the flag word into CreateFileA arguments and records the full path, which
 * the name getters and later error reports use. Open and both GetStatus forms report failure by
 * returning FALSE, while the transfer, positioning, Flush and Close calls throw a CFileException.
 * m_bCloseOnDelete decides whether the destructor closes a handle that is still open.
 */
#include "mfc/CFile.h"

#include <windows.h>

#include <cstring>

IMPLEMENT_DYNAMIC(CFile, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

namespace {

CTime ToTime(const FILETIME& ft) {
    // An all-zero FILETIME means no time is recorded, so it maps to a default CTime instead of a
    // date in 1601.
    return ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0 ? CTime() : CTime(ft);
}

CString FullPath(LPCTSTR lpszFileName) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(lpszFileName, sizeof full, full, nullptr);
    // The call returns 0 on failure and the needed size when the buffer is too small; in both
    // cases the name is used as given.
    return length > 0 && length < sizeof full ? CString(full) : CString(lpszFileName);
}

} // namespace

CFile::CFile() : m_hFile(hFileNull) {}

// The object takes over a valid handle: unless it is closed earlier, the destructor closes it.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(hFile != hFileNull) {}

CFile::CFile(LPCTSTR lpszFileName, UINT nOpenFlags) : m_hFile(hFileNull) {
    CFileException error;
    if (!Open(lpszFileName, nOpenFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CFile::~CFile() {
    // Abort ignores a failing CloseHandle, whereas Close would throw out of the destructor.
    if (m_hFile != hFileNull && m_bCloseOnDelete)
        Abort();
}

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // An object that already has a file open refuses a second one, so the current handle is not
    // lost. Close it first.
    if (m_hFile != hFileNull || !lpszFileName) {
        if (pError) {
            pError->m_cause = CFileException::genericException;
            pError->m_lOsError = ERROR_INVALID_PARAMETER;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    DWORD access = 0;
    switch (nOpenFlags & 3) {
    case modeRead:
        access = GENERIC_READ;
        break;
    case modeWrite:
        access = GENERIC_WRITE;
        break;
    default:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    DWORD share = 0;
    // The flags name what others are denied, Win32 names what they are granted, hence the
    // inversion: shareDenyWrite grants FILE_SHARE_READ.
    switch (nOpenFlags & 0x70) {
    case shareDenyWrite:
        share = FILE_SHARE_READ;
        break;
    case shareDenyRead:
        share = FILE_SHARE_WRITE;
        break;
    case shareDenyNone:
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default: // compatibility and exclusive
        break;
    }
    DWORD disposition = OPEN_EXISTING;
    // Without modeCreate the file must already exist. modeCreate alone empties an existing file;
    // adding modeNoTruncate keeps its contents and still creates a missing one.
    if (nOpenFlags & modeCreate)
        disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (nOpenFlags & osNoBuffer)
        flags |= FILE_FLAG_NO_BUFFERING;
    if (nOpenFlags & osWriteThrough)
        flags |= FILE_FLAG_WRITE_THROUGH;
    if (nOpenFlags & osRandomAccess)
        flags |= FILE_FLAG_RANDOM_ACCESS;
    if (nOpenFlags & osSequentialScan)
        flags |= FILE_FLAG_SEQUENTIAL_SCAN;

    // Resolved before CreateFileA, because GetFullPathNameA can change the last error that is read
    // after a failed open.
    const CString path = FullPath(lpszFileName);
    HANDLE file = CreateFileA(lpszFileName, access, share, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const LONG error = static_cast<LONG>(GetLastError());
        if (pError) {
            pError->m_cause = CFileException::OsErrorToException(error);
            pError->m_lOsError = error;
            pError->m_strFileName = path;
        }
        return FALSE;
    }
    m_hFile = file;
    m_bCloseOnDelete = TRUE;
    m_strFileName = path;
    return TRUE;
}

void CFile::ThrowLastError() const {
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
}

// Returning fewer bytes than requested, down to 0, is how the end of a disk file shows; it does
// not throw.
UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0)
        return 0;
    DWORD read = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &read, nullptr))
        ThrowLastError();
    return read;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0)
        return;
    DWORD written = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &written, nullptr))
        ThrowLastError();
    // A short write means the disk is full.
    if (written != nCount)
        AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    // nFrom goes to SetFilePointerEx unchanged, so begin, current and end must keep the values of
    // FILE_BEGIN, FILE_CURRENT and FILE_END.
    if (nFrom > end)
        AfxThrowFileException(CFileException::badSeek, ERROR_INVALID_PARAMETER, m_strFileName);
    LARGE_INTEGER distance{};
    distance.QuadPart = lOff;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(m_hFile, distance, &position, nFrom))
        ThrowLastError();
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_hFile, &size))
        ThrowLastError();
    return static_cast<ULONGLONG>(size.QuadPart);
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer has to move there first. From
// position 100, a new length of 40 leaves the position at 40, and a length of 200 puts it back at
// 100.
void CFile::SetLength(ULONGLONG dwNewLen) {
    const ULONGLONG position = GetPosition();
    Seek(static_cast<LONGLONG>(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile))
        ThrowLastError();
    // The position stays where it was unless it is now past the end.
    Seek(static_cast<LONGLONG>(position < dwNewLen ? position : dwNewLen), begin);
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER distance{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(m_hFile, distance, &position, FILE_CURRENT))
        ThrowLastError();
    return static_cast<ULONGLONG>(position.QuadPart);
}

// Does nothing on a closed file. Otherwise it waits for Windows to write its buffers to the
// device, which is slow in a loop.
void CFile::Flush() {
    if (m_hFile != hFileNull && !FlushFileBuffers(m_hFile))
        ThrowLastError();
}

void CFile::Close() {
    BOOL ok = TRUE;
    if (m_hFile != hFileNull)
        ok = CloseHandle(m_hFile);
    // The handle is dropped before any throw, so the destructor does not close it a second time.
    // The name is emptied only after the check because the exception carries it.
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    if (!ok)
        ThrowLastError();
    m_strFileName.Empty();
}

void CFile::Abort() {
    if (m_hFile != hFileNull)
        CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
}

// Takes what follows the last separator or colon: "C:\Rec\a.avi" gives "a.avi", and a path ending
// in a separator gives an empty name.
CString CFile::GetFileName() const {
    const char* path = m_strFileName;
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    }
    return CString(name);
}

CString CFile::GetFileTitle() const {
    CString name = GetFileName();
    const int dot = name.ReverseFind('.');
    // A leading dot does not start an extension: ".cfg" stays whole, while "a.tar.gz" becomes
    // "a.tar".
    return dot > 0 ? name.Left(dot) : name;
}

CString CFile::GetFilePath() const {
    return m_strFileName;
}

// Changes only the stored name; the file on disk and the open handle stay as they are.
void CFile::SetFilePath(LPCTSTR lpszNewName) {
    m_strFileName = lpszNewName;
}

BOOL CFile::GetStatus(CFileStatus& rStatus) const {
    rStatus = CFileStatus();
    if (m_hFile == hFileNull)
        return FALSE;
    FILETIME created{}, accessed{}, written{};
    LARGE_INTEGER size{};
    if (!GetFileTime(m_hFile, &created, &accessed, &written) || !GetFileSizeEx(m_hFile, &size))
        return FALSE;
    rStatus.m_ctime = ToTime(created);
    rStatus.m_atime = ToTime(accessed);
    rStatus.m_mtime = ToTime(written);
    rStatus.m_size = static_cast<ULONGLONG>(size.QuadPart);
    // Times and size come from the handle, but attributes are looked up by the stored path. If
    // that lookup fails they become 0 and the call still succeeds.
    const DWORD attributes = GetFileAttributesA(m_strFileName);
    rStatus.m_attribute = attributes == INVALID_FILE_ATTRIBUTES ? 0 : static_cast<BYTE>(attributes);
    std::strncpy(rStatus.m_szFullName, m_strFileName, sizeof rStatus.m_szFullName - 1);
    return TRUE;
}

BOOL CFile::GetStatus(LPCTSTR lpszFileName, CFileStatus& rStatus) {
    rStatus = CFileStatus();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!lpszFileName || !GetFileAttributesExA(lpszFileName, GetFileExInfoStandard, &data))
        return FALSE;
    rStatus.m_ctime = ToTime(data.ftCreationTime);
    rStatus.m_atime = ToTime(data.ftLastAccessTime);
    rStatus.m_mtime = ToTime(data.ftLastWriteTime);
    // The high half is widened before the shift, which would otherwise be done in 32 bits. High 1
    // and low 5 give 4294967301.
    rStatus.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    rStatus.m_attribute = static_cast<BYTE>(data.dwFileAttributes);
    std::strncpy(rStatus.m_szFullName, FullPath(lpszFileName), sizeof rStatus.m_szFullName - 1);
    return TRUE;
}

// MoveFileA does not replace an existing target; the exception names the old file.
void CFile::Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName) {
    if (!MoveFileA(lpszOldName, lpszNewName))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszOldName);
}

void CFile::Remove(LPCTSTR lpszFileName) {
    if (!DeleteFileA(lpszFileName))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszFileName);
}
