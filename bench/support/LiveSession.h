// The setting of a whole-program benchmark of live video: a temporary prefix laid out by the install step, this
// process as the main program, COM, the screen, and a visible popup window for the video.
#pragma once

#include "testing/Prefix.h"
#include "win32/types.h"

#include <string>

namespace telvio::bench {

class LiveSession {
public:
    // Installs into a new prefix and opens the window; Ready() says whether the install step ran.
    LiveSession(const char* windowClass, int width, int height);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    bool Ready() const { return m_ready; }
    HWND Window() const { return m_window; }
    // Host path of the prefix.
    const std::string& Prefix() const { return m_prefix.path(); }

private:
    telvio::testing::ScopedTemporaryPrefix m_prefix;
    bool m_ready = false;
    bool m_com = false;
    HWND m_window = nullptr;
};

} // namespace telvio::bench
