// What the display window needs of the X server beyond SDL (internal to platform/desktop): shaping a window to
// the parts a process's windows cover, keeping the desktop's window at the bottom, and surviving the server's
// end. Each call does nothing when the window is not an X window or the server lacks the extension.
#pragma once

#include <SDL.h>

#include <cstddef>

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

} // namespace telvio::desktop::x11
