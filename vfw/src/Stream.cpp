// Stream control: the capture input's stream goes to the hardware MJPEG path for "dmb1" and to the frame
// capture engine otherwise; single frames on demand; the overlay preview of the external output.
#include "vcap.h"

#include "mm/mmsystem.h"
#include "win32/librarystatic.h"

#include <cstring>

// A copy of the parameters of the last INIT. VcapCallback takes its target from here, and a
// dwCallback of 0 means that nobody is told.
VIDEO_STREAM_INIT_PARMS g_StreamParms;
// On the engine path g_fStreamInit holds from a successful INIT to FINI, and g_fStreaming from
// START to STOP, RESET or FINI; MjpegMessage sets neither.
BOOL g_fStreaming, g_fStreamInit, g_fPreviewOn, g_fCaptureMode;
// Whole frames per second, worked out anew by InitChecks for each stream with a nonzero frame
// time.
DWORD g_FrameRate = 15;
RECT g_ExtInDst, g_ExtOutSrc, g_ExtOutDst;

namespace {

// Surfaces handed out by AllocYuy2 and not yet freed; it caps further ones at 20.
DWORD g_Yuy2Buffers;
// The window last given to the card for clipping, so that VcapUpdate registers it once and not at
// every repaint.
HWND g_hLastClipWindow;

const char kTitle[] = "Captura";
const char kUnstable[] = "No se puede capturar el v\xED"
                         "deo. La se\xF1"
                         "al de entrada del v\xED"
                         "deo es inestable o el "
                         "est\xE1ndar de v\xED"
                         "deo en uso (PAL o NTSC) no es el mismo que el de la se\xF1"
                         "al.";

// The stream's callback is called from the delivery threads and replaced by the caller's stream messages: it is
// read, replaced and called under this lock, so that once a stream message returned the old callback is not
// called any more.
struct StreamCallbackLock {
    // The thread that holds a critical section may enter it again, so a callback that sends a
    // stream message from its own thread does not block on this lock.
    CRITICAL_SECTION section;
    StreamCallbackLock() { InitializeCriticalSection(&section); }
    ~StreamCallbackLock() { DeleteCriticalSection(&section); }
};

CRITICAL_SECTION& CallbackLock() {
    static telvio::win32::LibraryStatic<StreamCallbackLock> lock;
    return lock->section;
}

// The callback belongs to the stream that gave it: once that stream ended, or never began, nothing is told to it
// (its caller may have freed the instance), also not a single frame's delivery.
void ForgetStreamCallback() {
    EnterCriticalSection(&CallbackLock());
    g_StreamParms.dwCallback = 0;
    g_StreamParms.dwCallbackInst = 0;
    LeaveCriticalSection(&CallbackLock());
}

// The rate and the signal must fit the selected standard.
LRESULT InitChecks(const VIDEO_STREAM_INIT_PARMS* parms) {
    // The parameters, callback included, are taken over before the checks. A caller that gets
    // anything but DV_ERR_OK must therefore call ForgetStreamCallback, as both INIT cases do.
    EnterCriticalSection(&CallbackLock());
    g_StreamParms = *parms;
    LeaveCriticalSection(&CallbackLock());
    const DWORD us = parms->dwMicroSecPerFrame;
    if (us == 0)
        return DV_ERR_PARAM1; // no rate at all
    // Rounds to the nearest whole rate: 33367 microseconds give 1016683 / 33367 = 30, where a
    // plain division would give 29.
    g_FrameRate = (1000000 + us / 2) / us;
    const VCAP_SETTINGS& s = g_Settings;
    const BOOL ntsc = s.standard == 0;
    if (ntsc && g_FrameRate > 30) {
        VcapMessage("La velocidad de fotogramas para el est\xE1ndar NTSC de TV es de 1 a 30.", kTitle);
        return DV_ERR_NOTSUPPORTED;
    }
    // SECAM falls under this limit too, since everything but standard 0 counts as not NTSC here.
    if (!ntsc && g_FrameRate > 25) {
        VcapMessage("La velocidad de fotogramas para el est\xE1ndar PAL de TV es de 1 a 25.", kTitle);
        return DV_ERR_NOTSUPPORTED;
    }
    BOOL detect = TRUE;
    DWORD candidates = 0;
    // Picks what the card is asked for. While g_fExtensionSeen is off, the tuner has its own
    // numbers, 128 and 129 in place of 3 and 4. With it on, the signal is checked only under
    // g_fExternalControl, and otherwise the rate alone decides.
    if (!g_fExtensionSeen)
        candidates = ntsc ? (s.input == 2 ? 128 : 3) : (s.input == 2 ? 129 : 4);
    else if (g_fExternalControl)
        candidates = ntsc ? 128 : (s.standard == 1 ? 129 : 4);
    else
        detect = FALSE;
    if (!detect)
        return DV_ERR_OK;
    // No standard accepts -1, so a query that leaves the result alone refuses the stream.
    LONG result = -1;
    VT(VTIntakaGetStandardState)(0, candidates, &result);
    // For SECAM (2) the answers 4, 128 and 2 fit, while 1 is refused; NTSC takes 3, 0 and 128.
    const BOOL fits = ntsc ? (result == 3 || result == 0 || result == 128)
                           : (result == 4 || result == 128 || result == static_cast<LONG>(s.standard));
    if (!fits) {
        VcapMessage(kUnstable, kTitle);
        return DV_ERR_NOTSUPPORTED;
    }
    return DV_ERR_OK;
}

LRESULT AllocYuy2(LPARAM p1, LPARAM p2) {
    if (!p1)
        return DV_ERR_PARAM1;
    const DWORD width = static_cast<DWORD>(g_Format.biWidth), height = static_cast<DWORD>(g_Format.biHeight);
    // The caller asks in bytes and the card in lines, so the surplus over the image is turned into
    // lines of width * 2 bytes, plus one. At a width of 640, 10000 bytes more give 10000 / 1280 =
    // 7, so 8 extra lines.
    const DWORD requested = static_cast<DWORD>(p2);
    // A request below the image size still gets the picture's lines.
    const DWORD extra = requested >= g_ImageSize ? (requested - g_ImageSize) / (width * 2) + 1 : 1;
    // A twenty-first surface, or a surplus of 4096 lines and more, is refused as out of memory
    // without asking the card.
    if (g_Yuy2Buffers < 20 && extra < 4096) {
        DWORD address = 0;
        LONG pitch = 0;
        if (VT(VTAllocYUY2Surface)(g_hContext, width, height + extra, 0, &address, &pitch) == 0 && address) {
            *reinterpret_cast<LPVOID*>(p1) = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(address));
            ++g_Yuy2Buffers;
            return DV_ERR_OK;
        }
        // The user is told only while fewer than two surfaces are held; after that a refusal shows
        // in the return value alone.
        if (g_Yuy2Buffers < 2)
            VcapMessage("No Buffers allocated", kTitle);
    }
    return DV_ERR_NOMEM;
}

