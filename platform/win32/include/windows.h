// The Win32 surface of the platform layer. The system's code includes this and nothing of Linux.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
