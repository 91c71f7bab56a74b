// The process's clipboard.
#include "user/clipboard.h"

#include "win32/errors.h"
#include "win32/globalmem.h"

#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include <map>
#include <mutex>
#include <thread>

namespace {

// Keeps one table of clipboard handles, keyed by format, for the process; each entry point takes
// the mutex before touching it. Opening records the calling thread, and emptying, setting, reading
// and closing then work only from that thread until it closes. The format check and the owner
// query need no open. A handle stored in the table belongs to it and is freed when the table is
// emptied or another handle replaces it.
struct Clipboard {
    std::mutex lock;
    bool open = false;
    std::thread::id opener;
    HWND owner = nullptr;
    std::map<UINT, HANDLE> data;
};

Clipboard& Board() {
    static Clipboard* board = new Clipboard; // left for exit: windows may use it while the process ends
    return *board;
}

// The caller must already hold the lock, since both fields are read here.
bool OpenedHere(Clipboard& c) {
    return c.open && c.opener == std::this_thread::get_id();
}

} // namespace

BOOL OpenClipboard(HWND hWndNewOwner) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    // The same thread may open again, which only replaces the owner. Opens are not counted, so one
    // close ends them all.
    if (c.open && c.opener != std::this_thread::get_id()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = true;
    c.opener = std::this_thread::get_id();
    c.owner = hWndNewOwner;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    for (auto& [format, block] : c.data)
        GlobalFree(block);
    c.data.clear();
    return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c) || !hMem) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto it = c.data.find(uFormat);
    // Storing the same handle again must not free it, or the table would keep a dead block.
    if (it != c.data.end() && it->second != hMem)
        GlobalFree(it->second);
    c.data[uFormat] = hMem;
    return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c))
        return nullptr;
    auto it = c.data.find(uFormat);
    // The table still owns the handle it returns.
    return it == c.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.data.count(format) ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.owner;
}
