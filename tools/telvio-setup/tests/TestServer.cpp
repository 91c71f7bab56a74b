// A module that registers itself the way the COM servers of the system do: its DllRegisterServer writes its
// own Windows path under HKEY_CLASSES_ROOT.
#include "win32/errors.h"
#include "win32/module.h"
#include "win32/registry.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&DllRegisterServer), &self))
        return E_FAIL;
    char path[MAX_PATH];
    if (!GetModuleFileNameA(self, path, sizeof path))
        return E_FAIL;
    LONG rc = RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0001}\\InprocServer32", REG_SZ,
                           path, 0);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}
