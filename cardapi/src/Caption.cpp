// Caption capture: the VBI driver handle of the process, the VBI surfaces and selection, 64 overlapped reads kept
// queued on the driver, the reader thread that hands every completed read to the caller's callback, and the
// stop and restart of the VBI users around display rebuilds.
//
// Who destroys what: the reader thread belongs to the capture of one board in this process; only the thread
// that stops the capture (VTSetCCapState(0), switching VBI capture off, releasing the context) ends it, waits for
// it and then frees the requests. The context is destroyed only after that, so the reader never sees it go.
#include "Caption.h"

#include "Teletext.h"
#include "VbiState.h"
#include "WindowHandle.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vt2vbi/vt2vbi.h"

#include <cstring>

namespace {

constexpr int kRequests = 64;
constexpr DWORD kUnitSize = 32;
constexpr DWORD kScratchSize = 33;
constexpr int kStateSlot = 33; // attribute 133: caption capture state
constexpr int kFieldSlot = 34; // attribute 134: field bits (2 field 0, 1 field 1)

struct CaptionRequest {
    bool Free = true;
    BYTE* Buffer = nullptr;  // kUnitSize bytes in low memory: the driver takes its 32-bit address
    BYTE* Scratch = nullptr; // the read's output buffer (not used)
    DWORD Length = kUnitSize;
    HANDLE Event = nullptr;
    DWORD Transferred = 0;
    OVERLAPPED Overlapped{};
};

// The capture of one board in this process.
struct CaptionCapture {
    CaptionRequest Requests[kRequests];
    void* Block = nullptr; // the request buffers
    int Next = 0;          // CaptionNextRequest
    HANDLE Reader = nullptr;
    DWORD ReaderId = 0;
    bool Resumed = false;
    HANDLE StopEvent = nullptr; // set with Stop, so that a retry wait ends at once
    LONG Stop = 0;
    int Board = 0;
    HANDLE Vbi = INVALID_HANDLE_VALUE; // this process's VBI handle, kept open while the reader runs
};

CaptionCapture* g_captures[kMaxBoards] = {}; // guarded by the VBI lock
DWORD g_readerIds[kMaxBoards] = {};          // read without the lock (atomic)

bool Initialised(const CVTWindowHandle* c) {
    return VTLoadWord(c->BoardRecord().DeviceHandle) != 0;
}

LONG& Attribute(CVTWindowHandle* c, int slot) {
    return c->BoardRecord().AttributeTables[0][slot].Current;
}

DWORD Standard(CVTWindowHandle* c) {
    return static_cast<DWORD>(VTLoadValue(c->BoardRecord().AttributeTables[0][VTSLOT_STANDARD].Current));
}

BOOL VbiCall(CVTWindowHandle* c, DWORD code, DWORD* words, DWORD size) {
    words[0] = VTLoadWord(c->BoardRecord().DeviceHandle);
    return VTDriverCall(kSlotVbi, code, words, size, words, size);
}

void CloseLists(CVTWindowHandle* c) {
    DWORD request[3] = {};
    VbiCall(c, IOCTL_VT2VBI_RELEASE_QUEUES, request, sizeof request);
}

bool OnReaderThread(int board) {
    const DWORD id = __atomic_load_n(&g_readerIds[board], __ATOMIC_ACQUIRE);
    return id != 0 && id == GetCurrentThreadId();
}

// Queues the read of request r (field 0). 0 done at once with data, 19 pending, 1 refused, 24 no list entry
// within 700 ms.
LONG QueueRead(CaptionCapture* cap, CaptionRequest& r) {
    const VTAPI_BOARD& b = g_shared->Boards[cap->Board];
    for (int waited = 0;; waited += 100) {
        if (__atomic_load_n(&cap->Stop, __ATOMIC_ACQUIRE) || VTLoadWord(b.DeviceHandle) == 0)
            return VTAPI_QUEUE_FAILED;
        r.Overlapped = OVERLAPPED{};
        r.Overlapped.hEvent = r.Event;
        DWORD request[4] = {VTKernelHandle(VTLoadWord(b.DeviceHandle)),
                            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(r.Buffer)), r.Length, 2};
        DWORD n = 0;
        if (!DeviceIoControl(cap->Vbi, IOCTL_VT2VBI_READ_BUFFER, request, sizeof request, r.Scratch, kScratchSize, &n,
                             &r.Overlapped))
            return GetLastError() == ERROR_IO_PENDING ? VTAPI_PENDING : VTAPI_FAILED;
        if (n != 0)
            return VTAPI_OK;
        if (waited >= 700)
            return VTAPI_QUEUE_FAILED;
        WaitForSingleObject(cap->StopEvent, 100);
    }
}

