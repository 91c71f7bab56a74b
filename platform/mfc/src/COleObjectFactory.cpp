/*
 * Keeps the list of a process's COM object factories, and uses it to answer class requests and to
 * write registry entries. Each factory enters the list when constructed and leaves it when
 * destroyed, under one mutex. AfxDllGetClassObject looks a factory up by CLSID and wraps it in a
 * ClassFactory, whose CreateInstance comes back to the factory. UpdateRegistryAll runs the
 * caller's factories one by one and publishes the current one in t_registering, from which the
 * registration functions learn their module. A shared lock count decides whether
 * AfxDllCanUnloadNow agrees to unloading.
 */
#include "mfc/COleObjectFactory.h"

#include "mfc/CException.h"

#include "com/refcounted.h"
#include "com/server.h"
#include "win32/module.h"
#include "win32/registry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

IMPLEMENT_DYNAMIC(COleObjectFactory, CCmdTarget)

namespace {

// Counts the living ClassFactory objects plus the explicit locks taken through LockServer and
// AfxOleLockApp.
std::atomic<LONG> g_lockCount{0};
// Set only while UpdateRegistryAll runs a factory's UpdateRegistry, and per thread, so that
// registrations on two threads do not mix.
thread_local COleObjectFactory* t_registering = nullptr;

// Built on first use, as is the list below: factories may be global objects, constructed before
// this file's own globals.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<COleObjectFactory*>& Factories() {
    static std::vector<COleObjectFactory*> factories;
    return factories;
}

// The COM face of one factory. It holds a plain pointer, so the COleObjectFactory must outlive it,
// and its lifetime counts as a lock on the module.
class ClassFactory final : public telvio::com::RefCounted<telvio::com::Answers<IClassFactory, IID_IClassFactory>> {
public:
    explicit ClassFactory(COleObjectFactory* factory) : factory_(factory) { AfxOleLockApp(); }
    ~ClassFactory() override { AfxOleUnlockApp(); }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return factory_->CreateInstance(outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            AfxOleLockApp();
        else
            AfxOleUnlockApp();
        return S_OK;
    }

private:
    COleObjectFactory* factory_;
};

// Gives the GUID as text in braces, or an empty string when the conversion fails. The intermediate
// text is COM task memory and must be freed here.
std::string GuidText(REFGUID guid) {
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(guid, &text)))
        return {};
    std::string result = telvio::com::WideToAnsi(text);
    CoTaskMemFree(text);
    return result;
}

// Creates the key under HKEY_CLASSES_ROOT if needed; a null name writes the key's default value.
bool SetString(const std::string& key, const char* name, const std::string& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size includes the closing zero, so "0" is written as 2 bytes.
    LONG rc = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

// Removes a key with everything below it; false when it does not exist.
bool DeleteTree(HKEY root, const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    // Names are collected first and deleted later, because deleting during the enumeration would
    // shift the indexes and skip subkeys.
    std::vector<std::string> children;
    char child[256];
    for (DWORD i = 0;; ++i) {
        // Reset on each pass, since the call replaces it with the length of the name it found.
        DWORD size = sizeof child;
        if (RegEnumKeyExA(handle, i, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(child, size);
    }
    RegCloseKey(handle);
    for (const auto& c : children)
        DeleteTree(root, key + "\\" + c);
    // RegDeleteKeyA refuses a key that still has subkeys, so a child that could not be removed
    // makes this fail as well.
    return RegDeleteKeyA(root, key.c_str()) == ERROR_SUCCESS;
}

} // namespace

COleObjectFactory::COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                                     LPCSTR lpszProgID)
    : m_clsid(clsid), m_pRuntimeClass(pRuntimeClass), m_lpszProgID(lpszProgID), m_bMultiInstance(bMultiInstance) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factories().push_back(this);
}

COleObjectFactory::~COleObjectFactory() {
    std::lock_guard<std::mutex> guard(FactoryLock());
    auto& list = Factories();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Finds the module whose image contains this object. That works for a factory that is a global of
// its module; one on the heap belongs to no module and gives null. The module's reference count is
// unchanged, so there is nothing to free.
HMODULE COleObjectFactory::GetModule() const {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(this), &module);
    return module;
}

