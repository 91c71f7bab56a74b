// Device contexts and the board queries.
#include "WindowHandle.h"

#include "Caption.h"
#include "Escape.h"
#include "Yuy2BlitQueue.h"
#include "tuner/Tuner.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "vt2vbi/vt2vbi.h"

#include <cstring>

namespace {

constexpr const char* kPlace = "GETWINDOWHANDLE";
constexpr UINT kResumeTimer = 4;
// These are the wParam values of WM_POWERBROADCAST that Windows calls PBT_APMSUSPEND and
// PBT_APMRESUMESUSPEND.
constexpr WPARAM kPbtSuspend = 4;
constexpr WPARAM kPbtResumeSuspend = 7;

// Copies the four bytes out instead of casting the pointer, so the offset need not be aligned. The
// caller keeps offset + 4 within the record; there is no bounds check.
DWORD WordAt(const BYTE* p, int offset) {
    DWORD v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

void Refuse(int level, const char* message) {
    VTErrorLog(level, message, kPlace);
}

// The context the message window serves.
CVTWindowHandle* g_messageContext = nullptr;

// Whether this thread's context opens leave the message window to the thread that will pump for it.
thread_local bool t_leaveWindows = false;

// Runs on the thread that created the window. Suspend is handled on the spot, but resume only
// starts a timer and WM_TIMER does the work. The context comes from g_messageContext, which the
// last release clears, so a message without a context is answered without touching anything.
LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CVTWindowHandle* context = g_messageContext;
    switch (message) {
    case WM_POWERBROADCAST:
        if (context && wParam == kPbtSuspend) {
            VTErrorLog(VTLOG_TRACE, "standby message receive... uninitialize of directdraw called",
                       "CWndMsgHandlerWndProc");
            context->Display.Resume(FALSE);
            DWORD suspend[2] = {context->BoardRecord().DeviceHandle, 0};
            VTDriverCall(kSlotVbi, IOCTL_VT2VBI_CALLBACK_OFF, suspend, sizeof suspend, nullptr, 0);
        } else if (context && wParam == kPbtResumeSuspend) {
            VTErrorLog(VTLOG_TRACE, "return from standby message receive... initialize of directdraw called",
                       "CWndMsgHandlerWndProc");
            // The timer repeats every 1000 ms until KillTimer, which makes it both the delay after
            // wake-up and the retry clock. Setting it again with the same window and id replaces
            // the running timer, so a second resume message does not add another.
            SetTimer(hwnd, kResumeTimer, 1000, nullptr);
        }
        return TRUE;
    case WM_TIMER:
        if (context && wParam == kResumeTimer) {
            // On failure the half-restored display is taken down again and the timer is left
            // running, so the attempt repeats a second later. The VBI callback and the write-back
            // wait until the display is back.
            if (context->Display.Resume(TRUE) != VTAPI_OK) {
                context->Display.Resume(FALSE); // the next tick tries again
                return 0;
            }
            KillTimer(hwnd, kResumeTimer);
            context->AudioWatcher.SetParam(2);
            // Both driver requests go out under the context's lock, so no other holder of that
            // lock gets in between them. The audio watcher is switched before the lock is taken
            // and switched back after it is released.
            EnterCriticalSection(&context->Lock);
            DWORD resume[2] = {context->BoardRecord().DeviceHandle, 0};
            VTDriverCall(kSlotVbi, IOCTL_VT2VBI_CALLBACK_ON, resume, sizeof resume, nullptr, 0);
            DWORD handle = context->BoardRecord().DeviceHandle;
            VTDriverCall(kSlotControl, IOCTL_VT2CTRL_WRITE_BACK, &handle, 4, nullptr, 0);
            LeaveCriticalSection(&context->Lock);
            context->AudioWatcher.SetParam(1);
        }
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Windows delivers a window's messages to the thread that created it, so this must be called on a
// thread that pumps messages. Otherwise neither the power messages nor the resume timer are ever
// handled. Failure leaves MessageWindow null, which VTCreateContextWindows checks.
void CreateMessageWindow(CVTWindowHandle* context) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &MessageWindowProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(g_process.Module);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(5));
    wc.lpszClassName = "Window message handler";
    RegisterClassA(&wc); // already registered by an earlier context: fine
    // Set before the window is created, because CreateWindowExA already sends messages to the
    // window procedure.
    g_messageContext = context;
    // A top-level window without a parent, never shown. It can't be a message-only window, since
    // those don't receive broadcasts such as WM_POWERBROADCAST.
    context->MessageWindow = CreateWindowExA(0, "Window message handler", "VTAPI Message Window", 0, 0, 0, 0, 0,
                                             nullptr, nullptr, wc.hInstance, nullptr);
}

// Stops at the first board that fails and leaves ReinitPending set, so the next open starts over
// with all boards. The flag is cleared only once each board has answered.
LONG InitializeBoards() {
    for (int b = 0; b < g_shared->BoardCount; ++b) {
        DWORD handle = g_shared->Boards[b].DeviceHandle;
        VTForgetTunedChannels();
        if (!VTDriverCall(kSlotControl, IOCTL_VT2CTRL_INITIALIZE, &handle, 4, &handle, 4)) {
            Refuse(VTLOG_ERROR, "CTRL_INITIALIZE failed");
            return VTAPI_INIT_FAILED;
        }
    }
    g_shared->ReinitPending = 0;
    return VTAPI_OK;
}

bool ProcessHasContext(int board) {
    return board >= 0 && board < kMaxBoards && g_process.Contexts[board] != nullptr;
}

// The counts lie in the shared data, so contexts of other processes count too. Index 2 is the
// MJPEG type, which exceptMjpeg leaves out.
bool AnyContextOpen(bool exceptMjpeg) {
    for (int t = 0; t < 4; ++t)
        if ((!exceptMjpeg || t != 2) && g_shared->OpenContexts[t] > 0)
            return true;
    return false;
}

DWORD StandardOf(CVTWindowHandle* c) {
    return static_cast<DWORD>(c->Table()[13].Current);
}

// The display steps of a new context; the failing step's status (logged).
LONG InitDisplay(CVTWindowHandle* c) {
    // The steps build on each other and stop at the first failure. Nothing is undone here: the
    // caller runs Display.Uninit, whichever step was reached.
    CVTDDrawDeviceSet& d = c->Display;
    if (const LONG status = d.Init(c); status != VTAPI_OK) {
        Refuse(VTLOG_ERROR, "Error initializing direct draw");
        return status;
    }
    if (const LONG status = d.CreateSurfaces(3, 2); status != VTAPI_OK) {
        Refuse(VTLOG_ERROR, "Error creating scaler surfaces");
        return status;
    }
    if (const LONG status = d.CreateVideoPort(); status != VTAPI_OK) {
        Refuse(VTLOG_ERROR, "Error creating VPE");
        return status;
    }
    // A failure here does not fail the open, unlike the steps around it.
    d.CreateGraphicSurfaces();
    if (const LONG status = d.StartVideo(TRUE, FALSE); status != VTAPI_OK) {
        Refuse(VTLOG_ERROR, "Error starting VPE");
        return status;
    }
    return VTAPI_OK;
}

// The display takes up the board's new configuration: the port is stopped and started again.
void RestartDisplay(CVTWindowHandle* c) {
    c->Display.StartVideo(FALSE, FALSE);
    c->Display.StartVideo(TRUE, FALSE);
}

bool StandardHasVbi(DWORD standard) {
    return standard == 1 || standard == 2 || standard == 4;
}

// The argument is inverted on its way to the driver: 0 sends 1, anything else sends 0. Chip type 4
// with standard 0 gets 1 whatever the argument.
BOOL Routing(CVTWindowHandle* c, int argument) {
    const DWORD value = (c->BoardRecord().ChipType == 4 && StandardOf(c) == 0) ? 1 : (argument == 0 ? 1 : 0);
    DWORD request[3] = {c->BoardRecord().DeviceHandle, value, 0};
    return VTDriverCall(kSlotControl, IOCTL_VT2CTRL_SET_ROUTING, request, 12, request, 12);
}

} // namespace

