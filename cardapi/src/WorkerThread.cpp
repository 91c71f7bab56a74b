/*
 * Runs a derived class's work on a background thread and passes it commands through one word and a
 * manual-reset event. Start creates both, Signal stores a code and then sets the event, and Run
 * can pick the code up through WaitCommand or PollCommand. Join waits without limit, so Run must
 * be ending by itself or on a command already sent.
 */
#include "WorkerThread.h"

CVTWorkerThread::~CVTWorkerThread() {
    Join();
}

DWORD WINAPI CVTWorkerThread::Body(LPVOID self) {
    return static_cast<CVTWorkerThread*>(self)->Run();
}

bool CVTWorkerThread::Start(LONG parameter) {
    if (Thread)
        return false;
    CommandEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!CommandEvent)
        return false;
    InterlockedExchange(&Parameter, parameter);
    Thread = CreateThread(nullptr, 0, &Body, this, 0, nullptr);
    if (!Thread) {
        CloseHandle(CommandEvent);
        CommandEvent = nullptr;
        return false;
    }
    return true;
}

DWORD CVTWorkerThread::Signal(LONG code) {
    if (!Thread)
        return 4;
    InterlockedExchange(&Command, code);
    SetEvent(CommandEvent);
    return 0;
}

LONG CVTWorkerThread::WaitCommand() {
    WaitForSingleObject(CommandEvent, INFINITE);
    // Reset comes before the read, so a code signalled in between is returned now instead of being
    // lost.
    ResetEvent(CommandEvent);
    return InterlockedCompareExchange(&Command, 0, 0);
}

bool CVTWorkerThread::PollCommand(LONG* out) {
    if (WaitForSingleObject(CommandEvent, 0) != WAIT_OBJECT_0)
        return false;
    *out = InterlockedCompareExchange(&Command, 0, 0);
    return true;
}

void CVTWorkerThread::Join() {
    if (Thread) {
        WaitForSingleObject(Thread, INFINITE);
        CloseHandle(Thread);
        Thread = nullptr;
    }
    if (CommandEvent) {
        CloseHandle(CommandEvent);
        CommandEvent = nullptr;
    }
}
