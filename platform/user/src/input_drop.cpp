// Dropped files: a drop delivered as WM_DROPFILES to the window that accepts files, and its queries.
#include "wm.h"

#include "user/testhooks_user.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvio::user::wm {

namespace {

// Turns a drop at a screen point into a record, posts the record's address as the HDROP of a
// WM_DROPFILES, and answers the queries from it. The records sit in one map guarded by
// g_dropMutex, and a handle is valid as long as it is a key there. The receiver ends a drop with
// DragFinish, which frees the record.
struct DropData {
    POINT pt{};
    bool nonClient = false;
    std::vector<std::string> files;
};
std::mutex g_dropMutex;
// Callers hold g_dropMutex for as long as they use the map or a record in it.
std::map<HDROP, std::unique_ptr<DropData>>& Drops() {
    static std::map<HDROP, std::unique_ptr<DropData>> drops;
    return drops;
}

} // namespace

} // namespace telvio::user::wm

using namespace telvio::user;

namespace telvio::user {

bool DropFilesForTesting(POINT screen, const std::vector<std::string>& files) {
    wm::Lock lock;
    auto* w = wm::InputWindowAt(screen);
    // A child that doesn't accept files passes the drop up to its parent; the climb ends at a
    // top-level window.
    while (w && !(w->exStyle & WS_EX_ACCEPTFILES))
        w = w->IsChild() ? w->parent : nullptr;
    if (!w || w == wm::M().desktop.get())
        return false;
    auto data = std::make_unique<wm::DropData>();
    const POINT o = wm::ClientOrigin(w);
    // May be negative: with the client origin at (100, 80), a drop at (110, 60) gives (10, -20),
    // which counts as non-client.
    data->pt = {screen.x - o.x, screen.y - o.y};
    const RECT c = wm::ScreenClient(w);
    data->nonClient = !(screen.x >= c.left && screen.x < c.right && screen.y >= c.top && screen.y < c.bottom);
    data->files = files;
    HDROP h = reinterpret_cast<HDROP>(data.get());
    {
        std::lock_guard<std::mutex> guard(wm::g_dropMutex);
        // Stored before the post, since the receiver may query the handle as soon as the message
        // is out. The block ends the mutex's hold before DragFinish below takes it again.
        wm::Drops()[h] = std::move(data);
    }
    if (!wm::PostTo(w, WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0)) {
        DragFinish(h);
        return false;
    }
    return true;
}

} // namespace telvio::user

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size) {
    std::lock_guard<std::mutex> guard(wm::g_dropMutex);
    auto& drops = wm::Drops();
    auto it = drops.find(drop);
    if (it == drops.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto& files = it->second->files;
    if (index == 0xFFFFFFFF)
        return static_cast<UINT>(files.size());
    if (index >= files.size())
        return 0;
    const std::string& f = files[index];
    // The length leaves out the terminator, so the caller's buffer needs one byte more.
    if (!buffer)
        return static_cast<UINT>(f.size());
    if (size == 0)
        return 0;
    // Truncates to fit: "readme" with size 5 copies "read" and returns 4.
    const size_t n = std::min<size_t>(size - 1, f.size());
    std::memcpy(buffer, f.data(), n);
    buffer[n] = 0;
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT pt) {
    std::lock_guard<std::mutex> guard(wm::g_dropMutex);
    auto& drops = wm::Drops();
    auto it = drops.find(drop);
    if (it == drops.end() || !pt)
        return FALSE;
    *pt = it->second->pt;
    // FALSE here means outside the client area; the point has been filled in all the same.
    return it->second->nonClient ? FALSE : TRUE;
}

void DragFinish(HDROP drop) {
    std::lock_guard<std::mutex> guard(wm::g_dropMutex);
    // An unknown or already finished handle erases nothing.
    wm::Drops().erase(drop);
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    const LONG ex = GetWindowLongA(hwnd, GWL_EXSTYLE);
    SetWindowLongA(hwnd, GWL_EXSTYLE, accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~WS_EX_ACCEPTFILES));
}
