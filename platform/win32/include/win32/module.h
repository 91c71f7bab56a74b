// Modules: shared objects loaded by their Windows names through the prefix, and resource-only modules, which
// are data and are mapped, never run.
//
// A bare name is searched in the application's folder, the system folder (C:\WINDOWS\SYSTEM32), the Windows
// folder (C:\WINDOWS) and the current directory; ".dll" is appended to a name without extension (a trailing
// "." means no extension). A file that is a host shared object is loaded with dlopen; any other file is a
// resource-only module and is mapped as data, like every file loaded with LOAD_LIBRARY_AS_DATAFILE. Loading a
// module that is already loaded returns the same handle and counts a reference; FreeLibrary releases one.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <string>

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// A code module that exports "DllMain" (BOOL DllMain(HMODULE, DWORD reason, LPVOID)) is called with
// DLL_PROCESS_ATTACH when it is first loaded (FALSE fails the load with ERROR_DLL_INIT_FAILED) and with
// DLL_PROCESS_DETACH at its last FreeLibrary, or at exit (reserved argument non-null) while still loaded when
// the main thread loaded it (a module another thread loaded ends with the process like a killed one).
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// hFile must be null. LOAD_WITH_ALTERED_SEARCH_PATH is accepted: a module's own dependencies are found through
// its host run path. The data flags map the file without running anything. DONT_RESOLVE_DLL_REFERENCES loads
// the code without telling its entry point; a later load without the flag tells it of the attach then.
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// By name; by ordinal fails with ERROR_PROC_NOT_FOUND, as does any name of a data module.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
// Null: the executable. A bare name matches the file name of a loaded module (".dll" appended as above); a
// path matches the module loaded from that file. No reference is counted.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address inside the module (code or data),
// which also finds host shared objects that were linked rather than loaded.
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
// The Windows path of the module: the name it was loaded under, or Z:\ form of its host file. For the
// executable: the Windows path it was started by (C:\... when started from the prefix), else Z:\ form.
// A small buffer gets the truncated, terminated path, the result nSize and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

inline HMODULE LoadLibrary(LPCSTR fileName) {
    return LoadLibraryA(fileName);
}
inline HMODULE LoadLibraryEx(LPCSTR fileName, HANDLE file, DWORD flags) {
    return LoadLibraryExA(fileName, file, flags);
}
inline HMODULE GetModuleHandle(LPCSTR moduleName) {
    return GetModuleHandleA(moduleName);
}
inline BOOL GetModuleHandleEx(DWORD flags, LPCSTR moduleName, HMODULE* module) {
    return GetModuleHandleExA(flags, moduleName, module);
}
inline DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size) {
    return GetModuleFileNameA(module, fileName, size);
}

namespace telvio::win32 {

// What the resource loader needs of a module: its host file, and for a data module the mapped file, which
// stays valid until the module's last FreeLibrary.
struct ModuleImage {
    bool valid = false;         // the handle names a loaded module
    bool isData = false;        // mapped as data (never run)
    std::string hostPath;       // the host file it was loaded from (links not resolved)
    const BYTE* data = nullptr; // data modules: the file's bytes
    std::size_t size = 0;
};
ModuleImage GetModuleImage(HMODULE module);

// The install step's side: makes a Windows path (whose folder exists) a link to a host file, the way built
// programs and modules are placed in the prefix under their Windows names. A link to the same target is left
// alone; any other file of that name is replaced.
enum class LinkResult { Failed, Unchanged, Created, Replaced };
LinkResult InstallModuleLink(const std::string& windowsPath, const std::string& hostTarget);

} // namespace telvio::win32
