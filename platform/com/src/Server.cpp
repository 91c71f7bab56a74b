// Registration of in-process servers.
#include "RegistryText.h"

#include "com/server.h"
#include "win32/module.h"

namespace {

// Creates the key under HKEY_CLASSES_ROOT when it is missing and writes one string value in it. A
// null name addresses the key's default value, where most of the registration data goes; a null
// value is stored as empty text.
bool SetDefault(const std::string& key, const char* value, const char* name = nullptr) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    std::string text = value ? value : "";
    // The byte count includes the terminating zero, as REG_SZ data needs: "Both" is written as 5
    // bytes.
    LONG rc = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

} // namespace

namespace telvio::com {

HRESULT RegisterInprocServer(const void* addressInModule, const ClassRegistration& r) {
    HMODULE self = nullptr;
    // The module is looked up by an address inside it, so a DLL registers its own path and not
    // that of the program that loaded it. The reference count is left alone, so there is no handle
    // to free.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(addressInModule), &self))
        return SELFREG_E_CLASS;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(self, path, sizeof path);
    // A length equal to the buffer size means the path was cut off, and a cut path must not reach
    // the registry.
    if (length == 0 || length >= sizeof path)
        return SELFREG_E_CLASS;
    std::string clsid = GuidToString(r.clsid);
    std::string classKey = "CLSID\\" + clsid;
    // Each write runs only if those before it succeeded. A failure leaves the keys already written
    // in place.
    bool ok = SetDefault(classKey, r.description) && SetDefault(classKey + "\\InprocServer32", path);
    if (ok && r.threadingModel)
        ok = SetDefault(classKey + "\\InprocServer32", r.threadingModel, "ThreadingModel");
    if (ok && r.progId)
        ok = SetDefault(classKey + "\\ProgID", r.progId) && SetDefault(r.progId, r.description) &&
             SetDefault(std::string(r.progId) + "\\CLSID", clsid.c_str());
    if (ok && r.independentProgId) {
        ok = SetDefault(classKey + "\\VersionIndependentProgID", r.independentProgId) &&
             SetDefault(r.independentProgId, r.description) &&
             SetDefault(std::string(r.independentProgId) + "\\CLSID", clsid.c_str());
        if (ok && r.progId)
            ok = SetDefault(std::string(r.independentProgId) + "\\CurVer", r.progId);
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}

// A failed delete is remembered in ok but does not stop the later ones. Keys that are already gone
// count as success, so a second call still returns S_OK.
HRESULT UnregisterInprocServer(const ClassRegistration& r) {
    std::string clsid = GuidToString(r.clsid);
    bool ok = true;
    // A ProgID that another class took over since is left to that class.
    for (const char* progId : {r.progId, r.independentProgId}) {
        if (!progId)
            continue;
        auto owner = detail::ReadString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", nullptr);
        GUID ownerClsid;
        if (owner && GuidFromString(*owner, &ownerClsid) && ownerClsid == r.clsid) {
            LONG rc = detail::DeleteTree(HKEY_CLASSES_ROOT, progId);
            ok = ok && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
        }
    }
    LONG rc = detail::DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
    ok = ok && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
    return ok ? S_OK : SELFREG_E_CLASS;
}

} // namespace telvio::com