// The token is what callers hold as their handle. Registering it is not enough for
// VTResolveContext, which also wants the context in g_process.Contexts, so a context still being
// set up can't be reached through its handle.
CVTWindowHandle::CVTWindowHandle(int board, int type) : Board(board), Type(type), Display(board) {
    InitializeCriticalSection(&Lock);
    Token = telvio::win32::Token32::Register(this);
}

// The token goes first, so the handle stops resolving before the lock disappears. Members such as
// Display are destroyed after this body, so nothing may still need Lock by then;
// VTReleaseWindowHandle ends the threads and the display beforehand.
CVTWindowHandle::~CVTWindowHandle() {
    telvio::win32::Token32::Release(Token);
    DeleteCriticalSection(&Lock);
}

// Types 0 and 2 use the same table, and a type outside the range falls back to it as well. The
// tables belong to the board record and not to the context, so a change made through one context
// is seen by others that use the same table.
VTAPI_ATTRIBUTE* CVTWindowHandle::Table() const {
    const int table = Type == 2 ? 0 : (Type >= 0 && Type < kAttributeTables ? Type : 0);
    return BoardRecord().AttributeTables[table];
}

CVTWindowHandle* VTResolveContext(VTHANDLE handle) {
    if (!g_shared || handle == 0)
        return nullptr;
    // The resolved pointer is only compared and never dereferenced, because the token may belong
    // to an object of another kind.
    auto* c = telvio::win32::Token32::ResolveAs<CVTWindowHandle>(handle);
    // Tokens of other objects share the table: only this process's live contexts count.
    for (CVTWindowHandle* own : g_process.Contexts)
        if (own != nullptr && own == c && own->Token == handle)
            return own;
    return nullptr;
}

