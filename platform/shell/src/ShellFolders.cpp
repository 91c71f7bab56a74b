/*
 * Answers special-folder queries from a fixed table of three paths, and can create the folder on
 * request. A set of refused ids, guarded by a mutex, lets a test make a known folder fail like an
 * unknown one. The refusal is checked before anything is created on disk.
 */
#include "shell/shlobj.h"
#include "shell/testhooks.h"

#include "win32/errors.h"
#include "win32/file.h"

#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex g_lock;
std::set<int> g_refused;

const char* FolderOf(int csidl) {
    switch (csidl) {
    case CSIDL_STARTUP:
        return "C:\\Documents and Settings\\User\\Start Menu\\Programs\\Startup";
    case CSIDL_COMMON_STARTUP:
        return "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup";
    case CSIDL_PERSONAL:
        return "C:\\Documents and Settings\\User\\My Documents";
    default:
        return nullptr;
    }
}

// Makes the folder and every missing parent; true when it exists afterwards.
bool MakeFolders(const std::string& path) {
    // Starting at index 3 skips the root "C:\". Failures are ignored, since a parent that already
    // exists fails too.
    for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    // Failure may only mean the folder exists, so the attributes decide; a plain file of that name
    // gives false.
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

BOOL SHGetSpecialFolderPathA(HWND, LPSTR lpszPath, int csidl, BOOL fCreate) {
    if (!lpszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpszPath[0] = '\0';
    const char* folder = FolderOf(csidl);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (folder && g_refused.count(csidl))
            folder = nullptr;
    }
    if (!folder) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (fCreate && !MakeFolders(folder))
        return FALSE;
    const std::string path(folder);
    // string::copy writes no terminator, hence the next line.
    path.copy(lpszPath, path.size());
    lpszPath[path.size()] = '\0';
    return TRUE;
}

namespace telvio::shell {

void SetSpecialFolderRefusedForTesting(int csidl, bool refused) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (refused)
        g_refused.insert(csidl);
    else
        g_refused.erase(csidl);
}

} // namespace telvio::shell
