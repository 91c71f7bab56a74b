// The lock of the VBI users and the registry of the callbacks this process registered.
#include "VbiState.h"

#include "AudioProcessor.h"
#include "Teletext.h"

namespace {

// Live while the library is loaded; its threads are gone before it is unloaded.
struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    ~Lock() { DeleteCriticalSection(&section); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    CRITICAL_SECTION section;
};

CRITICAL_SECTION* VbiSection() {
    static Lock lock;
    return &lock.section;
}

CRITICAL_SECTION* CallbackSection() {
    static Lock lock;
    return &lock.section;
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

namespace {

// Clears the callback word and its mask when the recorded holder has ended; the entry stays until the dead
// process's other shares are given back at the next attach or detach.
void ReleaseEndedHolder() {
    for (VTAPI_PROCESS_ENTRY& e : g_shared->Processes)
        if (e.ProcessId != 0 && e.TeletextStamp != 0 && e.ProcessId != GetCurrentProcessId() &&
            !VTProcessAlive(e.ProcessId))
            VTReleaseTeletextOf(e);
}

} // namespace

bool VTRegisterTeletextCallback(VTTeletextCallback routine) {
    EnterCriticalSection(CallbackSection());
    DWORD& word = VTTeletextCallbackWord(g_shared->Boards[0]);
    if (VTLoadWord(word) != 0)
        ReleaseEndedHolder();
    const bool free = VTLoadWord(word) == 0;
    if (free && routine) {
        g_teletext.Routine = reinterpret_cast<void*>(routine);
        g_teletext.Stamp = NewStamp();
        VTStoreWord(word, g_teletext.Stamp);
        if (VTAPI_PROCESS_ENTRY* own = VTOwnProcessEntry())
            own->TeletextStamp = g_teletext.Stamp;
    }
    LeaveCriticalSection(CallbackSection());
    return free;
}

void VTClearTeletextCallback() {
    EnterCriticalSection(CallbackSection());
    g_teletext = Registration{};
    VTStoreWord(VTTeletextCallbackWord(g_shared->Boards[0]), 0);
    if (VTAPI_PROCESS_ENTRY* own = VTOwnProcessEntry())
        own->TeletextStamp = 0;
    LeaveCriticalSection(CallbackSection());
}

void VTReleaseTeletextOf(VTAPI_PROCESS_ENTRY& entry) {
    DWORD stamp = entry.TeletextStamp;
    entry.TeletextStamp = 0;
    // Another process may have cleared the word and registered its own since.
    DWORD& word = VTTeletextCallbackWord(g_shared->Boards[0]);
    if (stamp == 0 || !__atomic_compare_exchange_n(&word, &stamp, DWORD{0}, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;
    VTStoreWord(VTTeletextEventMask(g_shared->Boards[0]), 0);
}

void VTCallTeletextCallback(DWORD event) {
    EnterCriticalSection(CallbackSection());
    void* routine = Own(g_teletext, VTLoadWord(VTTeletextCallbackWord(g_shared->Boards[0])));
    LeaveCriticalSection(CallbackSection());
    if (routine)
        reinterpret_cast<VTTeletextCallback>(routine)(event);
}