extern "C" {

LONG WINAPI VTGetDeviceCount() {
    CVTEscape escape;
    const int devices = escape.DeviceCount();
    LONG count = 0;
    for (int i = 0; i < devices; ++i) {
        BYTE record[kDeviceRecordSize];
        // A record counts only when it can be read and both flags are set: 0x40 in the word at
        // offset 40 and bit 0 in the word at offset 0.
        if (escape.DeviceRecord(i, record) && (WordAt(record, 40) & 0x40) && (WordAt(record, 0) & 1))
            ++count;
    }
    return count;
}

// The handle the caller puts into its own requests to the drivers it opened: in a later process that is the
// handle this process's kernel gave the board, not the one the shared record holds.
DWORD WINAPI VTGetDeviceHandle(LONG board) {
    return VTBoardValid(board) ? VTKernelHandle(VTLoadWord(g_shared->Boards[board].DeviceHandle)) : 0;
}

LONG WINAPI VTGetBoardInfo(DWORD board, VTBoardInfo* info) {
    // The index is unsigned, so a negative number passed by a caller becomes a huge one and is
    // refused here.
    if (!g_shared || board >= static_cast<DWORD>(g_shared->BoardCount) || board >= kMaxBoards)
        return VTAPI_OUT_OF_RANGE;
    const VTAPI_BOARD& b = g_shared->Boards[board];
    DWORD word = 0;
    CVTEscape escape;
    escape.BoardInformation(&word);
    info->DesktopWidth = static_cast<LONG>(b.DesktopWidth);
    info->DesktopHeight = static_cast<LONG>(b.DesktopHeight);
    info->BoardInformation = static_cast<LONG>(word);
    info->DesktopBpp = static_cast<LONG>(b.DesktopBpp);
    return VTAPI_OK;
}

DWORD WINAPI VTGetVsyncCtr(LONG board) {
    if (!VTBoardValid(board) || g_shared->Boards[board].DeviceHandle == 0)
        return 0;
    // The page is allocated once per process and kept for later calls. Its first two words are the
    // ones whose addresses the driver is given.
    if (!g_process.VsyncWords) {
        g_process.VsyncWords =
            static_cast<ULONG*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!g_process.VsyncWords)
            return 0;
    }
    DWORD request[4] = {g_shared->Boards[board].DeviceHandle,
                        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(&g_process.VsyncWords[0])),
                        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(&g_process.VsyncWords[1])), 0};
    DWORD returned = 0;
    if (!VTDriverCall(kSlotControl, IOCTL_VT2CTRL_FIELD_COUNTER, request, 16, request, 16, &returned) || returned != 16)
        return 0;
    // The request buffer is also the answer buffer: word 1 went in as an address and comes back as
    // the counter. A result of 0 may also mean an invalid board or a failed request.
    return request[1];
}

