#include "xproc_shared.h"

#include "win32/prefix.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telvio::user::xproc {
namespace {

constexpr std::uint32_t kMagic = 0x52535554; // "TUSR"
constexpr std::uint32_t kVersion = 1;
constexpr const char* kShmPrefix = "telvio-u1-";

constexpr std::size_t Align(std::size_t n) {
    return (n + 63) & ~std::size_t{63};
}
constexpr std::size_t kWindowsOffset = Align(sizeof(SegmentHeader));
constexpr std::size_t kNamesOffset = kWindowsOffset + Align(sizeof(WindowRecord) * kMaxWindows);
constexpr std::size_t kHotKeysOffset = kNamesOffset + Align(std::size_t{kMessageNameLength} * kMaxMessageNames);
constexpr std::size_t kTotalSize = kHotKeysOffset + Align(sizeof(HotKeyRecord) * kMaxHotKeys);

std::uint64_t Hash64(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

unsigned char FoldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    // Code page 1252: the Latin-1 capitals, and the three capitals in the 0x80 block.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E)
        return static_cast<unsigned char>(c + 16);
    if (c == 0x9F)
        return 0xFF;
    return c;
}

// Segments of prefixes that no longer exist (temporary test prefixes) are removed, so /dev/shm does not fill.
void RemoveStaleSegments() {
    DIR* dir = ::opendir("/dev/shm");
    if (!dir)
        return;
    std::vector<std::string> stale;
    const std::size_t prefixLength = std::strlen(kShmPrefix);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kShmPrefix, prefixLength) != 0)
            continue;
        std::string name = std::string("/") + entry->d_name;
        int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= sizeof(SegmentHeader)) {
            void* p = ::mmap(nullptr, sizeof(SegmentHeader), PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                const auto* h = static_cast<const SegmentHeader*>(p);
                std::string prefix(h->prefix, strnlen(h->prefix, sizeof h->prefix));
                std::error_code ec;
                if (h->magic == kMagic && !prefix.empty() && !std::filesystem::exists(prefix, ec) && !ec)
                    stale.push_back(name);
                ::munmap(p, sizeof(SegmentHeader));
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    for (const auto& name : stale)
        ::shm_unlink(name.c_str());
}

struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Segment>> byPrefix;
    std::atomic<Segment*> current{nullptr};
    bool listening = false;
    bool cleaned = false;
};

Registry& Segments() {
    // Immortal: threads still running at exit keep using their segment.
    static Registry* registry = new Registry;
    return *registry;
}

void OnPrefixChanged() {
    Segments().current.store(nullptr, std::memory_order_release);
}

std::uint64_t ReadStartTime(const char* statPath, bool* zombie) {
    char buffer[1024];
    int fd = ::open(statPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buffer[n] = 0;
    // The command name is in parentheses and may hold anything; the fields follow the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (!p)
        return 0;
    ++p;
    char state = 0;
    std::uint64_t startTime = 0;
    // Field 3 is the state, field 22 the start time.
    int field = 2;
    while (*p && field < 22) {
        while (*p == ' ')
            ++p;
        ++field;
        if (field == 3)
            state = *p;
        if (field == 22) {
            startTime = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p && *p != ' ')
            ++p;
    }
    if (zombie)
        *zombie = state == 'Z' || state == 'X';
    return startTime;
}

} // namespace

std::uint64_t ProcessStartTime(std::uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    bool zombie = false;
    std::uint64_t t = ReadStartTime(path, &zombie);
    return zombie ? 0 : t;
}

std::uint32_t SelfPid() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint64_t SelfStartTime() {
    static std::atomic<std::uint64_t> cached{0};
    static std::atomic<std::uint32_t> cachedPid{0};
    std::uint32_t pid = SelfPid();
    if (cachedPid.load() != pid) {
        cached.store(ReadStartTime("/proc/self/stat", nullptr));
        cachedPid.store(pid);
    }
    return cached.load();
}

bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = FoldCase(static_cast<unsigned char>(*a));
        unsigned char cb = FoldCase(static_cast<unsigned char>(*b));
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

void CopyField(char* field, std::size_t size, const char* text) {
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(field, text, n);
    field[n] = 0;
}

Segment* Segment::Current() {
    auto& reg = Segments();
    if (Segment* s = reg.current.load(std::memory_order_acquire))
        return s;
    std::lock_guard<std::mutex> guard(reg.lock);
    if (!reg.listening) {
        reg.listening = true;
        win32::AddPrefixListener(&OnPrefixChanged);
    }
    const std::string prefix = win32::PrefixRoot();
    auto it = reg.byPrefix.find(prefix);
    if (it == reg.byPrefix.end()) {
        if (!reg.cleaned) {
            reg.cleaned = true;
            RemoveStaleSegments();
        }
        std::unique_ptr<Segment> segment(new Segment);
        if (!segment->Map(prefix)) {
            std::fprintf(stderr, "telvio: cannot map the window-system segment of %s: %s\n", prefix.c_str(),
                         std::strerror(errno));
            return nullptr;
        }
        it = reg.byPrefix.emplace(prefix, std::move(segment)).first;
    }
    reg.current.store(it->second.get(), std::memory_order_release);
    return it->second.get();
}

