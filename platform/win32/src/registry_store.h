// The two hive files of the prefix and their in-process copies (internal to platform/win32).
//
// prefix/system.reg holds HKEY_LOCAL_MACHINE, prefix/user.reg HKEY_CURRENT_USER. prefix/registry.lock serves
// two purposes: writers hold flock() on it while they change a hive, and its first page, mapped shared, holds
// one change counter per hive. A writer replaces the hive file atomically (temporary file + rename) and then
// bumps the counter; a reader compares the counter with the one its copy was loaded at, which costs one
// memory read per call, and reloads only when they differ. A writer also compares the file itself (its
// identity, size and times) with the one it loaded, under the lock: a writer killed between its rename and the
// counter leaves a newer file with an old counter, and nobody may write over it from an older view.
//
// A hive that exists but cannot be read fails the call with the error and is never written over. A hive with
// lines that do not parse is copied aside before the first rewrite, to "system.reg.bad" and then
// "system.reg.2.bad", "system.reg.3.bad" ...: every bad original is kept. Temporary files of writers that were
// killed are removed by the next writer.
#pragma once

#include "hive.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace telvio::win32::detail {

enum class HiveId { Machine = 0, User = 1 };
constexpr int kHiveCount = 2;

class RegistryStore {
public:
    static RegistryStore& Instance();

    // Every member below expects this mutex to be held by the caller.
    std::mutex& Mutex() { return mutex_; }

    // The hive as its file holds it now; null when the file exists but cannot be read, with the error.
    Hive* Read(HiveId id, LONG& error);
    // Whether the hive's file, as last loaded, held lines that did not parse (loaded first when it is not yet).
    bool IsDamaged(HiveId id);
    // Changes whenever the in-process copy is replaced or modified (cached key pointers are stale then).
    std::uint64_t Generation(HiveId id) const { return hives_[static_cast<int>(id)].generation; }

    // Runs `change` on the current hive under the cross-process lock. When it reports a change, the hive is
    // written through before Modify returns; a failed write drops the change and gives ERROR_REGISTRY_IO_FAILED.
    using Change = std::function<LONG(Hive& hive, bool& changed)>;
    LONG Modify(HiveId id, const Change& change);

    // Forces the hive file to stable storage.
    LONG Flush(HiveId id);

    // Drops every cached hive and the shared mapping (the prefix changed).
    void Reset();

private:
    RegistryStore();
    // What tells one version of a hive file from another.
    struct FileStamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0; // nanoseconds
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::string& path);
    struct HiveState {
        Hive hive;
        bool loaded = false;
        std::uint64_t loadedCounter = 0;
        std::uint64_t generation = 1;
        bool backupPending = false; // the file had lines we could not read: keep a copy before overwriting it
        bool damaged = false;       // the last load found such lines (kept after the copy is made)
        FileStamp stamp;            // the file the hive was loaded from
    };

    bool EnsureShared();
    std::uint64_t Counter(HiveId id) const;
    void BumpCounter(HiveId id);
    LONG Load(HiveId id);
    std::string HivePath(HiveId id) const;
    LONG Save(HiveId id);
    LONG KeepBadCopy(HiveId id);
    void RemoveLeftovers(HiveId id);

    std::mutex mutex_;
    HiveState hives_[kHiveCount];
    std::string root_; // prefix root the state below belongs to
    int lockFd_ = -1;
    void* shared_ = nullptr; // mapped first page of registry.lock
};

} // namespace telvio::win32::detail
