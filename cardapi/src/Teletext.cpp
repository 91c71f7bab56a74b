// Teletext capture: switching it on and off for a context, the teletext decoder's exports (which work on board
// 0), and the channel-change notification of the tuning exports.
#include "Teletext.h"

#include "Caption.h"
#include "VbiState.h"
#include "WindowHandle.h"
#include "vt2vbi/vt2vbi.h"

#include <cstring>
#include <list>
#include <memory>

namespace {

constexpr DWORD kEventChannelBegins = 1, kEventChannelDone = 2, kEventStarted = 4, kEventStopped = 8;
constexpr DWORD kStatusNothing = 1, kStatusChannel = 2, kStatusStarted = 3, kStatusStopped = 4;

// A buffer queued on the driver: the system writes its result into the OVERLAPPED when it completes, so the
// record stays until then.
struct SentBuffer {
    OVERLAPPED Overlapped{};
};
std::list<std::unique_ptr<SentBuffer>> g_sent; // guarded by the VBI lock

void ReapCompleted() {
    g_sent.remove_if([](const std::unique_ptr<SentBuffer>& s) { return HasOverlappedIoCompleted(&s->Overlapped); });
}

VTAPI_BOARD& Board0() {
    return g_shared->Boards[0];
}

bool TeletextOn() {
    return g_shared && g_shared->BoardCount > 0 && VTLoadWord(VTTeletextState(Board0())) != 0;
}

void Tell(DWORD event) {
    if (VTLoadWord(VTTeletextEventMask(Board0())) & event)
        VTCallTeletextCallback(event);
}

DWORD Standard(CVTWindowHandle* c) {
    return static_cast<DWORD>(VTLoadValue(c->BoardRecord().AttributeTables[0][VTSLOT_STANDARD].Current));
}

BOOL VbiCall(const VTAPI_BOARD& b, DWORD code, DWORD* words, DWORD size) {
    words[0] = VTLoadWord(b.DeviceHandle);
    return VTDriverCall(kSlotVbi, code, words, size, words, size);
}

// How teletext capture was last started in this process, so that a restart after a display rebuild sets the
// driver up the same way (the selection, and teletext decoding rather than raw lines).
LONG g_lastMode = 1, g_lastCheck = 1;

LONG StartTeletext(CVTWindowHandle* c, LONG mode, LONG check) {
    VTAPI_BOARD& b = c->BoardRecord();
    g_lastMode = mode;
    g_lastCheck = check;
    // Every failure starts the video again: nothing is left stopped.
    auto fail = [&](LONG status) {
        c->Display.StartVideo(TRUE, FALSE);
        return status;
    };
    if (c->Display.GetVbiSurfaceAddress(1) == 0) {
        const LONG status = c->Display.CreateVbiSurface(0, Standard(c) == 0 ? 24 : 29, mode == 3 ? 2 : 1);
        if (status != VTAPI_OK)
            return fail(status);
    }
    const DWORD first = c->Display.GetVbiSurfaceAddress(1), second = c->Display.GetVbiSurfaceAddress(2);
    if (const LONG status = OpenVbi(c); status != VTAPI_OK)
        return fail(status);
    DWORD lists[3] = {0, 50, 0xFFFFFFFFu};
    VbiCall(b, IOCTL_VT2VBI_CREATE_QUEUES, lists, sizeof lists);
    GiveVbiSurfaces(c, first, second, check != 0 ? 2 : 1);
    GiveVbiSurfaces(c, c->Display.GetFieldSurfaceAddress(1), c->Display.GetFieldSurfaceAddress(2), 255);
    if (((b.BoardConfig >> 22) & 3) != 1)
        VTSetAttribute(c->Token, VTATTR_BRIGHTNESS, 32768);
    SetVbiSelection(c, static_cast<DWORD>(mode));
    VTStoreWord(VTTeletextState(Board0()), 1);
    VTStoreWord(VTTeletextState(b), 1);
    Tell(kEventStarted);
    VTStoreWord(VTTeletextStatus(Board0()), kStatusStarted);
    if (c->Display.StartVideo(TRUE, FALSE) != VTAPI_OK)
        return VTAPI_VPE_START_FAILED;
    return VTAPI_OK;
}

LONG StopTeletext(CVTWindowHandle* c) {
    VTAPI_BOARD& b = c->BoardRecord();
    SetVbiSelection(c, 0);
    DWORD lists[3] = {};
    VbiCall(b, IOCTL_VT2VBI_RELEASE_QUEUES, lists, sizeof lists); // the decoder's outstanding buffers complete
    ReapCompleted();
    VTStoreWord(VTTeletextState(b), 0);
    VTStoreWord(VTTeletextState(Board0()), 0);
    Tell(kEventStopped);
    VTStoreWord(VTTeletextStatus(Board0()), kStatusStopped);
    if (c->Display.StartVideo(TRUE, FALSE) != VTAPI_OK)
        return VTAPI_VPE_START_FAILED;
    return VTAPI_OK;
}

} // namespace

LONG VTRestartTeletext(CVTWindowHandle* c) {
    CVTVbiLock lock;
    VTStoreWord(VTTeletextState(c->BoardRecord()), 0);
    VTStoreWord(VTTeletextState(Board0()), 0);
    c->Display.StartVideo(FALSE, FALSE);
    return StartTeletext(c, g_lastMode, g_lastCheck);
}

bool TeletextAllowed(CVTWindowHandle* c) {
    return VTLoadValue(c->BoardRecord().AttributeTables[0][VTSLOT_CAPTION_STATE].Current) == 0 &&
           VTCheckEuropeanMode() != 0;
}

