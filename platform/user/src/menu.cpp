// Menu objects: creation, items, states, menus from resource templates and the system menu of a window.
#include "menu_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace telvio::user::menu {

namespace {

// Keeps menus in one table behind a mutex and implements the menu functions on top of it. A pop-up
// is linked to its parent item by handle and not by pointer, so a link to a destroyed menu is
// simply not found. The public functions take the lock once and then call helpers that expect it
// to be held; a helper that is called under the lock must not take it again, since std::mutex
// isn't recursive. Pointers and positions found in the table are good only while the lock is held.
struct Table {
    std::mutex mutex;
    // Owns the records. Shared pointers let DestroyLocked hold on to a record after its entry is
    // gone.
    std::unordered_map<HMENU, std::shared_ptr<Menu>> menus;
    // Only counts up, so the handle of a destroyed menu isn't handed out again by the next
    // creation.
    std::uintptr_t next = 1;
    // Filled by GetSystemMenu on the first request for a window. The menus themselves are in the
    // table above like any other.
    std::map<HWND, HMENU> systemMenus;
};

// The local static is built on first use, so menu calls made during the start-up of other static
// objects find it ready.
Table& T() {
    static Table table;
    return table;
}

// Menu handles have a tag of their own so that a window handle is never taken for one.
constexpr std::uintptr_t kHandleTag = 0x4D000000;

// The pointer is borrowed and must not outlive the lock. A null or destroyed handle gives null.
Menu* FindLocked(HMENU handle) {
    auto it = T().menus.find(handle);
    return it == T().menus.end() ? nullptr : it->second.get();
}

HMENU NewLocked(bool popup) {
    auto& t = T();
    // The shift leaves the two low bits clear: the first handle is 0x4D000004, the second
    // 0x4D000008.
    auto handle = reinterpret_cast<HMENU>(kHandleTag | (t.next++ << 2));
    auto m = std::make_shared<Menu>();
    m->popup = popup;
    t.menus[handle] = m;
    return handle;
}

// Destroys a menu and the pop-ups below it. The entry is erased before the pop-ups are visited, so
// a menu that is reached a second time, even through itself, is no longer found and the recursion
// ends.
void DestroyLocked(HMENU handle, int depth = 0) {
    auto it = T().menus.find(handle);
    if (it == T().menus.end() || depth > 64)
        return;
    // Keeps the items alive for the loop, as the table may have held the last reference.
    auto keep = it->second;
    T().menus.erase(it);
    for (const auto& item : keep->items) {
        if (item.submenu)
            DestroyLocked(item.submenu, depth + 1);
    }
}

// Where an item was found. The menu can be a pop-up nested below the one that was searched, so
// changes must go through this record and not through the handle the caller passed. The index
// holds until items are inserted or erased.
struct Place {
    Menu* menu = nullptr;
    size_t index = 0;
    HMENU handle = nullptr;
};

// Searches depth first in item order, so an item inside an earlier pop-up is found before a later
// item of the outer menu. Nothing is written to out when the search fails.
bool FindByCommand(HMENU handle, UINT id, Place* out, int depth) {
    Menu* m = FindLocked(handle);
    if (!m || depth > 64)
        return false;
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& item = m->items[i];
        // Pop-ups made from flags have id 0, so a search for 0 passes over them and matches plain
        // items and separators only. A pop-up that was given a nonzero id can be found by it.
        if (item.id == id && (!item.submenu || id != 0)) {
            *out = {m, i, handle};
            return true;
        }
        if (item.submenu && FindByCommand(item.submenu, id, out, depth + 1))
            return true;
    }
    return false;
}

// The item of a menu by position or by command; false with the error set.
bool Locate(HMENU handle, UINT item, UINT flags, Place* out) {
    Menu* m = FindLocked(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    // MF_BYCOMMAND is zero, so a missing MF_BYPOSITION means a search by command. A position
    // applies to this menu alone, while a command is also looked for in its pop-ups.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return false;
        }
        *out = {m, item, handle};
        return true;
    }
    if (!FindByCommand(handle, item, out, 0)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return false;
    }
    return true;
}

