/*
 * Keeps the prefix's drive table in a tab-separated text file and supplies the per-drive write
 * fault and sector size. Lookups use a mutex-guarded cache that is parsed again when the file's
 * path, inode, size or time differs. A store bypasses that cache: under a lock file it rereads the
 * table, changes one letter and renames a complete new file into place, which the next lookup
 * notices. The write fault has its own file with a running counter, locked while it is updated, so
 * processes share one budget.
 */
#include "drivetable.h"

#include "win32/errors.h"
#include "win32/paths.h"
#include "win32/prefix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

std::string TablePath() {
    return PrefixRoot() + "/drives.txt";
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// An unknown type is written as "fixed", and TypeOf reads unknown names as fixed too, so the two
// functions agree on the default.
const char* TypeName(UINT type) {
    switch (type) {
    case DRIVE_REMOVABLE:
        return "removable";
    case DRIVE_REMOTE:
        return "remote";
    case DRIVE_CDROM:
        return "cdrom";
    case DRIVE_RAMDISK:
        return "ramdisk";
    default:
        return "fixed";
    }
}

UINT TypeOf(const std::string& name) {
    if (name == "removable")
        return DRIVE_REMOVABLE;
    if (name == "remote")
        return DRIVE_REMOTE;
    if (name == "cdrom")
        return DRIVE_CDROM;
    if (name == "ramdisk")
        return DRIVE_RAMDISK;
    return DRIVE_FIXED;
}

// A small file's text (the table is bounded: 26 lines), at most 1 MiB of it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buf[4096];
    // The last read usually hits the end and fails the stream, but gcount still tells how many
    // bytes arrived, so they are appended before the loop ends. A missing file gives empty text,
    // which parses as an empty table.
    while (in && text.size() < (1u << 20)) {
        in.read(buf, sizeof buf);
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// The table as last read, re-read when the file changed (by another process too).
struct Cache {
    std::mutex lock;
    // The path is part of the key, so a changed prefix does not get the old prefix's drives.
    std::string path;
    struct timespec mtime {};
    ino_t inode = 0;
    // -1 matches no real file size, so the first lookup, and the first after the file was missing,
    // parses the table.
    off_t size = -1;
    std::vector<DriveEntry> entries;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// Returns a copy, so callers can walk the entries after the lock is released while another thread
// refreshes the cache.
std::vector<DriveEntry> Current() {
    std::string path = TablePath();
    struct stat st;
    // The file is examined before it is read. If it is replaced in between, the new contents are
    // stored under the old inode and time, and the next call sees the difference and reads again.
    // The other order could keep old contents under new file data.
    bool present = ::stat(path.c_str(), &st) == 0;
    Cache& c = TheCache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!present) {
        c.path = path;
        c.size = -1;
        c.entries.clear();
        return {};
    }
    if (c.path != path || c.inode != st.st_ino || c.size != st.st_size || c.mtime.tv_sec != st.st_mtim.tv_sec ||
        c.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        c.entries = ParseDriveTable(ReadAll(path));
        c.path = path;
        c.inode = st.st_ino;
        c.size = st.st_size;
        c.mtime = st.st_mtim;
    }
    return c.entries;
}

// --- write-fault hook: prefix/testhooks/writefault_<letter> holds "budget error written" ---

std::string FaultPath(char letter) {
    // Setting bit 0x20 turns the upper-case letter into lower case, so 'd' and 'D' both name
    // writefault_d.
    return PrefixRoot() + "/testhooks/writefault_" + static_cast<char>(Upper(letter) | 0x20);
}

} // namespace

// Takes up to five tab-separated fields per line and ignores what follows the fifth. "d",
// "/srv/disc" and "cdrom" alone give drive D: as a writable CD-ROM with an empty label, because
// missing fields get defaults.
std::vector<DriveEntry> ParseDriveTable(std::string_view text) {
    std::vector<DriveEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Without this a table with DOS line ends would have "ro\r" as its last field, and the
        // drive would count as writable.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (fields.size() < 5) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos)
                break;
            start = tab + 1;
        }
        // Without a tab the whole line is one field, so blank lines and plain remarks are dropped
        // here.
        if (fields.size() < 2 || fields[0].size() != 1 || fields[1].empty())
            continue;
        const char letter = Upper(fields[0][0]);
        if (letter < 'A' || letter > 'Z')
            continue;
        DriveEntry e;
        e.letter = letter;
        e.host = std::string(fields[1]);
        e.type = fields.size() > 2 ? TypeOf(std::string(fields[2])) : DRIVE_FIXED;
        e.label = fields.size() > 3 ? std::string(fields[3]) : std::string();
        e.readOnly = fields.size() > 4 && fields[4] == "ro";
        // One entry per letter, the last line's.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [letter](const DriveEntry& x) { return x.letter == letter; }),
                      entries.end());
        entries.push_back(std::move(e));
    }
    return entries;
}

// Writes the values without escaping. A tab or newline inside a folder or label would shift the
// fields, which is why StoreDriveEntry refuses them.
std::string SerializeDriveTable(const std::vector<DriveEntry>& entries) {
    std::ostringstream out;
    for (const auto& e : entries)
        out << e.letter << '\t' << e.host << '\t' << TypeName(e.type) << '\t' << e.label << '\t'
            << (e.readOnly ? "ro" : "rw") << '\n';
    return out.str();
}

