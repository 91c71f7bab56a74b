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
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

constexpr std::size_t kSharedSize = 4096;

struct SharedCounters {
    std::uint64_t counters[kHiveCount];
    std::uint32_t owners[kHiveCount];      // pid of the process with unwritten changes of the hive, 0 for none
    std::uint32_t requests;                // futex: bumped by a process that wants owners to write
    std::uint32_t released;                // futex: bumped whenever an owner lets go
    std::int64_t waitingUntil[kHiveCount]; // CLOCK_MONOTONIC ns: someone waits for the hive's owner until then
};
static_assert(sizeof(SharedCounters) <= kSharedSize);

// Unwritten changes wait this long at most; a waiter asks again and looks for a dead owner this often, and
// gives up on a live owner that does not answer after the last.
constexpr std::int64_t kLazyNs = 1'000'000'000;
constexpr std::int64_t kWaitSliceNs = 20'000'000;
constexpr std::int64_t kGiveUpNs = 5'000'000'000;

// Real time, also where tests run the clock virtually: what a write may lose is real seconds.
std::int64_t RealNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

template <class T> T LoadWord(T& word) {
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}
template <class T> void StoreWord(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

void FutexWake(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void FutexWait(std::uint32_t* word, std::uint32_t seen, std::int64_t ns) {
    if (ns <= 0)
        return;
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

// The byte of registry.lock an owner of the hive holds an OFD lock on: released by the kernel when it dies.
bool OwnerLock(int fd, HiveId id, short type, int command) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kSharedSize) + static_cast<int>(id);
    fl.l_len = 1;
    return ::fcntl(fd, command, &fl) == 0 && (command != F_OFD_GETLK || fl.l_type != F_UNLCK);
}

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
        std::atexit([] {
            auto& store = RegistryStore::Instance();
            std::lock_guard<std::mutex> guard(store.Mutex());
            store.FlushAllForExit();
        });
        // A forked child has its parent's copy but neither its flusher nor its ownership.
        ::pthread_atfork(nullptr, nullptr, [] {
            auto& store = RegistryStore::Instance();
            store.flusherRunning_ = false;
            for (auto& h : store.hives_) {
                if (!h.pending.empty())
                    h.loaded = false;
                h.pending.clear();
            }
        });
        return s;
    }();
    return *store;
}

RegistryStore::RegistryStore() = default;

