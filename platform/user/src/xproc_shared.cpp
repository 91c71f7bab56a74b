/*
 * Lays out, maps and guards the shared memory through which the processes of a prefix see each
 * other's windows, message names, hot keys and screen layout. Segment::Current yields the segment
 * of the current prefix; Open maps it, with Initialise and Validate as the callbacks for filling
 * and checking it, and points a Segment at the tables inside. Methods ending in Locked expect the
 * caller to hold the segment's mutex, normally through a SegmentLock. A process is known by its
 * pid together with its start time from /proc, and a mismatch between the two is what lets others
 * free the records it left behind.
 */
#include "xproc_shared.h"

#include "win32/prefix.h"
#include "win32/sharedsegment.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace telvio::user::xproc {
namespace {

constexpr std::uint32_t kMagic = 0x52535554; // "TUSR"
// Validate treats a segment with another version as foreign, so this has to change with the layout
// of the records; otherwise processes built with different layouts would read each other's tables
// wrongly.
constexpr std::uint32_t kVersion = 3;

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
constexpr std::size_t Align(std::size_t n) {
    return (n + 63) & ~std::size_t{63};
}
// Header, windows, message names and hot keys follow one another at fixed offsets. Offsets are
// used, not stored pointers, because each process may map the segment at a different address.
constexpr std::size_t kWindowsOffset = Align(sizeof(SegmentHeader));
constexpr std::size_t kNamesOffset = kWindowsOffset + Align(sizeof(WindowRecord) * kMaxWindows);
constexpr std::size_t kHotKeysOffset = kNamesOffset + Align(std::size_t{kMessageNameLength} * kMaxMessageNames);
constexpr std::size_t kTotalSize = kHotKeysOffset + Align(sizeof(HotKeyRecord) * kMaxHotKeys);

// Works on fixed byte values, so processes with different locales agree on which names are equal.
// 0xD7 is skipped because it is the multiplication sign; folding it would make it equal to the
// division sign at 0xF7.
unsigned char FoldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    // Code page 1252: the Latin-1 capitals, and the three capitals in the 0x80 block.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 32);
    // These lie 16 below their small letters, not 32: 0x8A folds to 0x9A.
    if (c == 0x8A || c == 0x8C || c == 0x8E)
        return static_cast<unsigned char>(c + 16);
    if (c == 0x9F)
        return 0xFF;
    return c;
}

// Returns 0 for a file that cannot be opened, read or parsed. In those cases *zombie is not
// written, so the caller must set it beforehand.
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
    // Starts behind field 2, so the first token read is field 3. In "12 (a b) S 1 ..." that is S,
    // and the start time is the 20th token from there. A line that ends early leaves the start
    // time at 0.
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

// Written into this process's record whenever it joins a prefix.
std::atomic<bool> g_selfAnswers{false};

void Initialise(void* base, const std::string& prefix) {
    // Sets only what must not start as zero. The counts, the window serial and the process table
    // are not touched, so they rely on the new memory being zero-filled.
    auto* h = static_cast<SegmentHeader*>(base);
    h->version = kVersion;
    h->totalSize = kTotalSize;
    std::snprintf(h->prefix, sizeof h->prefix, "%s", prefix.c_str());
    win32::shm::InitRobustMutex(h->lock);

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

win32::shm::Found Validate(const void* base, const std::string& prefix) {
    const auto* h = static_cast<const SegmentHeader*>(base);
    // Initialise stores the magic last, so zero means that it has not finished. The prefix is
    // compared as well, because the segment is named after a hash and two paths could share one.
    if (h->magic == 0)
        return win32::shm::Found::Unfinished;
    if (h->magic != kMagic || h->version != kVersion || std::strncmp(h->prefix, prefix.c_str(), sizeof h->prefix) != 0)
        return win32::shm::Found::Foreign;
    return win32::shm::Found::Ours;
}

std::string PrefixOf(const void* header) {
    const auto* h = static_cast<const SegmentHeader*>(header);
    return h->magic == kMagic ? std::string(h->prefix, strnlen(h->prefix, sizeof h->prefix)) : std::string();
}

constexpr win32::shm::SegmentLayout kLayout{"u1", kTotalSize, sizeof(SegmentHeader), &Initialise, &Validate, &PrefixOf};

void RemoveStaleSegments() {
    win32::shm::RemoveStaleNowAndThen(kLayout);
}

} // namespace

void SetSelfAnswersWindows(bool answers) {
    // Stored before Segment::Current is called, because Open and AttachSelfLocked read it: a
    // segment opened now or for a later prefix gets the flag too.
    g_selfAnswers.store(answers);
    Segment* segment = Segment::Current();
    if (!segment)
        return;
    SegmentLock lock(*segment);
    if (!segment->AttachSelfLocked())
        return;
    const std::uint32_t self = SelfPid();
    for (ProcessRecord& p : segment->header().processes) {
        if (p.inUse && p.pid == self)
            p.answersWindows = answers ? 1 : 0;
    }
}

