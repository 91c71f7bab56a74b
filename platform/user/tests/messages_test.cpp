// Message queues: sending across threads, retrieval order and filters, timers and nested modal loops.
#include "UserTestSupport.h"

#include "testing/Prefix.h"
#include "user/testhooks_user.h"
#include "win32/clock.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/timeapi.h"

#include <atomic>
#include <thread>

using namespace usertest;

namespace {

// A window on a thread of its own, pumping until it gets WM_QUIT.
struct WindowThread {
    std::thread thread;
    // Both are written on the window's thread and read from the test's thread, so they are atomic.
    // They hold their values by the time ready is set.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<DWORD> id{0};
    // A member initialiser runs before the constructor's body, so the event exists before the
    // thread that signals it starts.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    explicit WindowThread(Handler h) {
        // The lambda keeps this, so the object must stay in place until the destructor has joined
        // the thread. The handler is copied, but whatever it captured by reference must outlive
        // the thread too.
        thread = std::thread([this, h] {
            id = GetCurrentThreadId();
            hwnd = Make("Threaded", WS_POPUP, {0, 0, 10, 10}, nullptr, 0, h);
            // Set only after id and hwnd are filled. Making the window has also given the thread
            // its message queue, which the destructor's WM_QUIT needs.
            SetEvent(ready);
            MSG msg;
            // GetMessageA gives 0 for WM_QUIT and -1 for an error, so the comparison with 0 ends
            // the loop on both.
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
            // Only the thread that made a window can destroy it, so this is done here and not in
            // the destructor.
            DestroyWindow(hwnd);
        });
        WaitForSingleObject(ready, 5000);
    }
    ~WindowThread() {
        // The quit goes to the thread, not to the window. The event is closed after the join
        // because the thread uses it.
        PostThreadMessageA(id, WM_QUIT, 0, 0);
        thread.join();
        CloseHandle(ready);
    }
};

} // namespace