LONG WINAPI VTGetDisplayDriverInfo(LONG display, VTDisplayDriverInfo* info) {
    CVTEscape escape;
    BYTE record[kDeviceRecordSize];
    DWORD mode[9];
    if (!escape.DeviceRecord(display, record) || !escape.ModeRecord(mode))
        return VTAPI_FAILED;
    // The order of this list is the layout callers see. Eleven words of the device record fill
    // Words[0] to Words[10], with offset 12 last, and six mode words follow in Words[11] to
    // Words[16].
    static const int kRecordWords[] = {0, 4, 16, 24, 28, 36, 40, 44, 48, 60, 12};
    int i = 0;
    for (int offset : kRecordWords)
        info->Words[i++] = static_cast<LONG>(WordAt(record, offset));
    for (int word : {0, 1, 2, 3, 4, 7})
        info->Words[i++] = static_cast<LONG>(mode[word]);
    return VTAPI_OK;
}

// Most answers are bit fields of BoardConfig. With config 0x00400200 the decoder field is 1, so
// capability 1 gives 2, and capability 0 gives 1 unless the chip type is 4. An unknown capability
// gives 0, the same as an absent one.
LONG WINAPI VTQueryDeviceCapability(LONG board, LONG capability) {
    if (!VTBoardValid(board) || g_shared->Boards[board].DeviceHandle == 0)
        return 0;
    const VTAPI_BOARD& b = g_shared->Boards[board];
    const DWORD config = b.BoardConfig;
    const DWORD decoder = (config >> 22) & 3;
    switch (capability) {
    case 0:
        return decoder != 0 && b.ChipType != 4 ? 1 : 0;
    case 1:
        return (config & 0x600) != 0 ? static_cast<LONG>(decoder + 1) : 0;
    case 2:
        return static_cast<LONG>((config >> 16) & 7);
    case 3:
        return static_cast<LONG>((config >> 13) & 7);
    case 4: {
        // With the software codec chosen, the display driver isn't asked. The answer also matters
        // inside the library: VTGetWindowHandle uses it to decide which contexts block a video
        // input context.
        if (g_process.UseSwCodec)
            return 0;
        CVTEscape escape;
        DWORD w0 = 0, w1 = 0;
        return escape.FeatureWords(&w0, &w1) && ((w0 | w1) & 0x10) ? 1 : 0;
    }
    case 5:
        return static_cast<LONG>((config >> 19) & 7);
    default:
        return 0;
    }
}

