// Thread message queues: posting, sending (within and across threads and processes), retrieval with the
// synthesised WM_PAINT and WM_TIMER, dispatching, and the waits.
#include "wm.h"

#include "win32/sync.h"
#include "win32/thread.h"

#include <algorithm>
#include <climits>

namespace telvio::user::wm {

// Gives each thread a queue of sent messages, posted messages, input, timers and a quit flag, and
// moves messages through it. Senders and posters add an entry to the target's queue under the Lock
// and call Wake; the owning thread finds it by scanning and sleeps on the queue's event when a
// scan yields nothing. GetMessageA and PeekMessageA go through Retrieve, which runs sent messages
// inside the scan and hands out the other kinds. A sender to another thread waits in WaitForReply
// until their shared SentMessage is marked done. Window procedures are called here with the Lock
// released, since they may send, post or destroy windows themselves.
bool CookInput(QueuedInput& in); // input.cpp
void ApplyKeyState(ThreadQueue& q, const QueuedInput& in);

namespace {

// With this many posted messages waiting, PostTo and PostThreadMessageA refuse the next one with
// ERROR_NOT_ENOUGH_QUOTA. Sent messages and input do not count towards it.
constexpr size_t kPostQuota = 10000;

// Stack of the messages the current thread is in the middle of handling, innermost last: a
// SentMessage for one taken from the sent list, null for one under DispatchMessageA. The reference
// points into the queue after the local pointer is gone, so it holds only while something else
// owns the queue.
std::vector<std::shared_ptr<SentMessage>>& Receiving() {
    auto q = CurrentQueue();
    return q->receiving;
}

// Two zeros mean no filter. A range with min above max wraps around: min 0x200 and max 0x100
// accept 0x250 and 0x50 but not 0x180.
bool InRange(UINT msg, UINT min, UINT max) {
    if (min == 0 && max == 0)
        return true;
    if (min > max)
        return msg >= min || msg <= max;
    return msg >= min && msg <= max;
}

// A null filter takes everything and -1 takes only messages without a window. Any other filter
// takes its own window and that window's descendants, found by walking up the parents of the
// target. It reads the window tree without locking, so the caller must hold the Lock.
bool HwndMatches(HWND filter, HWND target) {
    if (!filter)
        return true;
    if (filter == reinterpret_cast<HWND>(-1))
        return target == nullptr;
    if (target == filter)
        return true;
    auto* w = Find(target);
    auto* f = Find(filter);
    for (auto* a = w; a && f; a = a->parent) {
        if (a == f)
            return true;
    }
    return false;
}

// Maps a message to its wake bit, so that ScanOnce can test cooked input against the caller's
// mask. Within the mouse ranges only the two move messages count as QS_MOUSEMOVE; the rest are
// QS_MOUSEBUTTON.
UINT QsOfMessage(UINT msg) {
    if (msg == WM_PAINT)
        return QS_PAINT;
    if (msg == WM_TIMER)
        return QS_TIMER;
    if (msg == WM_HOTKEY)
        return QS_HOTKEY;
    if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST)
        return QS_KEY;
    if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_NCMOUSEMOVE && msg <= WM_NCMBUTTONDBLCLK))
        return msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
    return QS_POSTMESSAGE;
}

// Handles one message sent to this thread from elsewhere; false when none waits.
bool HandleOneSent(ThreadQueue& q) {
    std::shared_ptr<SentMessage> sm;
    {
        // The entry leaves the list before it runs. A window procedure that waits or peeks gets
        // back here and then goes on with the next message instead of running this one twice.
        Lock lock;
        if (q.sent.empty())
            return false;
        sm = q.sent.front();
        q.sent.pop_front();
        // The window went away after the message was queued. The sender is woken with failed set,
        // which SendInternal turns into ERROR_INVALID_WINDOW_HANDLE, and true is returned because
        // an entry was used up and more may wait.
        if (!Find(sm->hwnd)) {
            sm->failed = true;
            sm->done = true;
            if (sm->sender)
                Wake(*sm->sender);
            return true;
        }
    }
    // While the procedure runs, the entry on top of this stack is what InSendMessage and
    // ReplyMessage look at.
    q.receiving.push_back(sm);
    const LRESULT r = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
    q.receiving.pop_back();
    Lock lock;
    // ReplyMessage may have answered from inside the procedure. The sender may then have gone on
    // with that result, so the procedure's return value must not replace it.
    if (!sm->replied) {
        sm->result = r;
        sm->done = true;
        if (sm->sender)
            Wake(*sm->sender);
    }
    return true;
}

