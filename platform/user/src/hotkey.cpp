// The hot-key table of the prefix: one combination of modifiers and key has at most one holder among every
// window and thread of every process of the prefix.
#include "user/winuser.h"
#include "wndinternal.h"
#include "xproc.h"
#include "xproc_shared.h"

namespace telvio::user::hotkeys {
namespace {

// Keeps hot keys as records in a segment shared between processes, and reads or writes them only
// while a SegmentLock is held. Register and Find call DropEndedProcessesLocked before they scan,
// and each scan runs linearly up to a high-water mark. Unregister and UnregisterAll clear inUse on
// records that SameOwner matches, which leaves holes for Register to fill.
constexpr UINT kCombinationModifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

std::uint64_t Key(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

bool SameOwner(const xproc::HotKeyRecord& r, std::uint32_t pid, HWND hwnd, DWORD threadId) {
    // A window's hot keys belong to the window whatever thread asks; a thread hot key to its thread.
    return r.pid == pid && r.hwnd == Key(hwnd) && (hwnd || r.tid == threadId);
}

} // namespace

bool Register(HWND hwnd, DWORD threadId, int id, UINT modifiers, UINT virtualKey) {
    if (modifiers & ~(kCombinationModifiers | MOD_NOREPEAT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (virtualKey == 0 || virtualKey > 0xFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    xproc::Segment* segment = xproc::Segment::Current();
    if (!segment || !xproc::EnsureAttached()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // MOD_NOREPEAT is accepted but not stored, so Ctrl with MOD_NOREPEAT collides with plain Ctrl
    // on the same key.
    const UINT combination = modifiers & kCombinationModifiers;
    const std::uint32_t self = xproc::SelfPid();
    xproc::SegmentLock lock(*segment);
    segment->DropEndedProcessesLocked();
    xproc::SegmentHeader& h = segment->header();
    xproc::HotKeyRecord* mine = nullptr;
    xproc::HotKeyRecord* freeRecord = nullptr;
    // Nothing is written until the scan ends, so a refused call leaves an earlier hot key of the
    // same id as it was. The scan must go on past the caller's own record, as a later one may hold
    // the combination.
    for (std::uint32_t i = 0; i < h.hotKeyHighWater; ++i) {
        xproc::HotKeyRecord& r = segment->hotKey(i);
        if (!r.inUse) {
            if (!freeRecord)
                freeRecord = &r;
            continue;
        }
        // Tested before the collision check, so registering the same id with its present
        // combination succeeds. The same owner asking for that combination under another id is
        // refused.
        if (SameOwner(r, self, hwnd, threadId) && r.id == id) {
            mine = &r;
            continue;
        }
        if (r.modifiers == combination && r.virtualKey == virtualKey) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return false;
        }
    }
    // Registering (hwnd, id) again moves that hot key to the new combination.
    xproc::HotKeyRecord* target = mine ? mine : freeRecord;
    // The mark grows only when there is neither an own record nor a hole, so a full table still
    // takes new hot keys once a record is released.
    if (!target) {
        if (h.hotKeyHighWater >= xproc::kMaxHotKeys) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        target = &segment->hotKey(h.hotKeyHighWater++);
    }
    *target = xproc::HotKeyRecord{1, self, threadId, id, Key(hwnd), combination, virtualKey};
    return true;
}

// A missing segment and an unknown id both end in the same error.
bool Unregister(HWND hwnd, DWORD threadId, int id) {
    xproc::Segment* segment = xproc::Segment::Current();
    if (segment) {
        const std::uint32_t self = xproc::SelfPid();
        xproc::SegmentLock lock(*segment);
        xproc::SegmentHeader& h = segment->header();
        for (std::uint32_t i = 0; i < h.hotKeyHighWater; ++i) {
            xproc::HotKeyRecord& r = segment->hotKey(i);
            if (r.inUse && SameOwner(r, self, hwnd, threadId) && r.id == id) {
                r.inUse = 0;
                return true;
            }
        }
    }
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return false;
}

// With a null window this drops only the hot keys of the given thread; with a window it drops that
// window's, whatever threadId is. Finding none is no error.
void UnregisterAll(HWND hwnd, DWORD threadId) {
    xproc::Segment* segment = xproc::Segment::Current();
    if (!segment)
        return;
    const std::uint32_t self = xproc::SelfPid();
    xproc::SegmentLock lock(*segment);
    xproc::SegmentHeader& h = segment->header();
    for (std::uint32_t i = 0; i < h.hotKeyHighWater; ++i) {
        xproc::HotKeyRecord& r = segment->hotKey(i);
        if (r.inUse && SameOwner(r, self, hwnd, threadId))
            r.inUse = 0;
    }
}

// Each out pointer may be null, and none is written when there is no match.
bool Find(UINT modifiers, UINT virtualKey, HWND* owner, DWORD* processId, DWORD* threadId, int* id) {
    xproc::Segment* segment = xproc::Segment::Current();
    if (!segment)
        return false;
    const UINT combination = modifiers & kCombinationModifiers;
    xproc::SegmentLock lock(*segment);
    segment->DropEndedProcessesLocked();
    xproc::SegmentHeader& h = segment->header();
    for (std::uint32_t i = 0; i < h.hotKeyHighWater; ++i) {
        const xproc::HotKeyRecord& r = segment->hotKey(i);
        if (!r.inUse || r.modifiers != combination || r.virtualKey != virtualKey)
            continue;
        if (owner)
            *owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(r.hwnd));
        if (processId)
            *processId = r.pid;
        if (threadId)
            *threadId = r.tid;
        if (id)
            *id = r.id;
        return true;
    }
    return false;
}

} // namespace telvio::user::hotkeys
