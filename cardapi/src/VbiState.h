// What caption and teletext capture share inside the library: this process's lock over the VBI users, its VBI
// driver handle, and the callbacks it registered.
//
// A callback lives in the shared board record, but a routine is an address in the process that registered it:
// the record holds a stamp (a number unique across the processes of the machine), and each process keeps the
// routines of the stamps it handed out. A routine is called only in the process that registered it.
#pragma once

#include "SharedData.h"

#include "cardapi/vtapi.h"

extern "C" LONG WINAPI VTCheckEuropeanMode();

// Serialises the state changes of the VBI users of this process (recursive). The reader thread never takes it.
class CVTVbiLock {
public:
    CVTVbiLock();
    ~CVTVbiLock();
    CVTVbiLock(const CVTVbiLock&) = delete;
    CVTVbiLock& operator=(const CVTVbiLock&) = delete;
};

// Opens this process's VBI driver handle when it has none, counting it for the board; false when it cannot be.
bool VTOpenVbiHandle(int board);
// Whether this process runs a caption reader for the board.
bool VTCaptionReaderRuns(int board);

// The caption callback slots (board record offsets 60, 64) and the reader's thread word (68).
inline DWORD& VTCaptionCallbackWord(VTAPI_BOARD& b, int slot) {
    return b.Words60[slot];
}
inline DWORD& VTCaptionThread(VTAPI_BOARD& b) {
    return b.Words60[2];
}

// Registers (or, with null, clears) a routine in a caption slot of the board.
void VTRegisterCaptionCallback(int board, int slot, VTCaptionCallback routine);
// Calls slot 0's routine when this process registered it.
void VTCallCaptionCallback(int board, const BYTE* buffer, DWORD count);
// The teletext callback word of board 0: registers this process's routine (false when one is registered).
// A callback whose process has ended is given back first.
bool VTRegisterTeletextCallback(VTTeletextCallback routine);
void VTClearTeletextCallback();
// Gives back the teletext callback (and its event mask) when the process of the entry holds it; for a process
// that detaches or is found dead. The caller holds "VTAPI_DLL_MUTEX" or is that process.
void VTReleaseTeletextOf(VTAPI_PROCESS_ENTRY& entry);
