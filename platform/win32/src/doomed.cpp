/*
 * Keeps a list on disk of files to be unlinked once the process that recorded them is gone. A
 * process adds an entry with AddDoomed and takes it back with RemoveDoomed; SweepDoomed, run by
 * any process, unlinks what ended processes left behind and drops their entries. An entry names
 * its process by pid and start time and its file by path, device and inode, so a reused pid or
 * file name is not mistaken for the old one. Each change reads the whole list and writes it back
 * under one LockedList, whose exclusive lock keeps other processes from changing it in between.
 */
#include "doomed.h"

#include "fileobject.h"
#include "win32/prefix.h"

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

// One line of the list, with the fields in the order pid, start time, device, inode, drive, host.
// The path stands last because it may contain spaces.
struct Doomed {
    std::uint32_t pid = 0;
    std::uint64_t startTime = 0;
    std::uint64_t device = 0, inode = 0;
    char drive = 'C';
    std::string host;
};

std::string ListPath() {
    return PrefixRoot() + "/doomed.txt";
}

std::uint64_t OwnStart() {
    static const std::uint64_t start = HostProcessStartTime(static_cast<std::uint32_t>(::getpid()));
    return start;
}

// The list, open and locked for the life of the object.
class LockedList {
public:
    // Waits until the present holder lets go. Without create, a missing list leaves ok() false,
    // which callers take as nothing to do. The lock belongs to this one open, so a second
    // LockedList made by the same thread while the first lives would wait forever.
    explicit LockedList(bool create) {
        fd_ = ::open(ListPath().c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedList() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;
    bool ok() const { return fd_ >= 0; }

    std::vector<Doomed> Read() const {
        std::vector<Doomed> out;
        std::string text;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = ::pread(fd_, buf, sizeof buf, at)) > 0 && text.size() < (1u << 24)) {
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Doomed d;
            unsigned long long start = 0, dev = 0, ino = 0;
            char drive = 'C';
            if (!(fields >> d.pid >> start >> dev >> ino >> drive))
                continue;
            // Eats the single space after the drive, so getline takes the rest as the path, with
            // any spaces of its own.
            fields.get();
            std::getline(fields, d.host);
            d.startTime = start;
            d.device = dev;
            d.inode = ino;
            d.drive = drive;
            if (!d.host.empty())
                out.push_back(std::move(d));
        }
        return out;
    }
    void Write(const std::vector<Doomed>& list) const {
        std::ostringstream out;
        for (const Doomed& d : list)
            out << d.pid << ' ' << d.startTime << ' ' << d.device << ' ' << d.inode << ' ' << d.drive << ' ' << d.host
                << '\n';
        std::string text = out.str();
        // The old text goes first, or a shorter list would end in the tail of the longer one.
        if (::ftruncate(fd_, 0) == 0)
            (void)!::pwrite(fd_, text.data(), text.size(), 0);
    }

private:
    int fd_ = -1;
};

} // namespace

void AddDoomed(const std::string& hostPath, const FileIdentity& file, char drive) {
    // A line break in the path would split the entry over two lines, so such a file is not
    // recorded.
    if (hostPath.find('\n') != std::string::npos)
        return;
    LockedList list(true);
    if (!list.ok())
        return;
    auto entries = list.Read();
    entries.push_back(
        Doomed{static_cast<std::uint32_t>(::getpid()), OwnStart(), file.device, file.inode, drive, hostPath});
    list.Write(entries);
}

void RemoveDoomed(const std::string& hostPath, const FileIdentity& file) {
    LockedList list(false);
    if (!list.ok())
        return;
    auto entries = list.Read();
    std::uint32_t self = static_cast<std::uint32_t>(::getpid());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Only this process's own entry for the very same file matches. One entry goes per call,
        // so a file added twice needs two removals.
        if (it->pid == self && it->host == hostPath && it->device == file.device && it->inode == file.inode) {
            entries.erase(it);
            list.Write(entries);
            return;
        }
    }
}

void SweepDoomed() {
    struct stat st;
    // Spares opening and locking when there is nothing to sweep. The size is tested as well
    // because Write leaves an empty file behind when the last entry goes.
    if (::stat(ListPath().c_str(), &st) != 0 || st.st_size == 0)
        return;
    LockedList list(false);
    if (!list.ok())
        return;
    auto entries = list.Read();
    std::vector<Doomed> kept;
    bool changed = false;
    for (const Doomed& d : entries) {
        // An entry with our pid but another start time comes from an earlier process that had the
        // same number, so it counts as dead.
        bool alive = d.pid == static_cast<std::uint32_t>(::getpid()) ? d.startTime == OwnStart()
                                                                     : HostProcessStartTime(d.pid) == d.startTime;
        if (alive) {
            kept.push_back(d);
            continue;
        }
        changed = true;
        // Only the file that process opened: another may have taken its name since.
        struct stat now;
        // lstat looks at a symbolic link itself, not its target. The device is compared too, since
        // inode numbers are unique only within one device.
        if (::lstat(d.host.c_str(), &now) == 0 && static_cast<std::uint64_t>(now.st_dev) == d.device &&
            static_cast<std::uint64_t>(now.st_ino) == d.inode)
            UnlinkAccounted(d.host, d.drive);
    }
    // Entries of dead processes go whether or not their file was still there to unlink.
    if (changed)
        list.Write(kept);
}

} // namespace telvio::win32::detail
