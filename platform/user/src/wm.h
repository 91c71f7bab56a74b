// The window manager's records: classes, windows, thread queues, and the one lock that guards them.
//
// Rules: every record is read and changed under Lock(); a window procedure is never called with the lock held
// (CallProc and SendMessage release it); after any call out, look the window up again by its handle.
#pragma once

#include "user/windowmanager.h"
#include "user/winuser.h"
#include "wndinternal.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace telvio::user::wm {

struct ThreadQueue;

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    LPCSTR menuId = nullptr; // a MAKEINTRESOURCE menu name
    std::vector<BYTE> extra;
    bool system = false;
    int windows = 0;
};

struct Window {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::shared_ptr<WindowClass> cls;
    Window* parent = nullptr; // the desktop for top-level windows
    HWND owner = nullptr;
    std::vector<Window*> children; // z-order, top first
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};   // window rectangle, parent client coordinates
    RECT client{}; // client rectangle, parent client coordinates
    std::string text;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr;
    std::vector<BYTE> extra;
    std::map<std::string, HANDLE> props;
    HICON icons[2] = {nullptr, nullptr};

    HRGN region = nullptr; // window coordinates; owned
    HRGN update = nullptr; // client coordinates; owned; null when nothing is invalid
    bool erase = false;
    bool frame = false;
    bool internalPaint = false;
    bool redraw = true; // WM_SETREDRAW
    bool hiddenByOwner = false;
    bool activeCaption = false;
    // Shown and not yet painted whole (itself and its children): the compositor leaves it out meanwhile, so
    // nothing shows of it before its picture does.
    bool unpainted = false;

    bool created = false;    // WM_NCCREATE has been answered
    bool destroying = false; // DestroyWindow has started
    bool destroyed = false;
    bool sentPosChanged = false;
    RECT normalRect{}; // restored rectangle while minimised or maximised

    std::shared_ptr<gdi::Surface> surface; // top-level windows only
    HDC ownDC = nullptr;                   // CS_OWNDC
    HWND lastActivePopup = nullptr;

    bool IsTopLevel() const;
    bool IsChild() const { return (style & WS_CHILD) != 0; }
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    TIMERPROC proc = nullptr;
    std::int64_t due = 0; // monotonic nanoseconds
};

struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<ThreadQueue> sender; // null for a notify message
    DWORD senderThread = 0;
    bool notify = false;
    bool fromOtherProcess = false;
    bool done = false;    // handled (or replied to)
    bool failed = false;  // the window went away before it was handled
    bool replied = false; // ReplyMessage answered before the handler returned
    LRESULT result = 0;
};

// A hardware event on its way to a thread: turned into its final message (hit test, activation, double
// click) by the receiving thread when it is first retrieved.
struct QueuedInput {
    MSG msg{}; // raw: message, target window, screen point, wheel delta in wParam for the wheel
    bool cooked = false;
    bool cooking = false;
    bool mouse = false;
    bool byCapture = false; // a mouse event queued to the window that had the capture then
    // The window manager's own move for a still cursor: its window, point and keys are those of when it is read.
    bool madeUp = false;
    std::uint64_t seq = 0;
    std::array<BYTE, 256> keys{}; // key states when the event happened
    // A key press whose characters the display's keyboard layout gave (code page 1252; may be none).
    bool hasCharacters = false;
    std::string characters;
};

struct ThreadQueue {
    DWORD threadId = 0;
    HANDLE event = nullptr;             // auto-reset; set whenever something arrives for the thread
    std::uint64_t prefixGeneration = 0; // the process's prefix when it was made (its event is an object there)
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<QueuedInput> input;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<std::shared_ptr<SentMessage>> receiving; // being handled now, innermost last
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    std::array<BYTE, 256> keys{};
    bool keysValid = false;
    // The last key message read, with the characters its layout made when the display gave them.
    MSG lastKey{};
    bool lastKeyHasCharacters = false;
    std::string lastKeyCharacters;
    DWORD lastTime = 0;
    POINT lastPos{};
    // double clicks
    DWORD clickTime = 0;
    HWND clickHwnd = nullptr;
    UINT clickMsg = 0;
    POINT clickPos{};
    bool clickWasDouble = false;

    ~ThreadQueue();
};

struct DcRecord {
    HWND hwnd = nullptr;
    DWORD flags = 0;
    bool own = false;
    bool screen = false;
    // A client DC taken outside a paint while its window awaits its first paint: what the program draws with
    // it shows the window (the surface's writes when it was taken tell).
    const gdi::Surface* revealing = nullptr;
    std::uint64_t writes = 0;
};

struct Manager {
    std::recursive_mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::shared_ptr<Window> desktop;
    std::shared_ptr<Window> messageRoot;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    std::uint32_t nextSerial = 1;
    UINT_PTR nextThreadTimer = 1;

    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    HWND lockedUpdate = nullptr;
    HWND grab = nullptr; // took the last button press; gets the mouse off every window while a button is down

    POINT cursor{};
    bool clipping = false;
    RECT clip{};
    HCURSOR cursorShape = nullptr;
    int cursorCount = 0;
    std::array<BYTE, 256> keys{};         // asynchronous key state: 0x80 down, 0x01 toggled
    std::array<bool, 256> pressedSince{}; // GetAsyncKeyState's low bit
    // The window under the cursor and its place when last looked at; a change of either under a still cursor
    // makes a move, as the mouse now is over something else.
    HWND underCursor = nullptr;
    RECT underCursorRect{};
    std::uint64_t underCursorScene = 0; // the scene generation it was looked at in

