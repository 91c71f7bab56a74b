// An outside program a launch panel starts and watches: its process, a hidden window whose timer looks at it
// every 500 ms, and the checked read of the registry text that names it.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

#include <functional>

class CChildProgram {
public:
    static constexpr UINT_PTR kWatchTimer = 1;
    static constexpr UINT kWatchPeriod = 500;
    // The longest text read from the registry, terminator included.
    static constexpr DWORD kMaxText = 260;

    // onTick runs on every watch-timer tick while the timer runs.
    explicit CChildProgram(std::function<void()> onTick);
    ~CChildProgram();
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    // A text value of HKEY_LOCAL_MACHINE: only a REG_SZ of at most kMaxText bytes, cut at its first zero byte.
    // An empty name reads the key's default value.
    static bool ReadMachineText(const char* keyPath, const char* valueName, CString* text);

    // Starts the program from its full path (no command line, no handles inherited, the caller's environment
    // and folder) and the watch timer; whether the process was made.
    bool Start(const CString& path);
    // Started and its exit code still STILL_ACTIVE.
    bool IsRunning() const;
    bool HasProcess() const { return m_info.hProcess != nullptr; }
    DWORD GetProcessId() const { return m_info.dwProcessId; }
    void Terminate();
    // Closes the handles and forgets the process; stops the timer.
    void Release();
    void StopTimer();
    HWND GetTimerWindow() const { return m_hTimerWnd; }

private:
    static LRESULT CALLBACK TimerWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void()> m_onTick;
    PROCESS_INFORMATION m_info{};
    HWND m_hTimerWnd = nullptr;
    UINT_PTR m_timer = 0;
};