TEST(Messages, SendToAnotherThreadRunsThereAndReturnsTheResult) {
    RegisterClassOnce("Threaded");
    RegisterClassOnce("Local");
    std::atomic<DWORD> handledOn{0};
    std::atomic<bool> inSend{false};
    // Answers WM_USER + 2 with ten times wParam. It runs on the test's thread, and only while that
    // thread waits in a send of its own.
    HWND local = Make("Local", WS_POPUP, {0, 0, 10, 10}, nullptr, 0, [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
        if (m != WM_USER + 2)
            return false;
        *r = static_cast<LRESULT>(w) * 10;
        return true;
    });
    // Declared after the atomics its handler refers to, so it is destroyed, and its thread joined,
    // before they are gone.
    WindowThread other([&](HWND, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
        if (m == WM_USER + 1) {
            handledOn = GetCurrentThreadId();
            inSend = InSendMessage() != FALSE;
            // Sending back to the waiting thread's window works: the sender handles it while it waits.
            *r = static_cast<LRESULT>(w + l) + SendMessageA(reinterpret_cast<HWND>(l), WM_USER + 2, 4, 0);
            return true;
        }
        if (m == WM_USER + 3) {
            Sleep(80); // slower than the caller wants to wait
            return true;
        }
        if (m == WM_USER + 5) {
            // After the reply the handler runs on while the sender is already free, so the 66
            // stored below comes too late to be the result.
            EXPECT_TRUE(ReplyMessage(55)); // the sender goes on with this answer
            EXPECT_TRUE(InSendMessageEx(nullptr) & ISMEX_REPLIED);
            *r = 66;
            return true;
        }
        return false;
    });
    const LPARAM back = reinterpret_cast<LPARAM>(local);
    // back serves twice: as the window to send to in return and as a summand. The handler adds 5 +
    // back and the nested answer 4 * 10, which makes 5 + back + 40.
    EXPECT_EQ(SendMessageA(other.hwnd, WM_USER + 1, 5, back), static_cast<LRESULT>(5 + back + 40));
    EXPECT_EQ(handledOn.load(), other.id.load());
    EXPECT_NE(handledOn.load(), GetCurrentThreadId());
    EXPECT_TRUE(inSend);
    // This thread has handled a sent message during its wait, but that handler has returned, so
    // the state is over.
    EXPECT_FALSE(InSendMessage());

    DWORD_PTR result = 99;
    // The handler sleeps 80 ms against a limit of 20, so the call gives up first.
    EXPECT_FALSE(SendMessageTimeoutA(other.hwnd, WM_USER + 3, 0, 0, SMTO_NORMAL, 20, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The other thread may still be asleep from the message before, hence the generous limit. The
    // result must be this call's own answer, 1 + back + 40, and not the late one.
    EXPECT_TRUE(SendMessageTimeoutA(other.hwnd, WM_USER + 1, 1, back, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, static_cast<DWORD_PTR>(1 + back + 40));

    EXPECT_EQ(SendMessageA(other.hwnd, WM_USER + 5, 0, 0), 55);
    EXPECT_TRUE(SendNotifyMessageA(other.hwnd, WM_USER + 4, 0, 0)); // does not wait
    // An id that is expected to match no thread: the post must fail at once and name the reason.
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    DestroyWindow(local);
}

TEST(Messages, RetrievalOrderFiltersAndSynthesisedMessages) {
    RegisterClassOnce("Order");
    HWND w = Make("Order", WS_POPUP | WS_VISIBLE, {0, 0, 20, 20});
    // Handles what showing the window caused, so that the order recorded below holds only what
    // this test sets up.
    Pump();
    // The sources are started in another order than they are retrieved in: the timer and the paint
    // come first here but last in the result.
    SetTimer(w, 7, 10, nullptr);
    InvalidateRect(w, nullptr, FALSE);
    PostMessageA(w, WM_USER + 1, 0, 0);
    PostMessageA(w, WM_USER + 2, 0, 0);
    PostQuitMessage(3);
    Sleep(15); // the timer is due

    MSG msg;
    // With equal bounds the filter lets one message through and passes over WM_USER + 1, which was
    // posted earlier. PM_NOREMOVE leaves the message for the second call, which takes it out, so
    // it is missing from the order below.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE)); // still there
    std::vector<UINT> order;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(msg.message);
        // Unlike GetMessageA, PeekMessageA returns TRUE for WM_QUIT, so the loop can go on to the
        // paint and the timer.
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(msg.wParam, 3u);
            continue;
        }
        // The dispatch is needed for progress: WM_PAINT comes back as long as the window has an
        // update region, and the timer ranks behind it.
        DispatchMessageA(&msg);
        // The timer repeats every 10 ms, so the loop stops at its first tick instead of waiting
        // for an empty queue.
        if (msg.message == WM_TIMER)
            break;
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_QUIT, WM_PAINT, WM_TIMER}));
    EXPECT_TRUE(KillTimer(w, 7));
    EXPECT_FALSE(KillTimer(w, 7));

    // TranslateMessage turns an injected key into WM_CHAR, after its WM_KEYDOWN.
    SetFocus(w);
    // Shift is held around the key, so the character is the capital 'A' (65) and not 'a' (97).
    telvio::user::InjectKey(VK_SHIFT, true);
    telvio::user::InjectKey('A', true);
    telvio::user::InjectKey('A', false);
    telvio::user::InjectKey(VK_SHIFT, false);
    ClearLog();
    Pump();
    auto chars = Find(w, WM_CHAR);
    // One character for four key events: Shift and the key releases produce none.
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('A'));
    DestroyWindow(w);
}

namespace {
std::atomic<int> g_procTicks{0};
// A timer procedure is a plain function pointer and cannot capture anything, so its count lives in
// a global.
void CALLBACK TickProc(HWND, UINT, UINT_PTR, DWORD) {
    ++g_procTicks;
}
} // namespace