bool SomeProcessAnswersWindows() {
    Segment* segment = Segment::Current();
    if (!segment)
        return false;
    SegmentLock lock(*segment);
    for (const ProcessRecord& p : segment->header().processes) {
        // The start time is checked because a process that ended without being dropped keeps its
        // record; its answer must not count. The record itself is left in place here.
        if (p.inUse && p.answersWindows && ProcessStartTime(p.pid) == p.startTime)
            return true;
    }
    return false;
}

std::uint64_t ProcessStartTime(std::uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    bool zombie = false;
    std::uint64_t t = ReadStartTime(path, &zombie);
    // A zombie's stat line still shows its old start time, which would match its record; returning
    // 0 makes it count as ended.
    return zombie ? 0 : t;
}

std::uint32_t SelfPid() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint64_t SelfStartTime() {
    static std::atomic<std::uint64_t> cached{0};
    static std::atomic<std::uint32_t> cachedPid{0};
    std::uint32_t pid = SelfPid();
    // The cache is tied to the pid, so a forked child reads its own start time instead of using
    // its parent's.
    if (cachedPid.load() != pid) {
        // The time is stored before the pid, so a thread that sees the new pid also sees the time
        // that belongs to it.
        cached.store(ReadStartTime("/proc/self/stat", nullptr));
        cachedPid.store(pid);
    }
    return cached.load();
}

bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = FoldCase(static_cast<unsigned char>(*a));
        unsigned char cb = FoldCase(static_cast<unsigned char>(*b));
        // Comparing before testing for the end also handles different lengths: the shorter
        // string's 0 differs from the other's character, so neither is read past its end. Neither
        // pointer may be null.
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

void CopyField(char* field, std::size_t size, const char* text) {
    // A null text gives an empty field. The size must be at least 1, as size - 1 would wrap at 0.
    // With a size of 260, a 300-character text keeps 259 characters and the terminator.
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(field, text, n);
    field[n] = 0;
}

Segment* Segment::Current() {
    return win32::shm::PerPrefix<Segment>::Current(&Open, &RemoveStaleSegments);
}

Segment* Segment::Open(const std::string& prefix) {
    void* p = win32::shm::Map(kLayout, prefix);
    if (!p) {
        std::fprintf(stderr, "telvio: cannot map the window-system segment of %s: %s\n", prefix.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    auto segment = std::unique_ptr<Segment>(new Segment);
    auto* base = static_cast<char*>(p);
    segment->header_ = static_cast<SegmentHeader*>(p);
    segment->windows_ = reinterpret_cast<WindowRecord*>(base + kWindowsOffset);
    segment->names_ = base + kNamesOffset;
    segment->hotKeys_ = reinterpret_cast<HotKeyRecord*>(base + kHotKeysOffset);
    // Counts openings across all prefixes of this process, so the first segment gets 1.
    static std::atomic<std::uint32_t> opened{0};
    segment->serial_ = ++opened;
    if (g_selfAnswers.load()) {
        // A test that answers the windows says so in each prefix it comes to, before it starts a program there.
        SegmentLock lock(*segment);
        segment->AttachSelfLocked();
    }
    return segment.release();
}

void Segment::Lock() {
    // A process that died inside the lock does no harm: every step under it leaves the tables whole.
    win32::shm::LockRobustMutex(header_->lock, "window-system");
}

void Segment::Unlock() {
    ::pthread_mutex_unlock(&header_->lock);
}

void Segment::DropProcessLocked(ProcessRecord& process) {
    SegmentHeader& h = *header_;
    // Everything is matched by pid alone, so a stale record must be dropped before a new process
    // with the same pid enters anything. The high-water marks stay; freed window slots are found
    // again by the next allocation.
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
        // A reused pid is caught by the time: a record of pid 500 with start 9000 is dropped once
        // pid 500 shows 9500. Our own pid is skipped here, and AttachSelfLocked deals with an old
        // record under it.
        if (p.inUse && p.pid != self && ProcessStartTime(p.pid) != p.startTime)
            DropProcessLocked(p);
    }
}

bool Segment::AttachSelfLocked() {
    const std::uint32_t self = SelfPid();
    const std::uint64_t start = SelfStartTime();
    for (ProcessRecord& p : header_->processes) {
        if (p.inUse && p.pid == self) {
            if (p.startTime == start) {
                p.answersWindows = g_selfAnswers.load() ? 1 : 0;
                return true;
            }
            DropProcessLocked(p); // an ended process that had our pid
        }
    }
    // Takes the first free record; when there is none, ended processes are dropped and the table
    // is searched once more. It fails only if all 256 records are still taken after that.
    for (int pass = 0; pass < 2; ++pass) {
        for (ProcessRecord& p : header_->processes) {
            if (!p.inUse) {
                p = ProcessRecord{1, self, start, g_selfAnswers.load() ? 1u : 0u, 0};
                return true;
            }
        }
        DropEndedProcessesLocked();
    }
    return false;
}

std::uint64_t Segment::ProcessStartTimeLocked(std::uint32_t pid) {
    // Answers from the table without asking the system, so the result is as fresh as the last
    // DropEndedProcessesLocked.
    for (const ProcessRecord& p : header_->processes) {
        if (p.inUse && p.pid == pid)
            return p.startTime;
    }
    return 0;
}

} // namespace telvio::user::xproc
