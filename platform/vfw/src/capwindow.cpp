// The capture window's class and its messages; the rest of the window lives in the cap*.cpp files beside this
// one (the driver connection, preview and overlay, grabs, sound, the sequence and the capture thread).
#include "capwindow.h"

#include "capaudio.h"
#include "capdriver.h"
#include "capgrab.h"
#include "cappreview.h"
#include "capsequence.h"
#include "capstatus.h"

#include <algorithm>
#include <cstring>

namespace telvio::vfw::capture {

namespace {

// Guards g_windows, since windows can be created and destroyed on several threads. Handle must run
// without it: handling one message can send another to the same procedure, and Lookup would then
// lock a mutex its thread already holds.
std::mutex g_windowsLock;
std::vector<std::pair<HWND, std::shared_ptr<CapWindow>>> g_windows;

// Returns a copy of the shared pointer, made under the lock, so the caller's state outlives a
// removal of the entry. Null means no entry: the window is before its WM_NCCREATE or past its
// WM_NCDESTROY.
std::shared_ptr<CapWindow> Lookup(HWND hwnd) {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    for (auto& [h, w] : g_windows)
        if (h == hwnd)
            return w;
    return nullptr;
}

// Takes the shared pointer, not just a reference, because Sequence needs one: a Session refers to
// its window by weak_ptr, and the capture thread locks that before it runs.
LRESULT Handle(const std::shared_ptr<CapWindow>& self, UINT msg, WPARAM wp, LPARAM lp) {
    CapWindow& w = *self;
    switch (msg) {
    // The capture thread loads the error, status and stream callbacks anew for each use, so a
    // change made while capturing counts from the next call on. A null lp removes such a callback,
    // as its callers test for null.
    case WM_CAP_SET_CALLBACK_ERROR:
        w.onError = reinterpret_cast<CAPERRORCALLBACKA>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_STATUS:
        w.onStatus = reinterpret_cast<CAPSTATUSCALLBACKA>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_YIELD:
        w.onYield = reinterpret_cast<CAPYIELDCALLBACK>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_FRAME:
        w.onFrame = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_VIDEOSTREAM:
        w.onVideoStream = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_WAVESTREAM:
        w.onWaveStream = reinterpret_cast<CAPWAVECALLBACK>(lp);
        return TRUE;
    case WM_CAP_GET_USER_DATA:
        return w.userData;
    case WM_CAP_SET_USER_DATA:
        w.userData = lp;
        return TRUE;
    case WM_CAP_DRIVER_CONNECT:
        return Connect(w, static_cast<UINT>(wp));
    case WM_CAP_DRIVER_DISCONNECT:
        if (!w.in)
            return FALSE;
        Disconnect(w);
        return TRUE;
    case WM_CAP_DRIVER_GET_NAME:
        if (!w.in || !lp)
            return FALSE;
        CopyOut(w.driverName, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
        return TRUE;
    case WM_CAP_DRIVER_GET_VERSION: {
        if (!w.in || !lp)
            return FALSE;
        DWORD version = 0;
        SendDriverMessage(w.in, DVM_GETVIDEOAPIVER, reinterpret_cast<LPARAM>(&version), 0);
        CopyOut(Format("Capture driver interface %lu", static_cast<unsigned long>(version)),
                reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
        return TRUE;
    }
    case WM_CAP_DRIVER_GET_CAPS: {
        // wp is the size of the caller's buffer in bytes; a smaller one is refused rather than
        // part-filled, and of a larger one just the first sizeof caps bytes are written.
        if (!w.in || !lp || wp < sizeof(CAPDRIVERCAPS))
            return FALSE;
        CAPDRIVERCAPS caps{};
        caps.wDeviceIndex = static_cast<UINT>(w.index);
        caps.fHasOverlay = (w.outCaps.dwFlags & VCAPS_OVERLAY) != 0;
        caps.fHasDlgVideoSource = HasDialog(w.extIn);
        caps.fHasDlgVideoFormat = HasDialog(w.in);
        caps.fHasDlgVideoDisplay = HasDialog(w.extOut);
        caps.fCaptureInitialized = TRUE;
        caps.hVideoIn = w.in;
        caps.hVideoExtIn = w.extIn;
        caps.hVideoExtOut = w.extOut;
        std::memcpy(reinterpret_cast<void*>(lp), &caps, sizeof caps);
        return TRUE;
    }
    case WM_CAP_FILE_SET_CAPTURE_FILE: {
        const auto* name = reinterpret_cast<LPCSTR>(lp);
        // MAX_PATH is 260 and counts the terminator, so the longest name taken has 259 characters.
        if (!name || !*name || std::strlen(name) >= MAX_PATH)
            return FALSE;
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        w.file = name;
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapFileExists = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
        return TRUE;
    }
    case WM_CAP_FILE_GET_CAPTURE_FILE:
        if (!lp)
            return FALSE;
        CopyOut(w.file, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
        return TRUE;
    case WM_CAP_FILE_SAVEDIB:
        return SaveDib(w, reinterpret_cast<LPCSTR>(lp));
    case WM_CAP_EDIT_COPY:
        return CopyToClipboard(w);
    case WM_CAP_SET_AUDIOFORMAT:
        return SetAudioFormat(w, wp, lp);
    case WM_CAP_GET_AUDIOFORMAT:
        // The full size is returned whether or not anything was copied, so a caller can ask with a
        // null lp first and then pass a buffer. A short buffer gets the first wp bytes.
        if (lp && wp)
            std::memcpy(reinterpret_cast<void*>(lp), &w.audioFormat, std::min<std::size_t>(wp, sizeof w.audioFormat));
        return sizeof w.audioFormat;
    case WM_CAP_DLG_VIDEOFORMAT:
        return Dialog(w, w.in);
    case WM_CAP_DLG_VIDEOSOURCE:
        return Dialog(w, w.extIn);
    case WM_CAP_DLG_VIDEODISPLAY:
        return Dialog(w, w.extOut);
    case WM_CAP_GET_VIDEOFORMAT:
        if (!w.in)
            return 0;
        if (lp && wp)
            std::memcpy(reinterpret_cast<void*>(lp), w.format.data(), std::min<std::size_t>(wp, w.format.size()));
        return static_cast<LRESULT>(w.format.size());
    case WM_CAP_SET_VIDEOFORMAT:
        return SetVideoFormat(w, reinterpret_cast<const void*>(lp), wp);
    case WM_CAP_SET_PREVIEW:
        return Preview(w, wp != 0);
    case WM_CAP_SET_OVERLAY:
        return Overlay(w, wp != 0);
    case WM_CAP_SET_PREVIEWRATE:
        w.previewRate = static_cast<UINT>(wp);
        if (w.preview && !w.Capturing())
            StartPreviewTimer(w);
        return TRUE;
    case WM_CAP_SET_SCALE: {
        w.scale = wp != 0;
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fScale = w.scale;
        InvalidateRect(w.hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_CAP_GET_STATUS: {
        if (!lp || wp < sizeof(CAPSTATUS))
            return FALSE;
        // The capture thread writes its frame, drop, sample and time counts under this lock in one
        // go, so the copy holds counts from the same pass of its loop.
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fAudioHardware = w.audioHardware;
        std::memcpy(reinterpret_cast<void*>(lp), &w.status, sizeof w.status);
        return TRUE;
    }
    case WM_CAP_GRAB_FRAME:
    case WM_CAP_GRAB_FRAME_NOSTOP:
        if (!w.in) {
            Error(w, IDS_CAP_DRIVER_ERROR, "No capture driver is connected.");
            return FALSE;
        }
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        if (msg == WM_CAP_GRAB_FRAME) {
            Preview(w, false);
            Overlay(w, false);
        }
        return Grab(w) == GrabOutcome::Taken;
    case WM_CAP_SEQUENCE:
        return Sequence(self, true);
    case WM_CAP_SEQUENCE_NOFILE:
        return Sequence(self, false);
    case WM_CAP_SET_SEQUENCE_SETUP: {
        if (!lp || wp < sizeof(CAPTUREPARMS))
            return FALSE;
        // Checked in a local copy, so a refused setup leaves w.parms as it was. The limits run
        // from 1000 frames a second to one in ten seconds; 33333 passes as about 30 a second. The
        // lower bound also keeps out 0, as RunSession divides by this value to place frames.
        CAPTUREPARMS p;
        std::memcpy(&p, reinterpret_cast<const void*>(lp), sizeof p);
        // Frame rates the driver could never keep, and none at all, are refused here.
        if (p.dwRequestMicroSecPerFrame < 1000 || p.dwRequestMicroSecPerFrame > 10000000)
            return FALSE;
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        w.parms = p;
        return TRUE;
    }
    case WM_CAP_GET_SEQUENCE_SETUP:
        if (!lp || wp < sizeof(CAPTUREPARMS))
            return FALSE;
        std::memcpy(reinterpret_cast<void*>(lp), &w.parms, sizeof w.parms);
        return TRUE;
    case WM_CAP_STOP:
    case WM_CAP_ABORT:
        // This asks for the end and does not wait for it: the capture thread sees stop in its
        // loop, stops the streams and makes one last pass for the buffers that came back. FALSE
        // means no sequence was running.
        if (!w.session || !w.Capturing())
            return FALSE;
        if (msg == WM_CAP_ABORT)
            w.session->abort = true;
        // Set after abort, so that a thread that sees stop also sees whether this was an abort.
        w.session->stop = true;
        return TRUE;
    case WM_TIMER:
        // Killing a timer does not take back WM_TIMER messages already queued, so a late one must
        // be ignored once preview is off or a capture runs.
        if (wp == kPreviewTimer && w.preview && !w.Capturing())
            PreviewFrame(w);
        return 0;
    case WM_PAINT:
        Paint(w);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOVE:
    case WM_SIZE:
        if (w.overlay) {
            Overlay(w, false);
            Overlay(w, true);
        }
        return DefWindowProcA(w.hwnd, msg, wp, lp);
    case WM_DESTROY:
        // Runs while the window and its table entry still exist; the entry goes later, with
        // WM_NCDESTROY.
        Disconnect(w);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(w.hwnd, msg, wp, lp);
}

LRESULT CALLBACK CapWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE goes on to Handle and so to DefWindowProcA, whose TRUE lets the creation
    // continue. Messages that Windows sends earlier, such as WM_GETMINMAXINFO, find no entry and
    // get the default handling. The inner scope frees g_windowsLock before Lookup takes it.
    if (msg == WM_NCCREATE) {
        auto w = std::make_shared<CapWindow>();
        w->hwnd = hwnd;
        DefaultAudio(*w);
        DefaultParms(w->parms, w->audioHardware);
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows.emplace_back(hwnd, w);
    }
    std::shared_ptr<CapWindow> w = Lookup(hwnd); // keeps the state alive while this message runs
    if (!w)
        return DefWindowProcA(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        std::lock_guard<std::mutex> guard(g_windowsLock);
        // Drops the table's reference; w still holds one, so the state is not destroyed under the
        // lock but at the earliest when this call returns.
        g_windows.erase(
            std::remove_if(g_windows.begin(), g_windows.end(), [&](const auto& entry) { return entry.first == hwnd; }),
            g_windows.end());
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    return Handle(w, msg, wp, lp);
}

} // namespace

} // namespace telvio::vfw::capture

HWND capCreateCaptureWindowA(LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                             HWND hwndParent, int nID) {
    // The class is registered at the first window; a thread that calls at the same time waits
    // until that is done, so its CreateWindowExA does not run ahead of the registration.
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS;
        wc.lpfnWndProc = telvio::vfw::capture::CapWindowProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = CAPWINDOW_CLASSA;
        RegisterClassA(&wc);
    });
    return CreateWindowExA(0, CAPWINDOW_CLASSA, lpszWindowName ? lpszWindowName : "", dwStyle, x, y, nWidth, nHeight,
                           hwndParent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nID)), nullptr, nullptr);
}

BOOL capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer, int cbVer) {
    std::string module;
    // An index without a driver returns before either buffer is touched. Either buffer may be null
    // or have size 0: CopyOut then writes nothing.
    if (!telvio::vfw::capture::DriverModule(wDriverIndex, &module))
        return FALSE;
    telvio::vfw::capture::CopyOut(module, lpszName, cbName);
    telvio::vfw::capture::CopyOut("", lpszVer, cbVer);
    return TRUE;
}
