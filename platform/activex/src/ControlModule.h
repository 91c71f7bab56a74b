// What every control module of this folder shares: its registration entry points and its type-name string.
#pragma once

#include "mfc/COleObjectFactory.h"

// The string every module's resources hold at this id: the control's registered type name.
inline constexpr UINT kControlTypeNameId = 1;
inline constexpr UINT kControlBitmapId = 1;
inline constexpr unsigned long kControlMiscStatus = 0x20191; // activate when visible, set client site first ...

// Registers or removes one control class with its type library.
BOOL RegisterControlClass(BOOL bRegister, REFCLSID clsid, LPCSTR progId, REFGUID typeLib);
