// The cross-process side of the window system (internal to platform/user).
//
// For the window manager: at load time libtelvio_user registers the transport (SetRemoteTransport) and a
// window-change listener (AddWindowChangeListener) from a static initialiser here, so both must work during
// static initialisation. The listener keeps this process's windows in the prefix's window directory: Created,
// Destroyed, Text, Shown, Hidden and ZOrder are what it needs. Two things it relies on: the title that
// WM_NCCREATE's default handling stores must be reported too (a Text change after it, or Created after
// WM_NCCREATE), else FindWindow by title misses windows that were never shown or renamed; and a message-only
// window reports HWND_MESSAGE as its parent in WindowSnapshot, else FindWindow finds it among the top-level
// windows. PostMessage, SendMessage(Timeout) and SendNotifyMessage reach the transport for windows that are not
// local, and HWND_BROADCAST after the local delivery, as wndinternal.h says.
//
// Transport: every process of the prefix that has windows listens on a Unix-domain socket of its own (abstract
// name from its pid and start time). A post is queued by the receiver at once; a sent message is run by a
// transport thread of the receiver (DeliverSentMessage) while the sender waits, handling messages sent to its
// own windows meanwhile (WaitHandlingSentMessages), so a handler that sends back does not dead-lock.
//
// Messages travel as their values. Pointers are not carried across: WM_COPYDATA is the one message whose data
// is copied (the receiver sees a COPYDATASTRUCT of its own while it handles it); a system message that carries
// a pointer in lParam (WM_SETTEXT, WM_GETTEXT, WM_NOTIFY, ...) fails with ERROR_INVALID_PARAMETER when lParam is
// not null instead of handing the other process an address it cannot read. Messages of the applications
// (WM_USER and up, registered messages) pass as they are.
#pragma once

#include "win32/types.h"

namespace telvio::user::xproc {

// Starts the receiver and enters this process in the prefix (once per prefix); false when it cannot.
bool EnsureAttached();

enum class BroadcastMode { Post, Notify, Send };
// To the top-level windows of every other process of the prefix. Send waits for each process (up to timeoutMs
// each, INFINITE allowed).
void BroadcastToOtherProcesses(UINT msg, WPARAM wParam, LPARAM lParam, BroadcastMode mode, DWORD timeoutMs);

// True for the system messages whose lParam is a pointer, which cannot travel to another process.
bool CarriesPointer(UINT msg);

} // namespace telvio::user::xproc
