#include "CardApi.h"

#include "win32/module.h"

#include <mutex>

DecoderCardApi g_api{};

namespace {

HMODULE g_library = nullptr;
std::mutex g_bindLock;

template <class F> bool Bind(F& entry, const char* name) {
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
    return entry != nullptr;
}

} // namespace

bool BindDecoderCardApi() {
    std::lock_guard<std::mutex> guard(g_bindLock);
    if (g_library != nullptr)
        return true;
    g_library = LoadLibraryA("VTAPI.dll");
    if (g_library == nullptr)
        return false;
    DecoderCardApi& c = g_api;
    const bool ok = Bind(c.QueryDeviceCapability, "VTQueryDeviceCapability") &&
                    Bind(c.GetBoardInfo, "VTGetBoardInfo") && Bind(c.GetWindowHandle, "VTGetWindowHandle") &&
                    Bind(c.ReleaseWindowHandle, "VTReleaseWindowHandle") && Bind(c.GetDeviceId, "VTGetDeviceId") &&
                    Bind(c.SetAttribute, "VTSetAttribute") && Bind(c.SetBoardConfig, "VTSetBoardConfig") &&
                    Bind(c.SetDencAttribute, "VTSetDencAttribute") && Bind(c.Command, "MJPGCommand");
    if (!ok) {
        g_api = DecoderCardApi{};
        FreeLibrary(g_library);
        g_library = nullptr;
        return false;
    }
    return true;
}
