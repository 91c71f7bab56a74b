/*
 * Turns Win32 error codes into the smaller set of file causes and throws them as CFileException
 * objects. ThrowOsError joins the two steps, keeping the original code beside the cause. The text
 * is built only when GetErrorMessage is called, from the cause and the file name stored in the
 * exception.
 */
#include "mfc/CFileException.h"

#include <windows.h>

#include <cstdio>

IMPLEMENT_DYNAMIC(CFileException, CException)

int CFileException::OsErrorToException(LONG lOsError) {
    // Several codes share one cause, so the mapping cannot be reversed; code that needs the exact
    // reason must read m_lOsError. Codes not listed end up as genericException.
    switch (lOsError) {
    case ERROR_SUCCESS:
        return none;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
        return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_INVALID_ACCESS:
    case ERROR_DIR_NOT_EMPTY:
        return accessDenied;
    case ERROR_INVALID_HANDLE:
        return invalidFile;
    case ERROR_CURRENT_DIRECTORY:
        return removeCurrentDir;
    case ERROR_CANNOT_MAKE:
        return directoryFull;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
        return badSeek;
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_CANTREAD:
    case ERROR_CANTWRITE:
        return hardIO;
    case ERROR_SHARING_VIOLATION:
        return sharingViolation;
    case ERROR_LOCK_VIOLATION:
        return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return diskFull;
    case ERROR_HANDLE_EOF:
        return endOfFile;
    default:
        return genericException;
    }
}

void CFileException::ThrowOsError(LONG lOsError, LPCTSTR lpszFileName) {
    AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    // Indexed directly by m_cause, so the order must match the cause values from 0 to endOfFile. A
    // new cause needs its text at the same position, and one added after endOfFile also needs the
    // range check below changed.
    static const char* const kTexts[] = {
        "No error occurred.",
        "An unspecified error occurred.",
        "The file could not be found.",
        "All or part of the path is invalid.",
        "Too many files are open.",
        "Access to the file was denied.",
        "The file handle is invalid.",
        "The current working directory cannot be removed.",
        "There are no more directory entries.",
        "Error setting the file pointer.",
        "A hardware I/O error was reported.",
        "A sharing violation occurred.",
        "A locking violation occurred.",
        "The disk is full.",
        "The end of the file was reached.",
    };
    if (pnHelpContext)
        *pnHelpContext = 0;
    // A cause outside the table gets the generic text instead of reading past the array.
    const char* text = m_cause >= 0 && m_cause <= endOfFile ? kTexts[m_cause] : kTexts[genericException];
    // Sized for a path of MAX_PATH plus the text around it. snprintf cuts anything longer, and
    // CopyMessage cuts again to the caller's buffer.
    char message[MAX_PATH + 160];
    if (m_strFileName.IsEmpty())
        std::snprintf(message, sizeof message, "%s", text);
    else
        std::snprintf(message, sizeof message, "%s (%s)", text, static_cast<LPCTSTR>(m_strFileName));
    return CopyMessage(message, lpszError, nMaxError);
}

// Throws a pointer to a heap object, so handlers catch CFileException* and call Delete on it when
// done.
void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
    throw new CFileException(cause, lOsError, lpszFileName);
}
