// The window manager's face towards the desktop (compositor, input, screenshots) and the test harness.
//
// Each process has one window manager. The desktop reads the top-level windows in z-order with their surfaces,
// listens for changes, and feeds mouse and keyboard input in at screen coordinates.
#pragma once

#include "gdi/surface.h"
#include "win32/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telvio::user {

// Lock order: the window manager takes gdi::LockGdi() inside its own lock, so never call the window manager
// while holding gdi::LockGdi(): take the snapshots first, then lock GDI to read the pixels.

// A snapshot of one window.
struct WindowSnapshot {
    HWND hwnd = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;
    HWND parent = nullptr; // null for a top-level window
    HWND owner = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    bool visible = false;   // WS_VISIBLE on the window and every ancestor
    bool unpainted = false; // a top-level window shown and not yet painted whole: the compositor leaves it out
    RECT windowRect{};      // screen coordinates
    RECT clientRect{};      // screen coordinates
    std::string className;
    std::string text;
    bool hasRegion = false;
    std::vector<RECT> region; // window region in window coordinates (banded rectangles), when hasRegion
    // The pixels of a top-level window, windowRect's size (null for child windows). Hold gdi::LockGdi() while
    // reading them; a resize replaces the surface.
    std::shared_ptr<gdi::Surface> surface;
};

// False (and ERROR_INVALID_WINDOW_HANDLE) when hwnd is not a window of this process.
bool QueryWindow(HWND hwnd, WindowSnapshot* out);

// This process's top-level windows (children of the desktop, not HWND_MESSAGE windows), topmost first: the
// order to composite them back to front is the reverse.
std::vector<WindowSnapshot> TopLevelWindowsInZOrder();
// The same, and the scene generation the snapshot was taken at (read under the same lock).
std::vector<WindowSnapshot> TopLevelWindowsInZOrder(std::uint64_t* generation);
// Moves on with every change that can change what TopLevelWindowsInZOrder returns: a window made or destroyed,
// shown or hidden, moved, sized, restacked or re-parented, its style, ex-style, owner, text, region or surface
// changed. Painting does not move it (a surface tracks its own damage). While it holds, a snapshot taken at it
// still holds, so a compositor can keep its copy.
std::uint64_t WindowSceneGeneration();

// Changes the compositor and the window directory follow.
enum class WindowChange {
    Created,
    Destroyed,
    Moved, // position or size
    Shown,
    Hidden,
    ZOrder,
    Painted, // pixels of the window's top-level surface changed
    Text,
    Region,
};
// Called on the thread that made the change, after it is made, without the window manager's lock held. Keep
// it short; it may call QueryWindow.
using WindowChangeListener = void (*)(void* context, WindowChange change, HWND hwnd);
int AddWindowChangeListener(WindowChangeListener listener, void* context);
void RemoveWindowChangeListener(int id);

// Moves on whenever a window of this process is created, destroyed, moved, sized or re-parented, or its client
// area changes. What a thread looked up about this process's windows after reading a value still holds while the
// value stays the same, so a caller that follows a window many times a second can keep its rectangles. Windows
// of other processes are not counted.
std::uint64_t WindowLayoutGeneration();
// True when hwnd is a handle of this process's windows (whether or not the window still exists).
bool IsOwnWindowHandle(HWND hwnd);

// Input at screen coordinates, as from the mouse and keyboard. Each call is one hardware event: it updates
// the cursor position, key states and capture, hit-tests, and queues the messages into the thread queue of
// the window that gets it. It does not wait for that window to handle them.
enum class MouseButton { Left, Right, Middle };
void InjectMouseMove(POINT screen);
void InjectMouseButton(MouseButton button, bool down, POINT screen);
void InjectMouseWheel(int delta, POINT screen); // delta in WHEEL_DELTA units (120 per notch)
// A key by virtual-key code (VK_*). The focus window gets WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/UP while Alt is
// down); a combination registered as a hot key becomes WM_HOTKEY instead. `characters` (code page 1252) are what
// the keyboard's layout types with this press: TranslateMessage makes them the WM_CHARs; without them it uses
// the platform's own US layout.
void InjectKey(UINT virtualKey, bool down, const char* characters = nullptr);
// Characters typed without a key of their own (an input method's): WM_CHAR to the focus window.
void InjectCharacters(const char* characters);

} // namespace telvio::user
