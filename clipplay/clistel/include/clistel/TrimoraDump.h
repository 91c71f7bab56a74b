// The dump writer and the assertions shared by the cut-list elements and lists.
//
// The machine value "EnableTrimoraDump" under SOFTWARE\VORKEL\KALVANE\ switches the dump on; the first element or
// list of a process reads it, and the decision stands while any of them lives.
#pragma once

#include "win32/types.h"

#include <string>

namespace clistel {

// Raised by every element and list constructor, lowered by every destructor.
void DumpAddRef();
void DumpRelease();
bool DumpEnabled();
// One line: "ZORBAND(tid %x) : " and the message; nothing is formatted while the dump is off.
void DumpLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A time as a signed decimal count of 100-ns units.
std::string TimeText(LONGLONG t);

// A failed check asks the user: Yes goes on, No ends the process, Cancel breaks into the debugger.
void AssertFailed(const char* condition, int line, const char* file);

} // namespace clistel

#define CLISTEL_ASSERT(cond)                                                                                           \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::clistel::AssertFailed(#cond, __LINE__, __FILE__);                                                        \
    } while (0)
