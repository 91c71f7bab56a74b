// One capture sequence's session: what the window's thread prepares and hands to the capture thread.
#pragma once

#include "vfw/capture.h"
#include "vfw/vfw.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace telvio::vfw::capture {

struct CapWindow;

// One capture sequence, from its preparation to the end of its capture thread.
struct Session {
    std::weak_ptr<CapWindow> owner;
    HWND hwnd = nullptr;
    HDRVR in = nullptr;
    CAPTUREPARMS parms{};
    BITMAPINFOHEADER format{};
    bool yuy2 = false;
    bool toFile = true;
    std::string path;

    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PAVISTREAM audio = nullptr;
    HWAVEIN wave = nullptr;
    WAVEFORMATEX waveFormat{};
    std::vector<WAVEHDR> waveHeaders;
    std::vector<std::vector<char>> waveData;
    std::vector<VIDEOHDR> videoHeaders;
    bool streamInit = false;

    HANDLE videoEvent = nullptr; // a frame came back (RGB formats: the driver's callback)
    HANDLE waveEvent = nullptr;  // a wave-in buffer came back
    std::mutex doneLock;
    // Frames that came back, each with the wave-in device's position (samples) when it came.
    std::deque<std::pair<LPVIDEOHDR, DWORD>> done;

    std::atomic<bool> stop{false};
    std::atomic<bool> abort{false};
    BOOL result = FALSE;

    ~Session() {
        if (videoEvent)
            CloseHandle(videoEvent);
        if (waveEvent)
            CloseHandle(waveEvent);
    }
};

// Frees what a session holds of the driver, the wave-in device and the file; the file stays readable or goes.
void EndSession(CapWindow& w, Session& s, DWORD framesWritten, bool writeFailed);

} // namespace telvio::vfw::capture
