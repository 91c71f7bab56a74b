// Test controls of the window manager. Input injection itself is in user/windowmanager.h.
#pragma once

#include "user/winuser.h"

#include <string>
#include <vector>

namespace telvio::user {

// A test that answers the boxes of its process itself: they wait for it as for a person at a display (the test
// cleanup says so before each test). False: only a display counts.
void SetSomeoneSeesWindowsForTesting(bool seen);

// While set, SetTimer fails with ERROR_NO_SYSTEM_RESOURCES, as when the system has no timers left.
void SetTimerFailureForTesting(bool fail);

// Drops files (Windows paths) at a screen point, as the shell does: WM_DROPFILES is posted to the window there
// that accepts files (WS_EX_ACCEPTFILES on it or on an ancestor). False when no window there accepts them.
bool DropFilesForTesting(POINT screen, const std::vector<std::string>& files);

// Makes the calling thread's message queue afresh on its next use, in the prefix the process is in then (the
// old queue's event belongs to the prefix it was made in). False, and nothing changed, while a window of the
// thread lives or a message to it is being sent or handled.
bool RenewThreadQueueForTesting();

} // namespace telvio::user