// An item from the flags of AppendMenu/InsertMenu/ModifyMenu.
bool ItemFromFlags(UINT flags, UINT_PTR idOrMenu, LPCSTR content, Item* item) {
    // The old functions pass type and state bits in one word; here they are split. The item may be
    // partly changed when this function fails, so callers pass a new item or a copy and store it
    // only on success.
    item->type = flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK | MF_RIGHTJUSTIFY);
    item->state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    if (flags & MF_POPUP) {
        auto sub = reinterpret_cast<HMENU>(idOrMenu);
        if (!FindLocked(sub)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return false;
        }
        item->submenu = sub;
        item->id = 0;
    } else {
        item->submenu = nullptr;
        item->id = static_cast<UINT>(idOrMenu);
    }
    item->text.clear();
    item->bitmap = nullptr;
    item->data = 0;
    // The flags decide what content is: ignored for a separator, a bitmap handle, the owner's
    // data, or a string. The order of the tests settles combinations, so a separator wins over the
    // rest.
    if (flags & MF_SEPARATOR) {
        item->id = 0;
    } else if (flags & MF_BITMAP) {
        item->bitmap = reinterpret_cast<HBITMAP>(const_cast<char*>(content));
    } else if (flags & MF_OWNERDRAW) {
        item->data = reinterpret_cast<ULONG_PTR>(content);
    } else if (content) {
        item->text = content;
    }
    return true;
}

bool InfoSizeOk(UINT size) {
    // The older layout ends before hbmpItem.
    return size == sizeof(MENUITEMINFOA) || size == offsetof(MENUITEMINFOA, hbmpItem);
}

// Applies the fields of a MENUITEMINFOA to an item.
bool ApplyInfo(const MENUITEMINFOA& mii, Item* item) {
    // Checked before any field is set, so a bad handle leaves the item untouched. A null handle is
    // allowed and detaches the pop-up.
    if (mii.fMask & MIIM_SUBMENU) {
        if (mii.hSubMenu && !FindLocked(mii.hSubMenu)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return false;
        }
        item->submenu = mii.hSubMenu;
    }
    // MIIM_TYPE sets the type and its content together, and dwTypeData is a bitmap handle or a
    // string depending on that type. The later masks come after it, so MIIM_STRING overrides the
    // text set here.
    if (mii.fMask & MIIM_TYPE) {
        item->type = mii.fType;
        item->text.clear();
        item->bitmap = nullptr;
        if (mii.fType & MFT_BITMAP)
            item->bitmap = reinterpret_cast<HBITMAP>(mii.dwTypeData);
        else if (!(mii.fType & (MFT_SEPARATOR | MFT_OWNERDRAW)) && mii.dwTypeData)
            item->text = mii.dwTypeData;
    }
    // The bitmap bit stays as it was, because this mask brings no bitmap along; MIIM_TYPE is the
    // one that sets both.
    if (mii.fMask & MIIM_FTYPE)
        item->type = (item->type & MFT_BITMAP) | (mii.fType & ~static_cast<UINT>(MFT_BITMAP));
    if (mii.fMask & MIIM_STRING)
        item->text = mii.dwTypeData ? mii.dwTypeData : "";
    // The shorter layout has no such field, so reading it would go past the caller's structure.
    if ((mii.fMask & MIIM_BITMAP) && mii.cbSize == sizeof(MENUITEMINFOA))
        item->bitmap = mii.hbmpItem;
    if (mii.fMask & MIIM_STATE)
        item->state = mii.fState;
    if (mii.fMask & MIIM_ID)
        item->id = mii.wID;
    if (mii.fMask & MIIM_CHECKMARKS) {
        item->checked = mii.hbmpChecked;
        item->unchecked = mii.hbmpUnchecked;
    }
    if (mii.fMask & MIIM_DATA)
        item->data = mii.dwItemData;
    return true;
}

// Turns parsed template entries into items of the target menu, making a new pop-up for each nested
// list. An item is added only after its pop-up has been filled, and nesting beyond the depth limit
// fails.
bool Build(HMENU target, const std::vector<resources::MenuItem>& items, int depth) {
    if (depth > 32)
        return false;
    for (const auto& t : items) {
        // A fresh item starts from its defaults, so a separator carries neither text nor id.
        Item item;
        if (t.IsSeparator()) {
            item.type = MFT_SEPARATOR;
        } else {
            item.text = t.text;
            item.id = t.id;
            if (t.flags & MFT_TEMPLATE_MENUBARBREAK)
                item.type |= MFT_MENUBARBREAK;
            if (t.flags & MFT_TEMPLATE_MENUBREAK)
                item.type |= MFT_MENUBREAK;
            if (t.flags & MFT_TEMPLATE_HELP)
                item.type |= MFT_RIGHTJUSTIFY;
            if (t.flags & MFT_TEMPLATE_GRAYED)
                item.state |= MF_GRAYED;
            if (t.flags & MFT_TEMPLATE_INACTIVE)
                item.state |= MF_DISABLED;
            if (t.flags & MFT_TEMPLATE_CHECKED)
                item.state |= MFS_CHECKED;
        }
        if (t.flags & MFT_TEMPLATE_POPUP) {
            item.id = 0;
            item.submenu = NewLocked(true);
            if (!Build(item.submenu, t.children, depth + 1))
                return false;
        }
        FindLocked(target)->items.push_back(item);
    }
    return true;
}

