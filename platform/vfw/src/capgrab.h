// Single frames: a grab from the driver, and the last grab saved as a DIB file or copied to the clipboard.
#pragma once

#include <windows.h>

namespace telvio::vfw::capture {

struct CapWindow;

// One frame into the window (and to the frame callback); false, with the error told, when the driver gave none.
bool Grab(CapWindow& w);
BOOL SaveDib(CapWindow& w, LPCSTR path);
BOOL CopyToClipboard(CapWindow& w);

} // namespace telvio::vfw::capture
