/*
 * Gives the processes of a prefix one shared memory segment per kind and removes segments whose
 * prefix folder no longer exists. Map names a segment after its kind and a hash of the prefix,
 * creates or checks it under the segment's own flock, and enters it in a per-user text record. The
 * sweeps work from that record and go through /dev/shm when a kind has no line there. A creator
 * waits for the record lock while it holds the segment's flock, so code holding the record lock
 * must not wait for a segment.
 */
#include "win32/sharedsegment.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::win32::shm {
namespace {

// All processes must get the same value for the same prefix, or they would map different segments.
// Map tells two prefixes with one hash apart.
std::uint64_t Hash64(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string NameStart(const SegmentLayout& layout) {
    return std::string("telvio-") + layout.kind + "-";
}

// The record: lines "seg\t<name>\t<prefix>" for each segment made, "kind\t<kind>" for each kind whose unrecorded
// segments were looked for. One per user, as the segments are; writers hold the lock file's flock, and a rewrite
// replaces the record whole (temporary file + rename), so a reader never sees half of one.
std::string RecordPath() {
    return "/dev/shm/telvio-live-segments-" + std::to_string(::getuid());
}

// The lock is on a file of its own because ReplaceRecord renames a new file over the record: a
// lock on the old one would exclude nobody.
class RecordLock {
public:
    RecordLock() : fd_(::open((RecordPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~RecordLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the flock
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadRecord() {
    std::string text;
    const int fd = ::open(RecordPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool AppendRecord(const std::string& lines) {
    const int fd = ::open(RecordPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, lines);
    ::close(fd);
    return written;
}

// The fixed temporary name needs the caller to hold the RecordLock. A failure leaves the old
// record in place.
bool ReplaceRecord(const std::string& text) {
    const std::string temp = RecordPath() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, text);
    ::close(fd);
    if (!written || ::rename(temp.c_str(), RecordPath().c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// A tab or newline inside a field would split the record line wrongly when it is read back.
bool Recordable(const std::string& text) {
    return !text.empty() && text.find_first_of("\t\n") == std::string::npos;
}

// A segment of a prefix whose folder is gone, and which nobody is creating (its creator holds its flock).
bool Unlinkable(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Fails while Map holds its exclusive lock. Blocking here could deadlock with a creator
    // waiting for the record lock.
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A check that fails, say for lack of permission, counts as not gone, so the segment stays.
bool PrefixGone(const std::string& prefix) {
    std::error_code ec;
    return !std::filesystem::exists(prefix, ec) && !ec;
}

// The segments of a kind the record does not hold: each mapped to read whose it is. Stale ones are removed,
// live ones entered in `lines`.
void ScanUnrecorded(const SegmentLayout& layout, const std::string& record, std::string& lines) {
    DIR* dir = ::opendir("/dev/shm");
    if (!dir)
        return;
    const std::string start = NameStart(layout);
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0)
            continue;
        std::string name = std::string("/") + entry->d_name;
        // The closing tab keeps a name from matching a longer one, such as the same hash followed
        // by "-1".
        if (record.find("seg\t" + name + "\t") != std::string::npos)
            continue;
        int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat st {};
        // A segment being created is locked; leave it alone.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= layout.headerSize) {
            // The size is checked first because reading a mapped page past the object's end raises
            // SIGBUS.
            void* p = ::mmap(nullptr, layout.headerSize, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                // An empty prefix means an unrecognised header: the segment is neither removed nor
                // recorded.
                std::string prefix = layout.prefixOf(p);
                if (!prefix.empty() && PrefixGone(prefix))
                    stale.push_back(name);
                else if (Recordable(prefix))
                    lines += "seg\t" + name + "\t" + prefix + "\n";
                ::munmap(p, layout.headerSize);
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    for (const auto& name : stale)
        ::shm_unlink(name.c_str());
}

} // namespace

void RecordSegment(const std::string& name, const std::string& prefix) {
    if (!Recordable(name) || !Recordable(prefix))
        return; // found by the next scan of its kind instead
    RecordLock lock;
    if (lock.held())
        AppendRecord("seg\t" + name + "\t" + prefix + "\n");
}

void RemoveStale(const SegmentLayout& layout) {
    RecordLock lock;
    if (!lock.held())
        return;
    const std::string record = ReadRecord();
    std::string kept, added;
    bool changed = false;
    // The kind line means older segments were already looked for; Map records later ones, so the
    // directory scan is not repeated while the line stands.
    if (record.find(std::string("kind\t") + layout.kind + "\n") == std::string::npos) {
        ScanUnrecorded(layout, record, added);
        added += std::string("kind\t") + layout.kind + "\n";
        changed = true;
    }
    std::size_t pos = 0;
    while (pos < record.size()) {
        std::size_t end = record.find('\n', pos);
        if (end == std::string::npos)
            end = record.size(); // a line cut short by a writer that died: dropped
        const std::string line = record.substr(pos, end - pos);
        const bool whole = end < record.size();
        pos = end + 1;
        if (line.rfind("seg\t", 0) == 0 && whole) {
            // For "/a" of prefix "/p" the second tab is at 6: the name is the 2 characters from 4,
            // the prefix all from 7.
            const std::size_t tab = line.find('\t', 4);
            if (tab == std::string::npos) {
                changed = true;
                continue;
            }
            const std::string name = line.substr(4, tab - 4), prefix = line.substr(tab + 1);
            struct stat st {};
            if (::stat(("/dev/shm" + name).c_str(), &st) != 0) {
                changed = true; // removed already
                continue;
            }
            // A segment whose folder is gone but whose flock is taken keeps its line for a later
            // sweep.
            if (PrefixGone(prefix) && Unlinkable(name)) {
                ::shm_unlink(name.c_str());
                changed = true;
                continue;
            }
        } else if (line.rfind("kind\t", 0) != 0 || !whole) {
            changed = true;
            continue;
        }
        kept += line;
        kept += '\n';
    }
    if (changed)
        ReplaceRecord(kept + added);
}

// Tries up to eight names, the bare hash and then "-1" to "-7". Returns a mapping that outlives
// the closed descriptor, or null.
void* Map(const SegmentLayout& layout, const std::string& prefix, std::string* nameOut) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Hash64(prefix)));
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = "/" + NameStart(layout) + hex;
        if (attempt > 0)
            name += "-" + std::to_string(attempt);
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        ::flock(fd, LOCK_EX);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return nullptr;
        }
        // Under the flock, size 0 means a new segment or one whose creator died before ftruncate.
        // Other openers wait at the flock until it is initialised.
        bool fresh = st.st_size == 0;
        if (fresh && ::ftruncate(fd, static_cast<off_t>(layout.size)) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (!fresh && static_cast<std::size_t>(st.st_size) != layout.size) {
            ::close(fd); // another layout under our name: take the next name
            continue;
        }
        void* p = ::mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        // A new segment is all zero bytes, so validate is skipped. When validate says Unfinished,
        // a creator died halfway and initialise runs again.
        Found found = fresh ? Found::Unfinished : layout.validate(p, prefix);
        if (found == Found::Unfinished) {
            layout.initialise(p, prefix);
            RecordSegment(name, prefix);
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        if (found == Found::Foreign) {
            ::munmap(p, layout.size);
            continue;
        }
        if (nameOut)
            *nameOut = name;
        return p;
    }
    errno = EEXIST;
    return nullptr;
}

std::string SweepMarkerPath(const char* kind) {
    return RecordPath() + ".swept-" + kind;
}

// The marker's modification time is the time of the last sweep for all processes of the user.
bool RemoveStaleNowAndThen(const SegmentLayout& layout) {
    const std::string marker = SweepMarkerPath(layout.kind);
    struct stat st {};
    // time() reads the coarse clock, which can be a second behind the stamp a file got a moment ago: a marker
    // that far ahead is one just written, not a clock set back.
    const std::time_t now = std::time(nullptr);
    // With now at 100, a marker at 101 counts as fresh, while one at 500 comes from a clock since
    // set back and does not hold off the sweep.
    if (::stat(marker.c_str(), &st) == 0 && st.st_mtime <= now + 1 && now - st.st_mtime < kSweepInterval)
        return false;
    RemoveStale(layout);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
    return true;
}

// Takes out the kind's line so that the next RemoveStale of that kind scans /dev/shm again; the
// segment lines stay.
void ForgetKind(const char* kind) {
    RecordLock lock;
    if (!lock.held())
        return;
    const std::string record = ReadRecord(), gone = std::string("kind\t") + kind;
    std::string kept;
    std::size_t pos = 0;
    while (pos < record.size()) {
        std::size_t end = record.find('\n', pos);
        if (end == std::string::npos)
            end = record.size();
        if (record.compare(pos, end - pos, gone) != 0)
            kept.append(record, pos, end - pos).push_back('\n');
        pos = end + 1;
    }
    // Dropping the line shrinks the text by more than the one newline a cut-short last line gains,
    // so equal sizes mean nothing changed.
    if (kept.size() != record.size())
        ReplaceRecord(kept);
}

// Process-shared because the mutex lies in a mapped segment; robust so that the next locker gets
// EOWNERDEAD instead of hanging when a holder dies. Must not run on a mutex in use.
void InitRobustMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

// True means the last holder died inside: the lock is held, but the data under it may be half
// changed and the caller must repair it.
bool LockRobustMutex(pthread_mutex_t& mutex, const char* what) {
    int r = ::pthread_mutex_lock(&mutex);
    // Without pthread_mutex_consistent before the unlock, the mutex would become unusable for
    // everyone.
    if (r == EOWNERDEAD) {
        ::pthread_mutex_consistent(&mutex);
        return true;
    }
    if (r != 0) {
        std::fprintf(stderr, "telvio: %s lock unusable (%d)\n", what, r);
        std::abort();
    }
    return false;
}

} // namespace telvio::win32::shm
