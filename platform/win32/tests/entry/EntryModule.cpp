// A module with an entry point, for the loader's tests: it counts its attach and detach calls and refuses the
// attach when built with ENTRY_REFUSES.
#include "win32/module.h"

namespace {
int g_attaches = 0;
int g_detaches = 0;
} // namespace

extern "C" BOOL DllMain(HMODULE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_attaches;
#ifdef ENTRY_REFUSES
        return FALSE;
#endif
    } else if (reason == DLL_PROCESS_DETACH) {
        ++g_detaches;
    }
    return TRUE;
}

extern "C" int EntryAttaches() {
    return g_attaches;
}
extern "C" int EntryDetaches() {
    return g_detaches;
}
