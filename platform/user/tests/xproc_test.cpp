// Windows of other processes: the directory, sent and posted messages, registered messages and broadcasts.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/timeapi.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks window messaging by letting real processes talk to each other: a test makes windows here,
// starts child mains by name and judges each child by its exit code, where zero is a pass and
// other codes tell which step failed. While a child runs, the parent has to keep handling
// messages, or the child's sends to it are never answered; the timeout test relies on exactly
// that. The counters are plain globals, so each process has its own copy, changed by window
// procedures when its thread handles messages.
constexpr UINT kAdd = WM_USER + 1;      // returns wParam + lParam
constexpr UINT kCallBack = WM_USER + 2; // sends kAnswer to the window in wParam, returns its result + 100
constexpr UINT kAnswer = WM_USER + 3;   // returns 7
constexpr UINT kNote = WM_USER + 4;     // posted; counted

int g_notes = 0;

// Serves the parent's target window and also the client's own window, which is where kAnswer
// arrives.
LRESULT CALLBACK TargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kAdd:
        return static_cast<LRESULT>(wParam) + lParam;
    case kCallBack:
        // A nested send back to the client, whose thread is still blocked in its own kCallBack
        // send. That thread must run its window procedure while waiting, or both sides would hang.
        // The result is 7 + 100 = 107.
        return SendMessageA(reinterpret_cast<HWND>(wParam), kAnswer, 0, 0) + 100;
    case kAnswer:
        return 7;
    case kNote:
        ++g_notes;
        return 0;
    case WM_COPYDATA: {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // The length is 5, without the terminator, so the bytes are compared by count and not as a
        // string.
        if (!copy || copy->cbData != 5 || std::memcmp(copy->lpData, "hello", 5) != 0)
            return -1;
        // With cbData 5 and dwData 5 this gives 5 * 10 + 5 = 55, which shows that both fields
        // crossed over.
        return static_cast<LRESULT>(copy->cbData * 10 + copy->dwData);
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The result of RegisterClassA is ignored: when the class name is already registered in this
// process, the window uses the earlier class, and with it the earlier procedure.
HWND MakeWindow(const char* className, const char* title, WNDPROC proc = &TargetProc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    return CreateWindowExA(0, className, title, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

void Pump() {
    MSG msg;
    // Peeking does not block, and it is also the moment when messages sent by other threads get
    // delivered to this one.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Returns a process handle the caller must close, or null when the process could not be started.
HANDLE StartChild(const std::string& name, const std::string& args = {}) {
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = telvio::testing::ChildCommandLine(name, args);
    // CreateProcessA takes a writable command line, hence the local string and not a constant.
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Handles this thread's messages until the process ends; its exit code, or 999 when it did not end in time.
DWORD PumpUntilExit(HANDLE process, DWORD timeoutMs = 20000) {
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(process, 5) == WAIT_TIMEOUT) {
        Pump();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms.
        if (GetTickCount() - start > timeoutMs)
            return 999;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // The handle is used up here, so a caller must not close it again after getting an exit code.
    CloseHandle(process);
    return code;
}

// A child pumps until `done` or its deadline.
template <class Done> bool PumpUntil(Done done, DWORD timeoutMs = 15000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        Pump();
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(2);
    }
    return true;
}

class XprocTest : public telvio::testing::PrefixTest {};

// Expects the parent's target window to exist already and its thread to be pumping.
TELVIO_CHILD_MAIN(xproc_client) {
    HWND target = FindWindowA("telvioxproctarget", "XPROC TARGET"); // names compare without case
    if (!target)
        return 1;
    HWND own = MakeWindow("TelvioXprocClient", "client");
    // The other process's class and title, as they were made.
    char name[64] = {};
    // The returned length leaves out the terminator: "TelvioXprocTarget" has 17 characters.
    if (GetClassNameA(target, name, sizeof name) != 17 || std::strcmp(name, "TelvioXprocTarget") != 0)
        return 8;
    // A buffer size of 6 holds five characters and the terminator, so "Xproc Target" is cut to
    // "Xproc".
    if (GetWindowTextA(target, name, 6) != 5 || std::strcmp(name, "Xproc") != 0)
        return 9;
    if (SendMessageA(target, kAdd, 20, 22) != 42)
        return 2;
    // The target sends back to this process while this thread waits for its answer.
    if (SendMessageA(target, kCallBack, reinterpret_cast<WPARAM>(own), 0) != 107)
        return 3;
    char text[] = "hello";
    COPYDATASTRUCT copy{5, 5, text};
    if (SendMessageA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(own), reinterpret_cast<LPARAM>(&copy)) != 55)
        return 4;
    // An address means nothing in the other process: refused, not passed on.
    SetLastError(0);
    // Zero could also be an ordinary answer, so the last error, cleared just before, has to
    // confirm the refusal.
    if (SendMessageA(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")) != 0 ||
        GetLastError() != ERROR_INVALID_PARAMETER)
        return 5;
    if (!PostMessageA(target, kNote, 0, 0))
        return 6;
    DWORD_PTR result = 0;
    // The return value only says that an answer came in time; the answer itself, 1 + 2, is in
    // result.
    if (!SendMessageTimeoutA(target, kAdd, 1, 2, SMTO_NORMAL, 5000, &result) || result != 3)
        return 7;
    return 0;
}

TEST_F(XprocTest, SecondProcessFindsTheWindowAndSendsToIt) {
    g_notes = 0;
    HWND target = MakeWindow("TelvioXprocTarget", "Xproc Target");
    ASSERT_NE(target, nullptr);
    // A null class or title matches anything; when both are given, both must match.
    EXPECT_EQ(FindWindowA("TelvioXprocTarget", nullptr), target);
    EXPECT_EQ(FindWindowA(nullptr, "Xproc Target"), target);
    EXPECT_EQ(FindWindowA("TelvioXprocTarget", "Other Title"), nullptr);

    HANDLE child = StartChild("xproc_client");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(PumpUntilExit(child), 0u);
    // The note is posted, not sent, so it may still be queued when the child's end is noticed.
    // This last pump collects it before the count is checked.
    Pump();
    EXPECT_EQ(g_notes, 1);
    // The client's window went with its process.
    EXPECT_EQ(FindWindowA("TelvioXprocClient", nullptr), nullptr);
    DestroyWindow(target);
    EXPECT_EQ(FindWindowA("TelvioXprocTarget", nullptr), nullptr);
}

TELVIO_CHILD_MAIN(xproc_impatient) {
    HWND target = FindWindowA("TelvioXprocTarget", nullptr);
    if (!target)
        return 1;
    DWORD_PTR result = 0;
    SetLastError(0);
    if (SendMessageTimeoutA(target, kAdd, 1, 1, SMTO_NORMAL, 200, &result) != 0)
        return 2;
    return GetLastError() == ERROR_TIMEOUT ? 0 : 3;
}

TEST_F(XprocTest, SendToAThreadThatDoesNotPumpTimesOut) {
    HWND target = MakeWindow("TelvioXprocTarget", "busy");
    ASSERT_NE(target, nullptr);
    HANDLE child = StartChild("xproc_impatient");
    ASSERT_NE(child, nullptr);
    // This thread does not pump while the child waits.
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    // Starts at a value the child never returns, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    EXPECT_EQ(code, 0u);
    DestroyWindow(target);
}

UINT g_registered = 0;
int g_posted = 0;
int g_sent = 0;

LRESULT CALLBACK ListenerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // g_registered is 0 until registration, and message 0 would otherwise match it.
    if (msg == g_registered && msg != 0) {
        // The parent marks its posted broadcast with 1234 and its sent one with 5678, so the two
        // are counted apart.
        if (wParam == 1234)
            ++g_posted;
        if (wParam == 5678) {
            ++g_sent;
            return 1;
        }
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TELVIO_CHILD_MAIN(xproc_listener) {
    // argv: the message name as the parent wrote it, the number it got, this child's index.
    if (argc < 3)
        return 1;
    std::string name = argv[0];
    // Lower-casing makes this spelling differ from the parent's; getting the same number shows
    // that names compare without case across processes.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    g_registered = RegisterWindowMessageA(name.c_str());
    if (g_registered != static_cast<UINT>(std::strtoul(argv[1], nullptr, 10)))
        return 2;
    HWND own = MakeWindow("TelvioXprocListener", argv[2], &ListenerProc);
    if (!own)
        return 4;
    // Opens the event the parent made under this name. It is set only once the window exists, so
    // the broadcast cannot come too early.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (std::string("TelvioListenerReady") + argv[2]).c_str());
    SetEvent(ready);
    // Both counts must be exactly one; a message that arrives twice leads to the timeout and code
    // 3.
    return PumpUntil([] { return g_posted == 1 && g_sent == 1; }) ? 0 : 3;
}

TEST_F(XprocTest, RegisteredMessageBroadcastReachesTwoOtherProcesses) {
    const UINT msg = RegisterWindowMessageA("TelvioTestBroadcast");
    // Registered messages are numbered from 0xC000 up, clear of the WM_USER range.
    ASSERT_GE(msg, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("TELVIOTESTBROADCAST"), msg);
    EXPECT_NE(RegisterWindowMessageA("TelvioTestOther"), msg);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);

    HANDLE children[2];
    HANDLE ready[2];
    for (int i = 0; i < 2; ++i) {
        ready[i] = CreateEventA(nullptr, TRUE, FALSE, ("TelvioListenerReady" + std::to_string(i)).c_str());
        children[i] =
            StartChild("xproc_listener", "TelvioTestBroadcast " + std::to_string(msg) + " " + std::to_string(i));
        ASSERT_NE(children[i], nullptr);
    }
    // Both listeners must have their windows before the broadcast, which reaches only windows that
    // exist at that time.
    for (HANDLE r : ready)
        ASSERT_EQ(WaitForSingleObject(r, 20000), WAIT_OBJECT_0);
    EXPECT_NE(FindWindowA("TelvioXprocListener", "0"), nullptr);
    EXPECT_NE(FindWindowA("TelvioXprocListener", "1"), nullptr);

    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, msg, 1234, 0));
    // The sent message may be handled before the posted one; the listeners count them separately,
    // so the order does not matter.
    SendMessageA(HWND_BROADCAST, msg, 5678, 0);
    for (HANDLE child : children)
        EXPECT_EQ(PumpUntilExit(child), 0u);
    for (HANDLE r : ready)
        CloseHandle(r);
}

} // namespace
