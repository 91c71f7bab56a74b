// The window directory and the registered window messages of the prefix.
#include "xproc_directory.h"

#include "user/winuser.h"
#include "xproc.h"
#include "xproc_shared.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace telvio::user::xproc {
namespace {

// Index i in the segment's name table is message 0xC000 + i, so the table position is the number
// itself and an entry must not move once it is given out.
constexpr UINT kFirstRegisteredMessage = 0xC000;

std::uint64_t Key(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

// Where this process's windows sit in the directory of the current segment.
struct LocalIndex {
    // Taken before the segment's lock in both Upsert and Remove; taking the two in the other order
    // elsewhere could dead-lock.
    std::mutex lock;
    Segment* segment = nullptr;
    // Window handle to directory slot. It is only a hint: Upsert and Remove compare the record's
    // handle and pid before they rely on it.
    std::unordered_map<std::uint64_t, std::uint32_t> slots;

    // Slot numbers mean something in one segment only, so the map is emptied when the process has
    // moved to another prefix's segment. Upsert then enters each window afresh at its next change.
    void Follow(Segment* current) {
        if (segment != current) {
            slots.clear();
            segment = current;
        }
    }
};

// Created on first use and never deleted, so window changes reported during static initialisation
// or late in process exit still find it.
LocalIndex& Index() {
    static LocalIndex* index = new LocalIndex;
    return *index;
}

// Lock held. A free directory slot, 0xFFFFFFFF when the directory is full.
std::uint32_t AllocateSlotLocked(Segment& segment) {
    SegmentHeader& h = segment.header();
    // Freed slots are reused before the high-water mark grows: with a mark of 3 and slot 1 free
    // the result is 1, with all three in use it is 3 and the mark becomes 4. Only a full table
    // makes it drop ended processes and look once more. The slot is not marked here, so the caller
    // must set kWindowInUse before it releases the lock.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i = 0; i < h.windowHighWater; ++i) {
            if (!(segment.window(i).flags & kWindowInUse))
                return i;
        }
        if (h.windowHighWater < kMaxWindows)
            return h.windowHighWater++;
        segment.DropEndedProcessesLocked();
    }
    return 0xFFFFFFFFu;
}

void Upsert(HWND hwnd) {
    WindowSnapshot w;
    // The snapshot is taken before either lock, and a window that can no longer be queried is left
    // out.
    if (!QueryWindow(hwnd, &w) || !EnsureAttached())
        return;
    Segment* segment = Segment::Current();
    if (!segment)
        return;
    LocalIndex& index = Index();
    std::lock_guard<std::mutex> guard(index.lock);
    index.Follow(segment);
    SegmentLock lock(*segment);
    const std::uint64_t key = Key(hwnd);
    const std::uint32_t self = SelfPid();
    std::uint32_t slot = 0xFFFFFFFFu;
    auto it = index.slots.find(key);
    if (it != index.slots.end()) {
        const WindowRecord& r = segment->window(it->second);
        if ((r.flags & kWindowInUse) && r.hwnd == key && r.pid == self)
            slot = it->second;
    }
    if (slot == 0xFFFFFFFFu) {
        slot = AllocateSlotLocked(*segment);
        if (slot == 0xFFFFFFFFu)
            return; // directory full: the window works, other processes cannot find it
        WindowRecord& fresh = segment->window(slot);
        std::memset(&fresh, 0, sizeof fresh);
        // Counted up before it is stored, so no record gets serial 0, which FindWindowExA uses for
        // "not found". Later updates keep the serial, so a new title or a show does not change a
        // window's place in the search order.
        fresh.serial = ++segment->header().windowSerial;
        index.slots[key] = slot;
    }
    WindowRecord& r = segment->window(slot);
    const bool messageOnly = w.parent == HWND_MESSAGE;
    // The flags are rebuilt from the snapshot on every change. A visible top-level window gets 1 +
    // 2 + 4 = 7; a hidden message-only one gets 1 + 8 = 9, because its parent is HWND_MESSAGE and
    // not null. Its parent is stored as 0 below, so searches must go by the flag.
    r.flags = kWindowInUse | (w.visible ? kWindowVisible : 0) | (messageOnly ? kWindowMessageOnly : 0) |
              (!w.parent ? kWindowTopLevel : 0);
    r.pid = self;
    r.tid = w.threadId;
    r.hwnd = key;
    r.parent = messageOnly ? 0 : Key(w.parent);
    CopyField(r.className, kClassLength, w.className.c_str());
    CopyField(r.title, kTitleLength, w.text.c_str());
}

void Remove(HWND hwnd) {
    Segment* segment = Segment::Current();
    if (!segment)
        return;
    LocalIndex& index = Index();
    std::lock_guard<std::mutex> guard(index.lock);
    index.Follow(segment);
    auto it = index.slots.find(Key(hwnd));
    if (it == index.slots.end())
        return;
    SegmentLock lock(*segment);
    WindowRecord& r = segment->window(it->second);
    // Clearing the flags is enough to free a slot, since Upsert zeroes a record before reuse. The
    // handle and pid are compared first so that a slot since taken by another window is left
    // alone.
    if (r.hwnd == Key(hwnd) && r.pid == SelfPid())
        r.flags = 0;
    index.slots.erase(it);
}

bool TitleMatches(const char* stored, const char* wanted) {
    // Titles are kept to their first kTitleLength - 1 characters.
    if (std::strlen(wanted) < kTitleLength - 1)
        return EqualNoCase(stored, wanted);
    // A wanted title of 259 characters or more is cut as the stored one was. A 300-character title
    // is therefore found by its full text, but titles that differ only after character 259 count
    // as equal.
    char cut[kTitleLength];
    CopyField(cut, sizeof cut, wanted);
    return EqualNoCase(stored, cut);
}

} // namespace

