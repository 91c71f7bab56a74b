// Single frames: a grab from the driver, and the last grab saved as a DIB file or copied to the clipboard.
#pragma once

#include <windows.h>

namespace telvio::vfw::capture {

struct CapWindow;

// How a grab went: a frame; none in time from a driver that took the request; or none because the driver
// refused it (it is gone, as when the card was unloaded at log-off).
enum class GrabOutcome { Taken, Late, Refused };

// One frame into the window (and to the frame callback); without one the error is told when `tell` is set.
GrabOutcome Grab(CapWindow& w, bool tell = true);
BOOL SaveDib(CapWindow& w, LPCSTR path);
BOOL CopyToClipboard(CapWindow& w);

} // namespace telvio::vfw::capture
