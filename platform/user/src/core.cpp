// The window manager's state, its lock, change notifications, handles and thread queues.
#include "wm.h"

#include "win32/clock.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/timeapi.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace telvio::user {
namespace wm {

namespace {

// Keeps the state the window manager's threads share and the rules for touching it. Code takes a
// Lock, works on windows and queues through M() and reports changes with Notify; reports made
// under a Lock wait in a per-thread list until the outermost one is released, so that listeners
// run without the manager's mutex. Two counters tell readers cheaply whether layout or scene has
// moved on. CurrentQueue gives a thread its message queue on first use, and ThreadHolder takes it
// down when the thread ends.
thread_local int t_lockDepth = 0;
thread_local std::vector<std::pair<WindowChange, HWND>> t_pending;

struct Listener {
    int id;
    WindowChangeListener fn;
    void* context;
};
// Guards the listener list and g_nextListener. It is separate from the manager's mutex, so
// registering a listener needs no Lock.
std::mutex g_listenerMutex;
// A function-local static is built on first use, so a listener may be added even while other
// files' static objects are still being set up.
std::vector<Listener>& Listeners() {
    static std::vector<Listener> listeners;
    return listeners;
}
int g_nextListener = 1;

std::atomic<std::uint64_t> g_layoutGeneration{0};
std::atomic<std::uint64_t> g_sceneGeneration{0};

// Calls a copy of the list with the mutex free, because a listener may add or remove listeners and
// std::mutex must not be locked twice by one thread.
void Deliver(WindowChange change, HWND hwnd) {
    std::vector<Listener> copy;
    {
        std::lock_guard<std::mutex> guard(g_listenerMutex);
        copy = Listeners();
    }
    for (const auto& l : copy)
        l.fn(l.context, change, hwnd);
}

void FlushPending() {
    while (!t_pending.empty()) {
        // The batch is taken out before delivery: a listener may take a Lock, whose release
        // flushes again and would otherwise deliver these entries twice.
        auto pending = std::move(t_pending);
        t_pending.clear();
        for (const auto& [change, hwnd] : pending)
            Deliver(change, hwnd);
    }
}

// The process id goes above bit 24 and the serial below it: process 5 with serial 2 gives
// 0x5000002. The mask keeps a large serial out of the id bits; ProcessIdFromHwnd reads the id
// back.
HWND MakeHwnd(std::uint32_t serial) {
    const std::uint64_t value = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 24) | (serial & 0xFFFFFF);
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

// Ends the thread's part of the window manager when the thread goes.
struct ThreadHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadHolder() {
        if (!queue)
            return;
        // Windows and hotkeys go first, while the queue is still registered under its thread id.
        DestroyThreadWindows(queue->threadId);
        hotkeys::UnregisterAll(nullptr, queue->threadId);
        Lock lock;
        queue->alive = false;
        // No one is left to handle these messages, so each is marked failed and done and its
        // sender woken; a sender waiting for the reply would otherwise stay blocked.
        for (auto& sm : queue->sent) {
            sm->failed = true;
            sm->done = true;
            if (sm->sender)
                Wake(*sm->sender);
        }
        queue->sent.clear();
        queue->posted.clear();
        queue->input.clear();
        queue->timers.clear();
        M().queues.erase(queue->threadId);
    }
};
thread_local ThreadHolder t_thread;

// Counts the process's moves to another prefix, so that a thread's queue made before a move is known.
std::atomic<std::uint64_t> g_prefixGeneration{0};
// The value itself is unused: initialising it registers the prefix listener at program start.
[[maybe_unused]] const bool g_prefixListened = [] {
    win32::AddPrefixListener([] { g_prefixGeneration.fetch_add(1, std::memory_order_acq_rel); });
    return true;
}();

// The caller holds a Lock. Windows keep a reference to their thread's queue, so a queue that still
// has a window must stay.
bool RenewableLocked(const ThreadQueue& q) {
    if (!q.sent.empty() || !q.receiving.empty())
        return false;
    for (const auto& [hwnd, w] : M().windows)
        if (w->queue.get() == &q)
            return false;
    return true;
}

// The caller passes its own reference, since the map's and the thread's are both dropped here.
// Clearing alive tells other holders that the queue is out of use.
void DropCurrentQueueLocked(const std::shared_ptr<ThreadQueue>& q) {
    M().queues.erase(q->threadId);
    q->alive = false;
    t_thread.queue.reset();
}

} // namespace

// False for the desktop, which has no parent, and for windows under the message root.
bool Window::IsTopLevel() const {
    return parent != nullptr && parent == M().desktop.get();
}

ThreadQueue::~ThreadQueue() {
    if (event)
        CloseHandle(event);
}

