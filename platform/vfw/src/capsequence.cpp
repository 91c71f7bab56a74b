// The capture sequence on the window's thread: the session prepared and handed to the capture thread, the
// wait for its end, and the end of its thread.
#include "capsequence.h"

#include "capaudio.h"
#include "capdriver.h"
#include "cappreview.h"
#include "capsession.h"
#include "capstatus.h"
#include "capstream.h"
#include "capwindow.h"

#include <algorithm>

namespace telvio::vfw::capture {

namespace {

constexpr UINT kMaxVideoBuffers = 20;

// Prepares the file, the sound and the stream on the window's thread; false (with the error told) when one of
// them cannot be had, nothing left open.
bool Prepare(CapWindow& w, Session& s) {
    const BITMAPINFOHEADER& f = s.format;
    const DWORD frameSize = ImageSize(f);
    if (s.toFile) {
        HRESULT hr = AVIFileOpenA(&s.file, s.path.c_str(), OF_CREATE | OF_WRITE, nullptr);
        if (hr != AVIERR_OK) {
            Error(w, IDS_CAP_FILE_OPEN_ERROR,
                  Format("The capture file %s cannot be created; the drive may be read-only.", s.path.c_str()));
            return false;
        }
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = f.biCompression;
        info.dwScale = s.parms.dwRequestMicroSecPerFrame;
        info.dwRate = 1000000;
        info.dwSuggestedBufferSize = frameSize;
        info.dwQuality = static_cast<DWORD>(-1);
        info.rcFrame = RECT{0, 0, f.biWidth, f.biHeight < 0 ? -f.biHeight : f.biHeight};
        BITMAPINFOHEADER stored = f;
        stored.biSizeImage = frameSize;
        if (AVIFileCreateStreamA(s.file, &s.video, &info) != AVIERR_OK ||
            AVIStreamSetFormat(s.video, 0, &stored, sizeof stored) != AVIERR_OK) {
            Error(w, IDS_CAP_FILE_OPEN_ERROR, Format("The capture file %s cannot be set up.", s.path.c_str()));
            EndSession(w, s, 0, false);
            return false;
        }
    }
    if (s.parms.fCaptureAudio && !PrepareSound(w, s))
        return false;
    s.videoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    VIDEO_STREAM_INIT_PARMS init{};
    init.dwMicroSecPerFrame = s.parms.dwRequestMicroSecPerFrame;
    init.dwCallback = reinterpret_cast<DWORD_PTR>(&OnVideoDone);
    init.dwCallbackInst = reinterpret_cast<DWORD_PTR>(&s);
    init.dwFlags = CALLBACK_FUNCTION;
    init.hVideo = reinterpret_cast<DWORD_PTR>(s.in);
    const LRESULT r = SendDriverMessage(s.in, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init);
    if (r != 0) {
        Error(w, IDS_CAP_DRIVER_ERROR,
              Format("The capture driver cannot stream at %lu microseconds a frame (error %ld).",
                     static_cast<unsigned long>(s.parms.dwRequestMicroSecPerFrame), static_cast<long>(r)));
        EndSession(w, s, 0, false);
        return false;
    }
    s.streamInit = true;
    const UINT count =
        std::clamp<UINT>(s.parms.wNumVideoRequested ? s.parms.wNumVideoRequested : 8, 2, kMaxVideoBuffers);
    s.videoHeaders.assign(count, VIDEOHDR{});
    for (VIDEOHDR& h : s.videoHeaders) {
        LPVOID data = nullptr;
        if (s.yuy2)
            SendDriverMessage(s.in, DVM_STREAM_ALLOCBUFFER, reinterpret_cast<LPARAM>(&data), frameSize);
        else // the card and its codec driver take 32-bit addresses: low memory
            data = VirtualAlloc(nullptr, frameSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!data) {
            Error(w, IDS_CAP_VIDEO_ALLOC_ERROR, "No memory for the video buffers.");
            EndSession(w, s, 0, false);
            return false;
        }
        h.lpData = static_cast<LPBYTE>(data);
        h.dwBufferLength = frameSize;
        h.dwFlags = VHDR_PREPARED;
        if (SendDriverMessage(s.in, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h) != 0) {
            Error(w, IDS_CAP_VIDEO_ADD_ERROR, "The capture driver took no buffer.");
            EndSession(w, s, 0, false);
            return false;
        }
    }
    return true;
}

} // namespace

void DefaultParms(CAPTUREPARMS& p, bool audio) {
    p = {};
    p.dwRequestMicroSecPerFrame = 66667;
    p.wPercentDropForError = 10;
    p.fYield = FALSE;
    p.wNumVideoRequested = 8;
    p.fCaptureAudio = audio ? TRUE : FALSE;
    p.wNumAudioRequested = 4;
    p.vKeyAbort = VK_ESCAPE;
    p.fAbortLeftMouse = TRUE;
    p.fAbortRightMouse = TRUE;
    p.AVStreamMaster = AVSTREAMMASTER_AUDIO;
}

// Waits for the capture thread to end; sent messages are answered meanwhile (a callback may ask the window).
void JoinCapture(CapWindow& w, bool abort) {
    if (!w.thread)
        return;
    if (abort && w.session) {
        w.session->abort = true;
        w.session->stop = true;
    }
    // A queue that cannot be waited on (WAIT_FAILED) is polled for sent messages instead; a thread that cannot
    // be waited on either is left to end by itself, holding its own reference to the session.
    bool polling = false;
    for (;;) {
        const DWORD r = polling ? WaitForSingleObject(w.thread, 50)
                                : MsgWaitForMultipleObjects(1, &w.thread, FALSE, 50, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0)
            break;
        if (r == WAIT_FAILED) {
            if (polling) {
                if (w.session)
                    w.session->stop = true;
                break;
            }
            polling = true;
        }
        MSG m;
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    }
    CloseHandle(w.thread);
    w.thread = nullptr;
    w.session.reset();
}

BOOL Sequence(const std::shared_ptr<CapWindow>& self, bool toFile) {
    CapWindow& w = *self;
    if (!w.in) {
        Error(w, IDS_CAP_DRIVER_ERROR, "No capture driver is connected.");
        return FALSE;
    }
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing already.");
        return FALSE;
    }
    JoinCapture(w, false); // a sequence that ended leaves its thread
    if (!w.parms.dwRequestMicroSecPerFrame) {
        Error(w, IDS_CAP_DRIVER_ERROR, "No frame rate is set.");
        return FALSE;
    }
    auto s = std::make_shared<Session>();
    s->owner = self;
    s->hwnd = w.hwnd;
    s->in = w.in;
    s->parms = w.parms;
    s->format = *w.Format();
    s->yuy2 = IsYuy2(s->format);
    s->toFile = toFile;
    s->path = w.file;
    if (s->parms.fCaptureAudio && !w.audioHardware) {
        Error(w, IDS_CAP_NO_AUDIO_CAP_ERROR, "There is no wave-in device to record sound.");
        return FALSE;
    }
    if (w.parms.fMakeUserHitOKToCapture &&
        MessageBoxA(w.hwnd, "Select OK to start capture of video sequence.", "Capture", MB_OKCANCEL) != IDOK)
        return FALSE;
    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.dwReturn = 0;
        w.status.dwCurrentVideoFrame = w.status.dwCurrentVideoFramesDropped = 0;
        w.status.dwCurrentWaveSamples = w.status.dwCurrentTimeElapsedMS = 0;
        w.status.fCapturingNow = TRUE;
        w.status.wNumVideoAllocated = w.status.wNumAudioAllocated = 0;
    }
    const bool wasPreviewing = w.preview;
    StopPreviewTimer(w);
    w.session = s;
    Status(w, IDS_CAP_BEGIN, "");
    Status(w, IDS_CAP_STAT_CAP_INIT, "Capture start...");
    if (!Prepare(w, *s)) {
        w.session.reset();
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapturingNow = FALSE;
        if (wasPreviewing)
            StartPreviewTimer(w);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.wNumVideoAllocated = static_cast<UINT>(s->videoHeaders.size());
        w.status.wNumAudioAllocated = static_cast<UINT>(s->waveHeaders.size());
    }
    // The thread holds the session too, so that it outlives a window that could not wait for the thread.
    auto* threadsSession = new std::shared_ptr<Session>(s);
    w.thread = CreateThread(nullptr, 0, CaptureThread, threadsSession, 0, nullptr);
    if (!w.thread) {
        delete threadsSession;
        EndSession(w, *s, 0, false);
        w.session.reset();
        Error(w, IDS_CAP_OUTOFMEM, "The capture thread cannot start.");
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapturingNow = FALSE;
        return FALSE;
    }
    if (w.parms.fYield)
        return TRUE;
    // Without yield the message returns when the sequence ended; the window's messages go on meanwhile.
    HANDLE thread = w.thread;
    DWORD waitError = ERROR_SUCCESS;
    while (w.thread == thread) {
        const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, 20, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            break;
        if (r == WAIT_FAILED) {
            // Waiting again would fail again at once: the sequence is stopped instead of spun on.
            waitError = GetLastError();
            s->stop = true;
            break;
        }
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                s->stop = true;
                break;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (CAPYIELDCALLBACK cb = w.onYield.load())
            cb(w.hwnd);
    }
    if (w.thread == thread)
        JoinCapture(w, false);
    const BOOL result = waitError == ERROR_SUCCESS ? s->result : FALSE;
    if (waitError != ERROR_SUCCESS)
        Error(w, IDS_CAP_RECORDING_ERROR,
              Format("The capture window cannot wait for its messages (error %lu); the capture was stopped.",
                     static_cast<unsigned long>(waitError)));
    if (wasPreviewing && w.preview && IsWindow(w.hwnd))
        StartPreviewTimer(w);
    return result;
}

} // namespace telvio::vfw::capture
