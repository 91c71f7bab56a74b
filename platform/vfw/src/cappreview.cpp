// The capture window's preview, overlay and painting.
#include "cappreview.h"

#include "capgrab.h"
#include "capstatus.h"
#include "capwindow.h"

#include <algorithm>

namespace telvio::vfw::capture {

void StopPreviewTimer(CapWindow& w) {
    KillTimer(w.hwnd, kPreviewTimer);
}

// Setting a timer with the same window and id replaces the running one, so this may be called
// again after a change of rate. A rate of 0 is raised to 1 ms.
void StartPreviewTimer(CapWindow& w) {
    SetTimer(w.hwnd, kPreviewTimer, std::max<UINT>(w.previewRate, 1), nullptr);
}

namespace {

// Both flags change under one lock, so a reader that holds statusLock never sees one new and one
// old.
void SetLive(CapWindow& w, bool preview, bool overlay) {
    std::lock_guard<std::mutex> guard(w.statusLock);
    w.status.fLiveWindow = preview;
    w.status.fOverlayWindow = overlay;
}

} // namespace

// The early return also guards the driver: DVM_STREAM_FINI goes out only when an earlier call
// started the overlay, and so only with an open extOut.
BOOL Overlay(CapWindow& w, bool on) {
    if (on == w.overlay)
        return TRUE;
    if (on) {
        if (!w.extOut || !(w.outCaps.dwFlags & VCAPS_OVERLAY)) {
            Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver has no overlay.");
            return FALSE;
        }
        // Preview and overlay exclude each other. The preview is ended directly here, while
        // Preview calls this function to end the overlay.
        if (w.preview) {
            StopPreviewTimer(w);
            w.preview = false;
        }
        RECT client{};
        GetClientRect(w.hwnd, &client);
        POINT corner{0, 0};
        ClientToScreen(w.hwnd, &corner);
        // The driver is given screen coordinates: a 320x240 client area whose corner lies at 100,
        // 200 gives 100, 200, 420, 440. They are sent before the stream starts, so the overlay
        // knows its place from the beginning.
        RECT dst{corner.x, corner.y, corner.x + client.right, corner.y + client.bottom};
        SendDriverMessage(w.extOut, DVM_DST_RECT, reinterpret_cast<LPARAM>(&dst),
                          VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT);
        VIDEO_STREAM_INIT_PARMS init{};
        init.dwMicroSecPerFrame = 33367;
        init.hVideo = reinterpret_cast<DWORD_PTR>(w.extOut);
        if (SendDriverMessage(w.extOut, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init) != 0) {
            Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver refused the overlay.");
            return FALSE;
        }
        w.overlay = true;
    } else {
        SendDriverMessage(w.extOut, DVM_STREAM_FINI, 0, 0);
        w.overlay = false;
    }
    SetLive(w, w.preview, w.overlay);
    Status(w, on ? IDS_CAP_STAT_OVERLAY_MODE : 0, on ? "Overlay" : "");
    InvalidateRect(w.hwnd, nullptr, TRUE);
    return TRUE;
}

// Switching on needs a connected driver; switching off does not, so Disconnect and PreviewFrame
// can end the preview at any time.
BOOL Preview(CapWindow& w, bool on) {
    if (on && !w.in) {
        Error(w, IDS_CAP_DRIVER_ERROR, "No capture driver is connected.");
        return FALSE;
    }
    if (on && w.overlay)
        Overlay(w, false);
    w.preview = on;
    w.previewLate = false;
    // During a sequence the preview flag is set but the timer stays off, so that no grab is sent
    // to a channel that is already streaming.
    if (on && !w.Capturing())
        StartPreviewTimer(w);
    else
        StopPreviewTimer(w);
    SetLive(w, w.preview, w.overlay);
    Status(w, on ? IDS_CAP_STAT_LIVE_MODE : 0, on ? "Live window" : "");
    return TRUE;
}

void PreviewFrame(CapWindow& w) {
    // A run of late frames is told once; a driver that refuses the grab is gone, and the preview stops with
    // that one report rather than repeating it at every tick.
    const GrabOutcome outcome = Grab(w, !w.previewLate);
    // A frame that arrives clears the flag, so the next run of late frames is reported again.
    w.previewLate = outcome == GrabOutcome::Late;
    if (outcome == GrabOutcome::Refused)
        Preview(w, false);
}

// BeginPaint and EndPaint must pair on every path; without them the area would stay invalid and
// WM_PAINT would keep coming.
void Paint(CapWindow& w) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(w.hwnd, &ps);
    RECT client{};
    GetClientRect(w.hwnd, &client);
    if (w.overlay) {
        // With the overlay on, the driver draws the picture itself, so the last grabbed frame is
        // not painted.
        SendDriverMessage(w.extOut, DVM_UPDATE, reinterpret_cast<LPARAM>(w.hwnd), reinterpret_cast<LPARAM>(dc));
    } else if (!w.rgb.empty()) {
        BITMAPINFO info{};
        info.bmiHeader = w.rgbFormat;
        const int width = w.scale ? client.right : w.rgbFormat.biWidth;
        const int height = w.scale ? client.bottom : w.rgbFormat.biHeight;
        StretchDIBits(dc, 0, 0, width, height, 0, 0, w.rgbFormat.biWidth, w.rgbFormat.biHeight, w.rgb.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
        HBRUSH back = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        // The two strips cover what the picture leaves free without overlapping. A 320x240 picture
        // in a 640x480 window leaves 320, 0, 640, 480 on the right and 0, 240, 320, 480 below. A
        // scaled picture fills the window, so both are empty and skipped.
        const RECT right{width, 0, client.right, client.bottom}, below{0, height, width, client.bottom};
        if (right.left < right.right)
            FillRect(dc, &right, back);
        if (below.top < below.bottom)
            FillRect(dc, &below, back);
    } else {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    }
    EndPaint(w.hwnd, &ps);
}

} // namespace telvio::vfw::capture
