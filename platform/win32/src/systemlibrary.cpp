// The system library: LoadLibrary("KERNEL32.DLL") gives a module whose exports are this layer's functions, so a
// program can bind an optional entry point by name as it would on Windows.
#include "systemlibrary.h"

#include "pathmap.h"
#include "win32/drives.h"
#include "win32/paths.h"

#include <cstring>

namespace telvio::win32::detail {
namespace {

struct Export {
    const char* name;
    FARPROC proc;
};

// Through void(*)(), the type that converts to any function pointer without a warning.
template <class F> FARPROC Proc(F* f) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

const Export kExports[] = {
    {"GetDiskFreeSpaceA", Proc(&GetDiskFreeSpaceA)},
    {"GetDiskFreeSpaceExA", Proc(&GetDiskFreeSpaceExA)},
    {"GetDriveTypeA", Proc(&GetDriveTypeA)},
    {"GetLogicalDrives", Proc(&GetLogicalDrives)},
    {"GetVersion", Proc(&GetVersion)},
    {"GetVersionExA", Proc(&GetVersionExA)},
    {"GetVolumeInformationA", Proc(&GetVolumeInformationA)},
};

} // namespace

bool IsSystemLibraryName(const char* name) {
    if (!name)
        return false;
    std::string n = name;
    std::size_t cut = n.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string() : n.substr(0, cut);
    std::string leaf = cut == std::string::npos ? n : n.substr(cut + 1);
    if (!EqualNoCase(leaf, "KERNEL32.DLL") && !EqualNoCase(leaf, "KERNEL32"))
        return false;
    return folder.empty() || EqualNoCase(FullWindowsPath(folder.c_str()), "C:\\WINDOWS\\SYSTEM32");
}

FARPROC SystemLibraryExport(const char* name) {
    for (const Export& e : kExports)
        if (std::strcmp(e.name, name) == 0)
            return e.proc;
    return nullptr;
}

} // namespace telvio::win32::detail
