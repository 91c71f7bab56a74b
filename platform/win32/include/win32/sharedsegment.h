// Named, fixed-size shared segments of the prefix: state that every process of the prefix shares, guarded by a
// process-shared robust mutex. Internal to the platform libraries; not part of the Windows surface.
#pragma once

#include "win32/prefix.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace telvio::win32::shm {

// How an existing segment of the right size looks to its kind.
enum class Found { Ours, Unfinished, Foreign };

struct SegmentLayout {
    // In the name: "/telvio-<kind>-<hash of the prefix>", with "-1" .. "-7" after it when a name is taken.
    const char* kind;
    std::size_t size;
    std::size_t headerSize;
    // Writes the header of a new or unfinished segment; creation lock held.
    void (*initialise)(void* base, const std::string& prefix);
    // Judges an existing segment; creation lock held.
    Found (*validate)(const void* base, const std::string& prefix);
    // The prefix a header of this kind belongs to, empty when it is not one (read by stale removal).
    std::string (*prefixOf)(const void* header);
};

// Maps the segment of `prefix`, creating it when needed. Null with errno set when it cannot; `name` receives the
// shm name.
void* Map(const SegmentLayout& layout, const std::string& prefix, std::string* name = nullptr);

// The user's record of live segments, in /dev/shm beside them: each segment made is entered with its prefix, so
// finding the segments of prefixes that are gone costs a look at each prefix folder, not a mapping of every
// segment. Segments made before the record knew their kind are found once by mapping them all.
//
// Enters a segment just made (`name` as given to shm_open) with the prefix folder it belongs to.
void RecordSegment(const std::string& name, const std::string& prefix);
// Removes the recorded segments whose prefix folder is gone (temporary test prefixes), so /dev/shm does not fill
// up, and the first time for `layout`'s kind also the unrecorded ones of that kind. Segments being created are left
// alone. For the section kind only `kind`, `headerSize` and `prefixOf` are read.
void RemoveStale(const SegmentLayout& layout);
// RemoveStale at a process's first use of a kind, unless some process of the user swept that kind less than
// kSweepInterval seconds ago: a machine that starts many processes a minute (a test run) has as many prefix folders
// to look at, and each start would pay for looking at all of them. True when it swept. The time of the last sweep
// is the modification time of the file SweepMarkerPath names.
constexpr long kSweepInterval = 60;
bool RemoveStaleNowAndThen(const SegmentLayout& layout);
std::string SweepMarkerPath(const char* kind);
// Drops a kind that no longer exists from the record (its segments were removed).
void ForgetKind(const char* kind);

void InitRobustMutex(pthread_mutex_t& mutex);
// Locks; true when a holder died inside the lock (the mutex is made consistent, the caller recovers what it
// can). Aborts, naming `what`, when the mutex is unusable.
bool LockRobustMutex(pthread_mutex_t& mutex, const char* what);

// The one T of each prefix this process used. They stay for good (threads still running at exit use them), and
// Current follows the prefix.
template <class T> class PerPrefix {
public:
    using Open = T* (*)(const std::string& prefix); // a new T, or null
    // `first` runs once, before the first open of the process.
    static T* Current(Open open, void (*first)()) {
        State& s = state();
        if (T* t = s.current.load(std::memory_order_acquire))
            return t;
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.listening) {
            s.listening = true;
            AddPrefixListener(&OnPrefixChanged);
        }
        const std::string prefix = PrefixRoot();
        auto it = s.byPrefix.find(prefix);
        if (it == s.byPrefix.end()) {
            if (!s.opened) {
                s.opened = true;
                first();
            }
            T* opened = open(prefix);
            if (!opened)
                return nullptr;
            it = s.byPrefix.emplace(prefix, std::unique_ptr<T>(opened)).first;
        }
        s.current.store(it->second.get(), std::memory_order_release);
        return it->second.get();
    }

    static std::vector<T*> All() {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        std::vector<T*> all;
        for (auto& entry : s.byPrefix)
            all.push_back(entry.second.get());
        return all;
    }

private:
    struct State {
        std::mutex lock;
        std::map<std::string, std::unique_ptr<T>> byPrefix;
        std::atomic<T*> current{nullptr};
        bool listening = false;
        bool opened = false;
    };
    static State& state() {
        static State* s = new State; // immortal, like the segments
        return *s;
    }
    static void OnPrefixChanged() { state().current.store(nullptr, std::memory_order_release); }
};

} // namespace telvio::win32::shm
