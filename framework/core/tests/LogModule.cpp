// A module of its own that writes through its own copy of the log writer.
#include "core/LogError.h"

extern "C" __attribute__((visibility("default"))) void LogModuleWrite(const char* text) {
    LogError("%s", text);
}

extern "C" __attribute__((visibility("default"))) void LogModuleReset() {
    ResetLogErrorForTesting();
}