TEST(Timers, NestedModalLoopsKeepTicksComingInVirtualTime) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    RegisterClassOnce("Ticking");
    std::vector<DWORD> outerTicks;
    int innerTicks = 0;
    bool inNested = false;
    int outerDuringNested = 0;
    HWND w = Make("Ticking", WS_POPUP, {0, 0, 10, 10}, nullptr, 0, [&](HWND h, UINT m, WPARAM id, LPARAM, LRESULT*) {
        if (m != WM_TIMER)
            return false;
        if (id == 1) {
            outerTicks.push_back(static_cast<DWORD>(GetMessageTime()));
            if (inNested)
                ++outerDuringNested;
            // Only the first tick opens the nested loop. Later ticks, also those dispatched from
            // inside it, just count; otherwise each would nest one loop deeper.
            if (outerTicks.size() == 1) {
                // A modal loop inside the handler: timers go on ticking in it, this one too.
                inNested = true;
                SetTimer(h, 2, 30, nullptr);
                MSG msg;
                // The count is tested before GetMessageA, so the loop ends right after the fifth
                // tick and does not block for another message. Five ticks of 30 ms take about 150
                // ms, enough for the 100 ms timer to tick in between.
                while (innerTicks < 5 && GetMessageA(&msg, nullptr, 0, 0) > 0)
                    DispatchMessageA(&msg);
                KillTimer(h, 2);
                inNested = false;
            }
            if (outerTicks.size() == 6)
                PostQuitMessage(0);
        } else if (id == 2) {
            ++innerTicks;
        }
        return true;
    });
    ASSERT_NE(SetTimer(w, 1, 100, nullptr), 0u);
    // Without a window the system chooses the timer's id, so the returned value is the one
    // KillTimer needs at the end.
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 50, TickProc);
    ASSERT_NE(threadTimer, 0u);

    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            // The clock counts nanoseconds: each step is 10 ms of virtual time for about 200
            // microseconds of real time.
            telvio::win32::clock::AdvanceVirtualTimeForTesting(10 * 1000000);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    // Must be set before the join, since the clock thread runs until it sees it.
    done = true;
    clock.join();

    EXPECT_EQ(innerTicks, 5);
    EXPECT_GE(outerDuringNested, 1);
    ASSERT_EQ(outerTicks.size(), 6u);
    // A tick may come late but not early, so only the lower bound is checked.
    for (size_t i = 1; i < outerTicks.size(); ++i)
        EXPECT_GE(outerTicks[i] - outerTicks[i - 1], 100u);
    // Six ticks of 100 ms span at least 600 ms, room for twelve of 50 ms. Asking for half of them
    // allows for ticks that were merged.
    EXPECT_GE(g_procTicks.load(), 6); // the thread timer's procedure ran through DispatchMessage
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));

    // The same request is made with the failure on and off, so the refusal can only come from the
    // switch.
    telvio::user::SetTimerFailureForTesting(true);
    EXPECT_EQ(SetTimer(w, 3, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    telvio::user::SetTimerFailureForTesting(false);
    EXPECT_NE(SetTimer(w, 3, 100, nullptr), 0u);
    DestroyWindow(w);
}

TEST(Messages, MsgWaitReturnsForObjectsAndForInput) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread setter([event] {
        Sleep(10);
        SetEvent(event);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
    setter.join();
    // The event is manual-reset and still set. Without this the next wait would return for the
    // event and not for the posted message.
    ResetEvent(event);
    const DWORD me = GetCurrentThreadId();
    std::thread poster([me] {
        Sleep(10);
        PostThreadMessageA(me, WM_USER + 9, 0, 0);
    });
    // Input counts as one more object after the handles: with one handle its index is 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    poster.join();
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)); // thread messages only
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 9));
    EXPECT_EQ(msg.hwnd, nullptr);
    CloseHandle(event);
}

// A thread's queue belongs to the prefix it was made in, and a wait cannot mix objects of two prefixes: after a
// move to another prefix (each test has its own) the thread needs its queue made afresh there.
TEST(Queues, AQueueMadeAfreshWaitsWithTheObjectsOfTheNewPrefix) {
    // A fresh thread starts without a queue, so the test decides in which prefix the queue is
    // made.
    std::thread([] {
        telvio::testing::ScopedTemporaryPrefix first;
        MSG m;
        // Peeking is enough to give the thread its queue, here in the first prefix. Nothing is
        // taken from it and no window uses it.
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
        telvio::testing::ScopedTemporaryPrefix second;
        // The event starts signalled and the waits have a timeout of 0, so the result tells at
        // once whether the wait was accepted.
        HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0)
            << "an idle queue follows the process to its new prefix";
        CloseHandle(event);

        // A queue in use (a window of the thread) stays as it is until it is renewed.
        HWND w = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        telvio::testing::ScopedTemporaryPrefix third;
        event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        // The window keeps the queue in the second prefix while the event is from the third, so
        // the wait fails although the event is set.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
        EXPECT_FALSE(telvio::user::RenewThreadQueueForTesting()) << "a window of the thread still uses it";
        DestroyWindow(w);
        EXPECT_TRUE(telvio::user::RenewThreadQueueForTesting());
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
        PostThreadMessageA(GetCurrentThreadId(), WM_USER, 7, 0);
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.wParam, 7u) << "the new queue takes messages";
        CloseHandle(event);
    }).join();
}
