#include "filespace.h"

#include "win32/prefix.h"
#include "win32/testhooks_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string HookFolder() {
    return PrefixRoot() + "/testhooks";
}
std::string HookPath(char drive) {
    return HookFolder() + "/diskfree_" + Lower(drive);
}

// A hook file's text: the free bytes in decimal and a line end.
std::string HookText(std::uint64_t value) {
    return std::to_string(value) + "\n";
}

// The hook file of a drive, open and locked, or -1 when the drive has no hook.
class LockedHook {
public:
    explicit LockedHook(char drive) {
        fd_ = ::open(HookPath(drive).c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedHook() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    LockedHook(const LockedHook&) = delete;
    LockedHook& operator=(const LockedHook&) = delete;

    bool hooked() const { return fd_ >= 0; }
    std::uint64_t Read() const {
        char buf[32] = {};
        ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
        return n > 0 ? std::strtoull(buf, nullptr, 10) : 0;
    }
    void Write(std::uint64_t value) const {
        const std::string text = HookText(value);
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            return; // the counter stays as it was; the next write is checked against that
    }

private:
    int fd_ = -1;
};

} // namespace

std::optional<std::uint64_t> HookedFreeSpace(char drive) {
    LockedHook hook(drive);
    if (!hook.hooked())
        return std::nullopt;
    return hook.Read();
}

bool TakeDiskSpace(char drive, std::uint64_t bytes) {
    if (bytes == 0)
        return true;
    LockedHook hook(drive);
    if (!hook.hooked())
        return true;
    std::uint64_t free = hook.Read();
    if (bytes > free)
        return false;
    hook.Write(free - bytes);
    return true;
}

bool FileHooksPresent() {
    struct stat st;
    return ::stat(HookFolder().c_str(), &st) == 0;
}

void ReturnDiskSpace(char drive, std::uint64_t bytes) {
    if (bytes == 0)
        return;
    LockedHook hook(drive);
    if (hook.hooked())
        hook.Write(hook.Read() + bytes);
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

void SetDiskFreeSpaceForTesting(char driveLetter, std::uint64_t freeBytes) {
    ::mkdir(detail::HookFolder().c_str(), 0777);
    // A hook already there changes under its lock, in step with the writes that use it up.
    if (detail::LockedHook hook(driveLetter); hook.hooked()) {
        hook.Write(freeBytes);
        return;
    }
    // A new hook appears with its value in it: a write that found it empty would read no space at all and fail
    // on a full disk. The value goes into a file of its own that then takes the hook's name, unless another
    // caller made the hook meanwhile.
    static std::atomic<unsigned> serial{0};
    const std::string path = detail::HookPath(driveLetter);
    const std::string temp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const std::string text = detail::HookText(freeBytes);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) == 0 && written && ::link(temp.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) {
            detail::LockedHook(driveLetter).Write(freeBytes);
        } else if (::rename(temp.c_str(), path.c_str()) == 0) {
            return; // a folder without hard links: the file takes the name whole all the same
        }
    }
    ::unlink(temp.c_str());
}

void ClearDiskFreeSpaceForTesting(char driveLetter) {
    ::unlink(detail::HookPath(driveLetter).c_str());
}

} // namespace telvio::win32
