// The window system's shared segment of the prefix: processes, the window directory, registered message names,
// hot keys, the screen layout and the system parameters.
//
// One POSIX shared-memory segment per prefix, named after a hash of the prefix path and guarded by one
// process-shared robust mutex. Records of a process that ended (told by its pid and host start time) are
// dropped by whoever next takes the lock to look at them.
#pragma once

#include "gdi/geometry.h"

#include <cstdint>
#include <pthread.h>
#include <string>

namespace telvio::user::xproc {

inline constexpr std::uint32_t kMaxProcesses = 256;
inline constexpr std::uint32_t kMaxWindows = 16384;
inline constexpr std::uint32_t kMaxMessageNames = 0x4000; // 0xC000 .. 0xFFFF
inline constexpr std::uint32_t kMaxHotKeys = 1024;
inline constexpr std::uint32_t kMaxMonitors = 16;
inline constexpr std::uint32_t kClassLength = 256;
inline constexpr std::uint32_t kTitleLength = 260;
inline constexpr std::uint32_t kMessageNameLength = 256;
inline constexpr std::uint32_t kDescriptionLength = 128;

struct ProcessRecord {
    std::uint32_t inUse;
    std::uint32_t pid;
    std::uint64_t startTime;      // host start time: tells a reused pid apart
    std::uint32_t answersWindows; // a test in it answers the prefix's boxes and dialogs, as a person would
    std::uint32_t reserved;
};

// WindowRecord::flags
inline constexpr std::uint32_t kWindowInUse = 1;
inline constexpr std::uint32_t kWindowTopLevel = 2;
inline constexpr std::uint32_t kWindowVisible = 4;
inline constexpr std::uint32_t kWindowMessageOnly = 8;

struct WindowRecord {
    std::uint32_t flags;
    std::uint32_t pid;
    std::uint32_t tid;
    std::uint32_t reserved;
    std::uint64_t hwnd;
    std::uint64_t parent;
    std::uint64_t serial; // creation order across the prefix
    char className[kClassLength];
    char title[kTitleLength];
};

struct HotKeyRecord {
    std::uint32_t inUse;
    std::uint32_t pid;
    std::uint32_t tid;
    std::int32_t id;
    std::uint64_t hwnd;
    std::uint32_t modifiers;
    std::uint32_t virtualKey;
};

struct MonitorRecord {
    std::uint32_t id;
    RECT rect;
    char description[kDescriptionLength];
};

struct TaskBarRecord {
    std::uint32_t present;
    std::uint32_t edge;
    std::int32_t thickness;
    std::uint32_t autoHide;
    std::uint32_t alwaysOnTop;
};

struct LayoutRecord {
    std::uint32_t generation;
    std::uint32_t count;
    std::uint32_t nextId;
    MonitorRecord monitors[kMaxMonitors]; // the primary first
    TaskBarRecord taskBar;
    std::uint32_t mirrors; // mirroring display drivers, listed after the adapters; they drive no monitor
};

struct SettingsRecord {
    std::uint32_t loaded;
    std::int32_t screenSaveActive;
    std::int32_t screenSaveTimeout; // seconds
    std::int32_t lowPowerActive;
    std::int32_t lowPowerTimeout;
    std::int32_t powerOffActive;
    std::int32_t powerOffTimeout;
    std::int32_t dragFullWindows;
};

struct SegmentHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t totalSize;
    char prefix[4096];
    pthread_mutex_t lock;
    std::uint32_t windowHighWater;
    std::uint32_t messageNameCount;
    std::uint32_t hotKeyHighWater;
    std::uint32_t reserved;
    std::uint64_t windowSerial;
    LayoutRecord layout;
    SettingsRecord settings;
    ProcessRecord processes[kMaxProcesses];
};

class Segment {
public:
    // The segment of the current prefix (opened again when the prefix changes); null when shared memory is
    // unavailable.
    static Segment* Current();

    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    void Lock();
    void Unlock();

    SegmentHeader& header() { return *header_; }
    WindowRecord& window(std::uint32_t index) { return windows_[index]; }
    char* messageName(std::uint32_t index) { return names_ + std::size_t{index} * kMessageNameLength; }
    HotKeyRecord& hotKey(std::uint32_t index) { return hotKeys_[index]; }

    // Which opening of a segment this is in the process (1 the first): the counts kept in a segment start again
    // in a new prefix's, and this tells them apart.
    std::uint32_t Serial() const { return serial_; }

    // Lock held. Frees the records of processes that ended.
    void DropEndedProcessesLocked();
    // Lock held. The record of this process (taken on first use); false when the table is full.
    bool AttachSelfLocked();
    // Lock held. The start time of a live process of the prefix, 0 when it is not one.
    std::uint64_t ProcessStartTimeLocked(std::uint32_t pid);

private:
    Segment() = default;
    static Segment* Open(const std::string& prefix);
    void DropProcessLocked(ProcessRecord& process);

    SegmentHeader* header_ = nullptr;
    WindowRecord* windows_ = nullptr;
    char* names_ = nullptr;
    HotKeyRecord* hotKeys_ = nullptr;
    std::uint32_t serial_ = 0;
};

class SegmentLock {
public:
    explicit SegmentLock(Segment& segment) : segment_(segment) { segment_.Lock(); }
    ~SegmentLock() { segment_.Unlock(); }
    SegmentLock(const SegmentLock&) = delete;
    SegmentLock& operator=(const SegmentLock&) = delete;

private:
    Segment& segment_;
};

// Tells the prefix whether this process answers the boxes and dialogs of its processes (a test does).
void SetSelfAnswersWindows(bool answers);
// Whether a live process of the prefix said it answers them.
bool SomeProcessAnswersWindows();

// Host start time of a process (clock ticks since boot), 0 when it does not run (or is a zombie).
std::uint64_t ProcessStartTime(std::uint32_t pid);
std::uint32_t SelfPid();
std::uint64_t SelfStartTime();

// Case-insensitive comparison in code page 1252.
bool EqualNoCase(const char* a, const char* b);
// Copies a string into a fixed field, cut to fit and always terminated.
void CopyField(char* field, std::size_t size, const char* text);

} // namespace telvio::user::xproc
