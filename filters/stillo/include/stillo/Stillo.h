// What others may know of Stillo.ax: the class of its "Bitmap Source" filter, created through the registry.
#pragma once

#include "dshow/uuids.h"

TELVIO_DS_GUID(CLSID_BitmapSource, 0xFD4D3506, 0xD38D, 0x11D1, 0x9D, 0x0F, 0x00, 0x60, 0x08, 0x28, 0x60, 0xC6)
