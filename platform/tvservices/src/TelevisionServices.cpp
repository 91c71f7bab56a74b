// The TV-services module: the component object, and a registration that installs its store.
#include "tvservices/GuideStore.h"
#include "tvservices/tvservices.h"

#include "com/dispatch.h"
#include "com/refcounted.h"
#include "com/server.h"
#include "win32/errors.h"
#include "win32/registry.h"

#include <atomic>
#include <string>
#include <windows.h>

namespace {

// Answers two path questions from the registry and puts there what the answers depend on. A client
// gets the object through DllGetClassObject and a class factory; its interface methods and its
// dispatch table both end in PathOut, which reads the setting through Setting on each call and
// caches nothing. DllRegisterServer writes these settings through WriteSetting, so it has to run
// before the paths can be found. The counter here is raised and lowered by each object and is
// handed to the factory, and DllCanUnloadNow reports the module as unloadable only while it is
// zero.
std::atomic<LONG> g_serverCount{0};

// Shared by registering and unregistering, so both work on the same class id and program names.
const telvio::com::ClassRegistration kRegistration = {CLSID_TelevisionServices, "TV Services", "TVServices.Guide.1",
                                                      "TVServices.Guide", "Both"};

// Dispatch ids are part of the contract with callers: a late-bound client may pass 2 directly to
// get the database file.
enum { kDispSystemFile = 1, kDispDatabaseFile = 2 };

// The Windows path a value of the component's setting names; empty when there is none.
std::string Setting(const char* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, telvio::tvservices::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char text[MAX_PATH] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
    // stored string has no terminator. Data that doesn't fit makes the query fail, which gives an
    // empty result rather than a cut path.
    DWORD type = 0, size = sizeof text - 1;
    const LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return text;
}

HRESULT PathOut(const char* value, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The result is already null by now, so a failed lookup never leaves the caller with a stale
    // pointer to free.
    const std::string path = Setting(value);
    if (path.empty())
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *out = telvio::com::AnsiToBstr(path.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

class TelevisionServices final
    : public telvio::com::RefCounted<
          telvio::com::Answers<ITelevisionServices, IID_ITelevisionServices, IID_IDispatch>> {
public:
    TelevisionServices() {
        ++g_serverCount;
        // Both properties share one getter shape. The inner lambda keeps only the pointer to the
        // value's name, so that string must live as long as the table; the two calls below pass
        // module constants.
        const auto property = [this](DISPID id, const char* name, const char* value) {
            table_.AddProperty(
                id, name, VT_BSTR,
                [value](VARIANT* v) {
                    BSTR path = nullptr;
                    const HRESULT hr = PathOut(value, &path);
                    if (SUCCEEDED(hr)) {
                        // The variant is filled only on success and then owns the string, which
                        // the caller frees by clearing it.
                        v->vt = VT_BSTR;
                        v->bstrVal = path;
                    }
                    return hr;
                },
                nullptr);
        };
        property(kDispSystemFile, "SystemFile", telvio::tvservices::kSystemFileValue);
        property(kDispDatabaseFile, "DatabaseFile", telvio::tvservices::kDatabaseFileValue);
    }
    ~TelevisionServices() override { --g_serverCount; }

    TELVIO_IDISPATCH_FROM_TABLE(table_)

    STDMETHODIMP get_SystemFile(BSTR* pbstrSystemFile) override {
        return PathOut(telvio::tvservices::kSystemFileValue, pbstrSystemFile);
    }
    STDMETHODIMP get_DatabaseFile(BSTR* pbstrDatabaseFile) override {
        return PathOut(telvio::tvservices::kDatabaseFileValue, pbstrDatabaseFile);
    }

    static HRESULT Create(IUnknown*, REFIID riid, void** ppv) {
        return telvio::com::QueryNewObject(new TelevisionServices(), riid, ppv);
    }

private:
    telvio::com::DispatchTable table_;
};

bool WriteSetting(const char* value, const char* path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, telvio::tvservices::kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size counts the terminator, as REG_SZ data should: a path of 10 characters is stored as
    // 11 bytes.
    const LONG rc = RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                   static_cast<DWORD>(std::string(path).size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualCLSID(rclsid, CLSID_TelevisionServices))
        return telvio::com::ClassFactory::Create(&TelevisionServices::Create, &g_serverCount, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_serverCount.load() == 0 ? S_OK : S_FALSE;
}

// Registers the class and installs the store (kept when it is already there).
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = telvio::com::RegisterInprocServer(reinterpret_cast<const void*>(&DllRegisterServer), kRegistration);
    if (FAILED(hr))
        return hr;
    // The steps run in order and the first failure ends them; what was written before it stays in
    // place.
    if (!WriteSetting(telvio::tvservices::kSystemFileValue, telvio::tvservices::kSystemFile) ||
        !WriteSetting(telvio::tvservices::kDatabaseFileValue, telvio::tvservices::kDatabaseFile))
        return SELFREG_E_CLASS;
    std::string error;
    if (!telvio::tvservices::InstallGuideStore(false, &error)) {
        OutputDebugStringA(("TV services: " + error + "\n").c_str());
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

// Works on the class registration only; the two settings and the store are not touched here.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return telvio::com::UnregisterInprocServer(kRegistration);
}