HMENU FromTemplate(const void* data, DWORD size) {
    std::vector<resources::MenuItem> items;
    if (!data || !resources::ParseMenuTemplate(data, size, items)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Parsing works on local data only, so the lock isn't needed until the menu is created.
    std::lock_guard<std::mutex> guard(T().mutex);
    HMENU handle = NewLocked(false);
    if (!Build(handle, items, 0)) {
        DestroyLocked(handle);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return handle;
}

// Does the work for AppendMenuA and InsertMenuA. The item is complete before the menu is touched,
// so a bad pop-up handle changes nothing.
BOOL InsertAt(HMENU handle, UINT position, UINT flags, UINT_PTR idOrMenu, LPCSTR content) {
    std::lock_guard<std::mutex> guard(T().mutex);
    Menu* m = FindLocked(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    Item item;
    if (!ItemFromFlags(flags, idOrMenu, content, &item))
        return FALSE;
    // This position means the end, whether or not MF_BYPOSITION is given.
    if (position == static_cast<UINT>(-1)) {
        m->items.push_back(item);
        return TRUE;
    }
    Place p;
    if (flags & MF_BYPOSITION) {
        // A position past the end is pulled back, so 9 in a menu of three items becomes 3 and
        // appends.
        p = {m, std::min<size_t>(position, m->items.size()), handle};
    } else if (!FindByCommand(handle, position, &p, 0)) {
        // By command, an item that is not there appends at the end.
        m->items.push_back(item);
        return TRUE;
    }
    // The new item goes in front of the one found. With a command, that may be inside a nested
    // pop-up and not in the menu that was passed.
    p.menu->items.insert(p.menu->items.begin() + static_cast<std::ptrdiff_t>(p.index), item);
    return TRUE;
}

} // namespace

// Hands out a copy, so the caller can go through the items without holding the lock and isn't
// affected by later changes. The output is left alone on failure.
bool Snapshot(HMENU handle, std::vector<Item>* items) {
    std::lock_guard<std::mutex> guard(T().mutex);
    Menu* m = FindLocked(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    *items = m->items;
    return true;
}

} // namespace telvio::user::menu

using namespace telvio::user;
using menu::T;

HMENU CreateMenu() {
    std::lock_guard<std::mutex> guard(T().mutex);
    return menu::NewLocked(false);
}

HMENU CreatePopupMenu() {
    std::lock_guard<std::mutex> guard(T().mutex);
    return menu::NewLocked(true);
}

BOOL DestroyMenu(HMENU handle) {
    std::lock_guard<std::mutex> guard(T().mutex);
    if (!menu::FindLocked(handle)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    menu::DestroyLocked(handle);
    // A window whose system menu was destroyed is forgotten, so its next GetSystemMenu call makes
    // a new one. erase returns the following iterator, which keeps the loop valid.
    for (auto it = T().systemMenus.begin(); it != T().systemMenus.end();)
        it = it->second == handle ? T().systemMenus.erase(it) : std::next(it);
    return TRUE;
}

BOOL IsMenu(HMENU handle) {
    std::lock_guard<std::mutex> guard(T().mutex);
    return menu::FindLocked(handle) ? TRUE : FALSE;
}

// The position -1 makes InsertAt append to this very menu, without a search by command.
BOOL AppendMenuA(HMENU handle, UINT flags, UINT_PTR idOrMenu, LPCSTR content) {
    return menu::InsertAt(handle, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrMenu, content);
}

BOOL InsertMenuA(HMENU handle, UINT position, UINT flags, UINT_PTR idOrMenu, LPCSTR content) {
    return menu::InsertAt(handle, position, flags, idOrMenu, content);
}

BOOL ModifyMenuA(HMENU handle, UINT position, UINT flags, UINT_PTR idOrMenu, LPCSTR content) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, flags, &p))
        return FALSE;
    // Works on a copy, so a failure leaves the menu as it was. The copy also carries over the
    // check mark bitmaps, which ItemFromFlags doesn't set.
    menu::Item item = p.menu->items[p.index];
    const HMENU oldSub = item.submenu;
    if (!menu::ItemFromFlags(flags, idOrMenu, content, &item))
        return FALSE;
    // A pop-up replaced by something else goes with its menu.
    if (oldSub && oldSub != item.submenu)
        menu::DestroyLocked(oldSub);
    p.menu->items[p.index] = item;
    return TRUE;
}

