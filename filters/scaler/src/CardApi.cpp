/*
 * Fills a global table of card API function pointers by export name and clears it again. One
 * file-local binder is built on that table; binding gives it a list that pairs each field with its
 * export, and releasing goes through the same binder. Calls through the table need a successful
 * bind first.
 */
#include "CardApi.h"

#include "vtfilters/CardApiBinder.h"

// Value-initialised, so each pointer is null until an entry is bound.
ScalerCardApi g_vt{};

namespace {
// Has to stay below g_vt: objects of one source file are constructed in the order they are
// written.
vtfilters::CCardApiBinder<ScalerCardApi> g_binder(g_vt);
} // namespace

bool BindScalerCardApi() {
    return g_binder.Bind([](auto& b, ScalerCardApi& c) {
        // The && chain stops at the first entry that fails, and that false is the result of the
        // whole list. A field added to ScalerCardApi needs its own Entry here, or its pointer
        // stays null after a successful bind.
        return b.Entry(c.QueryDeviceCapability, "VTQueryDeviceCapability") &&
               b.Entry(c.GetDisplayDriverInfo, "VTGetDisplayDriverInfo") && b.Entry(c.QuadCheckFor, "VTQuadCheckFor") &&
               b.Entry(c.SetOcclusionMode, "VTSetOcclusionMode") && b.Entry(c.GetAttribute, "VTGetAttribute") &&
               b.Entry(c.GetDefaultAttribute, "VTGetDefaultAttribute") && b.Entry(c.SetAttribute, "VTSetAttribute") &&
               b.Entry(c.SetOverlaySource, "VTSetOverlaySource") && b.Entry(c.GetOverlaySource, "VTGetOverlaySource") &&
               b.Entry(c.SetOverlayDestination, "VTSetOverlayDestination") &&
               b.Entry(c.EnableOverlay, "VTEnableOverlay") && b.Entry(c.EnableDisplay, "VTEnableDisplay") &&
               b.Entry(c.EnableDualFields, "VTEnableDualFields") && b.Entry(c.SetColorKey, "VTSetColorKey") &&
               b.Entry(c.UpdateOcclusionMask, "VTUpdateOcclusionMask") &&
               b.Entry(c.WatchWindowForClipping, "VTWatchWindowForClipping") &&
               b.Entry(c.PauseWatchWindow, "VTPauseWatchWindow") &&
               b.Entry(c.ChangeWatchWindowSourceCropping, "VTChangeWatchWindowSourceCropping") &&
               b.Entry(c.GetMinMaxScalingFactor, "VTGetMinMaxScalingFactor") &&
               b.Entry(c.CurrentlyUsingColorKeyOverlay, "VTCurrentlyUsingColorKeyOverlay") &&
               b.Entry(c.SetGraphicOverlayState, "VTSetGraphicOverlayState") &&
               b.Entry(c.GraphicGdiObject, "VTGraphicGdiObject") && b.Entry(c.ScaleSingleFrame, "VTScaleSingleFrame") &&
               b.Entry(c.GetFlipState, "VTGetFlipState") && b.Entry(c.FlipImage, "VTFlipImage") &&
               b.Entry(c.AllocFBMemBlock, "VTAllocFBMemBlock") && b.Entry(c.FreeFBMemBlock, "VTFreeFBMemBlock") &&
               b.Entry(c.RegisterFBSurfaceEvents, "VTRegisterFBSurfaceEvents") &&
               b.Entry(c.SetDestWndAddress, "VTSetDestWndAddress") && b.Entry(c.GetStillImage, "VTGetStillImage");
    });
}

void ReleaseScalerCardApi() {
    g_binder.Release();
}