// Also runs messages that arrive while earlier ones are being handled, since the list is looked at
// again after each one.
void HandleAllSent(ThreadQueue& q) {
    while (HandleOneSent(q)) {
    }
}

// Turns an absolute deadline into a wait time, with LLONG_MAX standing for no deadline. It rounds
// up so that a wait does not end just short of the deadline and spin: 1500000 ns left gives 2 ms,
// not 1. A huge remainder is capped at INFINITE - 1, because INFINITE itself would never time out;
// callers compare the clock again after a time-out.
DWORD TimeoutUntil(std::int64_t deadlineNs) {
    if (deadlineNs == LLONG_MAX)
        return INFINITE;
    const std::int64_t left = deadlineNs - NowNs();
    if (left <= 0)
        return 0;
    const std::int64_t ms = (left + 999999) / 1000000;
    return ms >= static_cast<std::int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// LLONG_MAX when the thread has no timers, which TimeoutUntil turns into an endless wait and which
// compares as later than any current time.
std::int64_t NextTimerDue(const ThreadQueue& q) {
    std::int64_t due = LLONG_MAX;
    for (const auto& t : q.timers)
        due = std::min(due, t.due);
    return due;
}

// Waits for the reply to a message this thread sent to another thread; false on time-out.
bool WaitForReply(const std::shared_ptr<SentMessage>& sm, DWORD timeoutMs, bool handleSent) {
    auto q = CurrentQueue();
    // The deadline is fixed once, so wake-ups that bring no reply do not lengthen the total wait.
    const std::int64_t deadline =
        timeoutMs == INFINITE ? LLONG_MAX : NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    for (;;) {
        {
            Lock lock;
            if (sm->done)
                return true;
        }
        // Two threads that send to each other would both hang if neither ran incoming messages
        // here. SMTO_BLOCK switches this off at the caller's request.
        if (handleSent)
            HandleAllSent(*q);
        {
            // Checked again because the procedures just run may have taken long and may have
            // waited on the same q->event. The done flag, not the event, is what tells of the
            // reply.
            Lock lock;
            if (sm->done)
                return true;
        }
        const DWORD wait = TimeoutUntil(deadline);
        if (wait == 0 || WaitForSingleObject(q->event, wait) == WAIT_TIMEOUT) {
            if (NowNs() < deadline)
                continue;
            // The reply can arrive between the time-out and this lock. It still counts, because
            // done is set under the same Lock.
            Lock lock;
            if (sm->done)
                return true;
            // Not handled yet: take it back, so that it does not run after its sender gave up.
            if (auto target = Find(sm->hwnd); target && target->queue) {
                auto& pending = target->queue->sent;
                pending.erase(std::remove(pending.begin(), pending.end(), sm), pending.end());
            }
            // If the target is already running the message it cannot be taken back. Without a
            // sender, the handler later stores its result and wakes nobody.
            sm->sender.reset();
            return false;
        }
    }
}

// Finds a window of this thread that needs painting, parents before their children.
HWND FindPaint(const Window* w, DWORD threadId, HWND filter) {
    // Depth first: a window is tested before its own children, and a whole subtree before the next
    // sibling. Children of a window of another thread are still visited, as they may belong to
    // this one. The tree is read without locking, so the caller holds the Lock.
    for (auto* c : w->children) {
        if (c->threadId == threadId && NeedsPaint(c) && HwndMatches(filter, c->hwnd))
            return c->hwnd;
        if (HWND h = FindPaint(c, threadId, filter))
            return h;
    }
    return nullptr;
}

// Tells whether something matches the mask without taking or running it; sent messages are only
// noticed here. A pending quit counts as posted input, so the waiting functions return for it.
bool Available(ThreadQueue& q, UINT mask) {
    Lock lock;
    if ((mask & QS_SENDMESSAGE) && !q.sent.empty())
        return true;
    if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_HOTKEY)) && (!q.posted.empty() || q.quit))
        return true;
    if (mask & QS_INPUT) {
        for (const auto& in : q.input) {
            if ((mask & QS_INPUT) & (in.mouse ? QS_MOUSE : QS_KEY))
                return true;
        }
    }
    if ((mask & QS_PAINT) && FindPaint(M().desktop.get(), q.threadId, nullptr))
        return true;
    if ((mask & QS_TIMER) && NextTimerDue(q) <= NowNs())
        return true;
    return false;
}

