#include "testing/SharedVirtualTime.h"

#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"
#include "win32/prefix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace telvio::testing {
namespace {

namespace clock = telvio::win32::clock;

constexpr char kVariable[] = "TELVIO_SHARED_TIME";
constexpr int kSlots = 16;
// How far one process's clock may run ahead of the slowest other: a step of a few video fields.
constexpr std::int64_t kSlack = 20'000'000;
constexpr int kFree = 0;
constexpr int kPending = -1;  // claimed for a child that is being started
constexpr int kClaiming = -2; // being filled in by the process that claims it

// One sharing process: its id (or kFree, kPending), the process that claimed a pending slot, and its
// monotonic virtual time as it last published it.
struct Slot {
    std::atomic<int> pid;
    std::atomic<int> parent;
    std::atomic<std::int64_t> now;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "the table is shared between processes");

struct Table {
    Slot slots[kSlots];
};

// Read by the drivers' threads while a test thread starts or stops sharing.
std::atomic<Table*> g_table{nullptr};
// Plain data only: the constructor below may run before the library's dynamic initialisation.
char g_path[4096];
std::atomic<int> g_self{-1};
int g_listener = 0;
std::atomic<bool> g_sharing{false};
VirtualTimeDriver* g_driver = nullptr; // a started process's own driver

Table* Map(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // A new file is all zeros once it has its size: every slot free.
    if (::ftruncate(fd, sizeof(Table)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* memory = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return memory == MAP_FAILED ? nullptr : static_cast<Table*>(memory);
}

// Whether the process runs (an ended one that its parent has not waited for yet does not).
bool Alive(int pid) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[256];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    stat[n] = 0;
    const char* close = std::strrchr(stat, ')');
    return !close || (close[1] == ' ' && close[2] != 'Z' && close[2] != 'X');
}

void Publish(void*) {
    Table* table = g_table.load();
    const int self = g_self.load();
    if (table && self >= 0)
        table->slots[self].now.store(clock::MonotonicNanoseconds(), std::memory_order_release);
}

// The furthest this process's clock may go: a step past the slowest other sharing process.
std::int64_t Limit(std::int64_t target) {
    Table* table = g_table.load();
    if (!table)
        return target;
    const int self = g_self.load();
    std::int64_t horizon = target;
    for (int i = 0; i < kSlots; ++i) {
        if (i == self)
            continue;
        Slot& s = table->slots[i];
        int pid = s.pid.load(std::memory_order_acquire);
        if (pid == kFree || pid == kClaiming)
            continue;
        const bool gone = pid == kPending ? !Alive(s.parent.load()) : !Alive(pid);
        if (gone) {
            s.pid.compare_exchange_strong(pid, kFree);
            continue;
        }
        horizon = std::min(horizon, s.now.load(std::memory_order_acquire) + kSlack);
    }
    return horizon;
}

int Claim(int pid, std::int64_t now) {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        Slot& s = g_table.load()->slots[i];
        if (!s.pid.compare_exchange_strong(expected, kClaiming))
            continue;
        s.parent.store(static_cast<int>(::getpid()));
        s.now.store(now);
        s.pid.store(pid, std::memory_order_release);
        return i;
    }
    return -1;
}

void Leave() {
    if (g_driver) {
        g_driver->Stop();
        delete g_driver;
        g_driver = nullptr;
    }
    g_sharing = false;
    if (g_listener) {
        clock::RemoveAdvanceListener(g_listener);
        g_listener = 0;
    }
    const int self = g_self.exchange(-1);
    if (g_table.load() && self >= 0)
        g_table.load()->slots[self].pid.store(kFree, std::memory_order_release);
}

// Where this library lies, so that the processes started load it too; a sanitizer's runtime, which must come
// first in a sanitized program, goes before it.
std::string PreloadList() {
    Dl_info info{};
    std::string list;
    if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[4096];
        while (list.empty() && std::fgets(line, sizeof line, maps)) {
            const char* path = std::strchr(line, '/');
            if (path && (std::strstr(path, "/libasan.so") || std::strstr(path, "/libtsan.so"))) {
                list.assign(path, std::strcspn(path, "\n"));
                list += ':';
            }
        }
        std::fclose(maps);
    }
    if (::dladdr(reinterpret_cast<void*>(&ShareVirtualTime), &info) && info.dli_fname)
        list += info.dli_fname;
    return list;
}

