// A module with no entry point of its own that depends on a library with one, for the loader's tests: its one
// export reports how often the library's entry point ran.
#include "win32/module.h"

extern "C" int EntryAttaches();

extern "C" int BaseAttaches() {
    return EntryAttaches();
}