enum class Got { None, Message, Again };

// One pass over the queue for a matching message. `out` receives it. Again: an input event was cooked (which
// runs window procedures), so the queue has to be looked at afresh.
Got ScanOnce(ThreadQueue& q, LPMSG out, HWND filter, UINT min, UINT max, UINT remove) {
    // The high word of the PeekMessageA flags limits the kinds of message looked at; zero there
    // means all kinds. GetMessageA passes a plain PM_REMOVE and so gets all kinds.
    UINT qs = HIWORD(remove);
    if (qs == 0)
        qs = QS_ALLINPUT | QS_ALLPOSTMESSAGE;
    const bool removeIt = (remove & PM_REMOVE) != 0;
    // Sent messages run before anything is picked and before the Lock is taken, because their
    // procedures need it. They may post or destroy windows, and the scan below then sees the
    // result.
    if (qs & QS_SENDMESSAGE)
        HandleAllSent(q);

    Lock lock;
    // The order of the blocks is the priority: posted messages, input, quit, paint, timers. Within
    // the posted list the oldest match wins, and messages the filter skips keep their place.
    if (qs & (QS_POSTMESSAGE | QS_HOTKEY | QS_ALLPOSTMESSAGE)) {
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!InRange(it->message, min, max) || !HwndMatches(filter, it->hwnd))
                continue;
            *out = *it;
            if (removeIt)
                q.posted.erase(it);
            return Got::Message;
        }
    }
    if (qs & QS_INPUT) {
        for (size_t i = 0; i < q.input.size(); ++i) {
            if (!q.input[i].cooked) {
                // Stops QueueInput from merging a newer move into this entry. A merge would give
                // the entry a new seq, and the cooked copy could not be put back below.
                q.input[i].cooking = true;
                QueuedInput raw = q.input[i];
                // Cooking works on a copy with the Lock released, as it can run window procedures.
                // Those can change q.input, so neither the index i nor a reference into the deque
                // may be used afterwards.
                lock.Release();
                const bool keep = CookInput(raw);
                {
                    Lock again;
                    // The entry is looked up again by seq since others may have been added or
                    // removed meanwhile. If it is gone, the cooked copy is dropped. A kept copy
                    // must come back with cooked set, which nothing in this function does;
                    // otherwise Scan would cook the same event for ever.
                    auto it = std::find_if(q.input.begin(), q.input.end(),
                                           [&](const QueuedInput& x) { return x.seq == raw.seq; });
                    if (it != q.input.end()) {
                        if (keep) {
                            raw.cooking = false;
                            *it = raw;
                        } else {
                            q.input.erase(it);
                        }
                    }
                }
                return Got::Again;
            }
            const auto& in = q.input[i];
            if (!InRange(in.msg.message, min, max) || !HwndMatches(filter, in.msg.hwnd))
                continue;
            if (!(QsOfMessage(in.msg.message) & qs))
                continue;
            *out = in.msg;
            ApplyKeyState(q, in);
            if (removeIt)
                q.input.erase(q.input.begin() + static_cast<std::ptrdiff_t>(i));
            return Got::Message;
        }
    }
    // Reached only when no posted message or input matched, so PostQuitMessage does not cut off
    // messages already waiting. It ignores the window filter and the message range, so a filtered
    // loop ends too.
    if (q.quit) {
        *out = {};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quitCode);
        out->time = NowMs();
        out->pt = M().cursor;
        if (removeIt)
            q.quit = false;
        return Got::Message;
    }
    // WM_PAINT is made up from the state of the windows and nothing is dequeued, with or without
    // PM_REMOVE. The same window is reported again as long as NeedsPaint holds for it. A filter of
    // -1 asks for messages without a window, so it gets none.
    if ((qs & QS_PAINT) && InRange(WM_PAINT, min, max) && filter != reinterpret_cast<HWND>(-1)) {
        if (HWND h = FindPaint(M().desktop.get(), q.threadId, filter)) {
            *out = {};
            out->hwnd = h;
            out->message = WM_PAINT;
            out->time = NowMs();
            out->pt = M().cursor;
            return Got::Message;
        }
    }
    if ((qs & QS_TIMER) && InRange(WM_TIMER, min, max)) {
        const std::int64_t now = NowNs();
        Timer* best = nullptr;
        // The timer that has been due longest wins, so one with a short interval cannot keep the
        // others from their turn.
        for (auto& t : q.timers) {
            if (t.due > now || !HwndMatches(filter, t.hwnd))
                continue;
            if (!best || t.due < best->due)
                best = &t;
        }
        // With PM_REMOVE, a timer of 50 ms that was due at 100 and is fetched at 130 is next due
        // at 180, not 150. A plain peek leaves it due, so the next look finds it again. However
        // many periods went by, one message is made.
        if (best) {
            *out = {};
            out->hwnd = best->hwnd;
            out->message = WM_TIMER;
            out->wParam = best->id;
            out->lParam = reinterpret_cast<LPARAM>(best->proc);
            out->time = static_cast<DWORD>(now / 1000000);
            out->pt = M().cursor;
            // The next period starts now: a late tick does not bring the next one closer.
            if (removeIt)
                best->due = now + static_cast<std::int64_t>(best->interval) * 1000000;
            return Got::Message;
        }
    }
    return Got::None;
}

