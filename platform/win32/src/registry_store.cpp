#include "registry_store.h"

#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/registry.h"
#include "win32/testhooks_registry.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

constexpr std::size_t kSharedSize = 4096;

struct SharedCounters {
    std::uint64_t counters[kHiveCount];
};

class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::atomic<bool> g_killAfterRename{false};

// The whole file; false with errno set when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

LONG ErrorOfErrno(int error) {
    return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
}

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool WriteWholeFile(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void DropStateOnPrefixChange() {
    auto& store = RegistryStore::Instance();
    std::lock_guard<std::mutex> guard(store.Mutex());
    store.Reset();
}

const char* HiveTitle(HiveId id) {
    return id == HiveId::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

} // namespace

RegistryStore& RegistryStore::Instance() {
    static RegistryStore* store = [] {
        auto* s = new RegistryStore(); // lives until exit: handles may be used from static destructors
        AddPrefixListener(&DropStateOnPrefixChange);
        return s;
    }();
    return *store;
}

RegistryStore::RegistryStore() = default;

void RegistryStore::Reset() {
    if (shared_)
        ::munmap(shared_, kSharedSize);
    shared_ = nullptr;
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    root_.clear();
    for (auto& h : hives_) {
        h.hive = Hive();
        h.loaded = false;
        h.backupPending = false;
        ++h.generation;
    }
}

bool RegistryStore::EnsureShared() {
    if (shared_)
        return true;
    root_ = PrefixRoot();
    std::string path = root_ + "/registry.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        (static_cast<std::size_t>(st.st_size) < kSharedSize && ::ftruncate(fd, kSharedSize) != 0)) {
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    shared_ = map;
    return true;
}

std::uint64_t RegistryStore::Counter(HiveId id) const {
    auto* counters = static_cast<SharedCounters*>(shared_);
    return std::atomic_ref<std::uint64_t>(counters->counters[static_cast<int>(id)]).load(std::memory_order_acquire);
}

void RegistryStore::BumpCounter(HiveId id) {
    auto* counters = static_cast<SharedCounters*>(shared_);
    std::atomic_ref<std::uint64_t>(counters->counters[static_cast<int>(id)]).fetch_add(1, std::memory_order_acq_rel);
}

std::string RegistryStore::HivePath(HiveId id) const {
    return root_ + (id == HiveId::Machine ? "/system.reg" : "/user.reg");
}

RegistryStore::FileStamp RegistryStore::StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

LONG RegistryStore::Load(HiveId id) {
    auto& h = hives_[static_cast<int>(id)];
    // The counter is read before the file: a write that lands in between makes the next call load again.
    const std::uint64_t counter = shared_ ? Counter(id) : 0;
    const std::string path = HivePath(id);
    const FileStamp stamp = StampOf(path);
    std::string text;
    if (!ReadWholeFile(path, text)) {
        const int error = errno;
        if (error != ENOENT) {
            // Not an empty hive: a write now would replace the file with only the new key.
            h.loaded = false;
            h.hive = Hive();
            ++h.generation;
            return ErrorOfErrno(error);
        }
        text.clear();
    }
    ParseReport report;
    h.hive.Parse(text, &report);
    h.loadedCounter = counter;
    h.stamp = stamp;
    h.backupPending = report.skippedLines > 0;
    h.damaged = report.skippedLines > 0;
    h.loaded = true;
    ++h.generation;
    return ERROR_SUCCESS;
}

Hive* RegistryStore::Read(HiveId id, LONG& error) {
    auto& h = hives_[static_cast<int>(id)];
    bool shared = EnsureShared();
    error = ERROR_SUCCESS;
    // Without the shared counter (an unwritable prefix) every call reads the file again.
    if (!h.loaded || !shared || Counter(id) != h.loadedCounter) {
        if (root_.empty())
            root_ = PrefixRoot();
        error = Load(id);
        if (error != ERROR_SUCCESS)
            return nullptr;
    }
    return &h.hive;
}

bool RegistryStore::IsDamaged(HiveId id) {
    LONG error = ERROR_SUCCESS;
    Read(id, error);
    return hives_[static_cast<int>(id)].damaged;
}

void RegistryStore::RemoveLeftovers(HiveId id) {
    // Writers hold the lock from their temporary file to its rename: one found under the lock is a dead one's.
    const std::string start = FileName(HivePath(id)) + ".";
    DIR* dir = ::opendir(root_.c_str());
    if (!dir)
        return;
    std::vector<std::string> leftovers;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() > start.size() + 4 && name.substr(0, start.size()) == start &&
            name.substr(name.size() - 4) == ".tmp")
            leftovers.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : leftovers)
        ::unlink((root_ + "/" + name).c_str());
}

