// The screen of this process: the top-level windows composited in z-order, then the overlays.
//
// Headless by default: the screen is an image that screenshots read (and that display DCs paint into). Built
// with SDL2, and with a display present ($DISPLAY or $WAYLAND_DISPLAY) and TELVIO_DISPLAY not "none", a
// window shows the screen once the first top-level window is shown and feeds its mouse and keyboard into the
// window manager. On X that window is cut to what this process's windows cover, so the windows of all the
// prefix's programs share the one screen (README.md).
#pragma once

#include "gdi/surface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace telvio::desktop {

// Sets the desktop up (done when the library is loaded; calling it again does nothing).
void Start();

// The screen is composited where it changed: windows report their changes (shown, hidden, moved, sized,
// restacked, painted), overlays theirs; only those rectangles are composited again and sent to the display.

// A part of the screen (screen coordinates) changed without its window's painting telling (a DirectDraw blit
// into a window's pixels): it is composited again.
void ScreenChanged(const RECT& screenRect);

// A driver wrote a part of the screen image itself (screen coordinates; a blit onto the primary surface): it is
// sent to the display as it is, and stays until something composited there covers it.
void ScreenWritten(const RECT& screenRect);

// Composites what changed now and returns the screen; its pixel (0,0) is the virtual screen's top-left corner
// (ScreenOrigin). The returned surface is replaced when the monitors change; hold gdi::LockGdi() while
// reading pixels that others may be painting.
std::shared_ptr<gdi::Surface> Composite();

// The screen image as it is, not composited now (for a driver that writes or reads it under its own lock).
std::shared_ptr<gdi::Surface> ScreenImage();

// The screen as last composited (composited first where something changed since).
std::shared_ptr<gdi::Surface> Screen();

// Screen coordinates of the screen image's top-left pixel.
POINT ScreenOrigin();

// The parts of the screen image (image coordinates) this process's windows cover: what its window on a real
// display shows, the rest of that window being cut away so that other processes' windows show through.
std::vector<RECT> CoveredArea();

// Whether a window on a real display shows the screen.
bool HasDisplayWindow();

// Counts the compositions of the screen: a change shows as a new number.
std::uint32_t CompositeGeneration();

// The window on the display, for tests (with SDL's offscreen driver): its size (0 x 0 before it opened), the
// frames it presented, and a close request as the user's click on its close button makes one. Closing it sends
// WM_CLOSE to the main window: the owner (and the owner's owner) of this process's front visible top-level
// window.
SIZE DisplayWindowSizeForTesting();
// The window of this process's task-bar buttons (one per minimised window), null before a window was minimised.
HWND TaskButtonsWindowForTesting();
std::uint32_t DisplayWindowFramesForTesting();
// The composite generation (CompositeGeneration) whose changes the window presented last.
std::uint32_t DisplayWindowPresentedGenerationForTesting();
void CloseDisplayWindowForTesting();
// The display window goes and its thread ends; the next window shown opens a new one, as in a new process. False
// when the display went away (no window comes after that) or the thread did not end.
bool EndDisplayWindowForTesting();
// The display goes away, as when its server ends: the display thread stops and the session ends (each
// top-level window asked and told, as at a log-off, then the process ends).
void LoseDisplayForTesting();
// The rectangles (screen image coordinates) the window's last present sent to the display: what changed since
// the one before.
std::vector<RECT> DisplayWindowLastChangesForTesting();
// What the next present would send (screen image coordinates), taken from it.
std::vector<RECT> TakePresentDamageForTesting();
// The window a close of the display window goes to (null when this process shows no window).
HWND MainWindowForClose();
// Damage check: with it on (or TELVIO_DESKTOP_DAMAGE_CHECK=1 in the environment, which also ends the process at a
// failure), every composite also composites the whole screen aside and counts a failure when a pixel outside
// the reported damage differs. `fieldsBetweenComposites`: a test that delivers fields only between composites (in
// virtual time, with no display) has no live overlay's pixels excused.
void SetDamageCheckForTesting(bool on, bool fieldsBetweenComposites = false);
std::uint32_t DamageCheckFailuresForTesting();
// How many times a composite took the window manager's snapshot of the windows: only when its scene generation
// moved on since the last.
std::uint64_t WindowSnapshotsForTesting();
// Called by each composite once it read the windows and their surfaces, before it composites them (on the
// compositing thread, with no lock of the window manager or GDI held); nullptr for none.
void SetWindowsReadHookForTesting(std::function<void()> hook);

// The colour the screen shows where no window is (the desktop background) and of the task bar.
COLORREF BackgroundColor();
COLORREF TaskBarColor();

} // namespace telvio::desktop