// Starts over after each cooked event, since the window procedures run by cooking may have added
// messages that now come first.
Got Scan(ThreadQueue& q, LPMSG out, HWND filter, UINT min, UINT max, UINT remove) {
    Got got;
    while ((got = ScanOnce(q, out, filter, min, max, remove)) == Got::Again) {
    }
    return got;
}

// Shared by GetMessageA, which waits, and PeekMessageA, which does not. Every wake-up leads to a
// full new scan, so one that brings nothing for this filter costs only a pass.
bool Retrieve(LPMSG out, HWND filter, UINT min, UINT max, UINT remove, bool wait) {
    auto q = CurrentQueue();
    for (;;) {
        if (Scan(*q, out, filter, min, max, remove) == Got::Message) {
            // A message that was only peeked at updates these too; GetMessageTime and
            // GetMessagePos read them back.
            Lock lock;
            q->lastTime = out->time;
            q->lastPos = out->pt;
            return true;
        }
        if (!wait)
            return false;
        std::int64_t due = LLONG_MAX;
        {
            Lock lock;
            // Nobody signals the event when a timer falls due, so the wait itself is cut off at
            // the earliest one.
            due = NextTimerDue(*q);
        }
        WaitForSingleObject(q->event, TimeoutUntil(due));
    }
}

// The two special filters name no window and pass without a lookup. For others the window must
// exist now; if it is destroyed later, HwndMatches finds no descendants for it.
bool ValidFilter(HWND filter) {
    if (!filter || filter == reinterpret_cast<HWND>(-1))
        return true;
    Lock lock;
    return Find(filter) != nullptr;
}

// Copies the handles so that a broadcast can call window procedures without holding the Lock. A
// window may be gone by the time its handle is used, so users of the list look it up again.
std::vector<HWND> LocalTopLevels() {
    Lock lock;
    std::vector<HWND> list;
    for (auto* w : M().desktop->children)
        list.push_back(w->hwnd);
    return list;
}

} // namespace

// Copies the procedure out under the Lock and calls it after release. An unknown window and the
// desktop give 0, and a window without a procedure goes to DefWindowProcA.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        Lock lock;
        auto* w = FindAny(hwnd);
        if (!w)
            return 0;
        if (w == M().desktop.get())
            return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The caller holds the Lock, which also keeps w and its queue in place. On failure the last error
// tells a dead queue from a full one. Time and cursor position are those of posting, not of
// retrieval.
bool PostTo(Window* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& q = w->queue;
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (q->posted.size() >= kPostQuota) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    MSG m{};
    m.hwnd = w->hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = NowMs();
    m.pt = M().cursor;
    q->posted.push_back(m);
    Wake(*q);
    return true;
}

