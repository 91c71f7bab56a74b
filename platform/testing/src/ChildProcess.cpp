/*
 * Lets a test binary start itself again as a child program. Registrars fill a map from name to
 * function, StartChild launches the running executable with a flag that carries the name, and in
 * the child RunChildIfRequested finds that flag, runs the function and hands its exit code back.
 */
#include "testing/ChildProcess.h"

#include "win32/prefix.h"

#include <cstring>
#include <map>
#include <string_view>
#include <unistd.h>

namespace telvio::testing {
namespace {

constexpr std::string_view kChildFlag = "--telvio-child=";

// Built on first use, so a ChildRegistrar that is a static object in another source can register
// before this file's own statics exist.
std::map<std::string, ChildMain>& Registry() {
    static std::map<std::string, ChildMain> registry;
    return registry;
}

} // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) {
    Registry()[name] = main;
}

std::string SelfHostPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ChildCommandLine(const std::string& name, const std::string& arguments) {
    std::string line = "\"" + telvio::win32::WindowsPathFromHost(SelfHostPath()) + "\" ";
    line += kChildFlag;
    line += name;
    if (!arguments.empty())
        line += " " + arguments;
    return line;
}

HANDLE StartChild(const std::string& name, const std::string& arguments) {
    std::string line = ChildCommandLine(name, arguments);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    // The process handle passes to the caller, who must close it.
    return pi.hProcess;
}

bool RunChildIfRequested(int argc, char** argv, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.substr(0, kChildFlag.size()) != kChildFlag)
            continue;
        std::string name(arg.substr(kChildFlag.size()));
        auto it = Registry().find(name);
        if (it == Registry().end()) {
            exitCode = 127;
            return true;
        }
        // The function gets only the arguments after the flag: with argc 4 and the flag at index
        // 1, two remain.
        exitCode = it->second(argc - i - 1, argv + i + 1);
        return true;
    }
    return false;
}

} // namespace telvio::testing
