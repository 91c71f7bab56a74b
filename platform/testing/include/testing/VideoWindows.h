// Video renderer windows in tests: a renderer's window shown on its own (without a parent) or outside the window
// that holds the video puts a picture over whatever lies there.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace telvio::testing {

// Every shown video renderer window of this process that is not a child of `video` lying inside it, each with
// its parent and screen rectangle; empty when there is none.
inline std::string RenderersShownOutside(HWND video) {
    struct Walk {
        HWND video;
        RECT area;
        std::string found;
    } walk{video, {}, {}};
    GetWindowRect(video, &walk.area);
    auto visit = [](HWND w, LPARAM p) -> BOOL {
        auto& walk = *reinterpret_cast<Walk*>(p);
        char name[64] = {};
        GetClassNameA(w, name, sizeof name);
        // The class of the renderer's own window.
        if (std::string(name) != "VideoRenderer" || !IsWindowVisible(w))
            return TRUE;
        RECT r{};
        GetWindowRect(w, &r);
        const RECT& a = walk.area;
        const bool inside = r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
        if (!IsChild(walk.video, w) || !inside) {
            char line[160];
            std::snprintf(line, sizeof line, "renderer %p parent %p at (%d,%d)-(%d,%d); ", static_cast<void*>(w),
                          static_cast<void*>(GetParent(w)), static_cast<int>(r.left), static_cast<int>(r.top),
                          static_cast<int>(r.right), static_cast<int>(r.bottom));
            walk.found += line;
        }
        return TRUE;
    };
    EnumWindows(visit, reinterpret_cast<LPARAM>(&walk));
    EnumChildWindows(video, visit, reinterpret_cast<LPARAM>(&walk));
    return walk.found;
}

} // namespace telvio::testing