// Checks the board and the display mode first, then either shares this process's context, refuses,
// or builds a new one. The out parameter is written only with VTAPI_OK or VTAPI_SHARED, and each
// of those two results needs its own VTReleaseWindowHandle.
LONG WINAPI VTGetWindowHandle(LONG board, LONG type, VTHANDLE* out) {
    if (!g_shared)
        return VTAPI_NO_BOARD;
    if (VTNewestChip()) {
        CVTEscape escape;
        escape.SetClockOption(g_process.UseAgpClock ? (3 | 48) : (1 | 48));
    }
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    if (b.DeviceHandle == 0) {
        Refuse(VTLOG_ERROR, "HWDevExt handle is NULL");
        return VTAPI_NO_BOARD;
    }
    {
        CVTEscape escape;
        DWORD mode[9];
        // When the mode can't be read, the values from an earlier call stay and the depth check
        // below uses them.
        if (escape.ModeRecord(mode)) {
            g_process.DisplayMode = {mode[0],           mode[1], mode[4], (mode[7] & 4) != 0, (mode[7] & 2) != 0,
                                     (mode[7] & 8) != 0};
        }
    }
    const VTDisplayMode& m = g_process.DisplayMode;
    // Chip type 4 takes 16 bits per pixel only. The others refuse 8 and 24, and 32 beyond a width
    // limit: at 1280 pixels and 32 bits, type 5 passes only if the low four bits of BoardConfig
    // are 5, while later types pass up to 1600.
    bool depthOk = true;
    if (b.ChipType == 4)
        depthOk = m.Bpp == 16;
    else if (b.ChipType == 5)
        depthOk = m.Bpp != 8 && m.Bpp != 24 && !(m.Bpp == 32 && m.Width > 1024 && (b.BoardConfig & 0xF) != 5);
    else
        depthOk = m.Bpp != 8 && m.Bpp != 24 && !(m.Bpp == 32 && m.Width > 1600);
    if (!depthOk) {
        Refuse(VTLOG_ERROR, "Wrong pixel depth");
        return VTAPI_BAD_PIXEL_DEPTH;
    }
    // Waits at most ten seconds; the open goes on after a timeout too.
    if (g_process.ResSwitchEvents[3])
        WaitForSingleObject(g_process.ResSwitchEvents[3], 10000);
    // The last release closes the boards and sets this flag, so they must be initialised again
    // before a display is built on them.
    if (g_shared->ReinitPending)
        if (const LONG status = InitializeBoards(); status != VTAPI_OK)
            return status;

    // Remembers that this call opened the MJPEG driver, so that the failure paths below close the
    // handle only if it was opened here.
    bool openedMjpeg = false;
    if (type == VT_CONTEXT_MJPEG) {
        if ((b.BoardConfig & 0x800) == 0) {
            Refuse(VTLOG_ERROR, "MJPEG_TYPE window is not available");
            return VTAPI_NOT_AVAILABLE;
        }
        if (AnyContextOpen(true)) {
            Refuse(VTLOG_ERROR, "No more window handles available");
            return VTAPI_NO_HANDLE;
        }
        if (g_shared->OpenContexts[2] > 0 || ProcessHasContext(board)) {
            CVTWindowHandle* own = g_process.Contexts[board];
            if (!own) {
                Refuse(VTLOG_ERROR, "Window handle already used");
                return VTAPI_NO_HANDLE;
            }
            // Only this process's own MJPEG context can be shared, only with configuration 2
            // selected, and only once: the count goes from 1 to 2, and a third request is refused.
            if (g_shared->OpenContexts[2] < 2 && b.SelectedConfig == 2 && own->Type == 2) {
                VTCountContext(2, 1);
                Refuse(VTLOG_WARNING, "Window handle already used");
                *out = own->Token;
                return VTAPI_SHARED;
            }
            Refuse(VTLOG_ERROR,
                   b.SelectedConfig == 2 ? "2 apps already sharing a handle" : "Window handle already used");
            return VTAPI_NO_HANDLE;
        }
        if (g_process.DriverHandles[kSlotMjpeg] == INVALID_HANDLE_VALUE) {
            HANDLE mjpeg = VTOpenDriver("\\\\.\\DOZEREZ2");
            if (mjpeg == INVALID_HANDLE_VALUE) {
                Refuse(VTLOG_ERROR, "Error opening handle to mjpeg vxd");
                return VTAPI_NO_MJPEG;
            }
            g_process.DriverHandles[kSlotMjpeg] = mjpeg;
            VTAddDriverUser(board, kSlotMjpeg);
            openedMjpeg = true;
        }
    } else if (type == VT_CONTEXT_VIDEO_INPUT) {
        if ((b.BoardConfig & 0x600) == 0) {
            Refuse(VTLOG_ERROR, "INTAKA_TYPE window is not available");
            return VTAPI_NOT_AVAILABLE;
        }
        // With capability 4, a context of this process on any board lets the request past the next
        // test; without it, only one on the same board does. Past that test, an existing context
        // can still only be shared, not joined by a second one.
        const bool exclusive = VTQueryDeviceCapability(board, 4) != 0;
        bool ownAny = false;
        for (CVTWindowHandle* c : g_process.Contexts)
            ownAny = ownAny || c != nullptr;
        if ((exclusive && AnyContextOpen(false) && !ownAny) ||
            (!exclusive && AnyContextOpen(false) && !ProcessHasContext(board))) {
            Refuse(VTLOG_ERROR, "No more window handles available");
            return VTAPI_NO_HANDLE;
        }
        if (ownAny || g_process.CurrentContext) {
            CVTWindowHandle* own = g_process.Contexts[board];
            if (own && own->Type == 0 && g_shared->OpenContexts[0] < 2) {
                VTCountContext(0, 1);
                Refuse(VTLOG_WARNING, "Window handle already used");
                *out = own->Token;
                return VTAPI_SHARED;
            }
            Refuse(VTLOG_ERROR, own && g_shared->OpenContexts[0] >= 2 ? "2 apps already sharing a handle"
                                                                      : "Window handle already used");
            return VTAPI_NO_HANDLE;
        }
    } else {
        return VTAPI_BAD_TYPE;
    }

    auto* context = new (std::nothrow) CVTWindowHandle(board, type);
    if (!context) {
        Refuse(VTLOG_ERROR, "Error in creation of DeviceHandle");
        if (openedMjpeg) {
            VTRemoveDriverUser(board, kSlotMjpeg);
            CloseHandle(g_process.DriverHandles[kSlotMjpeg]);
            g_process.DriverHandles[kSlotMjpeg] = INVALID_HANDLE_VALUE;
        }
        return VTAPI_NO_HANDLE;
    }
    g_process.CurrentContext = context;
    DWORD path[3] = {b.DeviceHandle, 1, 0};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_DISPLAY_PATH, path, 12, path, 12);
    // The context is not yet in Contexts and not yet counted, so neither has to be undone. The
    // display is taken down before the context that owns it is deleted.
    if (const LONG status = InitDisplay(context); status != VTAPI_OK) {
        context->Display.Uninit();
        DWORD close[3] = {b.DeviceHandle, 0, 0};
        VTDriverCall(kSlotControl, IOCTL_VT2CTRL_DISPLAY_PATH, close, 12, close, 12);
        g_process.CurrentContext = nullptr;
        delete context;
        if (openedMjpeg) {
            VTRemoveDriverUser(board, kSlotMjpeg);
            CloseHandle(g_process.DriverHandles[kSlotMjpeg]);
            g_process.DriverHandles[kSlotMjpeg] = INVALID_HANDLE_VALUE;
        }
        return status;
    }
    // From here on VTResolveContext accepts the token.
    g_process.Contexts[board] = context;
    VTApplyAttributes(context, true, false);
    if (VTQueryDeviceCapability(board, 5) != 0)
        context->AudioWatcher.Begin(board, 1);
    context->SearchThread.Begin(context, 2);
    *out = context->Token;
    // Counted only after the last step that can fail, so no failure path has to lower the count.
    VTCountContext(type, 1);
    // A thread that won't pump messages sets the flag through VTLeaveContextWindows first; the
    // pumping thread then calls VTCreateContextWindows.
    if (!t_leaveWindows)
        CreateMessageWindow(context);
    return VTAPI_OK;
}