BOOL COleObjectFactory::UpdateRegistry(BOOL bRegister) {
    // The ProgID doubles as the readable class name.
    telvio::com::ClassRegistration registration = {m_clsid, m_lpszProgID, m_lpszProgID, nullptr, "Apartment"};
    if (bRegister)
        return SUCCEEDED(telvio::com::RegisterInprocServer(this, registration));
    return SUCCEEDED(telvio::com::UnregisterInprocServer(registration));
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
    // The caller's module: the factories that live in the module holding the return address are its own.
    HMODULE caller = nullptr;
    // The return address has to be read in this function itself; in a helper it would point back
    // into this code.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(__builtin_return_address(0)), &caller);
    std::vector<COleObjectFactory*> factories;
    {
        // Works on a copy so that the mutex is not held during UpdateRegistry: the mutex is not
        // recursive, and a call to FromClassID from there would deadlock.
        std::lock_guard<std::mutex> guard(FactoryLock());
        factories = Factories();
    }
    BOOL ok = TRUE;
    for (COleObjectFactory* factory : factories) {
        // When the caller's module cannot be found, no factory is skipped.
        if (caller && factory->GetModule() != caller)
            continue;
        t_registering = factory;
        // One failure does not stop the rest; it only turns the overall answer to FALSE.
        if (!factory->UpdateRegistry(bRegister))
            ok = FALSE;
        t_registering = nullptr;
    }
    return ok;
}

CCmdTarget* COleObjectFactory::OnCreateObject() {
    CObject* object = m_pRuntimeClass ? m_pRuntimeClass->CreateObject() : nullptr;
    // The runtime class may create something that is not a CCmdTarget; that object is deleted and
    // null returned.
    auto* target = dynamic_cast<CCmdTarget*>(object);
    if (object && !target)
        delete object;
    return target;
}

HRESULT COleObjectFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // COM's aggregation rule: an outer object may ask only for IUnknown at creation, as it needs
    // the inner object's own one.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    CCmdTarget* target = nullptr;
    try {
        target = OnCreateObject();
    } catch (CException* e) {
        // MFC exceptions must not cross the COM boundary. The exception is disposed of here, and
        // its cause is reported as E_OUTOFMEMORY.
        e->Delete();
        return E_OUTOFMEMORY;
    }
    if (!target)
        return E_OUTOFMEMORY;
    // The outer object is set before the first interface is handed out.
    if (pUnkOuter)
        target->SetOuterUnknownForAggregation(pUnkOuter);
    HRESULT hr = target->InternalQueryInterface(riid, ppv);
    // Also the cleanup on failure: if the query gave out no reference, this drops the last one.
    target->InternalRelease(); // the creator's reference: the object now lives by the caller's
    return hr;
}

// The first factory registered wins if two share a CLSID. The lock covers only the search, so the
// factory must stay alive while the caller uses the result.
COleObjectFactory* COleObjectFactory::FromClassID(REFCLSID clsid) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    for (COleObjectFactory* factory : Factories())
        if (IsEqualCLSID(factory->m_clsid, clsid))
            return factory;
    return nullptr;
}

BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID, UINT idTypeName, UINT idBitmap,
                                int nRegFlags, DWORD dwMiscStatus, REFGUID tlid, WORD wVerMajor, WORD wVerMinor) {
    HMODULE module = hInstance;
    // A null handle or that of the executable does not name the control's module, so the factory
    // being registered supplies it. Outside UpdateRegistryAll there is none, and the function
    // returns FALSE.
    if (!module || module == GetModuleHandleA(nullptr))
        module = t_registering ? t_registering->GetModule() : nullptr;
    char path[MAX_PATH] = "";
    if (!module || !GetModuleFileNameA(module, path, sizeof path))
        return FALSE;
    char typeName[256] = "";
    // Without a type name in the resources, the ProgID serves as the name.
    if (LoadStringA(module, idTypeName, typeName, sizeof typeName) <= 0)
        std::snprintf(typeName, sizeof typeName, "%s", pszProgID ? pszProgID : "");
    const char* threading = (nRegFlags & afxRegFreeThreading)        ? "Free"
                            : (nRegFlags & afxRegApartmentThreading) ? "Apartment"
                                                                     : nullptr;
    // Written from the module's address, so that the path is the one the registry maps back to the module.
    const void* address =
        t_registering && t_registering->GetModule() == module ? static_cast<const void*>(t_registering) : nullptr;
    std::string classKey = "CLSID\\" + GuidText(clsid);
    bool ok;
    // With an address inside the module, RegisterInprocServer writes the basic entries; otherwise
    // they are written by hand below, where a null threading model or ProgID leaves out its
    // values.
    if (address) {
        telvio::com::ClassRegistration registration = {clsid, typeName, pszProgID, nullptr, threading};
        ok = SUCCEEDED(telvio::com::RegisterInprocServer(address, registration));
    } else {
        ok = SetString(classKey, nullptr, typeName) && SetString(classKey + "\\InprocServer32", nullptr, path) &&
             (!threading || SetString(classKey + "\\InprocServer32", "ThreadingModel", threading)) &&
             (!pszProgID ||
              (SetString(classKey + "\\ProgID", nullptr, pszProgID) && SetString(pszProgID, nullptr, typeName) &&
               SetString(std::string(pszProgID) + "\\CLSID", nullptr, GuidText(clsid))));
    }
    char number[32];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(dwMiscStatus));
    char version[32];
    std::snprintf(version, sizeof version, "%u.%u", wVerMajor, wVerMinor);
    // Room for the longest path plus ", ", ten digits and the closing zero. Resource 5 gives the
    // path followed by ", 5".
    char bitmap[MAX_PATH + 16];
    std::snprintf(bitmap, sizeof bitmap, "%s, %u", path, idBitmap);
    // The control entries follow only if the basic ones succeeded. The chain stops at the first
    // failure, and values already written stay. Subkey 1 of MiscStatus holds the flags for the
    // content aspect, in decimal.
    ok = ok && SetString(classKey + "\\Control", nullptr, "") && SetString(classKey + "\\MiscStatus", nullptr, "0") &&
         SetString(classKey + "\\MiscStatus\\1", nullptr, number) &&
         SetString(classKey + "\\ToolboxBitmap32", nullptr, bitmap) &&
         SetString(classKey + "\\TypeLib", nullptr, GuidText(tlid)) &&
         SetString(classKey + "\\Version", nullptr, version);
    return ok ? TRUE : FALSE;
}

BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID) {
    // Only the CLSID and the ProgID are filled in; the name and threading model are left null.
    telvio::com::ClassRegistration registration = {clsid, nullptr, pszProgID, nullptr, nullptr};
    return SUCCEEDED(telvio::com::UnregisterInprocServer(registration));
}

BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName, LPCSTR pszHelpDir) {
    // The type library is a resource of its module: the keys name the module that holds it.
    HMODULE module = hInstance;
    if (!module || module == GetModuleHandleA(nullptr))
        module = t_registering ? t_registering->GetModule() : nullptr;
    char path[MAX_PATH] = "";
    if (!module || !GetModuleFileNameA(module, path, sizeof path))
        return FALSE;
    std::string file = path;
    // For C:\Ctl\a.ocx the folder is C:\Ctl, and the name, taken from one past the backslash, is
    // a.ocx.
    std::string folder = file.substr(0, file.find_last_of('\\'));
    std::string name = pszFileName ? pszFileName : file.substr(folder.size() + 1);
    std::string key = "TypeLib\\" + GuidText(tlid) + "\\1.0";
    return SetString(key, nullptr, name) && SetString(key + "\\0\\win32", nullptr, file) &&
                   SetString(key + "\\FLAGS", nullptr, "0") &&
                   SetString(key + "\\HELPDIR", nullptr, pszHelpDir ? pszHelpDir : folder)
               ? TRUE
               : FALSE;
}

BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD, WORD, LCID) {
    // Version and locale are not looked at: the whole key of the library goes, with each version
    // below it.
    return DeleteTree(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(tlid)) ? TRUE : FALSE;
}

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    COleObjectFactory* factory = COleObjectFactory::FromClassID(rclsid);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The new ClassFactory raises the lock count from its constructor on, so the module stays
    // loaded while the caller holds it.
    return telvio::com::QueryNewObject(new ClassFactory(factory), riid, ppv);
}

HRESULT AfxDllCanUnloadNow() {
    return g_lockCount.load() == 0 ? S_OK : S_FALSE;
}

BOOL AfxOleInit() {
    // S_FALSE, the answer when OLE is already initialized on this thread, counts as success too.
    return SUCCEEDED(OleInitialize(nullptr)) ? TRUE : FALSE;
}

// Each call needs a matching AfxOleUnlockApp, or AfxDllCanUnloadNow keeps answering S_FALSE.
void AfxOleLockApp() {
    ++g_lockCount;
}

void AfxOleUnlockApp() {
    if (g_lockCount.load() > 0)
        --g_lockCount;
}
