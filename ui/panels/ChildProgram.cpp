/*
 * Runs one outside program at a time and calls back while it is being watched. The constructor
 * makes a hidden window that carries a pointer to its object; Start creates the process and sets a
 * timer on that window, and each tick travels through the window procedure to the callback. Asking
 * whether the program still runs is left to the callback's owner, through IsRunning. Release
 * forgets the process and stops the ticks, but the program itself goes on unless Terminate is
 * called.
 */
#include "ChildProgram.h"

#include "core/LogError.h"

#include <cstring>
#include <vector>

namespace {

const char kTimerWndClass[] = "KestoToolboxWatchWnd";

} // namespace

CChildProgram::CChildProgram(std::function<void()> onTick) : m_onTick(std::move(onTick)) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TimerWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kTimerWndClass;
    // The second panel finds the class registered by the first.
    RegisterClassA(&wc);
    m_hTimerWnd = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOPARENTNOTIFY, kTimerWndClass, "", 0, 0, 0, 0, 0, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (m_hTimerWnd)
        SetWindowLongPtrA(m_hTimerWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    else
        TRACE_ERROR("CChildProgram::CChildProgram -> could not create the timer window\n");
}

CChildProgram::~CChildProgram() {
    // Stops the timer while its window still exists.
    Release();
    if (m_hTimerWnd) {
        // Cleared first, so messages sent during the destruction find no object.
        SetWindowLongPtrA(m_hTimerWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hTimerWnd);
    }
}

bool CChildProgram::ReadMachineText(const char* keyPath, const char* valueName, CString* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // One byte more than taken, so a longer value is seen as too long rather than cut.
    std::vector<BYTE> buffer(kMaxText + 1, 0);
    // Offering 261 bytes tells the sizes apart: a value of 260 passes, while one of 261 is read
    // whole and then refused by its size.
    DWORD type = 0, size = kMaxText + 1;
    const LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, buffer.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || size > kMaxText)
        return false;
    buffer[kMaxText] = 0;
    *text = CString(reinterpret_cast<const char*>(buffer.data()),
                    static_cast<int>(strnlen(reinterpret_cast<const char*>(buffer.data()), size)));
    return true;
}

bool CChildProgram::Start(const CString& path) {
    // An earlier program is let go even if the new one then fails to start.
    Release();
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The program gets none of this process's handles.
    if (!CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                        &info))
        return false;
    m_info = info;
    // Without the window the program still starts, only without ticks.
    if (m_hTimerWnd)
        m_timer = SetTimer(m_hTimerWnd, kWatchTimer, kWatchPeriod, nullptr);
    return true;
}

bool CChildProgram::IsRunning() const {
    if (!m_info.hProcess)
        return false;
    DWORD code = 0;
    return GetExitCodeProcess(m_info.hProcess, &code) && code == STILL_ACTIVE;
}

void CChildProgram::Terminate() {
    if (m_info.hProcess)
        TerminateProcess(m_info.hProcess, 0);
}

void CChildProgram::Release() {
    if (m_info.hThread)
        CloseHandle(m_info.hThread);
    if (m_info.hProcess)
        CloseHandle(m_info.hProcess);
    // Zeroed handles make a second Release do nothing, as in a Start followed by destruction.
    m_info = PROCESS_INFORMATION{};
    StopTimer();
}

void CChildProgram::StopTimer() {
    if (m_timer && m_hTimerWnd)
        KillTimer(m_hTimerWnd, kWatchTimer);
    m_timer = 0;
}

LRESULT CALLBACK CChildProgram::TimerWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kWatchTimer) {
        auto* self = reinterpret_cast<CChildProgram*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        // A tick already queued can arrive after KillTimer; the zeroed m_timer drops it.
        if (self && self->m_timer && self->m_onTick)
            self->m_onTick();
        return 0;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}