LONG WINAPI VTLeaveContextWindows(BOOL leave) {
    t_leaveWindows = leave != FALSE;
    return VTAPI_OK;
}

LONG WINAPI VTSetOpenChannel(DWORD channel) {
    VTSetThreadOpenChannel(channel & 0xFFFF);
    return VTAPI_OK;
}

// Call this on the thread that will pump. A context that already has its window keeps it, so a
// repeated call succeeds without making a second one.
LONG WINAPI VTCreateContextWindows(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!c->MessageWindow)
        CreateMessageWindow(c);
    return c->MessageWindow ? VTAPI_OK : VTAPI_FAILED;
}

LONG WINAPI VTReleaseWindowHandle(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    // The count is lowered first and decides the rest. With two uses, the first release goes from
    // 2 to 1 and returns; the second reaches 0 and takes everything down.
    VTCountContext(c->Type, -1);
    if (g_shared->OpenContexts[c->Type] > 0)
        return VTAPI_OK; // another user still shares it
    VTAPI_BOARD& b = c->BoardRecord();
    VTDropWantedChannel(c->Board);
    // The tuner's sound goes off, and the sound processor over to the external input while its watcher rests.
    VTSetTVTSoundState(c->Board, 0);
    // This call takes the handle, which resolves only while the context is still in Contexts, so
    // it must come before that slot is cleared.
    VTResetDesktopEncode(handle);
    c->AudioWatcher.End();
    // No reader thread of caption capture outlives the context.
    ReleaseVbiUsers(c);
    // The search thread was started with a pointer to this context, so it has to end before the
    // display goes and the context is deleted.
    c->SearchThread.Signal(1);
    c->SearchThread.End();
    VTReleaseCaptureBuffers(c);
    c->Display.Uninit();
    DWORD path[3] = {b.DeviceHandle, 0, 0};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_DISPLAY_PATH, path, 12, path, 12);
    g_process.Contexts[c->Board] = nullptr;
    b.SelectedConfig = 0;
    if (g_process.DriverHandles[kSlotMjpeg] != INVALID_HANDLE_VALUE) {
        // The count this process raised goes down with the handle; the last user tells the driver.
        if (VTRemoveDriverUser(c->Board, kSlotMjpeg)) {
            DWORD device = b.DeviceHandle;
            VTDriverCall(kSlotMjpeg, MJPEG_UNINITIALIZE, &device, 4, nullptr, 0);
        }
        CloseHandle(g_process.DriverHandles[kSlotMjpeg]);
        g_process.DriverHandles[kSlotMjpeg] = INVALID_HANDLE_VALUE;
    }
    // Windows lets only the creating thread destroy a window, so the last release belongs on the
    // thread that made it. Destruction still sends messages to the window procedure, so the
    // context is deleted only afterwards.
    if (c->MessageWindow)
        DestroyWindow(c->MessageWindow);
    if (g_messageContext == c)
        g_messageContext = nullptr;
    if (g_process.CurrentContext == c)
        g_process.CurrentContext = nullptr;
    delete c;
    // All boards are closed here, not just this context's. ReinitPending makes the next
    // VTGetWindowHandle initialise them again.
    if (g_process.DriverHandles[kSlotControl] != INVALID_HANDLE_VALUE) {
        for (int i = 0; i < g_shared->BoardCount; ++i) {
            DWORD device = g_shared->Boards[i].DeviceHandle;
            DWORD answer = 0;
            VTDriverCall(kSlotControl, IOCTL_VT2CTRL_CLOSE_BOARD, &device, 4, &answer, 4);
        }
        g_shared->ReinitPending = 1;
    }
    return VTAPI_OK;
}

