#include "testing/Install.h"

#include "testing/BuildPath.h"
#include "win32/prefix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace telvio::testing {

namespace {

namespace fs = std::filesystem;

// Holds an flock on a file for the life of the object.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The newest change among the build's programs and modules (what the install step links and registers).
std::string BuildStamp() {
    std::int64_t newest = 0;
    std::size_t count = 0;
    for (const char* folder : {"bin", "lib"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(BuildPath(folder), ec)) {
            // Test programs and benchmarks are not installed: rebuilding one leaves the template as it is.
            const std::string name = entry.path().filename().string();
            if (name.starts_with("bench_") || name.starts_with("telvio_test_pch") ||
                (name.size() > 6 && name.ends_with("_tests")))
                continue;
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            ++count;
            newest =
                std::max<std::int64_t>(newest, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        }
    }
    return std::to_string(newest) + " " + std::to_string(count);
}

// Runs the install step over the given prefix, its output into a log; the log's text on failure.
bool RunSetup(const std::string& prefix, std::string* error) {
    const std::string setup = BuildPath("bin/telvio-setup");
    const std::string build = BuildPath(".");
    const std::string log = prefix + ".setup.log";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TELVIO_PREFIX=", 14) != 0)
            env.emplace_back(*e);
    env.push_back("TELVIO_PREFIX=" + prefix);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The guide's week is the broadcast world's fixed one (sim::kScheduleStartUtc), the week the tests' clocks
    // are set in, whatever day the tests run on.
    std::vector<char*> argv{const_cast<char*>(setup.c_str()), const_cast<char*>("--build"),
                            const_cast<char*>(build.c_str()), const_cast<char*>("--guide-week-start"),
                            const_cast<char*>("2026-10-29"),  nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, setup.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ok = false;
    if (spawned == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok && error)
        *error = spawned != 0 ? "cannot start " + setup + ": " + std::strerror(spawned)
                              : "the install step failed:\n" + ReadFile(log);
    std::error_code ec;
    fs::remove(log, ec);
    return ok;
}

// Lock files are made by whoever needs them; the template's would carry its makers' state.
bool Skipped(const fs::path& relative) {
    return relative.extension() == ".lock";
}

// True when the prefix holds a file or link where the template has one.
bool Overlaps(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(from);
        if (it->is_directory() && !it->is_symlink())
            continue;
        if (!Skipped(relative) && fs::symlink_status(to / relative).type() != fs::file_type::not_found)
            return true;
    }
    return false;
}

bool CopyTemplate(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path target = to / relative;
        if (it->is_symlink()) {
            fs::create_symlink(fs::read_symlink(it->path(), ec), target, ec);
        } else if (it->is_directory()) {
            fs::create_directories(target, ec);
        } else if (!Skipped(relative)) {
            // A new file under a temporary name, then renamed: a reader that saw an older file sees a new one.
            const fs::path temporary = target.string() + ".copying";
            if (fs::copy_file(it->path(), temporary, fs::copy_options::overwrite_existing, ec))
                fs::rename(temporary, target, ec);
        }
        if (ec) {
            if (error)
                *error = "cannot copy " + it->path().string() + " into the prefix: " + ec.message();
            return false;
        }
    }
    if (ec && error)
        *error = "cannot copy the template prefix: " + ec.message();
    return !ec;
}

// The build's template, made again when the build changed since it was made. The caller holds the lock.
bool FreshTemplate(const fs::path& templ, std::string* error) {
    const std::string stampPath = templ.string() + ".stamp";
    const std::string stamp = BuildStamp();
    std::error_code ec;
    if (fs::is_directory(templ, ec) && ReadFile(stampPath) == stamp)
        return true;
    fs::remove(stampPath, ec);
    fs::remove_all(templ, ec);
    const fs::path making = templ.string() + ".new";
    fs::remove_all(making, ec);
    fs::create_directories(making / "drive_c", ec);
    if (!RunSetup(making.string(), error)) {
        fs::remove_all(making, ec);
        return false;
    }
    fs::rename(making, templ, ec);
    if (!ec)
        std::ofstream(stampPath, std::ios::binary | std::ios::trunc) << stamp;
    if (ec && error)
        *error = "cannot put the template prefix in place: " + ec.message();
    return !ec;
}

} // namespace

bool InstallPrefix(std::string* error) {
    const fs::path templ = BuildPath("test-prefix");
    const fs::path prefix = telvio::win32::PrefixRoot();
    FileLock lock(templ.string() + ".lock");
    if (!lock.Held()) {
        if (error)
            *error = "cannot lock " + templ.string() + ".lock: " + std::strerror(errno);
        return false;
    }
    if (!FreshTemplate(templ, error))
        return false;
    if (Overlaps(templ, prefix))
        return RunSetup(prefix.string(), error);
    return CopyTemplate(templ, prefix, error);
}

} // namespace telvio::testing

namespace telvio::testing {

bool OwnFileInPrefix(const std::string& windowsPath, std::string* error) {
    std::string host;
    unsigned failure = 0;
    if (!telvio::win32::HostPathFromWindows(windowsPath.c_str(), host, failure)) {
        if (error)
            *error = windowsPath + ": no host path (error " + std::to_string(failure) + ")";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_symlink(host, ec))
        return true;
    // The copy goes beside the link and takes its name in one rename, so no reader sees the file missing.
    const std::string copy = host + ".own";
    std::filesystem::copy_file(host, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        std::filesystem::rename(copy, host, ec);
    if (ec) {
        std::filesystem::remove(copy);
        if (error)
            *error = host + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace telvio::testing
