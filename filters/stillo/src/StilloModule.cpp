// Stillo.ax: the module of the bitmap source. Besides the filter it registers the check bytes by which the graph
// manager picks it as the source of every file that begins with "BM".
#include "BmpSource.h"

#include "win32/registry.h"

#include <cstring>

CFactoryTemplate g_Templates[] = {
    {u"Bitmap Source", &CLSID_BitmapSource, CBmpSource::CreateInstance, nullptr, &g_BitmapSourceSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

namespace {

// The filter's class id names both the major type and the subtype of the file type.
constexpr const char* kTypeKey = "Media Type\\{FD4D3506-D38D-11D1-9D0F-0060082860C6}";
constexpr const char* kSubtypeName = "{FD4D3506-D38D-11D1-9D0F-0060082860C6}";
constexpr const char* kCheckBytes = "0,2,,424D"; // offset 0, 2 bytes, no mask: "BM"

LONG SetString(HKEY key, const char* name, const char* value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + 1));
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr))
        return hr;
    // A file type that cannot be written leaves the filter registered: it can still be added by class id.
    const std::string path = std::string(kTypeKey) + "\\" + kSubtypeName;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return hr;
    if (SetString(key, "0", kCheckBytes) == ERROR_SUCCESS)
        SetString(key, "Source Filter", kSubtypeName);
    RegCloseKey(key);
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr))
        return hr;
    // The key holds the subtype's key: that goes first.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kTypeKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteKeyA(key, kSubtypeName);
        RegCloseKey(key);
    }
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kTypeKey);
    return hr;
}
