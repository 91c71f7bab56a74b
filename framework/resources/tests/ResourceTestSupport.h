// What the resource tests share: the program folder of the prefix with look libraries in it, where a child run
// of the test program is started from; and the user who answers message boxes.
#pragma once

#include "testing/ChildProcess.h"
#include "testing/MessageBoxes.h"
#include "user/testhooks_user.h"
#include "user/windowmanager.h"
#include "win32/module.h"
#include "win32/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace restest {

const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio";
const char kProgramFolderHost[] = "drive_c/Program Files/Vorkel/Telvio";

// Lays out the program folder of the prefix (prefixRoot: its host path): the test program linked in as
// Telvio.exe, and the named look libraries of the build beside it.
inline bool MakeProgramFolder(const std::string& prefixRoot, const std::vector<std::string>& looks) {
    const std::filesystem::path folder = std::filesystem::path(prefixRoot) / kProgramFolderHost;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    if (telvio::win32::InstallModuleLink(std::string(kProgramFolder) + "\\Telvio.exe",
                                         telvio::testing::SelfHostPath()) == telvio::win32::LinkResult::Failed)
        return false;
    for (const std::string& look : looks) {
        std::filesystem::copy_file(std::filesystem::path(LOOKS_DIR) / look, folder / look,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return false;
    }
    return true;
}

// Runs the named child main of the test program from the program folder; its exit code, or -1.
inline int RunFromProgramFolder(const std::string& child, const std::string& arguments = {}) {
    const std::string image = std::string(kProgramFolder) + "\\Telvio.exe";
    std::string line = "\"" + image + "\" --telvio-child=" + child;
    if (!arguments.empty())
        line += " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// The lines a child wrote to its report, C:\report.txt.
inline std::vector<std::string> ReadReport(const std::string& prefixRoot) {
    std::ifstream in(std::filesystem::path(prefixRoot) / "drive_c/report.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The child's side: appends one line to C:\report.txt.
inline void Report(const std::string& line) {
    HANDLE file = CreateFileA("C:\\report.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace restest
