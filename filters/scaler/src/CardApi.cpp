#include "CardApi.h"

#include "win32/module.h"

#include <mutex>

ScalerCardApi g_vt{};

namespace {

HMODULE g_library = nullptr;
std::mutex g_bindLock;

template <class F> bool Bind(F& entry, const char* name) {
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
    return entry != nullptr;
}

} // namespace

bool BindScalerCardApi() {
    std::lock_guard<std::mutex> guard(g_bindLock);
    if (g_library != nullptr)
        return true;
    g_library = LoadLibraryA("VTAPI.dll");
    if (g_library == nullptr)
        return false;
    ScalerCardApi& c = g_vt;
    const bool ok =
        Bind(c.QueryDeviceCapability, "VTQueryDeviceCapability") &&
        Bind(c.GetDisplayDriverInfo, "VTGetDisplayDriverInfo") && Bind(c.QuadCheckFor, "VTQuadCheckFor") &&
        Bind(c.SetOcclusionMode, "VTSetOcclusionMode") && Bind(c.GetAttribute, "VTGetAttribute") &&
        Bind(c.GetDefaultAttribute, "VTGetDefaultAttribute") && Bind(c.SetAttribute, "VTSetAttribute") &&
        Bind(c.SetOverlaySource, "VTSetOverlaySource") && Bind(c.GetOverlaySource, "VTGetOverlaySource") &&
        Bind(c.SetOverlayDestination, "VTSetOverlayDestination") && Bind(c.EnableOverlay, "VTEnableOverlay") &&
        Bind(c.EnableDisplay, "VTEnableDisplay") && Bind(c.EnableDualFields, "VTEnableDualFields") &&
        Bind(c.SetColorKey, "VTSetColorKey") && Bind(c.UpdateOcclusionMask, "VTUpdateOcclusionMask") &&
        Bind(c.WatchWindowForClipping, "VTWatchWindowForClipping") &&
        Bind(c.PauseWatchWindow, "VTPauseWatchWindow") &&
        Bind(c.ChangeWatchWindowSourceCropping, "VTChangeWatchWindowSourceCropping") &&
        Bind(c.GetMinMaxScalingFactor, "VTGetMinMaxScalingFactor") &&
        Bind(c.CurrentlyUsingColorKeyOverlay, "VTCurrentlyUsingColorKeyOverlay") &&
        Bind(c.SetGraphicOverlayState, "VTSetGraphicOverlayState") &&
        Bind(c.GraphicGdiObject, "VTGraphicGdiObject") && Bind(c.ScaleSingleFrame, "VTScaleSingleFrame") &&
        Bind(c.GetFlipState, "VTGetFlipState") && Bind(c.FlipImage, "VTFlipImage") &&
        Bind(c.AllocFBMemBlock, "VTAllocFBMemBlock") && Bind(c.FreeFBMemBlock, "VTFreeFBMemBlock") &&
        Bind(c.RegisterFBSurfaceEvents, "VTRegisterFBSurfaceEvents") &&
        Bind(c.SetDestWndAddress, "VTSetDestWndAddress") && Bind(c.GetStillImage, "VTGetStillImage");
    if (!ok) {
        g_vt = ScalerCardApi{};
        FreeLibrary(g_library);
        g_library = nullptr;
        return false;
    }
    return true;
}
