// The compressors built into the platform (registered at first use like installed ones).
#pragma once

#include "vfw/vfw.h"

namespace telvio::vfw {

LRESULT CALLBACK MjpegDriverProc(DWORD_PTR id, HDRVR driver, UINT msg, LPARAM p1, LPARAM p2);
LRESULT CALLBACK Yuy2DriverProc(DWORD_PTR id, HDRVR driver, UINT msg, LPARAM p1, LPARAM p2);

} // namespace telvio::vfw