LRESULT EngineMessage(UINT msg, LPARAM p1, LPARAM p2) {
    const BOOL yuy2 = g_Settings.formatCode == 5;
    switch (msg) {
    case DVM_STREAM_ADDBUFFER: {
        LPVIDEOHDR header = reinterpret_cast<LPVIDEOHDR>(p1);
        // All refusals here come before the header is changed. One that is still queued has to be
        // left alone, as its flags and sizes are in use.
        if (!g_fStreamInit || !header || (header->dwFlags & VHDR_INQUEUE) || !header->lpData ||
            header->dwBufferLength < g_ImageSize)
            return 1;
        header->dwFlags &= ~VHDR_DONE;
        header->dwBytesUsed = 0;
        header->dwTimeCaptured = 0;
        if (yuy2) {
            // How far the data lies past a multiple of 64, passed on when the surface is queued:
            // an address ending in hex 50 gives 16.
            header->dwUser = reinterpret_cast<ULONG_PTR>(header->lpData) % 64;
            // Only buffers below 4 GiB can be the card's; others are refused, as the card ignores them.
            if (reinterpret_cast<ULONG_PTR>(header->lpData) > 0xFFFFFFFFu)
                return 1;
            // The engine takes the header first, so that no surface is queued on the card for a
            // header the engine refused.
            if (VcapEngineAddBuffer(header, header->lpData) != 0)
                return 1;
            VT(VTQueueYUY2Surface)
            (g_hContext, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(header->lpData)), 0,
             static_cast<DWORD>(header->dwUser));
            return 0;
        }
        return VcapEngineAddBuffer(header, header->lpData) == 0 ? 0 : 1;
    }
    case DVM_STREAM_FINI:
        if (!g_fStreamInit)
            return 1;
        g_fStreaming = FALSE;
        VcapEngineStop();
        g_fStreamInit = FALSE;
        // Has to go out before ForgetStreamCallback, after which VcapCallback has nobody to tell.
        VcapCallback(MM_DRVM_CLOSE, 0);
        ForgetStreamCallback();
        return 0;
    case DVM_STREAM_GETERROR: {
        // One read serves both outputs, so the error code and the count cannot disagree.
        const DWORD skipped = VcapEngineTakeSkipped();
        if (p1)
            *reinterpret_cast<LPDWORD>(p1) = skipped ? DV_ERR_NO_BUFFERS : 0;
        if (p2)
            *reinterpret_cast<LPDWORD>(p2) = skipped;
        return 0;
    }
    case DVM_STREAM_GETPOSITION: {
        // The size must match exactly, which keeps the writes below inside the caller's structure.
        if (p2 != static_cast<LPARAM>(sizeof(MMTIME)) || !p1)
            return DV_ERR_NOTSUPPORTED;
        MMTIME* time = reinterpret_cast<MMTIME*>(p1);
        time->wType = TIME_MS;
        time->u.ms = g_StreamParms.dwCallback ? 0 : VcapEngineDelivered() * 17;
        return 0;
    }
    case DVM_STREAM_INIT: {
        if (!p1)
            return DV_ERR_PARAM1;
        const VIDEO_STREAM_INIT_PARMS* parms = reinterpret_cast<const VIDEO_STREAM_INIT_PARMS*>(p1);
        // Tested before InitChecks, which overwrites g_StreamParms: a second INIT would otherwise
        // take the callback away from the stream that is open.
        if (g_fStreamInit)
            return 1;
        const LRESULT checked = InitChecks(parms);
        if (checked != DV_ERR_OK) {
            ForgetStreamCallback();
            return checked;
        }
        // Set before MM_DRVM_OPEN is sent, so that a callback answering it with stream messages
        // already finds the stream initialised.
        g_fStreamInit = TRUE;
        VcapEngineInit(parms->dwMicroSecPerFrame);
        VcapCallback(MM_DRVM_OPEN, 0);
        return 0;
    }
    case DVM_STREAM_RESET:
        if (!g_fStreamInit)
            return 1;
        g_fStreaming = FALSE;
        // The engine is stopped before it is reset. g_fStreamInit stays set, so START may follow
        // without another INIT.
        VcapEngineStop();
        VcapEngineReset();
        return 0;
    case DVM_STREAM_START:
        if (!g_fStreamInit)
            return 1;
        g_fStreaming = TRUE;
        VcapEngineStart(&g_Format);
        return 0;
    case DVM_STREAM_STOP:
        if (!g_fStreamInit)
            return 1;
        g_fStreaming = FALSE;
        VcapEngineStop();
        return 0;
    case DVM_STREAM_ALLOCBUFFER:
        // The table entry can be null, and VT would call straight through it, so it is tested here
        // first.
        if (!yuy2 || !g_VcapApi[API_VTAllocYUY2Surface])
            return DV_ERR_NOTSUPPORTED;
        return AllocYuy2(p1, p2);
    case DVM_STREAM_FREEBUFFER:
        if (!yuy2 || !g_VcapApi[API_VTFreeYUY2Surface])
            return DV_ERR_NOTSUPPORTED;
        VT(VTFreeYUY2Surface)(g_hContext, static_cast<DWORD>(static_cast<ULONG_PTR>(p1)));
        // The count is unsigned: a free without a counted surface, as after VcapResetStreamState,
        // would wrap it from 0 to its maximum and make AllocYuy2 refuse every request.
        if (g_Yuy2Buffers)
            --g_Yuy2Buffers;
        return 0;
    default:
        return DV_ERR_NOTSUPPORTED;
    }
}

