// What the rest of platform/user (screen, cross-process transport, hot keys, desktop) relies on from the window
// manager. Keep it small: the window records stay private to the window manager.
#pragma once

#include "user/windowmanager.h"
#include "win32/types.h"

#include <vector>

namespace telvio::user {

// A window handle carries the id of the process that owns it: value = processId << 24 | serial (serial > 0,
// never reused within a process). So any process can tell where to route a message without a look-up.
DWORD ProcessIdFromHwnd(HWND hwnd);
bool IsLocalHwnd(HWND hwnd);   // owned by this process (whether or not it still exists)
bool IsLocalWindow(HWND hwnd); // a live window of this process

// The thread that owns a live local window, 0 if none.
DWORD WindowThreadId(HWND hwnd);

// ---- Messages that crossed from another process ----------------------------------------------------------

// Queues a posted message into the thread queue of the local window. False (ERROR_INVALID_WINDOW_HANDLE) when
// the window is gone.
bool DeliverPostedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a sent message with no reply wanted (SendNotifyMessage): handled on the window's thread before its
// posted messages.
bool DeliverNotifyMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs a sent message on the local window's thread and waits for the handler's result (or ReplyMessage).
// Handled when that thread pumps or itself waits in a send. Call it on a thread of the transport, not on a
// window thread. timeoutMs may be INFINITE. False with ERROR_INVALID_WINDOW_HANDLE when the window is gone
// (or is destroyed before it handled the message), ERROR_TIMEOUT when the time-out passed first.
bool DeliverSentMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result);

// While a window thread waits for another process to answer its send, it must keep handling messages sent
// to its own windows (the other side may send back). Waits for `event` (a kernel event handle) and handles
// sent messages meanwhile; returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitHandlingSentMessages(HANDLE event, DWORD timeoutMs);

// ---- Messages to other processes --------------------------------------------------------------------------

// The cross-process transport registers itself here; PostMessage, SendMessage(Timeout), SendNotifyMessage and
// HWND_BROADCAST call it for windows that are not local. Without one, those calls fail with
// ERROR_INVALID_WINDOW_HANDLE.
class RemoteTransport {
public:
    virtual ~RemoteTransport() = default;
    // False with a Win32 error (ERROR_INVALID_WINDOW_HANDLE when the process or window is gone).
    virtual bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool SendNotify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Blocks until the other side's handler returned (timeoutMs may be INFINITE); must keep the calling thread
    // handling sent messages meanwhile (WaitHandlingSentMessages). smtoFlags are SendMessageTimeout's.
    virtual bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT smtoFlags, DWORD timeoutMs,
                      LRESULT* result) = 0;
    // HWND_BROADCAST: to the top-level windows of every other process of the prefix (the window manager has
    // already delivered to its own). send = SendMessage semantics (wait for each), else post.
    virtual void Broadcast(UINT msg, WPARAM wParam, LPARAM lParam, bool send, DWORD timeoutMs) = 0;
    // Whether a window of another process exists (IsWindow); the directory knows.
    virtual bool Exists(HWND hwnd) {
        (void)hwnd;
        return false;
    }
};
// The transport stays owned by its registrant; pass null to unregister.
void SetRemoteTransport(RemoteTransport* transport);

// ---- Hot keys ---------------------------------------------------------------------------------------------
// The prefix-wide hot-key table (src/hotkey.cpp). RegisterHotKey/UnregisterHotKey/WM_HOTKEY call these.
namespace hotkeys {
// False with ERROR_HOTKEY_ALREADY_REGISTERED when any process of the prefix holds modifiers+vk, or when this
// (hwnd, id) is registered already (then the old one stays).
bool Register(HWND hwnd, DWORD threadId, int id, UINT modifiers, UINT virtualKey);
// False with ERROR_HOTKEY_NOT_REGISTERED when (hwnd, id) of this process holds nothing.
bool Unregister(HWND hwnd, DWORD threadId, int id);
// Drops every hot key of a window that is being destroyed (hwnd) or of a thread that ends (hwnd null).
void UnregisterAll(HWND hwnd, DWORD threadId);
// Who holds modifiers+vk in the prefix: owner window (null for a thread hot key), its process and thread, the
// id. Any out pointer may be null.
bool Find(UINT modifiers, UINT virtualKey, HWND* owner, DWORD* processId, DWORD* threadId, int* id);
} // namespace hotkeys

} // namespace telvio::user
