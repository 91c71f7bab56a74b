// The card API entries the scaler calls, bound by name from VTAPI.dll when the first filter is created, so that
// registering the module needs no card.
#pragma once

#include "cardapi/vtapi.h"

struct ScalerCardApi {
    decltype(&VTQueryDeviceCapability) QueryDeviceCapability;
    decltype(&VTGetDisplayDriverInfo) GetDisplayDriverInfo;
    decltype(&VTQuadCheckFor) QuadCheckFor;
    decltype(&VTSetOcclusionMode) SetOcclusionMode;
    decltype(&VTGetAttribute) GetAttribute;
    decltype(&VTGetDefaultAttribute) GetDefaultAttribute;
    decltype(&VTSetAttribute) SetAttribute;
    decltype(&VTSetOverlaySource) SetOverlaySource;
    decltype(&VTGetOverlaySource) GetOverlaySource;
    decltype(&VTSetOverlayDestination) SetOverlayDestination;
    decltype(&VTEnableOverlay) EnableOverlay;
    decltype(&VTEnableDisplay) EnableDisplay;
    decltype(&VTEnableDualFields) EnableDualFields;
    decltype(&VTSetColorKey) SetColorKey;
    decltype(&VTUpdateOcclusionMask) UpdateOcclusionMask;
    decltype(&VTWatchWindowForClipping) WatchWindowForClipping;
    decltype(&VTPauseWatchWindow) PauseWatchWindow;
    decltype(&VTChangeWatchWindowSourceCropping) ChangeWatchWindowSourceCropping;
    decltype(&VTGetMinMaxScalingFactor) GetMinMaxScalingFactor;
    decltype(&VTCurrentlyUsingColorKeyOverlay) CurrentlyUsingColorKeyOverlay;
    decltype(&VTSetGraphicOverlayState) SetGraphicOverlayState;
    decltype(&VTGraphicGdiObject) GraphicGdiObject;
    decltype(&VTScaleSingleFrame) ScaleSingleFrame;
    decltype(&VTGetFlipState) GetFlipState;
    decltype(&VTFlipImage) FlipImage;
    decltype(&VTAllocFBMemBlock) AllocFBMemBlock;
    decltype(&VTFreeFBMemBlock) FreeFBMemBlock;
    decltype(&VTRegisterFBSurfaceEvents) RegisterFBSurfaceEvents;
    decltype(&VTSetDestWndAddress) SetDestWndAddress;
    decltype(&VTGetStillImage) GetStillImage;
};

// Valid after a successful BindScalerCardApi; the library then stays attached until the process ends.
extern ScalerCardApi g_vt;

// Loads VTAPI.dll and binds every entry, once; false (nothing bound) when the library or an entry is missing.
bool BindScalerCardApi();
// The module's unload: the table cleared and the library released (no filter of the module lives then).
void ReleaseScalerCardApi();