LRESULT MjpegMessage(UINT msg, LPARAM p1, LPARAM) {
    switch (msg) {
    case DVM_STREAM_ADDBUFFER:
        return VcapMjpegAddBuffer(reinterpret_cast<LPVIDEOHDR>(p1));
    case DVM_STREAM_FINI: {
        VT(VTSetAttribute)(g_hContext, VTATTR_DECODER_OPTION, 0);
        // The result is kept aside so that the callback is forgotten whether or not the MJPEG side
        // ended well.
        const LRESULT ended = VcapMjpegFini();
        ForgetStreamCallback();
        return ended;
    }
    case DVM_STREAM_GETERROR:
    case DVM_STREAM_GETPOSITION:
        return g_hMjpeg ? 0 : DV_ERR_NOTDETECTED;
    case DVM_STREAM_INIT: {
        if (!p1)
            return DV_ERR_PARAM1;
        const VIDEO_STREAM_INIT_PARMS* parms = reinterpret_cast<const VIDEO_STREAM_INIT_PARMS*>(p1);
        const LRESULT checked = InitChecks(parms);
        if (checked != DV_ERR_OK) {
            ForgetStreamCallback();
            return checked;
        }
        g_fMjpegChanged = TRUE;
        // An earlier run is ended before the new parameters are filled in and sent, and the new
        // run begins only after that.
        VcapMjpegFini();
        VcapMjpegFillParameters();
        VcapMjpegSendParameters();
        const LRESULT started = VcapMjpegInit(parms);
        if (started != 0)
            ForgetStreamCallback();
        return started;
    }
    case DVM_STREAM_RESET:
        return VcapMjpegReset();
    case DVM_STREAM_START:
        // Switched on before the start and off again in FINI; STOP leaves it on, so a stopped
        // stream can be started again.
        VT(VTSetAttribute)(g_hContext, VTATTR_DECODER_OPTION, 1);
        return VcapMjpegStart();
    case DVM_STREAM_STOP:
        return VcapMjpegStop();
    default:
        return DV_ERR_NOTSUPPORTED;
    }
}

} // namespace