Manager& M() {
    // Never destroyed: threads may still end (and clean up) while static objects are being torn down.
    static Manager* manager = [] {
        auto* m = new Manager;
        auto desktop = std::make_shared<Window>();
        // This runs inside the static's initialiser, so nothing here may call M(). Neither root is
        // entered in windows, which is why Find does not return them.
        desktop->hwnd = MakeHwnd(m->nextSerial++);
        desktop->style = WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_POPUP;
        // A starting size, replaced once RefreshDesktop reads a usable screen size.
        desktop->rect = {0, 0, 1024, 768};
        desktop->client = desktop->rect;
        desktop->created = true;
        m->desktop = desktop;
        auto messageRoot = std::make_shared<Window>();
        messageRoot->hwnd = MakeHwnd(m->nextSerial++);
        messageRoot->created = true;
        m->messageRoot = messageRoot;
        return m;
    }();
    return *manager;
}

// A thread may nest Locks, so the mutex is taken repeatedly by the same thread and t_lockDepth
// counts how often.
Lock::Lock() : held_(true) {
    M().mutex.lock();
    ++t_lockDepth;
}

Lock::~Lock() {
    Release();
}

// May be called before the destructor, which then finds held_ false and does nothing.
void Lock::Release() {
    if (!held_)
        return;
    // Runs with the mutex held and the depth still 1: Locks taken inside nest instead of ending up
    // here again, and notifications join the pending list.
    if (t_lockDepth == 1)
        CheckWindowUnderCursor();
    held_ = false;
    --t_lockDepth;
    M().mutex.unlock();
    // With two nested Locks the inner release goes from 2 to 1 and flushes nothing; the outer one
    // reaches 0 and delivers, after the mutex is free.
    if (t_lockDepth == 0)
        FlushPending();
}

void LayoutChanged() {
    g_layoutGeneration.fetch_add(1, std::memory_order_release);
    SceneChanged();
}

void SceneChanged() {
    g_sceneGeneration.fetch_add(1, std::memory_order_release);
}

std::uint64_t SceneGeneration() {
    return g_sceneGeneration.load(std::memory_order_acquire);
}

// The scene counter rises at once, even when delivery has to wait for the Lock to go.
void Notify(WindowChange change, HWND hwnd) {
    // Painting is told through the surface's own damage; everything else may change a snapshot.
    if (change != WindowChange::Painted)
        SceneChanged();
    if (t_lockDepth > 0) {
        t_pending.emplace_back(change, hwnd);
        return;
    }
    Deliver(change, hwnd);
}

// Call under a Lock and use the pointer only while it is held. A window marked destroyed counts as
// absent though it is still in the map.
Window* Find(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    auto& m = M();
    auto it = m.windows.find(hwnd);
    if (it == m.windows.end() || it->second->destroyed)
        return nullptr;
    return it->second.get();
}

Window* FindAny(HWND hwnd) {
    if (hwnd && hwnd == M().desktop->hwnd)
        return M().desktop.get();
    return Find(hwnd);
}

// Like Find, but the result keeps the window object alive after the Lock is released.
std::shared_ptr<Window> Shared(HWND hwnd) {
    auto& m = M();
    auto it = m.windows.find(hwnd);
    if (it == m.windows.end() || it->second->destroyed)
        return nullptr;
    return it->second;
}

Window* Desktop() {
    return M().desktop.get();
}

void RefreshDesktop() {
    // Read outside the lock: the screen module has locks of its own.
    const int cx = GetSystemMetrics(SM_CXSCREEN);
    const int cy = GetSystemMetrics(SM_CYSCREEN);
    if (cx <= 0 || cy <= 0)
        return;
    Lock lock;
    auto* d = M().desktop.get();
    d->rect = {0, 0, cx, cy};
    d->client = d->rect;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    // Read before the event is made: if the prefix changes in between, the queue carries the older
    // number and the next call checks it again.
    const std::uint64_t generation = g_prefixGeneration.load(std::memory_order_acquire);
    if (t_thread.queue) {
        if (t_thread.queue->prefixGeneration == generation)
            return t_thread.queue;
        // Made in a prefix the process has left, its event cannot be waited on with this prefix's objects: an
        // idle queue (nothing posted, sent or timed, no window) is made afresh; one in use is kept as it is.
        Lock lock;
        const std::shared_ptr<ThreadQueue> old = t_thread.queue;
        if (!old->posted.empty() || !old->input.empty() || !old->timers.empty() || old->quit ||
            !RenewableLocked(*old)) {
            // Stamped with the present generation so that later calls take the quick path above.
            old->prefixGeneration = generation;
            return old;
        }
        DropCurrentQueueLocked(old);
    }
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    // An auto-reset event: a Wake before the wait is remembered, and one wait consumes it.
    q->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    q->prefixGeneration = generation;
    Lock lock;
    M().queues[q->threadId] = q;
    t_thread.queue = q;
    return q;
}