DWORD WINAPI ReaderBody(LPVOID parameter) {
    auto* cap = static_cast<CaptionCapture*>(parameter);
    for (;;) {
        if (__atomic_load_n(&cap->Stop, __ATOMIC_ACQUIRE))
            return 0;
        const int k = cap->Next;
        const int limit = k == 0 ? kRequests : k;
        for (int i = 0; i < limit; ++i) {
            CaptionRequest& r = cap->Requests[i];
            if (!r.Free)
                continue;
            ResetEvent(r.Event);
            r.Free = false;
            const LONG queued = QueueRead(cap, r);
            if (queued != VTAPI_OK && queued != VTAPI_PENDING) {
                r.Free = true;
                return 0;
            }
        }
        CaptionRequest& r = cap->Requests[k];
        DWORD n = 0;
        const BOOL ok = GetOverlappedResult(cap->Vbi, &r.Overlapped, &n, TRUE);
        r.Transferred = ok ? n : 0;
        // A failed completion is not delivered; its request goes back to the queue with the next pass.
        if (ok && !__atomic_load_n(&cap->Stop, __ATOMIC_ACQUIRE) && n != 0)
            VTCallCaptionCallback(cap->Board, r.Buffer, n);
        if (__atomic_load_n(&cap->Stop, __ATOMIC_ACQUIRE))
            return 0;
        r.Free = true;
        cap->Next = (k + 1) % kRequests;
    }
}

void FreeCapture(CaptionCapture* cap) {
    for (CaptionRequest& r : cap->Requests)
        if (r.Event)
            CloseHandle(r.Event);
    if (cap->StopEvent)
        CloseHandle(cap->StopEvent);
    if (cap->Block)
        VirtualFree(cap->Block, 0, MEM_RELEASE);
    delete cap;
}

