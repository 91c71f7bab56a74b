// The twelve exports of the playback plug-in: one playback per process, into the host's window.
#include "ClipPlayback.h"

#include "plavo/Plavo.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32CriticalSection.h"

#include <dshow/uuids.h>

#include <cstring>

#define PLAVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The playback globals and the lock that guards them (never held while a playback is destroyed).
CWin32CriticalSection& GlobalLock() {
    static CWin32CriticalSection lock;
    return lock;
}
HWND g_hWnd = nullptr;
CClipPlayback* g_pPlayback = nullptr;
WNDPROC g_pfnPrevious = nullptr;

// Stands in for the host's window procedure while a playback is open. The host's own procedure
// handles each message first and its result is returned; a changed window position then refits the
// video.
LRESULT CALLBACK PlaybackWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC previous = nullptr;
    {
        CWin32AutoLock lock(&GlobalLock());
        // Copied out so that the host's procedure runs without the global lock. It is null for a
        // message that arrives just after RestoreWindow, which then goes to DefWindowProcA.
        previous = g_pfnPrevious;
    }
    const LRESULT result =
        previous ? CallWindowProc(previous, hWnd, msg, wParam, lParam) : DefWindowProcA(hWnd, msg, wParam, lParam);
    if (msg == WM_WINDOWPOSCHANGED) {
        CWin32AutoLock lock(&GlobalLock());
        if (g_pPlayback) {
            try {
                g_pPlayback->FitVideo();
            } catch (const CBaseException&) {
            }
        }
    }
    return result;
}

// The caller holds the global lock and clears g_hWnd only afterwards, since the window is needed
// here.
void RestoreWindow() {
    if (g_hWnd && g_pfnPrevious)
        SetWindowLongPtr(g_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_pfnPrevious));
    g_pfnPrevious = nullptr;
}

DWORD WINAPI Reap(LPVOID playback) {
    delete static_cast<CClipPlayback*>(playback);
    return 0;
}

// Destroys a playback taken out of the globals. On its own watcher (a call from the end callback) the join is
// left to a thread of its own, so the watcher never waits for itself.
void Destroy(CClipPlayback* playback) {
    if (!playback)
        return;
    if (!playback->OnWatcherThread()) {
        delete playback;
        return;
    }
    // Shutdown sets the quit event, so the watcher leaves Task once the callback returns. The
    // reaper's delete waits for that before it frees the object.
    playback->Shutdown();
    HANDLE reaper = CreateThread(nullptr, 0, Reap, playback, 0, nullptr);
    // Closing the handle does not end the thread, which runs on by itself.
    if (reaper)
        CloseHandle(reaper);
}

// The playback under the global lock, or null.
template <class F> int WithPlayback(F&& f, int failure) {
    // Held for the whole call, so upbClose on another thread cannot take the playback away while f
    // uses it.
    CWin32AutoLock lock(&GlobalLock());
    if (!g_pPlayback)
        return failure;
    try {
        return f(*g_pPlayback);
    } catch (const CBaseException&) {
        return failure;
    }
}

} // namespace

PLAVO_EXPORT int WINAPI upbInitialize() {
    return 1;
}

PLAVO_EXPORT void WINAPI upbUninitialize() {}

// Writes the code into bytes 4 to 7 of the record and leaves the first four alone, so the record
// needs at least 8 bytes.
PLAVO_EXPORT void* WINAPI upbGetCapability(void* record) {
    if (record) {
        const DWORD fourcc = telvio::dshow::Fourcc('d', 'm', 'b', '1');
        std::memcpy(static_cast<BYTE*>(record) + 4, &fourcc, 4);
    }
    return record;
}

// The rate comes in thousandths of a frame per second: 29970 becomes 29.97. Zero is refused
// because frame times are divided by the rate.
PLAVO_EXPORT int WINAPI upbOpen(HWND hWnd, const void* videoFormat, const void* audioFormat, UINT rate1000) {
    if (!videoFormat || !audioFormat || rate1000 == 0)
        return 0;
    BITMAPINFOHEADER video;
    WAVEFORMATEX audio;
    std::memcpy(&video, videoFormat, sizeof video);
    std::memcpy(&audio, audioFormat, sizeof audio);
    CWin32AutoLock lock(&GlobalLock());
    // A playback opened without a window leaves g_hWnd null, so g_pPlayback has to be tested as
    // well to refuse a second open.
    if (g_hWnd || g_pPlayback || g_pfnPrevious)
        return 0;
    g_hWnd = hWnd;
    try {
        g_pPlayback = new CClipPlayback(hWnd, video, audio, rate1000 / 1000.0);
    } catch (...) {
        g_hWnd = nullptr;
        return 0;
    }
    if (hWnd) {
        // The global lock is still held, so a message handled on another thread waits in
        // PlaybackWindowProc until the previous procedure is stored.
        g_pfnPrevious = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PlaybackWindowProc)));
        if (!g_pfnPrevious) {
            CClipPlayback* playback = g_pPlayback;
            g_pPlayback = nullptr;
            g_hWnd = nullptr;
            delete playback;
            return 0;
        }
    }
    return 1;
}

// With nothing open this changes nothing and still returns 1.
PLAVO_EXPORT int WINAPI upbClose(HANDLE) {
    CClipPlayback* playback = nullptr;
    {
        CWin32AutoLock lock(&GlobalLock());
        RestoreWindow();
        playback = g_pPlayback;
        g_pPlayback = nullptr;
        g_hWnd = nullptr;
    }
    // Outside the lock: the watcher may be calling in.
    Destroy(playback);
    return 1;
}

PLAVO_EXPORT int WINAPI upbAddFile(HANDLE, int type, LPCSTR fileName, UINT inFrame, UINT outFrame) {
    return WithPlayback([&](CClipPlayback& p) { return p.AddFile(type, fileName, inFrame, outFrame) ? 1 : 0; }, 0);
}

PLAVO_EXPORT int WINAPI upbPrepare(HANDLE, UPB_END_CALLBACK callback, int) {
    return WithPlayback([&](CClipPlayback& p) { return p.Prepare(callback) ? 1 : 0; }, 0);
}

// Leaves the graph as Prepare built it; upbClose takes it down.
PLAVO_EXPORT int WINAPI upbUnprepare(HANDLE) {
    return 1;
}

PLAVO_EXPORT int WINAPI upbPlay(HANDLE, UINT frame, int loop) {
    return WithPlayback(
        [&](CClipPlayback& p) {
            p.Play(frame, loop != 0);
            return 1;
        },
        0);
}

PLAVO_EXPORT int WINAPI upbStop(HANDLE) {
    return WithPlayback(
        [&](CClipPlayback& p) {
            p.Stop();
            return 1;
        },
        0);
}

PLAVO_EXPORT int WINAPI upbGetCurPos(HANDLE) {
    // Failure is -1 here because 0 is a valid frame.
    return WithPlayback([&](CClipPlayback& p) { return p.GetCurPos(); }, -1);
}

PLAVO_EXPORT int WINAPI upbGetLastError(HANDLE) {
    return 9999;
}