VTHANDLE WINAPI VTFindWindowHandle(LONG id) {
    if (!g_shared)
        return 0;
    for (int b = 0; b < g_shared->BoardCount && b < kMaxBoards; ++b)
        if (CVTWindowHandle* c = g_process.Contexts[b]; c && c->Id == id)
            return c->Token;
    return 0;
}

LONG WINAPI VTGetDeviceId(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    // Board 0 is a valid answer, so an unknown handle gives -1 rather than 0.
    return c ? c->Board : -1;
}

LONG WINAPI VTGetWindowId(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    return c ? c->Id : -1;
}

LONG WINAPI VTGetWindowHandleIdx(VTHANDLE handle) {
    return VTGetWindowId(handle);
}

LONG WINAPI VTQueryWndCapability(VTHANDLE handle, LONG capability) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return 0;
    if (capability >= 0 && capability <= 3) {
        // Free video memory must exceed the figure, not just reach it: for capability 1, 441344
        // bytes give 0 and 441345 give 1. A failed memory query also counts as not capable.
        static const DWORD kNeeded[4] = {533504, 441344, 517120, 424960};
        DWORD free = 0;
        return c->Display.GetFreeVideoMemory(&free) == VTAPI_OK && free > kNeeded[capability] ? 1 : 0;
    }
    if (capability == 4)
        return (c->Flags & 2) == 0 ? 1 : 0;
    return 0;
}

LONG WINAPI VTQueryResSwitch(LONG) {
    return VTResSwitchInProgress() ? 1 : 0;
}