void VcapCallback(UINT msg, DWORD_PTR param) {
    // The lock is held while the callback runs, so an INIT or FINI on another thread waits until
    // it returns. A slow callback holds those up.
    EnterCriticalSection(&CallbackLock());
    if (g_StreamParms.dwCallback)
        DriverCallback(g_StreamParms.dwCallback, HIWORD(g_StreamParms.dwFlags),
                       reinterpret_cast<HDRVR>(g_StreamParms.hVideo), msg, g_StreamParms.dwCallbackInst, param, 0);
    LeaveCriticalSection(&CallbackLock());
}

void VcapPreview(BOOL on) {
    if (on) {
        // Leaving capture mode lets the next VcapUpdate run the overlay again instead of pausing
        // it.
        g_fCaptureMode = FALSE;
        VT(VTSetOcclusionMode)(g_hContext, 1);
        VT(VTSetOverlayLimitedDestination)(g_hContext, &g_ExtOutDst);
        // The overlay runs only once its occlusion mode and destination are set; switching off
        // goes the other way and pauses it before the mode changes.
        VT(VTPauseWatchWindow)(g_hContext, 0);
        g_fPreviewOn = TRUE;
    } else {
        VT(VTPauseWatchWindow)(g_hContext, 1);
        VT(VTSetOcclusionMode)(g_hContext, 0);
        g_fPreviewOn = FALSE;
    }
}

LRESULT VcapStreamMessage(VCAP_CHANNEL* channel, UINT msg, LPARAM p1, LPARAM p2) {
    switch (channel->type) {
    // Every stream message succeeds here without effect, since this channel has no stream of its
    // own.
    case VIDEO_EXTERNALIN:
        return 0;
    case VIDEO_EXTERNALOUT:
        if (msg == DVM_STREAM_INIT) {
            VT(VTSetAttribute)(g_hContext, VTATTR_DECODER_OPTION, 0);
            // While the engine streams, the preview stays as it is and only the decoder option
            // changes.
            if (!g_fStreaming)
                VcapPreview(TRUE);
            return 0;
        }
        if (msg == DVM_STREAM_FINI) {
            VT(VTSetAttribute)(g_hContext, VTATTR_DECODER_OPTION, 1);
            if (!g_fStreaming)
                VcapPreview(FALSE);
            return 0;
        }
        return DV_ERR_NOTSUPPORTED;
    case VIDEO_IN:
        if (msg == DVM_STREAM_PREPAREHEADER || msg == DVM_STREAM_UNPREPAREHEADER)
            return DV_ERR_NOTSUPPORTED;
        // The format code is read at every message, so it must not change between 4 and another
        // value while a stream is open: its FINI would go to the other path.
        return g_Settings.formatCode == 4 ? MjpegMessage(msg, p1, p2) : EngineMessage(msg, p1, p2);
    default:
        return DV_ERR_NOTSUPPORTED;
    }
}