LONG RegistryStore::KeepBadCopy(HiveId id) {
    // Lines this reader skipped would be lost by the rewrite: keep the file as it was beside it, under a name
    // no earlier copy has, and only once it is complete.
    const std::string path = HivePath(id);
    std::string text;
    if (!ReadWholeFile(path, text))
        return ErrorOfErrno(errno);
    const std::string temp = path + ".bad." + std::to_string(::getpid()) + ".tmp";
    {
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            return ERROR_REGISTRY_IO_FAILED;
        if (!WriteWholeFile(fd.get(), text) || ::fsync(fd.get()) != 0) {
            ::unlink(temp.c_str());
            return ERROR_REGISTRY_IO_FAILED;
        }
    }
    for (int n = 1; n < 100000; ++n) {
        std::string name = n == 1 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
        if (::link(temp.c_str(), name.c_str()) == 0) {
            ::unlink(temp.c_str());
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST)
            break;
    }
    ::unlink(temp.c_str());
    return ERROR_REGISTRY_IO_FAILED;
}

LONG RegistryStore::Save(HiveId id) {
    auto& h = hives_[static_cast<int>(id)];
    std::string path = HivePath(id);
    RemoveLeftovers(id);
    if (h.backupPending) {
        if (LONG rc = KeepBadCopy(id); rc != ERROR_SUCCESS)
            return rc;
        h.backupPending = false;
    }
    std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return ERROR_REGISTRY_IO_FAILED;
    // The new hive is about the old one's size: its blocks taken at once, so that the rename over the old file
    // does not have to allocate them all while it waits (file systems that put a replaced file's data out
    // before the rename allocate delayed blocks there, which costs several times the writing itself). Where
    // the file system cannot, the writing allocates as it goes.
    struct stat old {};
    const off_t reserved = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_size : 0;
    const bool preallocated = reserved > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, reserved) == 0;
    off_t length = 0;
    bool written = h.hive.Write(HiveTitle(id), [&fd, &length](std::string_view piece) {
        length += static_cast<off_t>(piece.size());
        return WriteWholeFile(fd.get(), piece);
    });
    // A shorter hive gives back the blocks past its end.
    if (written && preallocated && length < reserved)
        written = ::ftruncate(fd.get(), length) == 0;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

LONG RegistryStore::Modify(HiveId id, const Change& change) {
    auto& h = hives_[static_cast<int>(id)];
    if (!EnsureShared())
        return ERROR_REGISTRY_IO_FAILED;
    FileLock lock(lockFd_);
    if (!h.loaded || Counter(id) != h.loadedCounter || StampOf(HivePath(id)) != h.stamp) {
        if (LONG rc = Load(id); rc != ERROR_SUCCESS)
            return rc;
    }
    bool changed = false;
    LONG result = change(h.hive, changed);
    if (!changed)
        return result;
    ++h.generation;
    LONG saved = Save(id);
    if (saved != ERROR_SUCCESS) {
        h.loaded = false; // the next call reads the file, without the change that could not be stored
        ++h.generation;
        return saved;
    }
    h.stamp = StampOf(HivePath(id));
    if (g_killAfterRename.load())
        ::kill(::getpid(), SIGKILL);
    BumpCounter(id);
    h.loadedCounter = Counter(id);
    return result;
}

LONG RegistryStore::Flush(HiveId id) {
    if (!EnsureShared())
        return ERROR_REGISTRY_IO_FAILED;
    FileLock lock(lockFd_);
    Fd fd(::open(HivePath(id).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED; // nothing written yet
    if (::fsync(fd.get()) != 0)
        return ERROR_REGISTRY_IO_FAILED;
    Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return ERROR_SUCCESS;
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

void KillAfterHiveRenameForTesting(bool kill) {
    detail::g_killAfterRename.store(kill);
}

} // namespace telvio::win32
