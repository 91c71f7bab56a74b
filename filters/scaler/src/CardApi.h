// The card API entries the scaler calls, bound by name from VTAPI.dll when the first filter is created, so that
// registering the module needs no card.
#pragma once

#include "windows.h"

struct ScalerCardApi {
    LONG(WINAPI* QueryDeviceCapability)(LONG board, LONG capability);
    LONG(WINAPI* GetDisplayDriverInfo)(LONG display, LONG* record);
    LONG(WINAPI* QuadCheckFor)();
    LONG(WINAPI* SetOcclusionMode)(DWORD context, LONG mode);
    LONG(WINAPI* GetAttribute)(DWORD context, DWORD attribute, LONG* value);
    LONG(WINAPI* GetDefaultAttribute)(DWORD context, DWORD attribute, LONG* value);
    LONG(WINAPI* SetAttribute)(DWORD context, DWORD attribute, LONG value);
    LONG(WINAPI* SetOverlaySource)(DWORD context, const RECT* rect);
    LONG(WINAPI* GetOverlaySource)(DWORD context, RECT* rect);
    LONG(WINAPI* SetOverlayDestination)(DWORD context, const RECT* rect);
    LONG(WINAPI* EnableOverlay)(DWORD context, LONG on);
    LONG(WINAPI* EnableDisplay)(DWORD context, LONG on);
    LONG(WINAPI* EnableDualFields)(DWORD context, LONG on);
    LONG(WINAPI* SetColorKey)(DWORD context, DWORD colour);
    LONG(WINAPI* UpdateOcclusionMask)(DWORD context, const RGNDATA* region);
    LONG(WINAPI* WatchWindowForClipping)(DWORD context, HWND window);
    LONG(WINAPI* PauseWatchWindow)(DWORD context, LONG pause);
    LONG(WINAPI* ChangeWatchWindowSourceCropping)(DWORD context, const RECT* rect);
    LONG(WINAPI* GetMinMaxScalingFactor)(DWORD context, double* minimum, double* maximum);
    LONG(WINAPI* CurrentlyUsingColorKeyOverlay)(DWORD context, LONG* flag);
    LONG(WINAPI* SetGraphicOverlayState)(DWORD context, LONG state);
    LONG(WINAPI* GraphicGdiObject)(DWORD context, LONG flag, HDC* object, const RECT* rect);
    LONG(WINAPI* ScaleSingleFrame)(DWORD context, LONG unused1, LONG unused2);
    LONG(WINAPI* GetFlipState)(DWORD context, LONG* first, LONG* second);
    LONG(WINAPI* FlipImage)(DWORD context, LONG first, LONG second);
    LONG(WINAPI* AllocFBMemBlock)(DWORD context, DWORD width, DWORD height, DWORD* address, LONG* pitch);
    LONG(WINAPI* FreeFBMemBlock)(DWORD context);
    LONG(WINAPI* RegisterFBSurfaceEvents)(DWORD context, HANDLE frameReady, HANDLE bufferFree);
    LONG(WINAPI* SetDestWndAddress)(DWORD context, DWORD address, DWORD width, DWORD pitch, DWORD height);
    LONG(WINAPI* GetStillImage)(DWORD context, BYTE* buffer, DWORD value);
};

// Valid after a successful BindScalerCardApi; the library then stays attached until the process ends.
extern ScalerCardApi g_vt;

// Loads VTAPI.dll and binds every entry, once; false (nothing bound) when the library or an entry is missing.
bool BindScalerCardApi();
