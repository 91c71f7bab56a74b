// The hardware MJPEG decoder filter's class identifier: what graph building finds in the registry.
#pragma once

#include "dshow/uuids.h"

TELVIO_DS_GUID(CLSID_MJPEGDecoderFilter, 0xAC696C40, 0x49DB, 0x11D0, 0xAD, 0xE4, 0x00, 0xA0, 0x24, 0xC5, 0xFC, 0x5F)