// Selecting the current configuration again returns at once without any driver call. The new
// number is stored only near the end, so an early failure leaves the old one recorded and a
// repeated call runs the steps again.
LONG WINAPI VTSetBoardConfig(VTHANDLE handle, LONG configuration) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    VTAPI_BOARD& b = c->BoardRecord();
    if (static_cast<DWORD>(configuration) == b.SelectedConfig)
        return VTAPI_OK;
    if (configuration < 1 || configuration > 15)
        return VTAPI_OUT_OF_RANGE;
    const DWORD standard = StandardOf(c);
    const DWORD decoder = (b.BoardConfig >> 22) & 3;
    bool restart = false, restartVbi = false;
    switch (configuration) {
    case 4:
    case 13:
    case 5:
    case 14: {
        Routing(c, 0);
        VTSetAttribute(handle, VTATTR_MJPEG_INPUT_CHANNEL, 3);
        // Zero means the line count is left as it is. For standards 1, 2 and 4, chip type 6 and up
        // gets 30; older chips get 25 with decoder 1, and type 5 gets 1 with decoder 0. A type 5
        // chip with decoder 1 thus gets 25.
        DWORD lines = 0;
        if (b.ChipType >= 6 && StandardHasVbi(standard))
            lines = 30;
        else if (StandardHasVbi(standard) && decoder == 1)
            lines = 25;
        else if (StandardHasVbi(standard) && b.ChipType == 5 && decoder == 0)
            lines = 1;
        if (lines != 0)
            c->Display.SetVbiLineCount(lines);
        if ((configuration == 5 || configuration == 14) && decoder == 0 && b.ChipType == 6 &&
            StandardHasVbi(standard)) {
            // The video port is created again after the field swap is set and before
            // RestartDisplay starts it.
            c->Display.SetFieldSwap(TRUE);
            if (c->Display.CreateVideoPort() != VTAPI_OK)
                return VTAPI_VPE_FAILED;
        }
        restart = true;
        break;
    }
    case 6:
    case 15:
        Routing(c, 0);
        VTSetAttribute(handle, VTATTR_MJPEG_INPUT_CHANNEL, 3);
        break;
    case 7:
        Routing(c, 0);
        break;
    case 1:
    case 2:
    case 8:
    case 10:
    case 11:
        restartVbi = true;
        break;
    default:
        break; // 3, 9, 12 do nothing
    }
    // This applies to each accepted configuration, so 3, 9 and 12 also send a request here, with
    // 1. Only 1, 2 and 8 send 0.
    if (g_process.UseAutoChroma) {
        const DWORD chroma = (configuration == 1 || configuration == 2 || configuration == 8) ? 0 : 1;
        DWORD request[3] = {b.DeviceHandle, chroma, 0};
        VTDriverCall(kSlotControl, IOCTL_VT2CTRL_AUTO_CHROMA, request, 12, request, 12);
    }
    b.SelectedConfig = static_cast<DWORD>(configuration);
    // After the store: the first head starts its port only once a configuration is selected.
    if (restart)
        RestartDisplay(c);
    // Caption or teletext capture that a rebuild stopped comes back (the VBI words say which).
    if (restartVbi && g_process.CurrentContext && VTVbiSelection(g_process.CurrentContext->BoardRecord()) != 0)
        return SwitchVbiCapture(g_process.CurrentContext, TRUE);
    return VTAPI_OK;
}

LONG WINAPI VTGetBoardConfig(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    return c ? static_cast<LONG>(c->BoardRecord().SelectedConfig) : 0;
}

} // extern "C"

void VTReleaseProcessContexts() {
    for (int board = 0; board < kMaxBoards; ++board) {
        while (CVTWindowHandle* c = g_process.Contexts[board]) {
            const int type = c->Type;
            // Without a process entry, one use is assumed. With two uses, one is given back
            // directly and VTReleaseWindowHandle gives back the other, so the teardown runs only
            // if no other process still counts.
            const int uses =
                g_process.ProcessEntry >= 0 ? g_shared->Processes[g_process.ProcessEntry].Contexts[type] : 1;
            // The machine-wide count keeps only the other processes' uses once this one's are given back.
            if (uses > 1)
                VTCountContext(type, -(uses - 1));
            VTReleaseWindowHandle(c->Token);
            // A teardown empties the slot and ends the loop. If the context is still there, its
            // release only lowered the count, and without this break the loop would go on lowering
            // the uses of other processes. The pointer is only compared, as the context may be
            // deleted.
            if (g_process.Contexts[board] == c)
                break; // still shared by another process
        }
    }
}
