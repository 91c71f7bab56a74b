// What the display window needs of the X server beyond SDL (internal to platform/desktop): shaping a window to
// the parts a process's windows cover, keeping the desktop's window at the bottom, and surviving the server's
// end. Each call does nothing when the window is not an X window or the server lacks the extension.
#pragma once

#include "gdi/surface.h"

#include <SDL.h>

#include <cstddef>
#include <memory>

namespace telvio::desktop::x11 {

struct Band {
    int x, y, width, height;
};

// The window is an X window on a server with the shape extension.
bool CanShape(SDL_Window* window);
// Shows (and takes input on) only these parts of the window.
void SetShape(SDL_Window* window, const Band* bands, std::size_t count);
// The desktop's window: below every other window, and a desktop to a window manager.
void MakeDesktop(SDL_Window* window);
// Calls onLost (on the thread that talks to the server) when the connection to the server breaks, instead of
// ending the process; and keeps protocol errors from ending it.
void WatchConnection(SDL_Window* window, void (*onLost)());
// The socket of the window's connection to the X server, for a thread that waits on it itself; -1 when the
// window is not an X window.
int ConnectionFd(SDL_Window* window);
// Whether Xlib already holds events of the window's connection that were read from the socket (no call to the
// server); false when the window is not an X window.
bool EventsQueued(SDL_Window* window);

// An image of the screen's size in System V shared memory (already marked for removal, so it goes with its last
// user), for a server on this machine to read without a copy; null when none can be had. `id` is the segment's.
std::shared_ptr<gdi::Surface> NewSharedSurface(int width, int height, int* id);

// A shared image attached to the server for a window whose visual lays pixels out as the screen image does (32
// bits, 0x00RRGGBB): its rectangles go to the window with no copy. Null where that cannot be (not an X window,
// a server elsewhere or without the extension, another visual).
struct SharedImage;
SharedImage* AttachShared(SDL_Window* window, int id, gdi::Surface& image);
// Sends the rectangles of the image to the window; the server reads them from the shared memory later, so what
// is written meanwhile may show at once (and is sent again with its own damage).
void PutShared(SharedImage* shared, const Band* rects, std::size_t count);
// Detaches the image from the server (not talked to when `connected` is false: the connection is gone).
void DetachShared(SharedImage* shared, bool connected);

} // namespace telvio::desktop::x11
