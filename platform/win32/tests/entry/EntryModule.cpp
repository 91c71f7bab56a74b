// A module with an entry point, for the loader's tests: it counts its attach and detach calls and refuses the
// attach when built with ENTRY_REFUSES. Its use count lives in an inline function's static, the kind of
// object that can keep a module mapped after its last FreeLibrary.
#include "win32/librarystatic.h"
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

namespace entry {
inline int& Uses() {
    static int uses = 0;
    return uses;
}
} // namespace entry

extern "C" int EntryUse() {
    return ++entry::Uses();
}

extern "C" int EntryAttaches() {
    return g_attaches;
}
extern "C" int EntryDetaches() {
    return g_detaches;
}

namespace {
struct Kept {
    void (*gone)() = nullptr;
    ~Kept() {
        if (gone)
            gone();
    }
};
} // namespace

// `gone` is called when the library's object is freed.
extern "C" void EntryKeep(void (*gone)()) {
    static telvio::win32::LibraryStatic<Kept> kept;
    kept->gone = gone;
}