// The 64 requests and the suspended reader; null when either cannot be had.
CaptionCapture* NewCapture(int board) {
    auto* cap = new (std::nothrow) CaptionCapture;
    if (!cap)
        return nullptr;
    cap->Board = board;
    cap->Vbi = g_process.DriverHandles[kSlotVbi];
    cap->Block =
        VirtualAlloc(nullptr, kRequests * (kUnitSize + kScratchSize), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    cap->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool ok = cap->Block != nullptr && cap->StopEvent != nullptr;
    auto* bytes = static_cast<BYTE*>(cap->Block);
    for (int i = 0; ok && i < kRequests; ++i) {
        CaptionRequest& r = cap->Requests[i];
        r.Buffer = bytes + i * kUnitSize;
        r.Scratch = bytes + kRequests * kUnitSize + i * kScratchSize;
        r.Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ok = r.Event != nullptr;
    }
    if (ok)
        cap->Reader = CreateThread(nullptr, 0, &ReaderBody, cap, CREATE_SUSPENDED, &cap->ReaderId);
    if (!ok || !cap->Reader) {
        FreeCapture(cap);
        return nullptr;
    }
    return cap;
}

// Ends the reader of the board's capture: no callback is called once this returns.
void EndReader(CVTWindowHandle* c) {
    CaptionCapture* cap = g_captures[c->Board];
    if (!cap)
        return;
    __atomic_store_n(&cap->Stop, 1, __ATOMIC_RELEASE);
    SetEvent(cap->StopEvent);
    CloseLists(c); // completes every pending read
    if (!cap->Resumed)
        ResumeThread(cap->Reader);
    // The reader may be inside the caption callback, which uses the capture's buffers: it is waited for. One that
    // does not come back is said, for a caller that holds a lock the callback waits for never sees it end.
    if (WaitForSingleObject(cap->Reader, 5000) == WAIT_TIMEOUT) {
        OutputDebugStringA("VTAPI: the caption reader has not ended after 5 s: its callback has not returned\n");
        WaitForSingleObject(cap->Reader, INFINITE);
    }
    CloseHandle(cap->Reader);
    // Reads the reader queued after the lists were closed completed at once; wait for any still in flight.
    for (CaptionRequest& r : cap->Requests)
        if (!r.Free && !HasOverlappedIoCompleted(&r.Overlapped)) {
            CancelIo(cap->Vbi);
            DWORD n = 0;
            GetOverlappedResult(cap->Vbi, &r.Overlapped, &n, TRUE);
        }
    g_captures[c->Board] = nullptr;
    __atomic_store_n(&g_readerIds[c->Board], DWORD{0}, __ATOMIC_RELEASE);
    FreeCapture(cap);
    VTStoreWord(VTCaptionThread(c->BoardRecord()), 0);
}

DWORD RoutingValue(CVTWindowHandle* c, int argument) {
    if (c->BoardRecord().ChipType == 4 && Standard(c) == 0)
        return 1;
    return argument == 0 ? 1 : 0;
}

LONG StartCaptions(CVTWindowHandle* c, LONG state);
LONG StopCaptions(CVTWindowHandle* c);

LONG SetFieldState(CVTWindowHandle* c, LONG field, LONG enable) {
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    if (field != 0 && field != 1)
        return VTAPI_OUT_OF_RANGE;
    // Disabling is part of stopping and is always honoured.
    if (enable && !CaptionsAllowed(c))
        return VTAPI_FAILED;
    const DWORD bit = field == 0 ? 2 : 1;
    const DWORD bits = static_cast<DWORD>(VTLoadValue(Attribute(c, kFieldSlot)));
    if (((bits & bit) != 0) == (enable != 0))
        return VTAPI_OK;
    const DWORD now = enable ? (bits | bit) : (bits & ~bit);
    VTStoreValue(Attribute(c, kFieldSlot), static_cast<LONG>(now));
    SetVbiSelection(c, now);
    CaptionCapture* cap = g_captures[c->Board];
    if (enable && field == 0 && cap && !cap->Resumed) {
        cap->Resumed = true;
        ResumeThread(cap->Reader);
    }
    return VTAPI_OK;
}

LONG SetCaptionState(CVTWindowHandle* c, LONG state) {
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    // A stop is always honoured, also when captions are no longer allowed.
    if (state != 0 && !CaptionsAllowed(c))
        return VTAPI_FAILED;
    const LONG current = VTLoadValue(Attribute(c, kStateSlot));
    if (state != 0 && current != 0) {
        VTStoreValue(Attribute(c, kStateSlot), state); // on already: no second reader
        return VTAPI_OK;
    }
    if (state == 0 && current == 0 && g_captures[c->Board] == nullptr)
        return VTAPI_OK;
    if (!VTOpenVbiHandle(c->Board))
        return VTAPI_DRIVER_NOT_LOADED;
    return state != 0 ? StartCaptions(c, state) : StopCaptions(c);
}

LONG StartCaptions(CVTWindowHandle* c, LONG state) {
    VTAPI_BOARD& b = c->BoardRecord();
    DWORD init[3] = {};
    VbiCall(c, IOCTL_VT2VBI_ATTACH, init, 4);
    DWORD lists[3] = {0, kRequests, kRequests};
    VbiCall(c, IOCTL_VT2VBI_CREATE_QUEUES, lists, sizeof lists);
    // Everything set up from here is undone when a later step fails.
    auto rollBack = [&](LONG status) {
        CloseLists(c);
        SetVbiSelection(c, 0);
        VTStoreWord(VTCaptionRunning(b), 0);
        VTStoreWord(b.CaptionCapture, 0);
        VTStoreValue(Attribute(c, kStateSlot), 0);
        VTStoreValue(Attribute(c, kFieldSlot), 0);
        c->Display.StartVideo(TRUE, FALSE);
        return status;
    };
    DWORD first = c->Display.GetVbiSurfaceAddress(1), second = c->Display.GetVbiSurfaceAddress(2);
    c->Display.StopVideoForSetUp();
    if (first == 0 && second == 0) {
        const LONG status = c->Display.CreateVbiSurface(0, Standard(c) == 0 ? 24 : 29, 2);
        if (status != VTAPI_OK)
            return rollBack(status);
        first = c->Display.GetVbiSurfaceAddress(1);
        second = c->Display.GetVbiSurfaceAddress(2);
    }
    GiveVbiSurfaces(c, first, second, 3);
    if (b.ChipType >= 5)
        GiveVbiSurfaces(c, c->Display.GetFieldSurfaceAddress(1), c->Display.GetFieldSurfaceAddress(2), 255);
    c->Display.SetVbiLinesByStandard();
    VTStoreWord(VTCaptionRunning(b), 1);
    if (c->Display.StartVideo(TRUE, FALSE) != VTAPI_OK)
        return rollBack(VTAPI_VPE_START_FAILED);
    SetVbiSelection(c, 0);
    VTStoreValue(Attribute(c, kStateSlot), state);
    VTStoreValue(Attribute(c, kFieldSlot), 0);
    VTStoreWord(b.CaptionCapture, 1);
    CaptionCapture* cap = NewCapture(c->Board);
    if (!cap)
        return rollBack(VTAPI_FAILED);
    g_captures[c->Board] = cap;
    __atomic_store_n(&g_readerIds[c->Board], cap->ReaderId, __ATOMIC_RELEASE);
    VTStoreWord(VTCaptionThread(b), cap->ReaderId);
    return VTAPI_OK; // the reader runs once field 0 is enabled
}

LONG StopCaptions(CVTWindowHandle* c) {
    VTAPI_BOARD& b = c->BoardRecord();
    // The reader ends whatever the display answers: no reader outlives a stop.
    const LONG stopped = c->Display.StopVideoForSetUp();
    SetVbiSelection(c, 0);
    EndReader(c);
    VTStoreValue(Attribute(c, kStateSlot), 0);
    VTStoreValue(Attribute(c, kFieldSlot), 0);
    VTStoreWord(b.CaptionCapture, 0);
    VTStoreWord(VTCaptionRunning(b), 0);
    c->Display.SetVbiLinesByStandard();
    const LONG started = c->Display.StartVideo(TRUE, FALSE);
    return stopped != VTAPI_OK || started != VTAPI_OK ? VTAPI_VPE_START_FAILED : VTAPI_OK;
}

CVTWindowHandle* Resolve(VTHANDLE handle) {
    return VTResolveContext(handle);
}

} // namespace