    std::unordered_map<HDC, DcRecord> dcs;
    RemoteTransport* transport = nullptr;
    bool failTimers = false;
};

Manager& M();

// The lock of the window manager. Change notifications raised while it is held are sent when the outermost
// guard goes.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Release(); // early, before calling out
private:
    bool held_;
};
void Notify(WindowChange change, HWND hwnd);
// A window's place, size, client area, parent or existence changed (lock held, after the change).
void LayoutChanged();
// Something a top-level window's snapshot holds changed (lock held, after the change): style, owner, surface.
// LayoutChanged and every notice but Painted count as one.
void SceneChanged();
std::uint64_t SceneGeneration();
// After a change of the scene (lock held, by the outermost guard): when the window under the still cursor is
// another one or has moved, that window gets a made-up move.
void CheckWindowUnderCursor();

// ---- look-ups (lock held) ----
Window* Find(HWND hwnd);    // live local window (not the desktop unless asked for it)
Window* FindAny(HWND hwnd); // live window or the desktop
std::shared_ptr<Window> Shared(HWND hwnd);
Window* Desktop();
void RefreshDesktop();                       // lock not held: takes the screen size from the screen module
bool RenewCurrentQueue();                    // see RenewThreadQueueForTesting
std::shared_ptr<ThreadQueue> CurrentQueue(); // creates the calling thread's queue
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId);
void Wake(ThreadQueue& q);
std::shared_ptr<WindowClass> FindClass(LPCSTR name);
void EnsureSystemClasses();

// ---- geometry (lock held) ----
POINT ClientOrigin(const Window* w); // screen coordinates of the client area's top-left
POINT WindowOrigin(const Window* w); // screen coordinates of the window's top-left
RECT ScreenRect(const Window* w);
RECT ScreenClient(const Window* w);
bool VisibleChain(const Window* w); // WS_VISIBLE here and up to the desktop
Window* TopLevelOf(Window* w);
RECT NcInsets(DWORD style, DWORD exStyle); // EnsureMetrics() first, outside the lock
void EnsureMetrics();
bool InWindowShape(const Window* w, POINT screen); // inside the rectangle and the region
// Deepest visible window under a screen point, for input: skips disabled children (the parent gets the
// event), hidden and layered-transparent windows. Null when a disabled top-level window is hit or nothing.
Window* InputWindowAt(POINT screen, const std::vector<HWND>& skip = {});
void EnsureSurface(Window* w);

// ---- painting (lock held) ----
// The visible part of a window as a region in the coordinates of its top-level surface.
HRGN VisibleRegion(Window* w, bool windowArea, bool clipChildren, bool clipSiblings);
void InvalidateLocked(Window* w, HRGN clientRgn, UINT flags); // clientRgn null = everything
void InvalidateParentArea(Window* parent, const RECT& rectInParentClient);
bool NeedsPaint(const Window* w);
// Ends the wait for a first paint of w's top-level window once nothing in it awaits painting; true when it did.
bool SettleFirstPaint(Window* w);
void DropDCsOf(HWND hwnd);

// ---- messages ----
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam); // lock not held
LRESULT SendTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);   // SendMessageA
bool PostTo(Window* w, UINT msg, WPARAM wParam, LPARAM lParam);      // lock held
void PurgeQueuedFor(HWND hwnd);                                      // lock held
void FailSendsTo(HWND hwnd);                                         // lock held
void QueueInput(ThreadQueue& q, const QueuedInput& in);              // lock held
std::int64_t NowNs();
DWORD NowMs();

// ---- windows ----
void SetWindowPosInternal(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
void GetMinMax(HWND hwnd, MINMAXINFO* mmi);
void ActivateWindow(HWND hwnd, int how); // how: WA_ACTIVE or WA_CLICKACTIVE; null deactivates
void ActivateNextAfter(HWND leaving);
void ForgetWindow(Window* w);              // lock held: focus, capture, activation, timers, DCs
void DestroyThreadWindows(DWORD threadId); // silent, for a thread that ended
void SizeMoveLoop(HWND hwnd, WPARAM command);
void DrawFrame(HWND hwnd, HRGN clip);
HCURSOR SystemCursor(WORD id);

// ---- controls ----
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboLBoxProc(HWND, UINT, WPARAM, LPARAM); // the list of a combo box
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK HotKeyCtrlProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK HeaderProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolTipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MonthCalProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TreeViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
HFONT DefaultGuiFont();
LRESULT AppCommandToMediaPlayer(HWND hwnd, WPARAM wParam, LPARAM lParam);
// Window scroll bars (WS_HSCROLL/WS_VSCROLL, lock not held): DefWindowProc draws them into the non-client area
// after the frame and runs the mouse on one of them (hit HTHSCROLL or HTVSCROLL, screen point) until the button
// goes up, for every window class alike.
void DrawNcScrollBars(HWND hwnd);
void TrackNcScrollBar(HWND hwnd, WPARAM hit, POINT screen);
// Control ids of a combo box's parts.
constexpr int kComboListId = 1000;
constexpr int kComboEditId = 1001;

// ---- dialogs and menus ----
LRESULT CALLBACK MenuWindowProc(HWND, UINT, WPARAM, LPARAM); // "#32768", the window of a tracked pop-up menu

// Case-insensitive ANSI comparison of names (classes, properties).
bool SameName(const std::string& a, const std::string& b);
std::string Lower(const std::string& s);

} // namespace telvio::user::wm
