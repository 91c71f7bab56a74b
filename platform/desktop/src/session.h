// The end of the user's session for this process (internal to platform/desktop): the display went away, or the
// process was asked to end (SIGTERM; SIGINT, a developer's interrupt, keeps ending it at once). As at a log-off, every
// top-level window of the process is asked (WM_QUERYENDSESSION) and told (WM_ENDSESSION), and then the process ends.
#pragma once

namespace telvio::desktop {

enum class SessionEnd { Signal, DisplayLost };

// Starts the session's thread and takes SIGTERM over from its default, once; done when the first
// top-level window of the process shows.
void WatchSession();
// Ends the session on the session's thread; returns at once (any thread, also a signal handler's context: it
// only writes to a pipe). A second request while one runs changes nothing.
void RequestSessionEnd(SessionEnd why);

} // namespace telvio::desktop