void NotifyTeletextChannelChange(CVTWindowHandle* c, int type, DWORD channel) {
    if (!c || !g_shared)
        return;
    const DWORD standard = Standard(c);
    if ((standard != 1 && standard != 2) || !TeletextOn())
        return;
    if (type != 1 && type != 2)
        return;
    DWORD request[6] = {0, 0, 0, type == 1 ? 0xFFFFFFFFu : channel, 0, 0};
    VbiCall(c->BoardRecord(), IOCTL_VT2VBI_TELETEXT_PAUSE, request, sizeof request);
    Tell(type == 1 ? kEventChannelBegins : kEventChannelDone);
    if (type == 2)
        VTStoreWord(VTTeletextStatus(Board0()), kStatusChannel);
}

extern "C" {

LONG WINAPI VTSetTeletextState(VTHANDLE handle, LONG mode, LONG check, LONG state) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (VTLoadWord(c->BoardRecord().DeviceHandle) == 0)
        return VTAPI_NO_BOARD;
    CVTVbiLock lock;
    const bool on = state != 0;
    if (on == (VTLoadWord(VTTeletextState(c->BoardRecord())) != 0))
        return VTAPI_OK;
    // Stopping is always honoured; only starting asks whether teletext is allowed.
    if (on && check != 0 && !TeletextAllowed(c))
        return VTAPI_FAILED;
    c->Display.StartVideo(FALSE, FALSE);
    return on ? StartTeletext(c, mode, check) : StopTeletext(c);
}

LONG WINAPI VTGetTeletextState(VTHANDLE handle, LONG* state) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!state)
        return VTAPI_OUT_OF_RANGE;
    *state = static_cast<LONG>(VTLoadWord(VTTeletextState(c->BoardRecord())));
    return VTAPI_OK;
}

LONG WINAPI VTTTX_Initialize() {
    if (!TeletextOn())
        return VTAPI_UNAVAILABLE;
    CVTVbiLock lock;
    return VTOpenVbiHandle(0) ? VTAPI_OK : VTAPI_DRIVER_NOT_LOADED;
}

LONG WINAPI VTTTX_Uninitialize() {
    if (!g_shared)
        return VTAPI_OK;
    CVTVbiLock lock;
    // Caption capture of this process uses the same handle: it stays open while a caption reader runs.
    if (g_process.DriverHandles[kSlotVbi] != INVALID_HANDLE_VALUE && !VTCaptionReaderRuns(0)) {
        CloseHandle(g_process.DriverHandles[kSlotVbi]); // the decoder's outstanding buffers end cancelled
        g_process.DriverHandles[kSlotVbi] = INVALID_HANDLE_VALUE;
        VTRemoveDriverUser(0, kSlotVbi);
        ReapCompleted();
    }
    if (g_shared->BoardCount > 0) {
        VTClearTeletextCallback();
        VTStoreWord(VTTeletextEventMask(Board0()), 0);
        VTStoreWord(VTTeletextStatus(Board0()), kStatusNothing);
    }
    return VTAPI_OK;
}

LONG WINAPI VTTTX_SendBuffer(VTTeletextBuffer* record) {
    if (!TeletextOn())
        return VTAPI_UNAVAILABLE;
    // The driver takes the record by a 32-bit address.
    if (!record || reinterpret_cast<ULONG_PTR>(record) > 0xFFFFFFE4u)
        return VTAPI_OUT_OF_RANGE;
    // The word selects the VBI lines the driver slices (bit n - 1 for line n). Either decoder's field buffers
    // hold line 22, the last one the stations send teletext on; the variant-1 decoder's begin a line earlier.
    const DWORD decoder = (Board0().BoardConfig >> 22) & 3;
    record->Length &= decoder == 1 ? 0x3FFFE0u : 0x3FFFC0u;
    const HANDLE event = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(record->Event));
    if (record->Length == 0) {
        if (event)
            SetEvent(event);
        return VTAPI_OK;
    }
    if (!event)
        return VTAPI_EVENT_FAILED;
    record->EventCopy = record->Event;
    if (record->Data != 0 && record->Size != 0)
        std::memset(reinterpret_cast<void*>(static_cast<ULONG_PTR>(record->Data)), 0, record->Size);
    CVTVbiLock lock;
    ReapCompleted();
    auto sent = std::make_unique<SentBuffer>();
    sent->Overlapped.hEvent = event;
    DWORD request[3] = {VTKernelHandle(VTLoadWord(Board0().DeviceHandle)),
                        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record)), sizeof(VTTeletextBuffer)};
    DWORD n = 0;
    const BOOL ok = DeviceIoControl(g_process.DriverHandles[kSlotVbi], IOCTL_VT2VBI_READ_DESCRIPTOR, request,
                                    sizeof request, nullptr, 0, &n, &sent->Overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING)
        return VTAPI_QUEUE_FAILED;
    g_sent.push_back(std::move(sent));
    return VTAPI_OK;
}

LONG WINAPI VTTTX_RegisterCallback(VTTeletextCallback callback, DWORD mask) {
    if (!TeletextOn())
        return VTAPI_UNAVAILABLE;
    if (!VTRegisterTeletextCallback(callback))
        return VTAPI_FAILED;
    VTStoreWord(VTTeletextEventMask(Board0()), mask);
    return VTAPI_OK;
}

LONG WINAPI VTTTX_GetStatus() {
    if (!TeletextOn())
        return 0;
    return static_cast<LONG>(__atomic_exchange_n(&VTTeletextStatus(Board0()), kStatusNothing, __ATOMIC_ACQ_REL));
}

} // extern "C"
