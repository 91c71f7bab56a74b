// What the menu files share: the menu objects of the process.
#pragma once

#include "user/winuser.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telvio::user::menu {

struct Item {
    UINT type = MFT_STRING; // MFT_ bits
    UINT state = 0;         // MFS_ bits
    UINT id = 0;
    HMENU submenu = nullptr;
    std::string text;
    HBITMAP bitmap = nullptr;
    HBITMAP checked = nullptr;
    HBITMAP unchecked = nullptr;
    ULONG_PTR data = 0;
    bool IsSeparator() const { return (type & MFT_SEPARATOR) != 0; }
};

struct Menu {
    bool popup = false;
    std::vector<Item> items;
};

// The MF_ flags of an item as GetMenuState gives them.
inline UINT StateFlags(const Item& item) {
    UINT flags = (item.type & ~static_cast<UINT>(MFT_RADIOCHECK)) | item.state;
    if (item.submenu)
        flags |= MF_POPUP;
    return flags;
}

// A copy of the items of a menu; false (ERROR_INVALID_MENU_HANDLE) when it is no menu.
bool Snapshot(HMENU menu, std::vector<Item>* items);

} // namespace telvio::user::menu
