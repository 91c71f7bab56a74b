// The COM runtime: per-thread initialisation, in-process class creation from the registry, task memory.
#include "Apartment.h"
#include "RegistryText.h"

#include "com/objbase.h"
#include "com/oleauto.h"
#include "win32/module.h"
#include "win32/prefix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct ThreadState {
    ULONG count = 0; // successful CoInitialize(Ex) calls not yet undone
    ULONG ole = 0;   // of those, OleInitialize calls
    DWORD model = 0; // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED
};
thread_local ThreadState t_state;

// Servers loaded by class creation, by folded module path; each holds one LoadLibrary reference.
struct ServerTable {
    std::mutex lock;
    std::map<std::string, HMODULE> modules;
    std::map<std::string, std::string> threadingModels; // by class
};

void ForgetServersOfTheOldPrefix();

ServerTable& Servers() {
    static ServerTable* table = [] {
        auto* t = new ServerTable; // outlives every static destructor that may release objects
        telvio::win32::AddPrefixListener(&ForgetServersOfTheOldPrefix);
        return t;
    }();
    return *table;
}

std::string Fold(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT (*)();

template <class F> F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The table's paths name files of the prefix they were loaded from: in another prefix the same path is another
// file, so the servers loaded before are unloaded, or only forgotten while objects of theirs live.
void ForgetServersOfTheOldPrefix() {
    ServerTable& servers = Servers();
    std::lock_guard<std::mutex> guard(servers.lock);
    for (auto& [path, module] : servers.modules) {
        auto canUnload = Export<CanUnloadNowFunction>(module, "DllCanUnloadNow");
        if (canUnload && canUnload() == S_OK)
            FreeLibrary(module);
    }
    servers.modules.clear();
    servers.threadingModels.clear();
}

LPOLESTR TaskString(const std::u16string& text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) {
        std::memcpy(out, text.data(), text.size() * sizeof(OLECHAR));
        out[text.size()] = 0;
    }
    return out;
}

std::u16string_view WideView(LPCOLESTR text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

} // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved)
        return E_INVALIDARG;
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_state.count == 0) {
        t_state.model = model;
        t_state.count = 1;
        return S_OK;
    }
    if (t_state.model != model)
        return RPC_E_CHANGED_MODE;
    ++t_state.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // An unbalanced call is ignored, as on Windows.
    if (t_state.count > 0 && t_state.count > t_state.ole)
        --t_state.count;
}

HRESULT OleInitialize(LPVOID pvReserved) {
    HRESULT hr = CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return hr;
    ++t_state.ole;
    return t_state.ole == 1 ? hr : S_FALSE;
}

void OleUninitialize() {
    if (t_state.ole == 0)
        return;
    --t_state.ole;
    --t_state.count;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pServerInfo)
        return E_INVALIDARG;
    if (t_state.count == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG; // there are no local, remote or handler servers
    std::string classKey = "CLSID\\" + telvio::com::GuidToString(rclsid);
    std::string serverKey = classKey + "\\InprocServer32";
    auto path = telvio::com::detail::ReadString(HKEY_CLASSES_ROOT, serverKey, nullptr);
    if (!path || path->empty())
        return REGDB_E_CLASSNOTREG;
    std::string model = telvio::com::detail::ReadString(HKEY_CLASSES_ROOT, serverKey, "ThreadingModel").value_or("");

    ServerTable& servers = Servers();
    HMODULE module = nullptr;
    {
        std::lock_guard<std::mutex> guard(servers.lock);
        servers.threadingModels[telvio::com::GuidToString(rclsid)] = model;
        // One reference for the table, one for this call, so that CoFreeUnusedLibraries on another thread
        // cannot unload the module under DllGetClassObject.
        module = LoadLibraryA(path->c_str());
        if (!module)
            return CO_E_DLLNOTFOUND;
        auto [it, added] = servers.modules.emplace(Fold(*path), module);
        if (added)
            LoadLibraryA(path->c_str());
        else
            module = it->second;
    }
    HRESULT hr = CO_E_ERRORINDLL;
    if (auto get = Export<GetClassObjectFunction>(module, "DllGetClassObject"))
        hr = get(rclsid, riid, ppv);
    {
        // CoFreeUnusedLibraries may have let the table's reference go before the factory was made: this call's
        // reference becomes the table's then, or the factory would outlive its module.
        std::lock_guard<std::mutex> guard(servers.lock);
        if (servers.modules.emplace(Fold(*path), module).second)
            module = nullptr;
    }
    if (module != nullptr)
        FreeLibrary(module);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    ServerTable& servers = Servers();
    std::lock_guard<std::mutex> guard(servers.lock);
    for (auto it = servers.modules.begin(); it != servers.modules.end();) {
        auto canUnload = Export<CanUnloadNowFunction>(it->second, "DllCanUnloadNow");
        if (canUnload && canUnload() == S_OK) {
            FreeLibrary(it->second);
            it = servers.modules.erase(it);
        } else {
            ++it;
        }
    }
}

namespace telvio::com {
std::string ThreadingModelOf(REFCLSID clsid) {
    ServerTable& servers = Servers();
    std::lock_guard<std::mutex> guard(servers.lock);
    auto it = servers.threadingModels.find(GuidToString(clsid));
    return it == servers.threadingModels.end() ? std::string() : it->second;
}
} // namespace telvio::com

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb ? cb : 1);
}

// Size 0 frees the block, as task memory does.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (pv && cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz)
        return E_INVALIDARG;
    *lplpsz = TaskString(telvio::com::AnsiToWide(telvio::com::GuidToString(rclsid)));
    return *lplpsz ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
    return StringFromCLSID(rclsid, lplpsz);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid)
        return E_INVALIDARG;
    return telvio::com::GuidFromString(WideView(lpsz), lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid || !lpsz)
        return E_INVALIDARG;
    if (telvio::com::GuidFromString(WideView(lpsz), pclsid))
        return S_OK;
    if (lpsz[0] == '{')
        return CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    auto progId = telvio::com::detail::ReadString(HKEY_CLASSES_ROOT,
                                                  "CLSID\\" + telvio::com::GuidToString(clsid) + "\\ProgID", nullptr);
    if (!progId || progId->empty())
        return REGDB_E_CLASSNOTREG;
    *lplpszProgID = TaskString(telvio::com::AnsiToWide(*progId));
    return *lplpszProgID ? S_OK : E_OUTOFMEMORY;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::string progId = telvio::com::WideToAnsi(WideView(lpszProgID));
    if (progId.empty() || progId.find('\\') != std::string::npos)
        return CO_E_CLASSSTRING;
    auto text = telvio::com::detail::ReadString(HKEY_CLASSES_ROOT, progId + "\\CLSID", nullptr);
    if (!text || !telvio::com::GuidFromString(*text, lpclsid))
        return CO_E_CLASSSTRING;
    return S_OK;
}

bool telvio::com::detail::ComInitializedOnThisThread() {
    return t_state.count > 0;
}

// For the test harness, which finds it in the process when COM is there: after each test the servers of which no
// object lives are unloaded, so that what they hold (a library they bound, its handles to the drivers) goes with
// the test that used them.
extern "C" void TelvioComFreeUnusedLibrariesForTesting() {
    CoFreeUnusedLibraries();
}
