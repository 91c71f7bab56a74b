// The Win32 surface of the platform layer: the base, GDI, the window manager and multimedia. The system's code
// includes this and nothing of Linux; the platform's floors below it include only their own and win32's headers.
#pragma once

#include "win32/win32.h"

#include "gdi/wingdi.h"
#include "mm/mmsystem.h"
#include "user/winuser.h"
