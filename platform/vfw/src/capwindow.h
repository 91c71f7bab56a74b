// The capture window's state, kept by the window procedure for each capture window.
//
// Who owns what: the window's thread owns the window's state (a shared record, kept alive by every message
// handler that runs, so a window destroyed from inside a nested message loop goes only once they returned) and
// the driver connection. A sequence's session (the AVI file, the wave-in device, the buffers) is made on the
// window's thread and handed whole to the capture thread, which runs the stream, finishes and closes the file
// and frees the session. The capture thread never waits for the window's thread; the window's thread waits for
// the capture thread (pumping sent messages, so that a callback may still ask the window) before it disconnects
// the driver or lets the window go.
#pragma once

#include "capsession.h"
#include "vfw/capture.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvio::vfw::capture {

struct CapWindow {
    HWND hwnd = nullptr;
    // The connection, touched only by the window's thread (and by a running session, which the window's thread
    // lets end before it changes the connection).
    int index = -1;
    std::string driverName;
    HDRVR in = nullptr, extIn = nullptr, extOut = nullptr;
    CHANNEL_CAPS outCaps{};
    std::vector<BYTE> format; // BITMAPINFOHEADER and what follows it

    std::atomic<CAPERRORCALLBACKA> onError{nullptr};
    std::atomic<CAPSTATUSCALLBACKA> onStatus{nullptr};
    std::atomic<CAPYIELDCALLBACK> onYield{nullptr};
    std::atomic<CAPVIDEOCALLBACK> onFrame{nullptr};
    std::atomic<CAPVIDEOCALLBACK> onVideoStream{nullptr};
    std::atomic<CAPWAVECALLBACK> onWaveStream{nullptr};
    LONG_PTR userData = 0;

    CAPTUREPARMS parms{};
    WAVEFORMATEX audioFormat{};
    bool audioHardware = false;
    std::string file = "C:\\CAPTURE.AVI";

    bool preview = false, overlay = false, scale = false;
    UINT previewRate = 66;
    bool previewLate = false; // the last preview grab had no frame in time, and the user was told
    // The last grabbed frame, as the driver gave it and as 24-bit RGB for the screen, the clipboard and files.
    std::vector<BYTE> frame;
    BITMAPINFOHEADER frameFormat{};
    std::vector<BYTE> rgb;
    BITMAPINFOHEADER rgbFormat{};

    std::mutex statusLock;
    CAPSTATUS status{};

    std::shared_ptr<Session> session; // the running sequence
    HANDLE thread = nullptr;

    const BITMAPINFOHEADER* Format() const {
        return format.size() >= sizeof(BITMAPINFOHEADER) ? reinterpret_cast<const BITMAPINFOHEADER*>(format.data())
                                                         : nullptr;
    }
    bool Capturing() {
        std::lock_guard<std::mutex> guard(statusLock);
        return status.fCapturingNow != FALSE;
    }
};

} // namespace telvio::vfw::capture