void OnWindowChange(void*, WindowChange change, HWND hwnd) {
    switch (change) {
    case WindowChange::Created:
    case WindowChange::Text:
    case WindowChange::Shown:
    case WindowChange::Hidden:
    case WindowChange::ZOrder:
        // Each of these changes rewrites the whole record and enters it when it is missing, so a
        // window not entered at Created gets in with its next change.
        Upsert(hwnd);
        break;
    case WindowChange::Destroyed:
        Remove(hwnd);
        break;
    default:
        break;
    }
}

// Runs `use` on the directory's record of a window of a process that still runs, under the directory's lock;
// false when there is none.
template <class Use> bool WithRecord(HWND hwnd, Use use) {
    Segment* segment = Segment::Current();
    if (!segment || !hwnd)
        return false;
    SegmentLock lock(*segment);
    // Ended processes go first, because a handle left in one of their records would otherwise
    // still match.
    segment->DropEndedProcessesLocked();
    const SegmentHeader& h = segment->header();
    for (std::uint32_t i = 0; i < h.windowHighWater; ++i) {
        const WindowRecord& r = segment->window(i);
        if ((r.flags & kWindowInUse) && r.hwnd == Key(hwnd)) {
            // The reference is good only while the lock is held, so the callback copies what it
            // needs and must not take the segment's lock itself.
            use(r);
            return true;
        }
    }
    return false;
}

bool WindowInDirectory(HWND hwnd) {
    return WithRecord(hwnd, [](const WindowRecord&) {});
}

bool WindowNamesInDirectory(HWND hwnd, std::string* className, std::string* title) {
    return WithRecord(hwnd, [&](const WindowRecord& r) {
        if (className)
            className->assign(r.className, strnlen(r.className, kClassLength));
        if (title)
            title->assign(r.title, strnlen(r.title, kTitleLength));
    });
}

} // namespace telvio::user::xproc

using namespace telvio::user::xproc;

HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    // An atom arrives as a small number in the pointer, so this test must come before anything
    // reads it as a string.
    if (lpszClass && reinterpret_cast<std::uintptr_t>(lpszClass) < 0x10000) {
        // A class atom is the business of one process; the directory keeps class names.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Segment* segment = Segment::Current();
    if (!segment) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    struct Match {
        std::uint64_t serial;
        std::uint64_t hwnd;
    };
    // Serial and handle are copied out so that sorting happens after the lock is released.
    std::vector<Match> matches;
    {
        SegmentLock lock(*segment);
        segment->DropEndedProcessesLocked();
        const SegmentHeader& h = segment->header();
        for (std::uint32_t i = 0; i < h.windowHighWater; ++i) {
            const WindowRecord& r = segment->window(i);
            if (!(r.flags & kWindowInUse))
                continue;
            if (!hWndParent) {
                if (!(r.flags & kWindowTopLevel))
                    continue;
            } else if (hWndParent == HWND_MESSAGE) {
                if (!(r.flags & kWindowMessageOnly))
                    continue;
            } else if (r.parent != Key(hWndParent) || (r.flags & kWindowMessageOnly)) {
                continue;
            }
            if (lpszClass && !EqualNoCase(r.className, lpszClass))
                continue;
            // A null title matches any window, while an empty one matches only windows whose
            // stored title is empty.
            if (lpszWindow && !TitleMatches(r.title, lpszWindow))
                continue;
            matches.push_back(Match{r.serial, r.hwnd});
        }
    }
    // Newest window first, by serial. Slot order would not do, since freed slots are reused.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.serial > b.serial; });
    auto first = matches.begin();
    if (hWndChildAfter) {
        // The search goes on after hWndChildAfter in the same order (every window of that parent counts).
        std::uint64_t afterSerial = 0;
        {
            SegmentLock lock(*segment);
            const SegmentHeader& h = segment->header();
            for (std::uint32_t i = 0; i < h.windowHighWater; ++i) {
                const WindowRecord& r = segment->window(i);
                if ((r.flags & kWindowInUse) && r.hwnd == Key(hWndChildAfter))
                    afterSerial = r.serial;
            }
        }
        if (afterSerial == 0)
            return nullptr;
        // Compares serials, not positions, so hWndChildAfter need not match the class or title
        // itself: with matches 7, 5, 3 and an after-window of serial 6, the search goes on at 5.
        first = std::find_if(matches.begin(), matches.end(), [&](const Match& m) { return m.serial < afterSerial; });
    }
    if (first == matches.end())
        return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(first->hwnd));
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

UINT RegisterWindowMessageA(LPCSTR lpString) {
    // A name may have at most 255 characters. Longer ones are refused, not cut, since cutting
    // would give one number to names that differ only further on.
    if (!lpString || !*lpString || std::strlen(lpString) >= kMessageNameLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Segment* segment = Segment::Current();
    if (!segment) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    SegmentLock lock(*segment);
    SegmentHeader& h = segment->header();
    // Lookup and append happen under one lock, so two processes registering the same name at once
    // get the same number. The third name, at index 2, is 0xC002 for both.
    for (std::uint32_t i = 0; i < h.messageNameCount; ++i) {
        if (EqualNoCase(segment->messageName(i), lpString))
            return kFirstRegisteredMessage + i;
    }
    if (h.messageNameCount >= kMaxMessageNames) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const std::uint32_t i = h.messageNameCount++;
    CopyField(segment->messageName(i), kMessageNameLength, lpString);
    return kFirstRegisteredMessage + i;
}
