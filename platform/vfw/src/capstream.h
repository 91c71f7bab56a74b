// The capture thread: the driver's stream and the wave-in device's sound into the capture file.
#pragma once

#include "vfw/capture.h"

#include <windows.h>

namespace telvio::vfw::capture {

// The driver's callback for each frame it filled (RGB formats); the instance is the Session.
void CALLBACK OnVideoDone(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR);

// The capture thread's procedure; the parameter is a new std::shared_ptr<Session>, which the thread takes over,
// runs and ends.
DWORD WINAPI CaptureThread(LPVOID parameter);

} // namespace telvio::vfw::capture
