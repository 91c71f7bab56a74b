#include "RunDiskBenchmark.h"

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
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return true;
}
