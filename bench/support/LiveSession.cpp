/*
 * Runs the install step, then sets up the program path, COM, the desktop and the window in that
 * order, stopping early if the install fails.
 */
#include "LiveSession.h"

#include "Figures.h"

#include "com/objbase.h"
#include "desktop/desktop.h"
#include "user/winuser.h"
#include "win32/testhooks_files.h"

#include <filesystem>

namespace telvio::bench {

LiveSession::LiveSession(const char* windowClass, int width, int height) {
    // The benchmark has to sit beside telvio-setup; the folder above theirs is what --build
    // receives.
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    if (!Run("'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null"))
        return;
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    CoInitialize(nullptr);
    m_com = true;
    telvio::desktop::Start();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = windowClass;
    RegisterClassA(&wc);
    m_window = CreateWindowExA(0, windowClass, "video", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                               nullptr, nullptr);
    m_ready = m_window != nullptr;
}

LiveSession::~LiveSession() {
    // The window goes before COM. After a failed install both tests are false, so neither call is
    // made.
    if (m_window)
        DestroyWindow(m_window);
    if (m_com)
        CoUninitialize();
}

} // namespace telvio::bench
