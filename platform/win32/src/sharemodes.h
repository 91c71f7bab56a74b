// Share modes of open files, enforced between every handle of every process of the prefix.
//
// One table file in the prefix holds a record per open (process, access, sharing, device and inode). An open
// takes the table's lock, checks its access and sharing against the other live opens of the same file and adds
// its record; closing removes it. Records of processes that ended are dropped when they are met.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <string>

namespace telvio::win32::detail {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct ShareToken {
    std::string table;      // host path of the table the record is in
    std::uint64_t slot = 0; // record index
    std::uint64_t openId = 0;
    bool valid = false;
};

// Holds the table's lock for its lifetime (open + check + add is one step for every process).
class ShareTable {
public:
    // The table of the current prefix, or the one at a given host path.
    explicit ShareTable(std::string tablePath = {});
    ~ShareTable();
    ShareTable(const ShareTable&) = delete;
    ShareTable& operator=(const ShareTable&) = delete;

    bool ok() const { return fd_ >= 0; }

    // True when an open with this access (specific rights) and sharing conflicts with a live open.
    bool Conflicts(const FileIdentity& file, DWORD access, DWORD share);
    // Records an open. Opens without read, write or delete access are not recorded (they never conflict).
    ShareToken Add(const FileIdentity& file, DWORD access, DWORD share);
    // Removes the record of an open.
    void Remove(const ShareToken& token);

private:
    std::string path_;
    int fd_ = -1;
};

// Start time of a running host process (clock ticks since boot), 0 when it does not run or has ended.
std::uint64_t HostProcessStartTime(std::uint32_t pid);

// Takes the lock of the token's table and removes the record.
void RemoveShare(const ShareToken& token);

} // namespace telvio::win32::detail
