/*
 * Answers two questions: which Windows path this program goes by, and which host file a module
 * name stands for. Both translate between host paths and drive letters by comparing against each
 * drive's host root. A test override comes first for the executable's name, then the name given by
 * CreateProcessA, then the path it was started by. The module search builds an ordered list of
 * candidate Windows paths, the first of them in the executable's folder, and returns the first
 * that resolves to an existing file.
 */
#include "module_search.h"

#include "objects_process.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/testhooks_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

// readlink writes no terminator, so the returned length sets the end of the string. Failure and an
// empty link both give an empty string, and a target over 4095 bytes is cut.
std::string ReadLink(const char* path) {
    char buf[4096];
    ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Compares device and inode after following links, so a link and its target count as the same
// file. False if either path cannot be read.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The host path the program was started by, links not resolved: argv[0] when it names the running file
// (a program started through its link in the prefix is known by the link), else /proc/self/exe.
std::string StartHostPath() {
    // Worked out once, at the first call: a relative argv[0] is resolved against the current
    // directory of that moment, and later directory changes do not alter the answer.
    static const std::string path = [] {
        std::string exe = ReadLink("/proc/self/exe");
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        // A bare name says nothing about the folder it was found in, so it cannot be turned into a
        // path.
        if (argv0.find('/') == std::string::npos)
            return exe;
        std::error_code ec;
        std::string absolute = std::filesystem::absolute(argv0, ec).lexically_normal().string();
        if (ec || !SameFile(absolute, exe))
            return exe;
        return absolute;
    }();
    return path;
}

std::string ToWindowsSeparators(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

bool HasFolder(const std::string& name) {
    return name.find_first_of("\\/:") != std::string::npos;
}

} // namespace

std::string ExecutableHostPath() {
    return ReadLink("/proc/self/exe");
}

namespace {
std::mutex g_executableOverrideMutex;
std::string g_executableOverride;
} // namespace

std::string ExecutableWindowsPath() {
    {
        std::lock_guard<std::mutex> guard(g_executableOverrideMutex);
        if (!g_executableOverride.empty())
            return g_executableOverride;
    }
    // Started through CreateProcessA: the name the parent gave; else the host path it was started by.
    const std::string& started = StartedImageWindowsPath();
    return started.empty() ? WindowsNameOfHostPath(StartHostPath()) : started;
}

std::string WindowsNameOfHostPath(const std::string& hostPath) {
    // Stops before Z, which is left to the fallback below. With several matching drives the lowest
    // letter wins.
    for (char letter = 'A'; letter < 'Z'; ++letter) {
        std::string root = DriveHostRoot(letter);
        if (root.empty() || hostPath.compare(0, root.size(), root) != 0)
            continue;
        std::string rest = hostPath.substr(root.size());
        if (!rest.empty() && rest[0] != '/')
            continue; // "drive_cx/..." is not inside drive_c
        if (rest.empty())
            rest = "/";
        // With a root of "/p/drive_c" for C, "/p/drive_c/app/a.exe" leaves "/app/a.exe" and
        // becomes "C:\app\a.exe".
        return std::string(1, letter) + ":" + ToWindowsSeparators(Utf8ToCp1252(rest));
    }
    return WindowsPathForHost(hostPath);
}

std::string WindowsFileName(const std::string& windowsPath) {
    // The colon counts too, so "C:b.dll" gives "b.dll". A path that ends in a separator gives an
    // empty name.
    std::size_t slash = windowsPath.find_last_of("\\/:");
    return slash == std::string::npos ? windowsPath : windowsPath.substr(slash + 1);
}

FoundFile FindModuleFile(const char* name) {
    FoundFile found;
    if (!name || !*name) {
        found.error = name ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER;
        return found;
    }
    std::string fileName = name;
    // Only the last component is tested for a dot: "v1.2\core" still becomes "v1.2\core.dll".
    std::string last = WindowsFileName(fileName);
    if (!last.empty() && last.back() == '.')
        fileName.pop_back(); // a trailing dot: the name has no extension and gets none
    else if (last.find('.') == std::string::npos)
        fileName += ".dll";

    std::vector<std::string> candidates;
    if (HasFolder(fileName)) {
        candidates.push_back(fileName);
    } else {
        std::string exe = ExecutableWindowsPath();
        std::size_t slash = exe.find_last_of('\\');
        if (slash != std::string::npos)
            candidates.push_back(exe.substr(0, slash) + "\\" + fileName);
        candidates.push_back("C:\\WINDOWS\\SYSTEM32\\" + fileName);
        candidates.push_back("C:\\WINDOWS\\" + fileName);
        std::string cwd = CurrentDirectory();
        // The root of a drive already ends in a backslash, and a second one must not be added.
        candidates.push_back(cwd + (!cwd.empty() && cwd.back() == '\\' ? "" : "\\") + fileName);
    }
    found.error = ERROR_MOD_NOT_FOUND;
    for (const auto& candidate : candidates) {
        ResolvedPath r = ResolveWindowsPath(candidate.c_str());
        if (!r.ok) {
            // An invalid name is remembered even if later candidates are merely absent. Other
            // resolve errors are reported as ERROR_MOD_NOT_FOUND.
            if (r.error == ERROR_INVALID_NAME)
                found.error = r.error;
            continue;
        }
        if (!r.exists || r.isDirectory)
            continue;
        std::string root = DriveHostRoot(r.drive);
        // substr throws when the start lies past the end, hence the min. A root that ends in a
        // slash takes the leading slash with it, so it is put back below.
        std::string rest = r.host.substr(std::min(root.size(), r.host.size()));
        if (rest.empty() || rest[0] != '/')
            rest = "/" + rest;
        found.ok = true;
        found.error = 0;
        found.host = r.host;
        found.windows = std::string(1, r.drive) + ":" + ToWindowsSeparators(Utf8ToCp1252(rest));
        return found;
    }
    return found;
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

// Passing an empty path switches the override off again.
void SetExecutableWindowsPathForTesting(const std::string& windowsPath) {
    std::lock_guard<std::mutex> guard(detail::g_executableOverrideMutex);
    detail::g_executableOverride = windowsPath;
}

} // namespace telvio::win32