// The queue's event is an object of the prefix it was made in, and a wait cannot mix objects of two prefixes:
// a thread that moved to another prefix (a test's) needs a queue made there. Only a queue nothing refers to
// goes: no window of the thread, no message being sent to it or handled.
bool RenewCurrentQueue() {
    Lock lock;
    const std::shared_ptr<ThreadQueue> q = t_thread.queue;
    if (!q)
        return true;
    // Posted messages, input, timers and a pending quit are not looked at here, unlike in
    // CurrentQueue; they go with the old queue.
    if (!RenewableLocked(*q))
        return false;
    DropCurrentQueueLocked(q);
    return true;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
    auto& m = M();
    auto it = m.queues.find(threadId);
    return it == m.queues.end() ? nullptr : it->second;
}

void Wake(ThreadQueue& q) {
    if (q.event)
        SetEvent(q.event);
}

std::int64_t NowNs() {
    return win32::clock::MonotonicNanoseconds();
}
DWORD NowMs() {
    return GetTickCount();
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters: std::tolower is undefined for negative values, which a plain char
        // above 127 can have.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Lower(const std::string& s) {
    std::string r = s;
    for (auto& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

} // namespace wm

// ---- the internal interface ----

DWORD ProcessIdFromHwnd(HWND hwnd) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(hwnd) >> 24);
}

// Looks only at the id bits, so it also accepts the handle of a window already gone; IsLocalWindow
// does the lookup.
bool IsLocalHwnd(HWND hwnd) {
    return hwnd && ProcessIdFromHwnd(hwnd) == GetCurrentProcessId();
}

bool IsLocalWindow(HWND hwnd) {
    wm::Lock lock;
    return wm::Find(hwnd) != nullptr;
}

DWORD WindowThreadId(HWND hwnd) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    return w ? w->threadId : 0;
}

void SetRemoteTransport(RemoteTransport* transport) {
    wm::Lock lock;
    wm::M().transport = transport;
}

int AddWindowChangeListener(WindowChangeListener listener, void* context) {
    std::lock_guard<std::mutex> guard(wm::g_listenerMutex);
    const int id = wm::g_nextListener++;
    wm::Listeners().push_back({id, listener, context});
    return id;
}

std::uint64_t WindowLayoutGeneration() {
    return wm::g_layoutGeneration.load(std::memory_order_acquire);
}

std::uint64_t WindowSceneGeneration() {
    return wm::g_sceneGeneration.load(std::memory_order_acquire);
}

bool RenewThreadQueueForTesting() {
    return wm::RenewCurrentQueue();
}

bool IsOwnWindowHandle(HWND hwnd) {
    return hwnd != nullptr && IsLocalHwnd(hwnd);
}

void RemoveWindowChangeListener(int id) {
    std::lock_guard<std::mutex> guard(wm::g_listenerMutex);
    auto& l = wm::Listeners();
    l.erase(std::remove_if(l.begin(), l.end(), [id](const wm::Listener& x) { return x.id == id; }), l.end());
}

namespace {

// The caller holds a Lock, as w is a raw pointer and its parent and class are followed.
WindowSnapshot Snapshot(wm::Window* w) {
    WindowSnapshot s;
    s.hwnd = w->hwnd;
    s.processId = GetCurrentProcessId();
    s.threadId = w->threadId;
    s.parent = w->IsChild() && w->parent != wm::M().desktop.get() ? w->parent->hwnd : nullptr;
    s.owner = w->owner;
    s.style = w->style;
    s.exStyle = w->exStyle;
    s.visible = wm::VisibleChain(w);
    s.unpainted = w->unpainted;
    s.windowRect = wm::ScreenRect(w);
    s.clientRect = wm::ScreenClient(w);
    s.className = w->cls ? w->cls->name : std::string();
    s.text = w->text;
    if (w->region) {
        s.hasRegion = true;
        s.region = gdi::GetRegionRects(w->region);
    }
    s.surface = w->surface;
    return s;
}

} // namespace

bool QueryWindow(HWND hwnd, WindowSnapshot* out) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w || !out) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *out = Snapshot(w);
    return true;
}

std::vector<WindowSnapshot> TopLevelWindowsInZOrder() {
    return TopLevelWindowsInZOrder(nullptr);
}

std::vector<WindowSnapshot> TopLevelWindowsInZOrder(std::uint64_t* generation) {
    wm::Lock lock;
    // Read before the list is built, so a change counted meanwhile leaves the caller with an old
    // number and not with a missed change.
    if (generation)
        *generation = wm::g_sceneGeneration.load(std::memory_order_acquire);
    std::vector<WindowSnapshot> result;
    for (auto* w : wm::M().desktop->children) {
        if (!w->destroyed)
            result.push_back(Snapshot(w));
    }
    return result;
}

} // namespace telvio::user