void RegistryStore::Reset() {
    if (shared_) {
        FlushOwnLocked();
        auto* s = static_cast<SharedCounters*>(shared_);
        for (int i = 0; i < kHiveCount; ++i) {
            if (!hives_[i].pending.empty() && LoadWord(s->owners[i]) == static_cast<std::uint32_t>(::getpid()))
                StoreWord(s->owners[i], 0u);
        }
    }
    for (auto& h : hives_)
        h.pending.clear();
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

std::int64_t RegistryStore::WriteDue(HiveId id) const {
    const auto& h = hives_[static_cast<int>(id)];
    return h.pending.empty() ? 0 : h.dirtySince + kLazyNs;
}

void RegistryStore::SettleCounterLocked(HiveId id) {
    // Under the file lock no writer is between its two bumps: an odd counter is one that died there.
    if (Counter(id) & 1)
        BumpCounter(id);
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
    if (shared && h.pending.empty()) {
        const std::uint32_t owner = LoadWord(static_cast<SharedCounters*>(shared_)->owners[static_cast<int>(id)]);
        if (owner != 0 && owner != static_cast<std::uint32_t>(::getpid()))
            WaitForOtherOwner(id);
    }
    // An odd counter: a writer is replacing the file, or died doing so. Its end (or the mend) is waited for,
    // so that a copy loaded before its rename is not taken for the file's.
    if (shared && (Counter(id) & 1)) {
        FileLock lock(lockFd_);
        SettleCounterLocked(id);
    }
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

LONG RegistryStore::Save(HiveId id, bool& wrote) {
    auto& h = hives_[static_cast<int>(id)];
    std::string path = HivePath(id);
    wrote = false;
    // Changes that came back to what the file holds (a key deleted and made again as it was) write nothing.
    std::string held;
    if (!h.backupPending && ReadWholeFile(path, held)) {
        std::size_t at = 0;
        bool same = h.hive.Write(HiveTitle(id), [&held, &at](std::string_view piece) {
            if (held.compare(at, piece.size(), piece) != 0)
                return false;
            at += piece.size();
            return true;
        });
        if (same && at == held.size())
            return ERROR_SUCCESS;
    }
    wrote = true;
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
    if (!written) {
        ::unlink(temp.c_str());
        return ERROR_REGISTRY_IO_FAILED;
    }
    // Odd from before the rename until the writer's next bump: a writer killed in between leaves it odd.
    SettleCounterLocked(id);
    BumpCounter(id);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        BumpCounter(id);
        ::unlink(temp.c_str());
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

LONG RegistryStore::Modify(HiveId id, const Change& change) {
    auto& h = hives_[static_cast<int>(id)];
    if (!EnsureShared())
        return ERROR_REGISTRY_IO_FAILED;
    if (!h.pending.empty() && h.loaded) {
        // This process owns the hive: nobody else has written it since.
        bool changed = false;
        LONG result = change(h.hive, changed);
        if (changed) {
            ++h.generation;
            ++h.changes;
            h.pending.push_back(change);
            ::clock_gettime(CLOCK_REALTIME, &h.lastChange);
            if (exiting_ ||
                LoadWord(static_cast<SharedCounters*>(shared_)->waitingUntil[static_cast<int>(id)]) > RealNow())
                FlushLocked(id);
        }
        return result;
    }
    bool gaveUp = false;
    for (;;) {
        {
            FileLock lock(lockFd_);
            if (gaveUp || OtherOwnerLocked(id) == 0) {
                SettleCounterLocked(id);
                if (!h.loaded || Counter(id) != h.loadedCounter || StampOf(HivePath(id)) != h.stamp) {
                    if (LONG rc = Load(id); rc != ERROR_SUCCESS)
                        return rc;
                }
                bool changed = false;
                LONG result = change(h.hive, changed);
                if (!changed)
                    return result;
                ++h.generation;
                ++h.changes;
                h.pending.push_back(change);
                ::clock_gettime(CLOCK_REALTIME, &h.lastChange);
                // The lines this reader skipped are kept before anything may write over them.
                if (h.backupPending) {
                    if (LONG rc = KeepBadCopy(id); rc != ERROR_SUCCESS) {
                        h.pending.clear();
                        h.loaded = false;
                        ++h.generation;
                        return rc;
                    }
                    h.backupPending = false;
                }
                auto* s = static_cast<SharedCounters*>(shared_);
                if (exiting_ || gaveUp || LoadWord(s->waitingUntil[static_cast<int>(id)]) > RealNow()) {
                    if (LONG saved = WriteThroughLocked(id); saved != ERROR_SUCCESS) {
                        h.pending.clear();
                        h.loaded = false; // the next call reads the file, without the change that could not be stored
                        ++h.generation;
                        return saved;
                    }
                    return result;
                }
                BecomeOwnerLocked(id);
                h.dirtySince = RealNow();
                StartFlusherLocked();
                return result;
            }
        }
        gaveUp = !WaitForOtherOwner(id);
    }
}

LONG RegistryStore::WriteThroughLocked(HiveId id) {
    auto& h = hives_[static_cast<int>(id)];
    if (h.pending.empty())
        return ERROR_SUCCESS;
    const std::string path = HivePath(id);
    SettleCounterLocked(id);
    if (Counter(id) != h.loadedCounter || StampOf(path) != h.stamp) {
        // The file changed under the unwritten changes: they are made again over what it holds now.
        std::vector<Change> pending = std::move(h.pending);
        h.pending.clear();
        if (LONG rc = Load(id); rc != ERROR_SUCCESS) {
            LetGoLocked(id);
            return rc;
        }
        for (const auto& change : pending) {
            bool changed = false;
            change(h.hive, changed);
        }
        h.pending = std::move(pending);
    }
    bool wrote = false;
    if (LONG saved = Save(id, wrote); saved != ERROR_SUCCESS)
        return saved;
    h.pending.clear();
    if (wrote) {
        h.stamp = StampOf(path);
        if (g_killAfterRename.load())
            ::kill(::getpid(), SIGKILL);
        BumpCounter(id);
        h.loadedCounter = Counter(id);
    }
    LetGoLocked(id);
    return ERROR_SUCCESS;
}

LONG RegistryStore::FlushLocked(HiveId id) {
    if (hives_[static_cast<int>(id)].pending.empty())
        return ERROR_SUCCESS;
    if (!EnsureShared())
        return ERROR_REGISTRY_IO_FAILED;
    FileLock lock(lockFd_);
    return WriteThroughLocked(id);
}

void RegistryStore::FlushOwnLocked() {
    for (int i = 0; i < kHiveCount; ++i) {
        auto& h = hives_[i];
        if (h.pending.empty())
            continue;
        if (FlushLocked(static_cast<HiveId>(i)) != ERROR_SUCCESS && !h.pending.empty()) {
            // Not writable now: the changes are given up rather than held while this process waits.
            h.pending.clear();
            h.loaded = false;
            ++h.generation;
            if (shared_ && lockFd_ >= 0) {
                FileLock lock(lockFd_);
                LetGoLocked(static_cast<HiveId>(i));
            }
        }
    }
}

void RegistryStore::FlushAllForExit() {
    exiting_ = true;
    FlushOwnLocked();
}

bool RegistryStore::OwnsAny() const {
    for (const auto& h : hives_)
        if (!h.pending.empty())
            return true;
    return false;
}

void RegistryStore::BecomeOwnerLocked(HiveId id) {
    auto* s = static_cast<SharedCounters*>(shared_);
    OwnerLock(lockFd_, id, F_WRLCK, F_OFD_SETLK);
    StoreWord(s->owners[static_cast<int>(id)], static_cast<std::uint32_t>(::getpid()));
}

void RegistryStore::LetGoLocked(HiveId id) {
    auto* s = static_cast<SharedCounters*>(shared_);
    if (LoadWord(s->owners[static_cast<int>(id)]) == static_cast<std::uint32_t>(::getpid()))
        StoreWord(s->owners[static_cast<int>(id)], 0u);
    OwnerLock(lockFd_, id, F_UNLCK, F_OFD_SETLK);
    std::atomic_ref<std::uint32_t>(s->released).fetch_add(1, std::memory_order_acq_rel);
    FutexWake(&s->released);
}

int RegistryStore::OtherOwnerLocked(HiveId id) {
    auto* s = static_cast<SharedCounters*>(shared_);
    const std::uint32_t owner = LoadWord(s->owners[static_cast<int>(id)]);
    if (owner == 0 || owner == static_cast<std::uint32_t>(::getpid()))
        return 0;
    if (!OwnerLock(lockFd_, id, F_WRLCK, F_OFD_GETLK)) {
        StoreWord(s->owners[static_cast<int>(id)], 0u); // it died with its changes unwritten
        return 0;
    }
    return static_cast<int>(owner);
}

bool RegistryStore::WaitForOtherOwner(HiveId id) {
    // Nothing of this process may wait unwritten while it waits: the other may be waiting for it.
    FlushOwnLocked();
    if (!shared_)
        return true;
    auto* s = static_cast<SharedCounters*>(shared_);
    const std::int64_t giveUp = RealNow() + kGiveUpNs;
    for (;;) {
        std::uint32_t released = 0;
        {
            FileLock lock(lockFd_);
            if (OtherOwnerLocked(id) == 0) {
                // Done waiting: a mark left would make this process write through. Another waiter marks again
                // within its next slice.
                StoreWord(s->waitingUntil[static_cast<int>(id)], std::int64_t{0});
                return true;
            }
            const std::int64_t until = RealNow() + 4 * kWaitSliceNs;
            if (LoadWord(s->waitingUntil[static_cast<int>(id)]) < until)
                StoreWord(s->waitingUntil[static_cast<int>(id)], until);
            released = LoadWord(s->released);
            std::atomic_ref<std::uint32_t>(s->requests).fetch_add(1, std::memory_order_acq_rel);
            FutexWake(&s->requests);
        }
        if (RealNow() > giveUp)
            return false;
        FutexWait(&s->released, released, kWaitSliceNs);
    }
}

void RegistryStore::StartFlusherLocked() {
    if (flusherRunning_ || exiting_)
        return;
    try {
        std::thread([this] { FlusherLoop(); }).detach();
        flusherRunning_ = true;
    } catch (const std::system_error&) {
        // No thread to be had: the changes are written at once instead.
        for (int i = 0; i < kHiveCount; ++i)
            if (!hives_[i].pending.empty() && WriteThroughLocked(static_cast<HiveId>(i)) != ERROR_SUCCESS) {
                hives_[i].pending.clear();
                hives_[i].loaded = false;
                ++hives_[i].generation;
                LetGoLocked(static_cast<HiveId>(i));
            }
    }
}

void RegistryStore::FlusherLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!OwnsAny() || !shared_ || exiting_) {
            flusherRunning_ = false;
            return;
        }
        auto* s = static_cast<SharedCounters*>(shared_);
        const std::uint32_t requests = LoadWord(s->requests);
        const bool asked = requests != requestsSeen_;
        requestsSeen_ = requests;
        std::int64_t now = RealNow();
        std::int64_t next = now + kLazyNs;
        for (int i = 0; i < kHiveCount; ++i) {
            auto& h = hives_[i];
            if (h.pending.empty())
                continue;
            const std::int64_t due = h.dirtySince + kLazyNs;
            if (due <= now || (asked && LoadWord(s->waitingUntil[i]) > now)) {
                if (FlushLocked(static_cast<HiveId>(i)) != ERROR_SUCCESS && !h.pending.empty()) {
                    struct stat st {};
                    if (::stat(root_.c_str(), &st) != 0) {
                        FlushOwnLocked(); // the prefix is gone: nothing to write into
                        continue;
                    }
                    h.dirtySince = now; // tried again a second later
                    next = std::min(next, now + kLazyNs);
                }
            } else {
                next = std::min(next, due);
            }
        }
        if (!OwnsAny()) {
            flusherRunning_ = false;
            return;
        }
        lock.unlock();
        FutexWait(&s->requests, requests, next - RealNow());
        lock.lock();
    }
}

LONG RegistryStore::Flush(HiveId id) {
    if (!EnsureShared())
        return ERROR_REGISTRY_IO_FAILED;
    FileLock lock(lockFd_);
    if (LONG rc = WriteThroughLocked(id); rc != ERROR_SUCCESS)
        return rc;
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