// Removes what still refers to a window from the queues of all threads. It takes no lock itself,
// so the caller must hold it. Input that is not cooked yet stays, as CookInput may still change
// the event and its target.
void PurgeQueuedFor(HWND hwnd) {
    for (auto& [tid, q] : M().queues) {
        q->posted.erase(
            std::remove_if(q->posted.begin(), q->posted.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
            q->posted.end());
        q->input.erase(std::remove_if(q->input.begin(), q->input.end(),
                                      [hwnd](const QueuedInput& in) { return in.cooked && in.msg.hwnd == hwnd; }),
                       q->input.end());
        q->timers.erase(
            std::remove_if(q->timers.begin(), q->timers.end(), [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
            q->timers.end());
    }
}

// Completes the waiting sends to a window as failed, so their senders wake at once instead of
// waiting for a reply that cannot come. A message already being handled has left the sent list and
// is not touched. The caller holds the Lock.
void FailSendsTo(HWND hwnd) {
    for (auto& [tid, q] : M().queues) {
        for (auto it = q->sent.begin(); it != q->sent.end();) {
            if ((*it)->hwnd == hwnd) {
                (*it)->failed = true;
                (*it)->done = true;
                if ((*it)->sender)
                    Wake(*(*it)->sender);
                it = q->sent.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Merges a mouse move into the last entry when that is an untouched move for the same window.
// Move, move, move leaves one entry, while move, click, move leaves three, so clicks keep their
// order among the moves. Each entry, merged ones included, gets a new seq for ScanOnce to find it
// by. The counter and the queue are unguarded here, so the caller holds the Lock.
void QueueInput(ThreadQueue& q, const QueuedInput& in) {
    static std::uint64_t sequence = 0;
    QueuedInput e = in;
    e.seq = ++sequence;
    if (e.mouse && e.msg.message == WM_MOUSEMOVE && !q.input.empty()) {
        auto& last = q.input.back();
        if (!last.cooked && !last.cooking && last.mouse && last.msg.message == WM_MOUSEMOVE &&
            last.msg.hwnd == e.msg.hwnd) {
            last = e; // moves collapse into the latest one
            Wake(q);
            return;
        }
    }
    q.input.push_back(e);
    Wake(q);
}

// Sends within or across threads; the caller's thread keeps handling messages sent to it while it waits.
bool SendInternal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT smto, DWORD timeoutMs, bool notify,
                  LRESULT* result) {
    *result = 0;
    // The result was set to 0 first, so a send that fails or times out leaves 0 with the caller.
    Lock lock;
    auto* w = FindAny(hwnd);
    if (!w) {
        auto* transport = M().transport;
        lock.Release();
        // Only a handle that is not local goes to the transport; a local one that was not found
        // belongs to no window any more. The Lock is released first because the remote side may
        // take long or send back.
        if (hwnd && !IsLocalHwnd(hwnd) && transport) {
            if (notify)
                return transport->SendNotify(hwnd, msg, wParam, lParam);
            return transport->Send(hwnd, msg, wParam, lParam, smto, timeoutMs, result);
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w == M().desktop.get())
        return true;
    // Within one thread the procedure is called directly, for notify as well. The time-out has no
    // effect then, and InSendMessage does not see the call as a sent message.
    if (w->threadId == GetCurrentThreadId()) {
        lock.Release();
        *result = CallProc(hwnd, msg, wParam, lParam);
        return true;
    }
    // A copy of the shared pointer: w may be destroyed once the Lock is released, but the queue
    // must last until the message is in it.
    auto q = w->queue;
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->notify = notify;
    sm->senderThread = GetCurrentThreadId();
    lock.Release();
    // Only a sender that waits is recorded. For a notify message it stays empty, so completing the
    // message wakes nobody.
    if (!notify)
        sm->sender = CurrentQueue();
    {
        Lock again;
        // Tested again because the Lock was released in between. A message added to a dead queue
        // would leave the sender waiting for its whole time-out.
        if (!q->alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        q->sent.push_back(sm);
        Wake(*q);
    }
    if (notify)
        return true;
    if (!WaitForReply(sm, timeoutMs, !(smto & SMTO_BLOCK))) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    Lock done;
    // Done without a result: the window was destroyed before its thread got to the message.
    if (sm->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *result = sm->result;
    return true;
}

LRESULT SendTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(hwnd, msg, wParam, lParam);
}

} // namespace telvio::user::wm

using namespace telvio::user;

// ---- cross-process delivery ----

namespace telvio::user {

// Entry for posts from other processes. The window has to be in this process, and the Lock is held
// from the lookup through PostTo.
bool DeliverPostedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return wm::PostTo(w, msg, wParam, lParam);
}

bool DeliverNotifyMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    {
        wm::Lock lock;
        // Checked first so that a message that came in from outside is not passed on again by
        // SendInternal through the transport.
        if (!wm::Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
    }
    LRESULT r = 0;
    return wm::SendInternal(hwnd, msg, wParam, lParam, 0, 0, true, &r);
}

// The calling thread waits for the handler as a local sender would, and runs messages sent to
// itself meanwhile. The result is written on failure too, as 0, and may be null when nobody wants
// it.
bool DeliverSentMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result) {
    LRESULT r = 0;
    {
        wm::Lock lock;
        if (!wm::Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
    }
    const bool ok = wm::SendInternal(hwnd, msg, wParam, lParam, 0, timeoutMs, false, &r);
    if (result)
        *result = r;
    return ok;
}

// Waits for an object while the thread still answers sent messages. Posted messages and input stay
// queued for a later retrieval.
DWORD WaitHandlingSentMessages(HANDLE event, DWORD timeoutMs) {
    auto q = wm::CurrentQueue();
    const std::int64_t deadline =
        timeoutMs == INFINITE ? LLONG_MAX : wm::NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    for (;;) {
        wm::HandleAllSent(*q);
        // The order matters: when both are signalled, WaitForMultipleObjects reports the lower
        // index, so the caller's event wins over queue traffic.
        const HANDLE handles[2] = {event, q->event};
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, wm::TimeoutUntil(deadline));
        if (r == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
        if (r == WAIT_OBJECT_0 + 1)
            continue;
        if (r == WAIT_TIMEOUT) {
            if (wm::NowNs() < deadline)
                continue;
            return WAIT_TIMEOUT;
        }
        return WAIT_FAILED;
    }
}

} // namespace telvio::user

// ---- posting and sending ----

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Does the same as PostTo but with a null hwnd. DispatchMessageA has no window to call for
    // such a message, so the receiving loop must handle it itself.
    wm::Lock lock;
    auto q = wm::QueueOf(threadId);
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    if (q->posted.size() >= wm::kPostQuota) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    MSG m{};
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = wm::NowMs();
    m.pt = wm::M().cursor;
    q->posted.push_back(m);
    wm::Wake(*q);
    return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) {
        // Called for its effect, as the result is dropped. PostThreadMessageA fails for a thread
        // without a queue.
        wm::CurrentQueue();
        return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
    }
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : wm::LocalTopLevels()) {
            // The Lock is taken for each window and the handle looked up again, because windows
            // can disappear between two posts. A full queue makes only its own windows miss the
            // message.
            wm::Lock lock;
            if (auto* w = wm::Find(h))
                wm::PostTo(w, msg, wParam, lParam);
        }
        RemoteTransport* transport = nullptr;
        {
            wm::Lock lock;
            transport = wm::M().transport;
        }
        if (transport)
            transport->Broadcast(msg, wParam, lParam, false, 0);
        return TRUE;
    }
    wm::Lock lock;
    if (auto* w = wm::Find(hwnd))
        return wm::PostTo(w, msg, wParam, lParam) ? TRUE : FALSE;
    auto* transport = wm::M().transport;
    lock.Release();
    if (!IsLocalHwnd(hwnd) && transport)
        return transport->Post(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

namespace {
// Sends to the top-level windows of this process one after another, then to the other processes.
// The time-out applies to each window: with 1000 ms, three local windows that do not answer take
// about three seconds. Single results and failures are dropped.
LRESULT Broadcast(UINT msg, WPARAM wParam, LPARAM lParam, bool notify, DWORD timeoutMs) {
    for (HWND h : wm::LocalTopLevels()) {
        LRESULT r = 0;
        wm::SendInternal(h, msg, wParam, lParam, 0, timeoutMs, notify, &r);
    }
    RemoteTransport* transport = nullptr;
    {
        wm::Lock lock;
        transport = wm::M().transport;
    }
    if (transport)
        transport->Broadcast(msg, wParam, lParam, !notify, timeoutMs);
    return 0;
}
} // namespace

// Waits without limit. A failed send returns 0, the same as a procedure that answers 0; only the
// last error tells them apart.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST)
        return Broadcast(msg, wParam, lParam, false, INFINITE);
    LRESULT r = 0;
    wm::SendInternal(hwnd, msg, wParam, lParam, 0, INFINITE, false, &r);
    return r;
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        Broadcast(msg, wParam, lParam, true, 0);
        return TRUE;
    }
    LRESULT r = 0;
    return wm::SendInternal(hwnd, msg, wParam, lParam, 0, 0, true, &r) ? TRUE : FALSE;
}

// Only this function passes SMTO flags on to SendInternal, and not for a broadcast. The result is
// set to 0 when the send fails.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
    if (hwnd == HWND_BROADCAST) {
        Broadcast(msg, wParam, lParam, false, timeout);
        if (result)
            *result = 0;
        return TRUE;
    }
    LRESULT r = 0;
    const bool ok = wm::SendInternal(hwnd, msg, wParam, lParam, flags, timeout, false, &r);
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return ok ? TRUE : FALSE;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, msg, wParam, lParam) : 0;
}

