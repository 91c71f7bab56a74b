// The card API is loaded from the folder the installer recorded and bound by name; a missing required name
// refuses the load although the library stays loaded until the card is unloaded.
#include "vcap.h"

#include <cstdio>
#include <cstring>

FARPROC g_VcapApi[API_COUNT];
HMODULE g_hCardApi;

namespace {

struct ApiName {
    const char* name;
    bool required;
};

const ApiName kNames[API_COUNT] = {
#define VCAP_REQUIRED(name) {#name, true},
#define VCAP_OPTIONAL(name) {#name, false},
#include "VcapApiNames.h"
#undef VCAP_REQUIRED
#undef VCAP_OPTIONAL
};

// The folder must be an absolute local folder ("C:\..."), without "." or ".." parts, so that the library is
// taken from that folder only and never from a search path or a folder the value climbs out to.
bool IsPlainFolder(const char* folder) {
    if (!((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) || folder[1] != ':' ||
        folder[2] != '\\')
        return false;
    const char* part = folder + 3;
    for (;;) {
        const char* end = part;
        while (*end && *end != '\\')
            ++end;
        const size_t length = static_cast<size_t>(end - part);
        if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        for (const char* c = part; c < end; ++c)
            if (*c == '/' || *c == ':' || *c == '*' || *c == '?')
                return false;
        if (!*end)
            return true;
        part = end + 1;
    }
}

} // namespace

int VcapOpenCardApi() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    char folder[261] = {};
    DWORD size = 260;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, "DrvPath", nullptr, &type, reinterpret_cast<LPBYTE>(folder), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return 0;
    folder[size < 260 ? size : 260] = 0;
    size_t length = std::strlen(folder);
    while (length > 3 && folder[length - 1] == '\\')
        folder[--length] = 0;
    if (!IsPlainFolder(folder))
        return 0;
    char path[MAX_PATH];
    if (std::snprintf(path, sizeof path, "%s\\%s", folder, "VTAPI.DLL") >= static_cast<int>(sizeof path))
        return 0;
    if (!g_hCardApi) {
        g_hCardApi = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!g_hCardApi)
            return 0;
    } else if (!GetModuleHandleA(path)) {
        return 0;
    }
    for (int i = 0; i < API_COUNT; ++i)
        g_VcapApi[i] = GetProcAddress(g_hCardApi, kNames[i].name);
    for (int i = 0; i < API_COUNT; ++i)
        if (kNames[i].required && !g_VcapApi[i])
            return 0;
    return 1;
}

int VcapReleaseCardApi() {
    if (!g_hCardApi)
        return 0;
    const int result = FreeLibrary(g_hCardApi) ? 1 : 0;
    g_hCardApi = nullptr;
    std::memset(g_VcapApi, 0, sizeof g_VcapApi);
    return result;
}