// --- services of the VBI users -----------------------------------------------------------------------------------

bool VTOpenVbiHandle(int board) {
    if (g_process.DriverHandles[kSlotVbi] != INVALID_HANDLE_VALUE)
        return true;
    HANDLE vbi = VTOpenDriver("\\\\.\\VEREZ2");
    if (vbi == INVALID_HANDLE_VALUE)
        return false;
    g_process.DriverHandles[kSlotVbi] = vbi;
    VTAddDriverUser(board, kSlotVbi);
    return true;
}

bool VTCaptionReaderRuns(int board) {
    return board >= 0 && board < kMaxBoards && g_captures[board] != nullptr;
}

LONG OpenVbi(CVTWindowHandle* c) {
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    if (!VTOpenVbiHandle(c->Board))
        return VTAPI_DRIVER_NOT_LOADED;
    DWORD init[1] = {};
    VbiCall(c, IOCTL_VT2VBI_ATTACH, init, 4);
    SetVbiSelection(c, 0);
    return VTAPI_OK;
}

void SetVbiSelection(CVTWindowHandle* c, DWORD value) {
    DWORD& selection = VTVbiSelection(c->BoardRecord());
    if (VTLoadWord(selection) == value)
        return;
    DWORD request[6] = {0, value, 0, 0, 0, 0};
    VbiCall(c, IOCTL_VT2VBI_CAPTURE, request, sizeof request);
    VTStoreWord(selection, value);
}

LONG GiveVbiSurfaces(CVTWindowHandle* c, DWORD first, DWORD second, DWORD kind) {
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    DWORD request[6] = {0, 0, kind, 0, first, second};
    VbiCall(c, IOCTL_VT2VBI_SET_BUFFERS, request, sizeof request);
    return VTAPI_OK;
}

bool CaptionsAllowed(CVTWindowHandle* c) {
    return VTLoadWord(VTTeletextState(c->BoardRecord())) == 0 && VTCheckEuropeanMode() == 0;
}

LONG SwitchVbiCapture(CVTWindowHandle* c, BOOL on) {
    CVTVbiLock lock;
    VTAPI_BOARD& b = c->BoardRecord();
    if (!on) {
        SetVbiSelection(c, 0);
        // Both users stop: teletext, and captions whenever they were set up.
        if (VTLoadWord(VTTeletextState(b)) != 0)
            VTSetTeletextState(c->Token, 0, 0, 0);
        if (VTLoadWord(VTCaptionRunning(b)) != 0 || VTLoadValue(Attribute(c, kStateSlot)) != 0 ||
            g_captures[c->Board] != nullptr) {
            SetFieldState(c, 0, 0);
            SetCaptionState(c, 0);
        }
        return VTAPI_OK;
    }
    DWORD routing[3] = {VTLoadWord(b.DeviceHandle), RoutingValue(c, 1), 0};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_SET_ROUTING, routing, sizeof routing, routing, sizeof routing);
    DWORD first = c->Display.GetVbiSurfaceAddress(1), second = c->Display.GetVbiSurfaceAddress(2);
    if (first == 0 && second == 0) {
        const LONG status = c->Display.CreateVbiSurface(0, Standard(c) == 0 ? 24 : 29, 2);
        if (status != VTAPI_OK)
            return status;
        first = c->Display.GetVbiSurfaceAddress(1);
        second = c->Display.GetVbiSurfaceAddress(2);
    }
    if (VTLoadWord(VTTeletextState(b)) != 0)
        return VTRestartTeletext(c); // set up again on the new surfaces, as it was started
    if (VTLoadWord(VTCaptionRunning(b)) != 0) {
        const LONG status = SetCaptionState(c, 1);
        if (status != VTAPI_OK)
            return status;
        SetFieldState(c, 0, 1);
    } else if (VTLoadWord(VTVbiSelection(b)) != 0) {
        GiveVbiSurfaces(c, first, second, 1);
    }
    return VTAPI_OK;
}

