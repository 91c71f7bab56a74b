#include "sharemodes.h"

#include "win32/file.h"
#include "win32/prefix.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

struct Record {
    std::uint32_t pid; // 0: free slot
    std::uint32_t access;
    std::uint32_t share;
    std::uint32_t reserved;
    std::uint64_t startTime; // the process's start time, so that a reused pid is not taken for the old process
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t openId;
};
static_assert(sizeof(Record) == 48, "table record layout");

// Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat), 0 when it does not run.
std::uint64_t ProcessStartTime(std::uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // The command name may hold spaces and parentheses: fields are counted after the last ')'.
    char* p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    // A zombie has ended: its opens are gone although it is not reaped yet.
    if (p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X'))
        return 0;
    int field = 2;
    for (++p; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    return std::strtoull(p, nullptr, 10);
}

std::uint64_t OwnStartTime() {
    static const std::uint64_t start = ProcessStartTime(static_cast<std::uint32_t>(::getpid()));
    return start;
}

bool Alive(const Record& r) {
    if (r.pid == static_cast<std::uint32_t>(::getpid()))
        return r.startTime == OwnStartTime();
    return ProcessStartTime(r.pid) == r.startTime;
}

bool HasRead(DWORD a) {
    return a & (FILE_READ_DATA | FILE_EXECUTE);
}
bool HasWrite(DWORD a) {
    return a & (FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool HasDelete(DWORD a) {
    return a & DELETE;
}
bool Recorded(DWORD a) {
    return HasRead(a) || HasWrite(a) || HasDelete(a);
}

bool Clash(DWORD access, DWORD share, const Record& r) {
    return (HasRead(access) && !(r.share & FILE_SHARE_READ)) || (HasWrite(access) && !(r.share & FILE_SHARE_WRITE)) ||
           (HasDelete(access) && !(r.share & FILE_SHARE_DELETE)) || (HasRead(r.access) && !(share & FILE_SHARE_READ)) ||
           (HasWrite(r.access) && !(share & FILE_SHARE_WRITE)) || (HasDelete(r.access) && !(share & FILE_SHARE_DELETE));
}

std::vector<Record> ReadAll(int fd) {
    std::vector<Record> records;
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0)
        return records;
    records.resize(static_cast<std::size_t>(size) / sizeof(Record));
    ssize_t n = ::pread(fd, records.data(), records.size() * sizeof(Record), 0);
    records.resize(n > 0 ? static_cast<std::size_t>(n) / sizeof(Record) : 0);
    return records;
}

void WriteRecord(int fd, std::uint64_t slot, const Record& r) {
    ssize_t n = ::pwrite(fd, &r, sizeof r, static_cast<off_t>(slot * sizeof(Record)));
    (void)n; // a failed write leaves a record that the dead-process check or the next close drops
}

std::atomic<std::uint64_t> g_nextOpenId{1};

} // namespace

ShareTable::ShareTable(std::string tablePath)
    : path_(tablePath.empty() ? PrefixRoot() + "/sharemodes.tbl" : std::move(tablePath)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return;
    // flock belongs to the open file description: it excludes other threads of this process as well.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

ShareTable::~ShareTable() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

bool ShareTable::Conflicts(const FileIdentity& file, DWORD access, DWORD share) {
    if (fd_ < 0 || !Recorded(access))
        return false;
    std::vector<Record> records = ReadAll(fd_);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.pid == 0 || r.device != file.device || r.inode != file.inode || !Clash(access, share, r))
            continue;
        if (Alive(r))
            return true;
        WriteRecord(fd_, i, Record{});
    }
    return false;
}

ShareToken ShareTable::Add(const FileIdentity& file, DWORD access, DWORD share) {
    ShareToken token;
    if (fd_ < 0 || !Recorded(access))
        return token;
    std::vector<Record> records = ReadAll(fd_);
    std::size_t slot = records.size();
    for (std::size_t i = 0; i < records.size() && slot == records.size(); ++i)
        if (records[i].pid == 0)
            slot = i;
    if (slot == records.size()) {
        // No free slot: sweep the records of ended processes before the table grows.
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!Alive(records[i])) {
                WriteRecord(fd_, i, Record{});
                if (slot == records.size())
                    slot = i;
            }
        }
    }
    Record r{};
    r.pid = static_cast<std::uint32_t>(::getpid());
    r.access = access;
    r.share = share;
    r.startTime = OwnStartTime();
    r.device = file.device;
    r.inode = file.inode;
    r.openId = g_nextOpenId.fetch_add(1);
    WriteRecord(fd_, slot, r);
    token.table = path_;
    token.slot = slot;
    token.openId = r.openId;
    token.valid = true;
    return token;
}

void ShareTable::Remove(const ShareToken& token) {
    if (fd_ < 0 || !token.valid)
        return;
    Record r{};
    if (::pread(fd_, &r, sizeof r, static_cast<off_t>(token.slot * sizeof(Record))) != sizeof r)
        return;
    if (r.pid == static_cast<std::uint32_t>(::getpid()) && r.openId == token.openId)
        WriteRecord(fd_, token.slot, Record{});
}

void RemoveShare(const ShareToken& token) {
    if (!token.valid)
        return;
    // The prefix may have changed since the open: the record goes from the table it was added to.
    ShareTable table(token.table);
    table.Remove(token);
}

std::uint64_t HostProcessStartTime(std::uint32_t pid) {
    return ProcessStartTime(pid);
}

} // namespace telvio::win32::detail