BOOL InsertMenuItemA(HMENU handle, UINT position, BOOL byPosition, LPCMENUITEMINFOA mii) {
    if (!mii || !menu::InfoSizeOk(mii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Menu* m = menu::FindLocked(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    menu::Item item;
    if (!menu::ApplyInfo(*mii, &item))
        return FALSE;
    // Starts out as the end of the given menu, which is also where an item goes when the command
    // isn't found.
    menu::Place p{m, m->items.size(), handle};
    if (byPosition) {
        p.index = std::min<size_t>(position, m->items.size());
    } else if (!menu::FindByCommand(handle, position, &p, 0)) {
        p = {m, m->items.size(), handle};
    }
    p.menu->items.insert(p.menu->items.begin() + static_cast<std::ptrdiff_t>(p.index), item);
    return TRUE;
}

BOOL GetMenuItemInfoA(HMENU handle, UINT position, BOOL byPosition, LPMENUITEMINFOA mii) {
    if (!mii || !menu::InfoSizeOk(mii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, &p))
        return FALSE;
    const menu::Item& item = p.menu->items[p.index];
    // Copies the text, or only reports its length when there is no room for any. For "Open" with
    // cch 3, it stores "Op" and sets cch to 2; without a buffer it sets cch to 4, and the caller
    // needs to allocate 5 to hold the final zero.
    auto copyText = [&] {
        const UINT length = static_cast<UINT>(item.text.size());
        if (mii->dwTypeData && mii->cch > 0) {
            const UINT n = std::min(length, mii->cch - 1);
            std::memcpy(mii->dwTypeData, item.text.data(), n);
            mii->dwTypeData[n] = 0;
            mii->cch = n;
        } else {
            mii->cch = length;
        }
    };
    if (mii->fMask & MIIM_TYPE) {
        mii->fType = item.type;
        // What is returned in dwTypeData mirrors ApplyInfo: the bitmap handle itself for a bitmap
        // item, text for a string item, and nothing for separators and owner-drawn items.
        if (item.type & MFT_BITMAP)
            mii->dwTypeData = reinterpret_cast<LPSTR>(item.bitmap);
        else if (!(item.type & (MFT_SEPARATOR | MFT_OWNERDRAW)))
            copyText();
    }
    if (mii->fMask & MIIM_FTYPE)
        mii->fType = item.type;
    if (mii->fMask & MIIM_STRING)
        copyText();
    // A bitmap that belongs to the item's type is reported through MIIM_TYPE, so it isn't given a
    // second time here.
    if ((mii->fMask & MIIM_BITMAP) && mii->cbSize == sizeof(MENUITEMINFOA))
        mii->hbmpItem = (item.type & MFT_BITMAP) ? nullptr : item.bitmap;
    if (mii->fMask & MIIM_STATE)
        mii->fState = item.state;
    if (mii->fMask & MIIM_ID)
        mii->wID = item.id;
    if (mii->fMask & MIIM_SUBMENU)
        mii->hSubMenu = item.submenu;
    if (mii->fMask & MIIM_CHECKMARKS) {
        mii->hbmpChecked = item.checked;
        mii->hbmpUnchecked = item.unchecked;
    }
    if (mii->fMask & MIIM_DATA)
        mii->dwItemData = item.data;
    return TRUE;
}

BOOL SetMenuItemInfoA(HMENU handle, UINT position, BOOL byPosition, LPCMENUITEMINFOA mii) {
    if (!mii || !menu::InfoSizeOk(mii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, &p))
        return FALSE;
    // The fields are applied to a copy and stored at the end, so a refused pop-up handle leaves
    // the item unchanged.
    menu::Item item = p.menu->items[p.index];
    if (!menu::ApplyInfo(*mii, &item))
        return FALSE;
    p.menu->items[p.index] = item;
    return TRUE;
}

// Takes the item out but leaves its pop-up in the table, so the caller can use that menu elsewhere
// or destroy it. DeleteMenu destroys it too.
BOOL RemoveMenu(HMENU handle, UINT position, UINT flags) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, flags, &p))
        return FALSE;
    p.menu->items.erase(p.menu->items.begin() + static_cast<std::ptrdiff_t>(p.index));
    return TRUE;
}

