// Streams on Windows file names: the name goes through the file layer first, so that the stream opens the
// same host file, with the same refusals, as CreateFile would.
#include "win32/crt.h"

#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/prefix.h"

#include <cerrno>
#include <cstring>
#include <string>

std::FILE* _fsopen(const char* filename, const char* mode, int /*shflag*/) {
    if (!filename || !mode || !*filename || !std::strchr("rwa", mode[0])) {
        errno = EINVAL;
        return nullptr;
    }
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+');
    const DWORD disposition = mode[0] == 'r' ? OPEN_EXISTING : mode[0] == 'w' ? CREATE_ALWAYS : OPEN_ALWAYS;
    HANDLE checked =
        CreateFileA(filename, GENERIC_READ | (writes ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (checked == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                : error == ERROR_INVALID_NAME                                  ? EINVAL
                                                                               : EACCES;
        return nullptr;
    }
    CloseHandle(checked);
    std::string host;
    unsigned error = 0;
    if (!telvio::win32::HostPathFromWindows(filename, host, error)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(host.c_str(), mode);
}
