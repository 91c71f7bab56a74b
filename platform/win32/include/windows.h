// The Win32 surface of the platform layer. The system's code includes this and nothing of Linux.
#pragma once

#include "win32/crt.h"
#include "win32/datetime.h"
#include "win32/debug.h"
#include "win32/drives.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/filemapping.h"
#include "win32/globalmem.h"
#include "win32/handles.h"
#include "win32/ioctl.h"
#include "win32/lfile.h"
#include "win32/locale.h"
#include "win32/module.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/timeapi.h"
#include "win32/token32.h"
#include "win32/types.h"
#include "win32/version.h"
#include "win32/virtualmem.h"

// A module that links the window system gets its surface from this include as well.
#if __has_include("gdi/wingdi.h")
#include "gdi/wingdi.h"
#endif
#if __has_include("user/winuser.h")
#include "user/winuser.h"
#endif
#if __has_include("mm/mmsystem.h")
#include "mm/mmsystem.h"
#endif
