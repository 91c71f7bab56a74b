// The lock of the VBI users and the registry of the callbacks this process registered.
#include "VbiState.h"

#include "AudioProcessor.h"
#include "Teletext.h"

namespace {

struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
};

CRITICAL_SECTION* VbiSection() {
    static Lock* lock = new Lock; // outlives every thread of the process
    return &lock->section;
}

CRITICAL_SECTION* CallbackSection() {
    static Lock* lock = new Lock;
    return &lock->section;
}

struct Registration {
    DWORD Stamp = 0;
    void* Routine = nullptr;
};
Registration g_caption[kMaxBoards][2];
Registration g_teletext;

DWORD NewStamp() {
    for (;;)
        if (const LONG v = InterlockedIncrement(&g_shared->CallbackStamp); v != 0)
            return static_cast<DWORD>(v);
}

// The routine of this process behind a shared word, or null.
void* Own(const Registration& r, DWORD word) {
    return word != 0 && word == r.Stamp ? r.Routine : nullptr;
}

} // namespace

CVTVbiLock::CVTVbiLock() {
    EnterCriticalSection(VbiSection());
}

CVTVbiLock::~CVTVbiLock() {
    LeaveCriticalSection(VbiSection());
}

void VTRegisterCaptionCallback(int board, int slot, VTCaptionCallback routine) {
    if (board < 0 || board >= kMaxBoards || slot < 0 || slot > 1)
        return;
    EnterCriticalSection(CallbackSection());
    Registration& r = g_caption[board][slot];
    r.Routine = reinterpret_cast<void*>(routine);
    r.Stamp = routine ? NewStamp() : 0;
    VTStoreWord(VTCaptionCallbackWord(g_shared->Boards[board], slot), r.Stamp);
    LeaveCriticalSection(CallbackSection());
}

void VTCallCaptionCallback(int board, const BYTE* buffer, DWORD count) {
    EnterCriticalSection(CallbackSection());
    void* routine = Own(g_caption[board][0], VTLoadWord(VTCaptionCallbackWord(g_shared->Boards[board], 0)));
    LeaveCriticalSection(CallbackSection());
    if (routine)
        reinterpret_cast<VTCaptionCallback>(routine)(buffer, count, 0);
}

bool VTRegisterTeletextCallback(VTTeletextCallback routine) {
    EnterCriticalSection(CallbackSection());
    DWORD& word = VTTeletextCallbackWord(g_shared->Boards[0]);
    const bool free = VTLoadWord(word) == 0;
    if (free && routine) {
        g_teletext.Routine = reinterpret_cast<void*>(routine);
        g_teletext.Stamp = NewStamp();
        VTStoreWord(word, g_teletext.Stamp);
    }
    LeaveCriticalSection(CallbackSection());
    return free;
}

void VTClearTeletextCallback() {
    EnterCriticalSection(CallbackSection());
    g_teletext = Registration{};
    VTStoreWord(VTTeletextCallbackWord(g_shared->Boards[0]), 0);
    LeaveCriticalSection(CallbackSection());
}

void VTCallTeletextCallback(DWORD event) {
    EnterCriticalSection(CallbackSection());
    void* routine = Own(g_teletext, VTLoadWord(VTTeletextCallbackWord(g_shared->Boards[0])));
    LeaveCriticalSection(CallbackSection());
    if (routine)
        reinterpret_cast<VTTeletextCallback>(routine)(event);
}