void StopVbiForRebuild(CVTWindowHandle* c) {
    VTAPI_BOARD& b = c->BoardRecord();
    const DWORD running = VTLoadWord(VTCaptionRunning(b)), captions = VTLoadWord(b.CaptionCapture),
                teletext = VTLoadWord(VTTeletextState(b));
    SwitchVbiCapture(c, FALSE);
    VTStoreWord(VTCaptionRunning(b), running);
    VTStoreWord(b.CaptionCapture, captions);
    VTStoreWord(VTTeletextState(b), teletext);
    VTStoreWord(VTVbiSelection(b), 1);
}

void ReleaseVbiUsers(CVTWindowHandle* c) {
    SwitchVbiCapture(c, FALSE);
    CVTVbiLock lock;
    if (g_process.DriverHandles[kSlotVbi] != INVALID_HANDLE_VALUE) {
        DWORD request[1] = {};
        VbiCall(c, IOCTL_VT2VBI_DETACH, request, 4);
    }
}

// --- exports -------------------------------------------------------------------------------------------------

extern "C" {

LONG WINAPI VTSetCCapQueueSize(VTHANDLE handle, DWORD first, DWORD second) {
    CVTWindowHandle* c = Resolve(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    CVTVbiLock lock;
    if (g_process.DriverHandles[kSlotVbi] == INVALID_HANDLE_VALUE || !CaptionsAllowed(c))
        return VTAPI_FAILED;
    CloseLists(c);
    DWORD lists[3] = {0, first, second};
    VbiCall(c, IOCTL_VT2VBI_CREATE_QUEUES, lists, sizeof lists);
    return VTAPI_OK;
}

LONG WINAPI VTRegCCapCallbackRoutines(VTHANDLE handle, DWORD slot, DWORD index, VTCaptionCallback routine) {
    CVTWindowHandle* c = Resolve(handle);
    if (!c)
        return VTAPI_FAILED;
    if (index != 0 || slot > 1)
        return VTAPI_OUT_OF_RANGE;
    VTRegisterCaptionCallback(c->Board, static_cast<int>(slot), routine);
    return VTAPI_OK;
}

LONG WINAPI VTSetCCapState(VTHANDLE handle, LONG state) {
    CVTWindowHandle* c = Resolve(handle);
    if (!c)
        return VTAPI_FAILED;
    // Waiting for the reader from inside its own callback would never end.
    if (OnReaderThread(c->Board))
        return VTAPI_FAILED;
    CVTVbiLock lock;
    return SetCaptionState(c, state);
}

LONG WINAPI VTGetCCapState(VTHANDLE handle, LONG* state) {
    CVTWindowHandle* c = Resolve(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    if (!state)
        return VTAPI_OUT_OF_RANGE;
    *state = VTLoadValue(Attribute(c, kStateSlot));
    return VTAPI_OK;
}

LONG WINAPI VTSetCCapFieldState(VTHANDLE handle, LONG field, LONG enable) {
    CVTWindowHandle* c = Resolve(handle);
    if (!c)
        return VTAPI_FAILED;
    if (OnReaderThread(c->Board))
        return VTAPI_FAILED;
    CVTVbiLock lock;
    return SetFieldState(c, field, enable);
}

LONG WINAPI VTGetCCapFieldState(VTHANDLE handle, LONG field, LONG* enabled) {
    CVTWindowHandle* c = Resolve(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    if ((field != 0 && field != 1) || !enabled)
        return VTAPI_OUT_OF_RANGE;
    const DWORD bit = field == 0 ? 2 : 1;
    *enabled = (static_cast<DWORD>(VTLoadValue(Attribute(c, kFieldSlot))) & bit) != 0 ? 1 : 0;
    return VTAPI_OK;
}

} // extern "C"
