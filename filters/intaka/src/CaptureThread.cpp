/*
 * Runs a worker that first waits for CMD_INIT, then obeys commands, and between CMD_RUN or
 * CMD_PAUSE and CMD_STOP repeats its one pin step. A failing step only ends WorkLoop; the thread
 * goes back to waiting for commands and ends on CMD_EXIT.
 */
#include "CaptureThread.h"

#include "CapturePin.h"

HRESULT CCaptureThread::DoStep() {
    return m_Step == QueueStep ? m_pPin->QueueStep(this) : m_pPin->CompletionStep(this);
}

void CCaptureThread::WorkLoop() {
    for (;;) {
        DWORD command = 0;
        // CheckRequest does not wait, and a request stays pending until Reply. A CMD_STOP left
        // unanswered here is therefore fetched again by GetRequest in ThreadProc.
        if (CheckRequest(&command)) {
            if (command == CMD_PAUSE || command == CMD_RUN) {
                Reply(S_OK);
                continue;
            }
            if (command == CMD_STOP)
                return; // answered by the command loop
            Reply(static_cast<DWORD>(E_UNEXPECTED));
            continue;
        }
        if (FAILED(DoStep()))
            return;
    }
}

DWORD CCaptureThread::ThreadProc() {
    for (;;) {
        const DWORD command = GetRequest();
        if (command == CMD_INIT) {
            Reply(S_OK);
            break;
        }
        Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
    for (;;) {
        const DWORD command = GetRequest();
        switch (command) {
        case CMD_PAUSE:
        case CMD_RUN:
            Reply(S_OK);
            WorkLoop();
            break;
        case CMD_STOP:
            Reply(S_OK);
            break;
        case CMD_EXIT:
            Reply(S_OK);
            return 0;
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    }
}