BOOL DeleteMenu(HMENU handle, UINT position, UINT flags) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, flags, &p))
        return FALSE;
    // Read before the erase, after which the item no longer exists.
    const HMENU sub = p.menu->items[p.index].submenu;
    p.menu->items.erase(p.menu->items.begin() + static_cast<std::ptrdiff_t>(p.index));
    if (sub)
        menu::DestroyLocked(sub);
    return TRUE;
}

// Null can mean a bad handle, a bad position or an item without a pop-up; no error code is set to
// tell them apart.
HMENU GetSubMenu(HMENU handle, int position) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Menu* m = menu::FindLocked(handle);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return nullptr;
    return m->items[static_cast<size_t>(position)].submenu;
}

int GetMenuItemCount(HMENU handle) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Menu* m = menu::FindLocked(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

// Gives -1 for a pop-up as well as for a bad handle or position, so the result alone doesn't say
// which it was.
UINT GetMenuItemID(HMENU handle, int position) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Menu* m = menu::FindLocked(handle);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return static_cast<UINT>(-1);
    const auto& item = m->items[static_cast<size_t>(position)];
    return item.submenu ? static_cast<UINT>(-1) : item.id;
}

int GetMenuStringA(HMENU handle, UINT position, LPSTR buffer, int size, UINT flags) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, flags, &p))
        return 0;
    const std::string& text = p.menu->items[p.index].text;
    // Without a buffer the full length is returned, not counting the final zero.
    if (!buffer || size <= 0)
        return static_cast<int>(text.size());
    // One place is kept for the final zero: "Close" with a size of 4 gives "Clo" and returns 3.
    const int n = std::min<int>(size - 1, static_cast<int>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

UINT GetMenuState(HMENU handle, UINT position, UINT flags) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, flags, &p))
        return static_cast<UINT>(-1);
    const auto& item = p.menu->items[p.index];
    const UINT state = menu::StateFlags(item);
    if (!item.submenu)
        return state;
    // For a pop-up, the item count goes above the low byte of the state. Three items and a low
    // byte of 0x10 give 0x310. A pop-up that has been destroyed counts as having no items.
    menu::Menu* sub = menu::FindLocked(item.submenu);
    const UINT count = sub ? static_cast<UINT>(sub->items.size()) : 0;
    return (count << 8) | (state & 0xFF);
}