bool Segment::Map(const std::string& prefix) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Hash64(prefix)));
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = std::string("/") + kShmPrefix + hex;
        if (attempt > 0)
            name += "-" + std::to_string(attempt);
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::flock(fd, LOCK_EX);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        bool fresh = st.st_size == 0;
        if (fresh && ::ftruncate(fd, static_cast<off_t>(kTotalSize)) != 0) {
            ::close(fd);
            return false;
        }
        if (!fresh && static_cast<std::size_t>(st.st_size) != kTotalSize) {
            ::close(fd); // another layout under our name: take the next name
            continue;
        }
        void* p = ::mmap(nullptr, kTotalSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        auto* h = static_cast<SegmentHeader*>(p);
        bool ours = true;
        if (fresh || h->magic == 0) {
            header_ = h;
            Initialise(prefix);
        } else if (h->magic != kMagic || h->version != kVersion ||
                   std::strncmp(h->prefix, prefix.c_str(), sizeof h->prefix) != 0) {
            ours = false;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        if (!ours) {
            ::munmap(p, kTotalSize);
            header_ = nullptr;
            continue;
        }
        auto* base = static_cast<char*>(p);
        header_ = h;
        windows_ = reinterpret_cast<WindowRecord*>(base + kWindowsOffset);
        names_ = base + kNamesOffset;
        hotKeys_ = reinterpret_cast<HotKeyRecord*>(base + kHotKeysOffset);
        return true;
    }
    errno = EEXIST;
    return false;
}

void Segment::Initialise(const std::string& prefix) {
    SegmentHeader* h = header_;
    h->version = kVersion;
    h->totalSize = kTotalSize;
    std::snprintf(h->prefix, sizeof h->prefix, "%s", prefix.c_str());
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&h->lock, &attr);
    ::pthread_mutexattr_destroy(&attr);

    // The default screen: one 1024 x 768 monitor with a 30-pixel task bar at the bottom.
    LayoutRecord& layout = h->layout;
    layout.generation = 1;
    layout.count = 1;
    layout.nextId = 2;
    layout.monitors[0].id = 1;
    layout.monitors[0].rect = RECT{0, 0, 1024, 768};
    CopyField(layout.monitors[0].description, kDescriptionLength, "Telvio Virtual Display");
    layout.taskBar = TaskBarRecord{1, 3 /* ABE_BOTTOM */, 30, 0, 1};
    // Written last: a header with a magic is a whole one.
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

void Segment::Lock() {
    int r = ::pthread_mutex_lock(&header_->lock);
    if (r == EOWNERDEAD) {
        // A process died inside the lock; every step under it leaves the tables whole, so go on.
        ::pthread_mutex_consistent(&header_->lock);
    } else if (r != 0) {
        std::fprintf(stderr, "telvio: window-system lock unusable (%d)\n", r);
        std::abort();
    }
}

void Segment::Unlock() {
    ::pthread_mutex_unlock(&header_->lock);
}

void Segment::DropProcessLocked(ProcessRecord& process) {
    SegmentHeader& h = *header_;
    const std::uint32_t pid = process.pid;
    for (std::uint32_t i = 0; i < h.windowHighWater; ++i) {
        if ((windows_[i].flags & kWindowInUse) && windows_[i].pid == pid)
            windows_[i].flags = 0;
    }
    for (std::uint32_t i = 0; i < h.hotKeyHighWater; ++i) {
        if (hotKeys_[i].inUse && hotKeys_[i].pid == pid)
            hotKeys_[i].inUse = 0;
    }
    process = ProcessRecord{};
}

void Segment::DropEndedProcessesLocked() {
    const std::uint32_t self = SelfPid();
    for (ProcessRecord& p : header_->processes) {
        if (p.inUse && p.pid != self && ProcessStartTime(p.pid) != p.startTime)
            DropProcessLocked(p);
    }
}

bool Segment::AttachSelfLocked() {
    const std::uint32_t self = SelfPid();
    const std::uint64_t start = SelfStartTime();
    for (ProcessRecord& p : header_->processes) {
        if (p.inUse && p.pid == self) {
            if (p.startTime == start)
                return true;
            DropProcessLocked(p); // an ended process that had our pid
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (ProcessRecord& p : header_->processes) {
            if (!p.inUse) {
                p = ProcessRecord{1, self, start};
                return true;
            }
        }
        DropEndedProcessesLocked();
    }
    return false;
}

std::uint64_t Segment::ProcessStartTimeLocked(std::uint32_t pid) {
    for (const ProcessRecord& p : header_->processes) {
        if (p.inUse && p.pid == pid)
            return p.startTime;
    }
    return 0;
}

} // namespace telvio::user::xproc
