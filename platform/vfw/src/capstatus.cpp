// The capture window's errors, status reports and texts for callers.
#include "capstatus.h"

#include "capwindow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace telvio::vfw::capture {

std::string Format(const char* fmt, ...) {
    // Longer text is cut to 511 characters and the terminator, so a long path in a message can
    // lose its end.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

void Error(CapWindow& w, int id, const std::string& text) {
    {
        // Released before the callback runs: a callback that asks the window for its status needs
        // this same lock.
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.dwReturn = static_cast<DWORD>(id);
    }
    std::string line = "capture window: " + text + "\n";
    OutputDebugStringA(line.c_str());
    if (CAPERRORCALLBACKA cb = w.onError.load())
        cb(w.hwnd, id, text.c_str());
}

void Status(CapWindow& w, int id, const std::string& text) {
    if (CAPSTATUSCALLBACKA cb = w.onStatus.load())
        cb(w.hwnd, id, text.c_str());
}

void CopyOut(const std::string& text, LPSTR out, int size) {
    if (!out || size <= 0)
        return;
    // One byte is kept for the terminator: with size 5, "capture" arrives as "capt", and size 1
    // gives just the terminator.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace telvio::vfw::capture
