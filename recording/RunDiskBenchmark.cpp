#include "RunDiskBenchmark.h"

namespace {

// Waits for the benchmark without a time limit, while this thread's windows keep painting and answering what
// other threads and programs send and post. The user's input to them is dropped meanwhile, as on a window
// disabled under a modal dialog: the benchmark's own window is the one to use. A quit request seen while
// waiting is posted again for the loop it belongs to.
void WaitAnswering(HANDLE process) {
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(
            1, &process, FALSE, INFINITE, QS_SENDMESSAGE | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_INPUT);
        if (woken != WAIT_OBJECT_0 + 1)
            break; // the benchmark ended (or the wait failed: nothing left to wait for)
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
        }
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_POSTMESSAGE | PM_QS_PAINT)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (quit)
        PostQuitMessage(quitCode);
}

} // namespace

bool RunDiskBenchmark(HWND owner, const CString& programFolder, const CString& drive) {
    CString folder = programFolder;
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '\\')
        folder += "\\";
    const CString program = folder + "Diskrate.exe";
    const CString parameters = "-D:" + drive.Left(1);
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner;
    info.lpVerb = "open";
    info.lpFile = program;
    info.lpParameters = parameters;
    info.lpDirectory = programFolder;
    info.nShow = SW_SHOW;
    if (!ShellExecuteExA(&info) || !info.hProcess)
        return false;
    WaitAnswering(info.hProcess);
    CloseHandle(info.hProcess);
    return true;
}