std::vector<DriveEntry> ReadDriveTable() {
    return Current();
}

std::optional<DriveEntry> LookupDriveEntry(char letter) {
    letter = Upper(letter);
    for (const DriveEntry& e : Current())
        if (e.letter == letter)
            return e;
    return std::nullopt;
}

bool DriveIsReadOnly(char letter) {
    auto e = LookupDriveEntry(letter);
    return e && e->readOnly;
}

bool StoreDriveEntry(const DriveEntry& entry) {
    char letter = Upper(entry.letter);
    if (letter < 'A' || letter > 'Z' || entry.host.find_first_of("\t\n") != std::string::npos ||
        entry.label.find_first_of("\t\n") != std::string::npos)
        return false;
    std::string path = TablePath();
    // The lock is a separate file because the rename replaces the table itself: a lock on the
    // table would stay with the old inode, and a process opening the new one would not wait for
    // it.
    int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd < 0)
        return false;
    ::flock(lockFd, LOCK_EX);
    std::vector<DriveEntry> entries;
    // Read from disk under the lock, not from the cache, so an entry another process has just
    // stored is not lost.
    entries = ParseDriveTable(ReadAll(path));
    std::vector<DriveEntry> kept;
    for (auto& e : entries)
        if (e.letter != letter)
            kept.push_back(e);
    // The letter's old entry was left out above, so an empty host folder simply adds nothing and
    // the drive is gone.
    if (!entry.host.empty()) {
        DriveEntry e = entry;
        e.letter = letter;
        kept.push_back(e);
    }
    std::string text = SerializeDriveTable(kept);
    std::string temp = path + ".new." + std::to_string(::getpid());
    bool ok = false;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // A short write counts as a failure. The descriptor is closed in either case, and only a
        // fully written file replaces the table; otherwise the old one remains.
        ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok)
            ::unlink(temp.c_str());
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return ok;
}

WriteAllowance TakeWriteAllowance(char letter, DWORD count) {
    WriteAllowance a;
    a.allowed = count;
    // Opened without creating it: no file means no hook, and the whole write is allowed.
    int fd = ::open(FaultPath(letter).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return a;
    if (::flock(fd, LOCK_EX) == 0) {
        char buf[96] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        unsigned long long budget = 0, written = 0;
        unsigned long error = 0;
        if (n > 0 && std::sscanf(buf, "%llu %lu %llu", &budget, &error, &written) == 3) {
            // Example with a budget of 100: a write of 60 passes and the counter becomes 60.
            // Another 60 would make 120, so it gets nothing and the counter stays; a later write
            // of 40 still fits.
            if (written + count <= budget) {
                written += count;
            } else {
                a.allowed = 0;
                a.error = static_cast<DWORD>(error);
            }
            char out[96];
            int len = std::snprintf(out, sizeof out, "%llu %lu %llu\n", budget, error, written);
            // A counter that cannot be stored stays as it was; this write is judged all the same.
            if (::ftruncate(fd, 0) == 0)
                (void)!::pwrite(fd, out, static_cast<std::size_t>(len), 0);
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return a;
}

// The answer is remembered per host folder, not per letter, so a drive mapped to another folder is
// measured again.
std::uint32_t DriveSectorSize(char letter) {
    std::string root;
    if (auto e = LookupDriveEntry(letter))
        root = e->host;
    else
        root = DriveRoot(letter);
    // The direct-I/O alignment the host gives a file of that folder, asked of a nameless file there.
    static std::mutex lock;
    static std::map<std::string, std::uint32_t> known;
    std::lock_guard<std::mutex> guard(lock);
    auto it = known.find(root);
    if (it != known.end())
        return it->second;
    std::uint32_t size = 512;
    // O_TMPFILE creates a file without a directory entry, so nothing is left behind once the
    // descriptor is closed.
    int fd = ::open(root.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct statx sx {};
        // The largest of the values is used for both memory and offsets: 4096 for offsets and 512
        // for memory gives 4096. If the host does not report them, 512 is used.
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
            sx.stx_dio_offset_align > 0)
            size = std::max<std::uint32_t>({512u, sx.stx_dio_offset_align, sx.stx_dio_mem_align});
        ::close(fd);
    } else {
        return size; // not remembered: the folder may be writable later
    }
    known[root] = size;
    return size;
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

// Starts a new budget with the written counter at 0, replacing a hook already set for the drive.
// The rename keeps TakeWriteAllowance from reading a half-written line.
bool SetWriteFaultForTesting(char driveLetter, std::uint64_t afterBytes, DWORD error) {
    std::string folder = PrefixRoot() + "/testhooks";
    ::mkdir(folder.c_str(), 0777);
    std::string path = detail::FaultPath(driveLetter);
    std::string temp = path + ".new." + std::to_string(::getpid());
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "%llu %lu 0\n", static_cast<unsigned long long>(afterBytes), static_cast<unsigned long>(error));
    bool ok = std::fclose(f) == 0 && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Afterwards TakeWriteAllowance finds no file and lets every write on the drive through.
void ClearWriteFaultForTesting(char driveLetter) {
    ::unlink(detail::FaultPath(driveLetter).c_str());
}

} // namespace telvio::win32