// A process started while this one shares its time: taken over here, before its own code runs.
__attribute__((constructor)) void JoinSharedTime() {
    const char* setting = std::getenv(kVariable);
    if (!setting)
        return;
    const char* bar = std::strrchr(setting, '|');
    int slot = -1;
    std::int64_t wall = 0, monotonic = 0;
    if (!bar || std::sscanf(bar + 1, "%d,%" SCNd64 ",%" SCNd64, &slot, &wall, &monotonic) != 3 || slot < 0 ||
        slot >= kSlots)
        return;
    if (static_cast<size_t>(bar - setting) >= sizeof g_path)
        return;
    std::memcpy(g_path, setting, static_cast<size_t>(bar - setting));
    g_path[bar - setting] = 0;
    Table* table = Map(g_path);
    if (!table)
        return;
    g_table = table;
    clock::EnableVirtualTimeForTesting(wall, monotonic);
    table->slots[slot].now.store(monotonic);
    table->slots[slot].pid.store(static_cast<int>(::getpid()));
    g_self = slot;
    g_listener = clock::AddAdvanceListener(&Publish, nullptr);
    g_sharing = true;
    VirtualTimeDriverOptions options;
    options.limit = &Limit;
    g_driver = new VirtualTimeDriver(options);
    g_driver->Start();
    std::atexit(&Leave);
}

} // namespace

bool ShareVirtualTime() {
    if (g_sharing)
        return true;
    const std::string path = telvio::win32::PrefixRoot() + "/shared-time";
    if (path.size() >= sizeof g_path)
        return false;
    // Another prefix has its own table, the one its started processes are told of. The old mapping stays: a
    // driver's thread may still read it.
    if (!g_table.load() || path != g_path) {
        std::memcpy(g_path, path.c_str(), path.size() + 1);
        g_table = Map(g_path);
    }
    if (!g_table.load())
        return false;
    const int self = Claim(static_cast<int>(::getpid()), clock::MonotonicNanoseconds());
    if (self < 0)
        return false;
    g_self = self;
    g_listener = clock::AddAdvanceListener(&Publish, nullptr);
    g_sharing = true;
    return true;
}

std::int64_t SharedVirtualTimeLimit(std::int64_t target) {
    return Limit(target);
}

void StopSharingVirtualTime() {
    Leave();
}

} // namespace telvio::testing

// Every process started while the time is shared takes it over: its environment names the table, its slot and
// the time at its start, and its preload list holds this library.
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    using namespace telvio::testing;
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                          char* const[], char* const[]);
    static const Spawn real = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "posix_spawn"));
    if (!real)
        return ENOSYS;
    Table* table = g_table.load();
    if (!g_sharing.load() || !table)
        return real(pid, path, actions, attr, argv, envp);
    const std::int64_t monotonic = clock::MonotonicNanoseconds();
    const std::int64_t wall = clock::WallNanoseconds();
    const int slot = Claim(kPending, monotonic);
    if (slot < 0)
        return real(pid, path, actions, attr, argv, envp);
    std::vector<std::string> variables;
    const std::string preload = PreloadList();
    std::string inherited;
    for (char* const* e = envp; e && *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) {
            inherited = *e + 11;
            continue;
        }
        if (std::strncmp(*e, kVariable, sizeof kVariable - 1) != 0 || (*e)[sizeof kVariable - 1] != '=')
            variables.emplace_back(*e);
    }
    // A preload list inherited already names this library (and the runtime before it).
    variables.push_back("LD_PRELOAD=" + (inherited.find(preload) != std::string::npos ? inherited : preload));
    char setting[64];
    std::snprintf(setting, sizeof setting, "|%d,%" PRId64 ",%" PRId64, slot, wall, monotonic);
    variables.push_back(std::string(kVariable) + "=" + std::string(g_path) + setting);
    std::vector<char*> list;
    for (std::string& v : variables)
        list.push_back(v.data());
    list.push_back(nullptr);
    pid_t child = 0;
    const int rc = real(&child, path, actions, attr, argv, list.data());
    table->slots[slot].pid.store(rc == 0 ? static_cast<int>(child) : kFree, std::memory_order_release);
    if (rc == 0 && pid)
        *pid = child;
    return rc;
}
