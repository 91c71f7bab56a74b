// The card API entries the MJPEG decoder calls. The module is linked against VTAPI, so it does not load without
// the library; the library is attached and its entries bound by name when the first filter is created, so that
// registering the module needs no card.
#pragma once

#include "cardapi/vtapi.h"

struct DecoderCardApi {
    decltype(&VTQueryDeviceCapability) QueryDeviceCapability;
    decltype(&VTGetBoardInfo) GetBoardInfo;
    decltype(&VTGetWindowHandle) GetWindowHandle;
    decltype(&VTReleaseWindowHandle) ReleaseWindowHandle;
    decltype(&VTGetDeviceId) GetDeviceId;
    decltype(&VTSetAttribute) SetAttribute;
    decltype(&VTSetBoardConfig) SetBoardConfig;
    decltype(&VTSetDencAttribute) SetDencAttribute;
    decltype(&MJPGCommand) Command;
};

// Valid after a successful BindDecoderCardApi; the library then stays attached until the module is unloaded
// (or the process ends).
extern DecoderCardApi g_api;

// Loads VTAPI.dll and binds every entry, once; false (nothing bound) when the library or an entry is missing.
bool BindDecoderCardApi();
// The module's unload: the table cleared and the library released (no filter of the module lives then).
void ReleaseDecoderCardApi();
