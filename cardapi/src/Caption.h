// The VBI users of a device context: opening the VBI driver, handing it the VBI surfaces, the selection of
// the lines it decodes, caption capture with its reader thread, and the stop and restart of caption and
// teletext capture around display rebuilds.
#pragma once

#include "SharedData.h"

class CVTWindowHandle;

// Board record words of caption and VBI capture.
inline DWORD& VTCaptionRunning(VTAPI_BOARD& b) {
    return b.DisplayState[0]; // offset 92
}
inline DWORD& VTVbiSelection(VTAPI_BOARD& b) {
    return b.VbiRestart; // offset 316: the last selection sent, also read as "a VBI user runs"
}

// Opens this process's VBI driver handle when it has none (11 on failure), initialises the driver for the
// board and clears the selection. 4: board not initialised.
LONG OpenVbi(CVTWindowHandle* context);
void SetVbiSelection(CVTWindowHandle* context, DWORD value);
LONG GiveVbiSurfaces(CVTWindowHandle* context, DWORD first, DWORD second, DWORD kind);
bool CaptionsAllowed(CVTWindowHandle* context);

// Off stops every VBI user of the context (teletext and captions; no reader thread is left); on restarts the
// users whose board words say they ran. Answers a status.
LONG SwitchVbiCapture(CVTWindowHandle* context, BOOL on);

// For a display rebuild: stops the VBI users but keeps the words that say which ran (offsets 92, 320, 324)
// and marks the VBI path for a restart (316 := 1), so that SwitchVbiCapture(context, TRUE) brings them back.
void StopVbiForRebuild(CVTWindowHandle* context);

// The context is being released: stops every VBI user and, when this process has the VBI driver open, tells
// the driver the board is no longer used.
void ReleaseVbiUsers(CVTWindowHandle* context);
