// Shared pieces of the window-manager tests: a recording window class with per-window handlers, and pumping.
#pragma once

#include "user/windowmanager.h"
#include "user/winuser.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace usertest {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A handler returns true when it answered the message (result in *result); otherwise DefWindowProcA runs.
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;

inline std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}
inline std::map<HWND, Handler>& Handlers() {
    static std::map<HWND, Handler> handlers;
    return handlers;
}
inline Handler& Pending() {
    static Handler pending; // for the window being created: its handler before CreateWindow returns
    return pending;
}

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Handler h;
    {
        std::lock_guard<std::mutex> guard(Mutex());
        Log().push_back({hwnd, msg, wParam, lParam});
        auto it = Handlers().find(hwnd);
        if (it == Handlers().end() && msg == WM_NCCREATE && Pending()) {
            Handlers()[hwnd] = Pending();
            it = Handlers().find(hwnd);
        }
        if (it != Handlers().end())
            h = it->second;
    }
    LRESULT r = 0;
    if (h && h(hwnd, msg, wParam, lParam, &r))
        return r;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Registers the class for this test, with this test's style and brush: a registration an earlier test left (its
// brush maybe deleted since) is replaced; one with windows still open stays.
inline void RegisterClassOnce(const char* name, UINT style = CS_DBLCLKS, HBRUSH brush = nullptr) {
    UnregisterClassA(name, nullptr);
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = name;
    wc.hbrBackground = brush;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    RegisterClassA(&wc);
}

inline HWND Make(const char* cls, DWORD style, RECT r, HWND parent = nullptr, DWORD ex = 0, Handler h = {},
                 int id = 0) {
    {
        std::lock_guard<std::mutex> guard(Mutex());
        Pending() = h;
    }
    HWND hwnd = CreateWindowExA(ex, cls, "test", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    std::lock_guard<std::mutex> guard(Mutex());
    Pending() = nullptr;
    return hwnd;
}

// Presses and releases each key through the window manager's input, without pumping.
inline void Keys(std::initializer_list<UINT> keys) {
    for (UINT k : keys) {
        telvio::user::InjectKey(k, true);
        telvio::user::InjectKey(k, false);
    }
}

inline void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

inline std::vector<UINT> MessagesOf(HWND hwnd) {
    std::lock_guard<std::mutex> guard(Mutex());
    std::vector<UINT> r;
    for (const auto& s : Log()) {
        if (s.hwnd == hwnd)
            r.push_back(s.msg);
    }
    return r;
}

inline int Count(HWND hwnd, UINT msg) {
    std::lock_guard<std::mutex> guard(Mutex());
    int n = 0;
    for (const auto& s : Log()) {
        if (s.hwnd == hwnd && s.msg == msg)
            ++n;
    }
    return n;
}

inline std::vector<Seen> Find(HWND hwnd, UINT msg) {
    std::lock_guard<std::mutex> guard(Mutex());
    std::vector<Seen> r;
    for (const auto& s : Log()) {
        if (s.hwnd == hwnd && s.msg == msg)
            r.push_back(s);
    }
    return r;
}

inline void ClearLog() {
    std::lock_guard<std::mutex> guard(Mutex());
    Log().clear();
}

inline RECT WindowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

// The colour of a pixel of a top-level window's surface, at window coordinates.
inline COLORREF SurfacePixel(HWND top, int x, int y) {
    telvio::user::WindowSnapshot s;
    if (!telvio::user::QueryWindow(top, &s) || !s.surface)
        return CLR_INVALID;
    auto lock = telvio::gdi::LockGdi();
    return telvio::gdi::ColorFromPixel(s.surface->Pixel(x, y));
}

inline void Click(POINT p, telvio::user::MouseButton b = telvio::user::MouseButton::Left) {
    telvio::user::InjectMouseButton(b, true, p);
    telvio::user::InjectMouseButton(b, false, p);
}

} // namespace usertest
