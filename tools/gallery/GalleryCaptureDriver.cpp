// The capture driver's dialogs as a capture program opens them: a capture window connected to the card's
// driver asks it for its source, format and display dialogs; each is saved once it waits for the user, then
// cancelled, so that nothing is stored.
#include "GalleryShots.h"

#include "vfw/capture.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace gallery {
namespace {

Album* s_album = nullptr;
std::string s_name;
std::vector<HWND> s_shot;

// The driver's dialog up on this thread (a plain dialog of the system's class): saved once, then cancelled.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
        if (!w.visible || w.threadId != ::GetCurrentThreadId() || w.className != "#32770")
            continue;
        if (std::find(s_shot.begin(), s_shot.end(), w.hwnd) == s_shot.end()) {
            s_shot.push_back(w.hwnd);
            Shoot(*s_album, w.hwnd, s_name);
        }
        ::PostMessageA(w.hwnd, WM_COMMAND, IDCANCEL, 0);
        return;
    }
}

} // namespace

void ShootCaptureDriver(Album& album) {
    HWND capture = capCreateCaptureWindowA("gallery", WS_OVERLAPPED, 0, 0, 320, 240, nullptr, 0);
    if (!capture || !capDriverConnect(capture, 0)) {
        // The driver loads only on the NT family ("family = nt" in the prefix's signal/machine.ini): elsewhere no
        // program can open its dialogs, and they are seen as templates only.
        std::fprintf(stderr, "gallery: the capture driver does not load on this machine; its dialogs are shown as "
                             "templates only\n");
        if (capture)
            ::DestroyWindow(capture);
        return;
    }
    s_album = &album;
    const struct {
        const char* name;
        UINT message;
    } dialogs[] = {{"Capture driver source", WM_CAP_DLG_VIDEOSOURCE},
                   {"Capture driver format", WM_CAP_DLG_VIDEOFORMAT},
                   {"Capture driver display", WM_CAP_DLG_VIDEODISPLAY}};
    for (const auto& d : dialogs) {
        s_name = d.name;
        const int before = album.saved + album.failed;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &Tick);
        capSend(capture, d.message, 0, 0);
        ::KillTimer(nullptr, timer);
        if (album.saved + album.failed == before) {
            std::fprintf(stderr, "gallery: the capture driver showed no %s dialog\n", d.name);
            ++album.failed;
        }
    }
    s_album = nullptr;
    capDriverDisconnect(capture);
    ::DestroyWindow(capture);
}

} // namespace gallery
