// Teletext capture: its state on the board, the teletext decoder's exports (board 0) and the channel-change
// notification the tuning exports send.
#pragma once

#include "SharedData.h"

class CVTWindowHandle;

// Board record words of teletext capture (offsets 324, 328, 332, 336).
inline DWORD& VTTeletextState(VTAPI_BOARD& b) {
    return b.TeletextCapture;
}
inline DWORD& VTTeletextEventMask(VTAPI_BOARD& b) {
    return b.VbiState[0];
}
inline DWORD& VTTeletextCallbackWord(VTAPI_BOARD& b) {
    return b.VbiState[1];
}
inline DWORD& VTTeletextStatus(VTAPI_BOARD& b) {
    return b.Word336;
}

bool TeletextAllowed(CVTWindowHandle* context);

// Called by the tuning exports before (type 1) and after (type 2) a channel change: pauses or resumes the VBI
// driver's teletext decoding and tells the teletext callback.
void NotifyTeletextChannelChange(CVTWindowHandle* context, int type, DWORD channel);

// The teletext callback this process registered, called when the board-0 word names it; nothing otherwise.
void VTCallTeletextCallback(DWORD event);