LRESULT VcapFrame(LPVIDEOHDR header) {
    if (g_Settings.formatCode == 4)
        return VcapMjpegFrame(header);
    if (g_Settings.formatCode == 5)
        return DV_ERR_NOTSUPPORTED;
    if (!header)
        return DV_ERR_PARAM1;
    if (header->dwBufferLength < g_ImageSize || !header->lpData)
        return DV_ERR_SIZEFIELD;
    header->dwFlags |= VHDR_PREPARED;
    // Cut down to the size of the picture, so a caller that needs the full length of its buffer
    // has to remember it.
    header->dwBufferLength = g_ImageSize;
    if (g_fPreviewOn) {
        VT(VTEnableDisplay)(g_hContext, 0);
        if (VcapHasBlock())
            VcapEngineConvertNow(&g_Format, header);
        VT(VTEnableDisplay)(g_hContext, 1);
    } else if (VcapHasBlock()) {
        // From here on VcapUpdate pauses the overlay, until VcapPreview(TRUE) clears the flag.
        g_fCaptureMode = TRUE;
        VT(VTEnableDisplay)(g_hContext, 0);
        DWORD address = 0;
        // The picture is converted only if the call with 1 succeeds, and only then does the call
        // with 0 follow, so the two stay paired.
        if (VT(VTCheckSurface)(g_hContext, 1, &address)) {
            VcapEngineConvertNow(&g_Format, header);
            VT(VTCheckSurface)(g_hContext, 0, &address);
        }
        VT(VTEnableDisplay)(g_hContext, 1);
    }
    header->dwBytesUsed = g_ImageSize;
    header->dwTimeCaptured = timeGetTime();
    header->dwFlags |= VHDR_KEYFRAME;
    return 0;
}

LRESULT VcapRectMessage(VCAP_CHANNEL* channel, UINT msg, LPARAM p1, LPARAM p2) {
    RECT* rect = reinterpret_cast<RECT*>(p1);
    if (!rect)
        return DV_ERR_PARAM1;
    const DWORD flags = static_cast<DWORD>(p2);
    if (channel->type == VIDEO_EXTERNALIN && msg == DVM_DST_RECT) {
        // The flags are compared as a whole here, so a combination other than the four handled is
        // refused. For the external output below, the SET bit alone is enough.
        if (flags == VIDEO_CONFIGURE_SET || flags == (VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT)) {
            if (rect->left != 0 || rect->top != 0)
                return DV_ERR_NOTSUPPORTED;
            g_ExtInDst = *rect;
            return 0;
        }
        if (flags == (VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT)) {
            *rect = g_ExtInDst;
            return 0;
        }
        if (flags == (VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_MAX)) {
            *rect = RECT{0, 0, 640, 480};
            return 0;
        }
        return DV_ERR_NOTSUPPORTED;
    }
    if (channel->type == VIDEO_EXTERNALOUT && (flags & VIDEO_CONFIGURE_SET)) {
        // Each message but DVM_SRC_RECT sets the destination. The overlay gets it at the next
        // VcapPreview(TRUE) or VcapUpdate outside capture mode, not at once.
        if (msg == DVM_SRC_RECT)
            g_ExtOutSrc = *rect;
        else
            g_ExtOutDst = *rect;
        return 0;
    }
    return DV_ERR_NOTSUPPORTED;
}

LRESULT VcapUpdate(HWND window, HDC dc) {
    RECT largest{};
    if (g_fCaptureMode) {
        VT(VTPauseWatchWindow)(g_hContext, 1);
        VT(VTSetOcclusionMode)(g_hContext, 0);
        VT(VTGetMaxOverlaySource)(g_hContext, &largest);
        VT(VTSetOverlaySource)(g_hContext, &largest);
        return 0;
    }
    VT(VTSetOcclusionMode)(g_hContext, 1);
    VT(VTSetOverlayLimitedDestination)(g_hContext, &g_ExtOutDst);
    // A window the card already watches only has to be resumed; another is registered and
    // remembered.
    if (window == g_hLastClipWindow) {
        VT(VTPauseWatchWindow)(g_hContext, 0);
    } else {
        g_hLastClipWindow = window;
        VT(VTWatchWindowForClipping)(g_hContext, window);
    }
    LONG colorKey = 0;
    VT(VTCurrentlyUsingColorKeyOverlay)(g_hContext, &colorKey);
    if (colorKey && window && dc) {
        RECT client{};
        GetClientRect(window, &client);
        // A COLORREF holds blue, green and red from high to low, so this is a dark green with only
        // green set, to 48. The brush belongs to this block and is deleted after the fill.
        HBRUSH brush = CreateSolidBrush(0x003000);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
    }
    VT(VTGetMaxOverlaySource)(g_hContext, &largest);
    VT(VTChangeWatchWindowSourceCropping)(g_hContext, &largest);
    return 0;
}

// Drops the bookkeeping only: nothing is freed on the card. With the window forgotten, the next
// VcapUpdate outside capture mode registers it again, even if the handle is the same.
void VcapResetStreamState() {
    g_Yuy2Buffers = 0;
    g_hLastClipWindow = nullptr;
}