BOOL EnableMenuItem(HMENU handle, UINT position, UINT enable) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, enable, &p))
        return -1;
    auto& item = p.menu->items[p.index];
    // The old bits are the return value, so 0 means the item was enabled and -1 that it wasn't
    // found. The enable argument carries both the way to look the item up and the new state.
    const UINT old = item.state & (MF_GRAYED | MF_DISABLED);
    item.state = (item.state & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

// Returns the previous check bit, or -1 when the item isn't found. Only the check bit is taken
// from the argument, so its lookup flag doesn't end up in the state.
DWORD CheckMenuItem(HMENU handle, UINT position, UINT check) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place p;
    if (!menu::Locate(handle, position, check, &p))
        return static_cast<DWORD>(-1);
    auto& item = p.menu->items[p.index];
    const DWORD old = item.state & MF_CHECKED;
    item.state = (item.state & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
    return old;
}

BOOL CheckMenuRadioItem(HMENU handle, UINT first, UINT last, UINT check, UINT flags) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Place a, b, c;
    if (!menu::Locate(handle, first, flags, &a) || !menu::Locate(handle, last, flags, &b) ||
        !menu::Locate(handle, check, flags, &c))
        return FALSE;
    // A search by command may land in different pop-ups, and indexes can only be compared within
    // one menu.
    if (a.menu != b.menu || a.menu != c.menu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The ends may come in either order. The item to check must lie between them, and this is
    // tested before any item is changed.
    const size_t from = std::min(a.index, b.index), to = std::max(a.index, b.index);
    if (c.index < from || c.index > to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (size_t i = from; i <= to; ++i) {
        auto& item = a.menu->items[i];
        if (i == c.index) {
            item.type |= MFT_RADIOCHECK;
            item.state |= MFS_CHECKED;
        } else {
            // The other items lose their check mark but keep their type, so a radio mark set
            // earlier is still used when they are checked again.
            item.state &= ~static_cast<UINT>(MFS_CHECKED);
        }
    }
    return TRUE;
}

BOOL SetMenuDefaultItem(HMENU handle, UINT item, UINT byPosition) {
    std::lock_guard<std::mutex> guard(T().mutex);
    menu::Menu* m = menu::FindLocked(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // One past the last item matches nothing in the loop below, so passing -1 as the item just
    // clears the default.
    size_t index = m->items.size();
    if (item != static_cast<UINT>(-1)) {
        if (byPosition) {
            index = item;
        } else {
            index = 0;
            // Unlike the lookup by command elsewhere, this looks only at the menu's own items and
            // not into its pop-ups.
            while (index < m->items.size() && m->items[index].id != item)
                ++index;
        }
        if (index >= m->items.size()) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
    }
    // Going over all the items keeps at most one default in a menu.
    for (size_t i = 0; i < m->items.size(); ++i) {
        if (i == index)
            m->items[i].state |= MFS_DEFAULT;
        else
            m->items[i].state &= ~static_cast<UINT>(MFS_DEFAULT);
    }
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU handle, UINT byPosition, UINT flags) {
    std::lock_guard<std::mutex> guard(T().mutex);
    HMENU current = handle;
    // Each pass goes one pop-up deeper. The limit ends the search when menus contain each other.
    for (int depth = 0; depth < 32; ++depth) {
        menu::Menu* m = menu::FindLocked(current);
        if (!m) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return static_cast<UINT>(-1);
        }
        auto it = std::find_if(m->items.begin(), m->items.end(),
                               [](const menu::Item& i) { return (i.state & MFS_DEFAULT) != 0; });
        if (it == m->items.end())
            return static_cast<UINT>(-1);
        // An item that is greyed or disabled doesn't count as a default unless the caller asks for
        // it with GMDI_USEDISABLED.
        if ((it->state & (MF_GRAYED | MF_DISABLED)) && !(flags & GMDI_USEDISABLED))
            return static_cast<UINT>(-1);
        if (it->submenu && (flags & GMDI_GOINTOPOPUPS)) {
            current = it->submenu;
            continue;
        }
        // After pop-ups have been followed, the position refers to the innermost menu reached and
        // not to the one passed in.
        return byPosition ? static_cast<UINT>(it - m->items.begin()) : it->id;
    }
    return static_cast<UINT>(-1);
}

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    DWORD size = 0;
    LPCMENUTEMPLATEA data = telvio::resources::FindMenuTemplate(instance, name, &size);
    if (!data)
        return nullptr;
    return menu::FromTemplate(data, size);
}

HMENU LoadMenuIndirectA(const MENUTEMPLATEA* data) {
    // A template given by address is bounded by its own end marks.
    return menu::FromTemplate(data, 0x10000000);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(T().mutex);
    auto& systemMenus = T().systemMenus;
    // Menus of windows that no longer exist are cleared out here, on each call that gets this far,
    // because the table keeps them until then.
    for (auto it = systemMenus.begin(); it != systemMenus.end();) {
        if (it->first != hwnd && !IsWindow(it->first)) {
            menu::DestroyLocked(it->second);
            it = systemMenus.erase(it);
        } else {
            ++it;
        }
    }
    auto it = systemMenus.find(hwnd);
    // Reverting drops the changed menu and returns null; the standard one is made again at the
    // next call without revert.
    if (revert) {
        if (it != systemMenus.end()) {
            menu::DestroyLocked(it->second);
            systemMenus.erase(it);
        }
        return nullptr;
    }
    if (it != systemMenus.end())
        return it->second;
    HMENU handle = menu::NewLocked(true);
    // An entry without text stands for a separator.
    struct Entry {
        UINT id;
        const char* text;
    };
    static const Entry kEntries[] = {{SC_RESTORE, "&Restore"},    {SC_MOVE, "&Move"},         {SC_SIZE, "&Size"},
                                     {SC_MINIMIZE, "Mi&nimize"},  {SC_MAXIMIZE, "Ma&ximize"}, {0, nullptr},
                                     {SC_CLOSE, "&Close\tAlt+F4"}};
    auto* m = menu::FindLocked(handle);
    for (const auto& e : kEntries) {
        menu::Item item;
        if (!e.text) {
            item.type = MFT_SEPARATOR;
        } else {
            item.id = e.id;
            item.text = e.text;
        }
        m->items.push_back(item);
    }
    // Close has to stay last in the table, as the last item becomes the default.
    m->items.back().state |= MFS_DEFAULT;
    systemMenus[hwnd] = handle;
    return handle;
}
