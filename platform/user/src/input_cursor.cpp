// The cursor: its position and clip rectangle, its shape and show count, system cursors and icons, and cursors
// of a module's resources.
#include "input_internal.h"

#include "resources/winres.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvio::user::wm {

// Works on one cursor held in the shared state M(), under the window manager's lock, with its
// position kept inside the clip rectangle while clipping is on. Cursor handles are plain
// addresses: a system cursor is a static slot, a module's cursor a cached record. LoadCursorA
// picks the source, taking a number without an instance from the system table and a name with an
// instance from that module's resources. The module cache has a lock of its own, held through the
// whole load.
POINT Clamp(POINT pt) {
    auto& m = M();
    if (m.clipping) {
        // The right and bottom edges lie outside the clip: with left 0 and right 100, an x of 150
        // becomes 99. The inner max keeps the upper bound from falling below the lower one, which
        // std::clamp does not allow, so an empty rectangle pins the point to its left and top.
        pt.x = std::clamp<LONG>(pt.x, m.clip.left, std::max(m.clip.left, m.clip.right - 1));
        pt.y = std::clamp<LONG>(pt.y, m.clip.top, std::max(m.clip.top, m.clip.bottom - 1));
    }
    return pt;
}

HCURSOR SystemCursor(WORD id) {
    static const WORD ids[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                               32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
    // The slots' contents are not used, just their addresses, which are distinct and stay put for
    // the process. 32514 is ids[2], so it gives &slots[2] on every call and handles can be
    // compared.
    static int slots[sizeof(ids) / sizeof(ids[0])];
    for (size_t i = 0; i < sizeof(ids) / sizeof(ids[0]); ++i) {
        if (ids[i] == id)
            return reinterpret_cast<HCURSOR>(&slots[i]);
    }
    return nullptr;
}

} // namespace telvio::user::wm

using namespace telvio::user;

// ---- the cursor ----

BOOL GetCursorPos(LPPOINT pt) {
    if (!pt) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    *pt = wm::M().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    // Takes the path of an injected mouse move instead of writing the position here, and leaves
    // the locking to it.
    telvio::user::InjectMouseMove({x, y});
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    wm::Lock lock;
    auto& m = wm::M();
    if (!rect) {
        m.clipping = false;
        return TRUE;
    }
    m.clipping = true;
    m.clip = *rect;
    // A cursor outside the new rectangle is pulled in at once, not at the next move.
    m.cursor = wm::Clamp(m.cursor);
    return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
    if (!rect)
        return FALSE;
    // Done before the lock is taken, as the desktop's rectangle is the answer when no clip is set.
    wm::RefreshDesktop();
    wm::Lock lock;
    auto& m = wm::M();
    *rect = m.clipping ? m.clip : wm::M().desktop->rect;
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
    wm::Lock lock;
    HCURSOR old = wm::M().cursorShape;
    wm::M().cursorShape = cursor;
    return old;
}

HCURSOR GetCursor() {
    wm::Lock lock;
    return wm::M().cursorShape;
}

int ShowCursor(BOOL show) {
    wm::Lock lock;
    // Returns the new count, so hides nest: from 0, two hides return -1 and -2, and it takes two
    // shows to get back.
    return show ? ++wm::M().cursorCount : --wm::M().cursorCount;
}

namespace {

// A cursor of a module's resources: its first image's size and hot spot, and the image (bitmap and mask).
// Loaded once per module and name and kept for the process, as shared cursors are.
struct ModuleCursor {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<BYTE> image;
};

// Guards g_moduleCursors and is held from lookup to insertion, so two threads asking for one
// cursor get the same record.
std::mutex g_cursorLock;
// The record's address is the handle, so it is held by pointer and stays put as the map grows.
std::map<std::pair<HINSTANCE, std::string>, std::unique_ptr<ModuleCursor>> g_moduleCursors;

// A numeric name becomes text, 101 giving "#101", so both kinds of name fit one key type.
std::string CursorKey(LPCSTR name) {
    return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name);
}

// The pointer leads into the module's own resource data and must not be freed. The size is left
// alone when the resource isn't found.
const BYTE* ResourceBytes(HINSTANCE instance, LPCSTR name, LPCSTR type, DWORD* size) {
    HRSRC found = FindResourceA(instance, name, type);
    if (!found)
        return nullptr;
    HGLOBAL loaded = LoadResource(instance, found);
    *size = SizeofResource(instance, found);
    return loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
}

HCURSOR LoadModuleCursor(HINSTANCE instance, LPCSTR name) {
    std::lock_guard<std::mutex> guard(g_cursorLock);
    auto key = std::make_pair(instance, CursorKey(name));
    if (auto it = g_moduleCursors.find(key); it != g_moduleCursors.end())
        return reinterpret_cast<HCURSOR>(it->second.get());
    DWORD size = 0;
    const BYTE* group = ResourceBytes(instance, name, RT_GROUP_CURSOR, &size);
    auto word = [](const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); };
    // The group: reserved, type 2, count, then 14-byte entries ending in the image's number.
    if (!group || size < 6 + 14 || word(group + 2) != 2 || word(group + 4) == 0) {
        // Failures are not cached, so a later call searches again.
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Just the first entry is used, whatever the count; its last word, at offset 12, numbers the
    // RT_CURSOR resource to fetch.
    const BYTE* entry = group + 6;
    const WORD number = word(entry + 12);
    DWORD imageSize = 0;
    const BYTE* image = ResourceBytes(instance, MAKEINTRESOURCEA(number), RT_CURSOR, &imageSize);
    // Room for the hot spot's two words and a 40-byte bitmap header.
    if (!image || imageSize < 4 + 40) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    auto cursor = std::make_unique<ModuleCursor>();
    cursor->width = word(entry);
    // The entry's height covers the image and the mask stacked on it, so 64 means a cursor 32
    // high.
    cursor->height = word(entry + 2) / 2;
    cursor->hotX = word(image);
    cursor->hotY = word(image + 2);
    cursor->image.assign(image + 4, image + imageSize);
    // Taken before the move below empties the pointer.
    HCURSOR handle = reinterpret_cast<HCURSOR>(cursor.get());
    g_moduleCursors.emplace(key, std::move(cursor));
    return handle;
}

} // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // A null name counts as an integer one, so null with no instance ends here with the error too.
    if (!instance && IS_INTRESOURCE(name)) {
        if (HCURSOR c = wm::SystemCursor(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name))))
            return c;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!instance || !name) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadModuleCursor(instance, name);
}

// As with system cursors, the address is the handle: 32514 gives &icons[2].
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    static int icons[6];
    if (!instance && IS_INTRESOURCE(name)) {
        const auto id = reinterpret_cast<ULONG_PTR>(name);
        if (id >= 32512 && id <= 32517)
            return reinterpret_cast<HICON>(&icons[id - 32512]);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!instance || !name) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A module's icon at the standard size, loaded once and shared, as LoadIcon's icons are.
    return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// Accepts any handle and frees nothing; a module's cursor stays in g_moduleCursors for later
// loads.
BOOL DestroyCursor(HCURSOR) {
    return TRUE;
} // system cursors are shared and never destroyed