// ---- retrieval ----

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    if (!msg) {
        // Errors give -1, which counts as true in a plain while (GetMessageA(...)) loop, so
        // callers have to test for it.
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!wm::ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    wm::Retrieve(msg, hwnd, min, max, PM_REMOVE, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!wm::ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return wm::Retrieve(msg, hwnd, min, max, remove, false) ? TRUE : FALSE;
}

// Returns when something is there but takes nothing, so the caller has to retrieve it; otherwise
// the next call returns at once.
BOOL WaitMessage() {
    auto q = wm::CurrentQueue();
    for (;;) {
        if (wm::Available(*q, QS_ALLINPUT | QS_ALLPOSTMESSAGE))
            return TRUE;
        std::int64_t due = LLONG_MAX;
        {
            wm::Lock lock;
            due = wm::NextTimerDue(*q);
        }
        WaitForSingleObject(q->event, wm::TimeoutUntil(due));
    }
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD mask, DWORD flags) {
    // The queue's event takes one of the wait slots, so at most MAXIMUM_WAIT_OBJECTS - 1 handles
    // of the caller fit.
    if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto q = wm::CurrentQueue();
    const std::int64_t deadline =
        timeoutMs == INFINITE ? LLONG_MAX : wm::NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    if (flags & MWMO_WAITALL) {
        if (count) {
            // Waits for all the objects first and then for input with what is left of the same
            // deadline. Of 500 ms, objects that take 200 leave 300 for the input.
            const DWORD r = WaitForMultipleObjects(count, handles, TRUE, wm::TimeoutUntil(deadline));
            if (r == WAIT_TIMEOUT || r == WAIT_FAILED)
                return r;
        }
        return MsgWaitForMultipleObjectsEx(0, nullptr, wm::TimeoutUntil(deadline), mask, 0) == WAIT_OBJECT_0
                   ? WAIT_OBJECT_0
                   : WAIT_TIMEOUT;
    }
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(q->event);
    for (;;) {
        if (wm::Available(*q, mask)) {
            // Objects signalled at the same moment are not consumed: the input is reported first only when no
            // object is ready.
            if (count) {
                const DWORD r = WaitForMultipleObjects(count, handles, FALSE, 0);
                if (r != WAIT_TIMEOUT && r != WAIT_FAILED)
                    return r;
            }
            return WAIT_OBJECT_0 + count;
        }
        std::int64_t wake = deadline;
        // The wait is also cut off at the next timer if the caller asked for timers, as a due
        // timer does not signal the event. That time-out leads to another pass, not to a return.
        if (mask & QS_TIMER) {
            wm::Lock lock;
            wake = std::min(wake, wm::NextTimerDue(*q));
        }
        const DWORD r = WaitForMultipleObjects(count + 1, all.data(), FALSE, wm::TimeoutUntil(wake));
        if (r == WAIT_FAILED)
            return WAIT_FAILED;
        // One of the caller's objects ended the wait. A signal of the queue's event only leads
        // back to Available, since what arrived may not match the mask.
        if (r != WAIT_TIMEOUT && r != WAIT_OBJECT_0 + count)
            return r;
        if (r == WAIT_TIMEOUT && wm::NowNs() >= deadline && !wm::Available(*q, mask))
            return WAIT_TIMEOUT;
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD mask) {
    return MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, mask, waitAll ? MWMO_WAITALL : 0);
}

DWORD GetQueueStatus(UINT flags) {
    auto q = wm::CurrentQueue();
    DWORD status = 0;
    for (UINT bit :
         {QS_KEY, QS_MOUSEMOVE, QS_MOUSEBUTTON, QS_POSTMESSAGE, QS_TIMER, QS_PAINT, QS_SENDMESSAGE, QS_HOTKEY}) {
        if ((flags & bit) && wm::Available(*q, bit))
            status |= bit;
    }
    // Low and high word carry the same set of bits.
    return MAKELONG(status, status);
}

// Sets a flag instead of queueing a message, so it cannot fail for lack of quota. A second call
// before retrieval only replaces the code.
void PostQuitMessage(int code) {
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    q->quit = true;
    q->quitCode = code;
    wm::Wake(*q);
}

// True only while the innermost message came from another thread or process. DispatchMessageA
// pushes null, so a message dispatched from a modal loop inside a sent one gives false.
BOOL InSendMessage() {
    auto& r = wm::Receiving();
    return !r.empty() && r.back() != nullptr;
}

DWORD InSendMessageEx(LPVOID) {
    auto& r = wm::Receiving();
    if (r.empty() || !r.back())
        return ISMEX_NOSEND;
    wm::Lock lock;
    const auto& sm = r.back();
    DWORD v = sm->notify ? ISMEX_NOTIFY : ISMEX_SEND;
    if (sm->replied)
        v |= ISMEX_REPLIED;
    return v;
}

// Releases the waiting sender before the window procedure has returned. It works once for each
// message, and a notify message has nobody to answer. HandleOneSent later sees replied and keeps
// this result.
BOOL ReplyMessage(LRESULT result) {
    auto& r = wm::Receiving();
    if (r.empty() || !r.back())
        return FALSE;
    wm::Lock lock;
    auto& sm = r.back();
    if (sm->notify || sm->replied)
        return FALSE;
    sm->replied = true;
    sm->result = result;
    sm->done = true;
    if (sm->sender)
        wm::Wake(*sm->sender);
    return TRUE;
}

LONG GetMessageTime() {
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    return static_cast<LONG>(q->lastTime);
}

DWORD GetMessagePos() {
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    // The casts keep the low 16 bits of each coordinate, so an x of -5 is stored as 0xFFFB and has
    // to be read back as a signed short.
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(q->lastPos.x), static_cast<WORD>(q->lastPos.y)));
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = nullptr;
        {
            // The pointer in lParam is called only if a timer of this thread has the same window,
            // id and procedure. A message left over from a killed timer, or one made up by a
            // poster, therefore does not call through it.
            auto q = wm::CurrentQueue();
            wm::Lock lock;
            for (const auto& t : q->timers) {
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
            }
        }
        if (proc) {
            proc(msg->hwnd, WM_TIMER, msg->wParam, wm::NowMs());
            return 0;
        }
        // Without a matching timer, a message that has a window still goes to that window's
        // procedure as an ordinary WM_TIMER.
        if (!msg->hwnd)
            return 0;
    }
    if (!msg->hwnd)
        return 0;
    {
        wm::Lock lock;
        auto* w = wm::Find(msg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A window procedure must run on the thread that owns the window, so messages for windows
        // of other threads are refused.
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    auto& receiving = wm::Receiving();
    // Marks an ordinary dispatch, so that InSendMessage and ReplyMessage do not take an outer sent
    // message for the current one. Each push needs its pop after the call.
    receiving.push_back(nullptr);
    const LRESULT r = wm::CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    receiving.pop_back();
    if (msg->message == WM_PAINT) {
        wm::Lock lock;
        // Looked up again, because the procedure may have destroyed the window while painting.
        if (auto* w = wm::Find(msg->hwnd))
            w->internalPaint = false;
    }
    return r;
}
