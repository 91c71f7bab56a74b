// The items the running program's overlay window holds over the video, by type, in draw order: the overlay
// window is the video renderer's window inside the video window, subclassed.
#pragma once

#include "Command.h"
#include "OverlayItem.h"
#include "OverlayWnd.h"
#include "videownd/VideoWnd.h"

#include <algorithm>
#include <typeindex>
#include <vector>

namespace programtest {

inline COverlayWnd* OverlayOf(CCommand* command) {
    if (!command || !command->GetVideoWnd())
        return nullptr;
    for (HWND child = ::GetWindow(command->GetVideoWnd()->m_hWnd, GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT))
        if (auto* overlay = dynamic_cast<COverlayWnd*>(CWnd::FromHandlePermanent(child)))
            return overlay;
    return nullptr;
}

inline std::vector<std::type_index> OverlayItems(CCommand* command) {
    std::vector<std::type_index> types;
    if (COverlayWnd* overlay = OverlayOf(command))
        for (DWORD id : overlay->GetDrawOrder())
            if (const COverlayItem* item = overlay->GetItem(id))
                types.emplace_back(typeid(*item));
    return types;
}

template <class T> bool OverlayHolds(CCommand* command) {
    const auto items = OverlayItems(command);
    return std::find(items.begin(), items.end(), std::type_index(typeid(T))) != items.end();
}

} // namespace programtest
