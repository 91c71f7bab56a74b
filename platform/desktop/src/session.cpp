// The end of the session. One thread of the process waits on a pipe for a reason to end it (a signal handler or
// the display thread writes one) and then does what a log-off does: each top-level window of the process is
// asked whether the session may end and then told that it ends, each within a time-out so that a window whose
// thread hangs cannot keep the process alive; the session ends whatever the answers, as the display it ran on
// is gone or the process was told to end. A program ends itself in the usual way once its main window went at
// WM_ENDSESSION; one still running at the end of the budget is ended here, its registry written first.
#include "session.h"

#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/debug.h"
#include "win32/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace telvio::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// The whole log-off: the program has this long to answer, finish its files and end, before it is ended.
constexpr auto kBudget = std::chrono::milliseconds(3500);
// The longest one window may take over one message.
constexpr auto kMessageTimeout = std::chrono::milliseconds(1000);
// Writing the registry before the process is ended: a thread that hangs holding the registry's lock does not
// hold the end longer than this.
constexpr auto kFlushTimeout = std::chrono::milliseconds(400);

std::atomic<int> g_pipeWrite{-1};
std::atomic<int> g_signals{0};

void OnSignal(int) {
    // The first signal ends the session as a log-off does, also one that comes while the loss of the display is
    // already ending it (a log-off ends the X server and signals the program together); a second one ends the
    // process at once.
    if (g_signals.fetch_add(1) > 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGTERM, &action, nullptr);
        ::raise(SIGTERM);
        return;
    }
    RequestSessionEnd(SessionEnd::Signal);
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

UINT TimeoutUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<UINT>(std::clamp<long long>(std::min(left, kMessageTimeout).count(), 1, 0x7FFFFFFF));
}

// The process ends with what it wrote to the registry on disk, without the exit handlers, which may wait for a
// thread that hangs.
[[noreturn]] void EndProcess() {
    OutputDebugStringA("session: the program did not end by itself: it is ended\n");
    struct Flush {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto* flush = new Flush; // the flushing thread may outlive the wait: it owns nothing the end takes away
    // Written, not synced: a thread waiting in the disk's sync would hold the process's end until the disk is
    // done, and the next reader sees the files without it.
    std::thread([flush] {
        telvio::win32::WriteRegistryBeforeTheEnd();
        std::lock_guard<std::mutex> guard(flush->lock);
        flush->finished = true;
        flush->done.notify_all();
    }).detach();
    {
        std::unique_lock<std::mutex> guard(flush->lock);
        flush->done.wait_for(guard, kFlushTimeout, [&] { return flush->finished; });
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

[[noreturn]] void End(SessionEnd why) {
    const Clock::time_point deadline = Clock::now() + kBudget;
    OutputDebugStringA(why == SessionEnd::DisplayLost ? "session: the display is gone: the session ends\n"
                                                      : "session: the process was told to end: the session ends\n");
    const LPARAM reason = static_cast<LPARAM>(ENDSESSION_LOGOFF | ENDSESSION_CRITICAL);
    for (HWND window : TopLevelWindows()) {
        DWORD_PTR answer = 0;
        if (IsWindow(window))
            SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG, TimeoutUntil(deadline),
                                &answer);
    }
    for (HWND window : TopLevelWindows()) {
        DWORD_PTR answer = 0;
        if (IsWindow(window))
            SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, reason, SMTO_ABORTIFHUNG, TimeoutUntil(deadline), &answer);
    }
    OutputDebugStringA("session: every window was told\n");
    // The program ends by itself as its main window goes; this thread only waits for that.
    std::this_thread::sleep_until(deadline);
    EndProcess();
}

void Watch(int readEnd) {
    for (;;) {
        char why = 0;
        const ssize_t n = ::read(readEnd, &why, 1);
        if (n == 1)
            End(why == 'd' ? SessionEnd::DisplayLost : SessionEnd::Signal);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

// The first top-level window of the process shows: from now on the process has a session to end.
void OnWindowChange(void*, user::WindowChange change, HWND) {
    if (change == user::WindowChange::Shown)
        WatchSession();
}

[[maybe_unused]] const int g_listener = user::AddWindowChangeListener(&OnWindowChange, nullptr);

} // namespace

void WatchSession() {
    static std::once_flag once;
    std::call_once(once, [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        std::thread(&Watch, ends[0]).detach();
        g_pipeWrite.store(ends[1]);
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
    });
}

void RequestSessionEnd(SessionEnd why) {
    static std::atomic<bool> requested{false};
    const int fd = g_pipeWrite.load();
    if (fd < 0 || requested.exchange(true))
        return;
    const char code = why == SessionEnd::DisplayLost ? 'd' : 's';
    [[maybe_unused]] const ssize_t written = ::write(fd, &code, 1);
}

} // namespace telvio::desktop
