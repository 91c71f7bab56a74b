// The two hive files of the prefix and their in-process copies (internal to platform/win32).
//
// prefix/system.reg holds HKEY_LOCAL_MACHINE, prefix/user.reg HKEY_CURRENT_USER. prefix/registry.lock serves
// two purposes: writers hold flock() on it while they change a hive, and its first page, mapped shared, holds
// one change counter per hive. A writer replaces the hive file atomically (temporary file + rename) and then
// bumps the counter; a reader compares the counter with the one its copy was loaded at, which costs one
// memory read per call, and reloads only when they differ. The counter is odd from just before a rename until
// the writer's bump after it: a reader that finds it odd takes the lock, which waits out a live writer and,
// when the writer was killed in between, makes the count even again itself, so the file that writer left is
// read and not the copy from before it. A writer also compares the file itself (its
// identity, size and times) with the one it loaded, under the lock: a writer killed between its rename and the
// counter leaves a newer file with an old counter, and nobody may write over it from an older view.
//
// A hive that exists but cannot be read fails the call with the error and is never written over. A hive with
// lines that do not parse is copied aside before the first rewrite, to "system.reg.bad" and then
// "system.reg.2.bad", "system.reg.3.bad" ...: every bad original is kept. Temporary files of writers that were
// killed are removed by the next writer.
//
// Writes are lazy, as a registry's are: a change lands in this process's copy at once and the hive file is
// written at most about once a second, at once on RegFlushKey, at a clean exit, and as soon as another process
// wants to read or write that hive. The process with unwritten changes of a hive is its owner (its pid in the
// shared page, and an OFD lock on one byte of registry.lock past the page that ends with the process, so a
// killed owner is told from a live one); another process asks it to write through a futex in the shared page
// and waits until it lets go. A process waits for another only with nothing of its own unwritten, so two
// waits never close a circle. Changes kept unwritten are kept as replayable steps too: a file that changed
// under them anyway (an outside edit, an owner given up on) is read again and they are made again over it.
#pragma once

#include "hive.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

    // Writes what is unwritten and forces the hive file to stable storage.
    LONG Flush(HiveId id);
    // Writes every hive's unwritten changes (a clean exit); later changes are written through.
    void FlushAllForExit();

    // Counts the changes made through this process's copy of the hive.
    std::uint64_t Changes(HiveId id) const { return hives_[static_cast<int>(id)].changes; }
    // When this process last changed the hive while the change is not yet written (tv_sec 0 when none waits).
    timespec UnwrittenSince(HiveId id) const {
        const auto& h = hives_[static_cast<int>(id)];
        return h.pending.empty() ? timespec{} : h.lastChange;
    }

    // When the flusher writes the hive's unwritten changes (monotonic nanoseconds), 0 when none wait.
    std::int64_t WriteDue(HiveId id) const;

    // Writes what is unwritten, then drops every cached hive and the shared mapping (the prefix changed).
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
        std::uint64_t changes = 0;
        // Changes not yet in the file, in order, and since when (monotonic nanoseconds) the oldest waits.
        std::vector<Change> pending;
        std::int64_t dirtySince = 0;
        timespec lastChange{}; // wall clock
    };

    bool EnsureShared();
    std::uint64_t Counter(HiveId id) const;
    void BumpCounter(HiveId id);
    void SettleCounterLocked(HiveId id); // under the file lock: ends a dead writer's odd count
    LONG Load(HiveId id);
    std::string HivePath(HiveId id) const;
    LONG Save(HiveId id, bool& wrote); // wrote: false when the file already held this text
    LONG KeepBadCopy(HiveId id);
    void RemoveLeftovers(HiveId id);

    // Lazy writing; each expects mutex_ held.
    LONG WriteThroughLocked(HiveId id); // under the file lock: the hive and its pending changes into the file
    LONG FlushLocked(HiveId id);        // takes the file lock; writes the pending changes and lets go
    void FlushOwnLocked();              // every hive this process owns
    void BecomeOwnerLocked(HiveId id);  // under the file lock
    void LetGoLocked(HiveId id);        // under the file lock
    int OtherOwnerLocked(HiveId id);    // under the file lock: a live other owner's pid, else 0 (a dead one cleared)
    bool WaitForOtherOwner(HiveId id);  // until no other process owns the hive; false when it gave up
    void StartFlusherLocked();
    void FlusherLoop();
    bool OwnsAny() const;

    std::mutex mutex_;
    HiveState hives_[kHiveCount];
    std::string root_; // prefix root the state below belongs to
    int lockFd_ = -1;
    void* shared_ = nullptr; // mapped first page of registry.lock
    bool flusherRunning_ = false;
    bool exiting_ = false;
    std::uint32_t requestsSeen_ = 0; // the shared request count the flusher last acted on
};

} // namespace telvio::win32::detail
