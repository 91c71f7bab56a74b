// Per-thread and per-process state of the window classes (internal).
#pragma once

#include <windows.h>

class CWinThread;
class CWnd;

namespace telvio::mfc {

struct ThreadState {
    CWnd* pWndInit = nullptr; // the CWnd whose window CreateEx is creating, until its first message
    MSG lastSentMsg{};        // the message AfxWndProc is handling now
    CWinThread* pThread = nullptr;
};
ThreadState& CurrentThreadState();

// One message through the thread's loop (its CWinThread's PumpMessage, else a plain pump); FALSE on WM_QUIT,
// which stays in *pMsg.
BOOL PumpMessage(MSG* pMsg);
// Frees the temporary objects of the calling thread (windows and the registered kinds).
void DeleteTempObjects();

} // namespace telvio::mfc
