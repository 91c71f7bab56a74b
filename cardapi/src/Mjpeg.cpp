// MJPEG device access, resolution-switch registrations and kernel memory.
#include "Escape.h"
#include "WindowHandle.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vt2mjpeg/vt2mjpeg.h"

#include <algorithm>
#include <cstring>

namespace {

LONG MjpegOf(LONG status) {
    switch (status) {
    case VTAPI_OK:
        return MJPG_OK;
    case VTAPI_NOT_AVAILABLE:
        return MJPG_NOT_AVAILABLE;
    case VTAPI_NO_HANDLE:
        return MJPG_NO_HANDLE;
    case VTAPI_NO_MEMORY:
        return MJPG_NO_MEMORY;
    case VTAPI_SHARED:
        return MJPG_SHARED;
    default:
        return MJPG_FAILED;
    }
}

// The MJPEG driver's result codes come as success statuses of its requests; each has its own answer, so a
// caller tells a full queue from a board without the codec.
LONG FromDriverResult(DWORD result) {
    switch (result) {
    case 0:
        return MJPG_OK;
    case 6:  // no input
    case 87: // bad data
        return MJPG_BAD_PARAMETER;
    case 9: // queue full
        return MJPG_NO_MEMORY;
    case 20: // no hardware MJPEG on the board
        return MJPG_NOT_AVAILABLE;
    default:
        return MJPG_FAILED;
    }
}

LONG FromSystemError(DWORD error) {
    switch (error) {
    case ERROR_INVALID_FUNCTION:
        return MJPG_NOT_AVAILABLE;
    case ERROR_INVALID_PARAMETER:
        return MJPG_BAD_PARAMETER;
    case ERROR_OPERATION_ABORTED:
        return MJPG_ABORTED;
    default:
        return MJPG_FAILED;
    }
}

// The display clock figure of the first capture device (0 unless its chip is of the newest family).
DWORD ClockFigure() {
    CVTEscape escape;
    const int first = escape.FirstCaptureDevice();
    BYTE record[kDeviceRecordSize];
    if (first < 0 || !escape.DeviceRecord(first, record))
        return 0;
    DWORD id = 0;
    std::memcpy(&id, record + 4, 4);
    if (VTChipTypeOf(id & 0xFFFF) != 6)
        return 0;
    escape.Select(first);
    DWORD clock[9];
    if (!escape.ClockRecord(clock))
        return 0;
    return clock[5] / 3000;
}

// A capture start lowers the bottom of the picture by four lines (and the stop raises it again) on the boards
// whose decoder needs the room.
void MoveDestinationBottom(CVTWindowHandle* c, LONG delta) {
    if (!c)
        return;
    c->Display.StartVideo(FALSE, FALSE);
    c->Display.StartVideo(TRUE, FALSE);
    const RECT* dest = c->Display.GetDestination();
    CVTDDrawDevice* first = c->Display.First();
    if (!dest || !first)
        return;
    RECT r{dest->left + first->MonitorOrigin.x, dest->top + first->MonitorOrigin.y,
           dest->right + first->MonitorOrigin.x, dest->bottom + first->MonitorOrigin.y + delta};
    VTSetOverlayDestination(c->Token, &r);
}

} // namespace

LONG VTCreateMjpegCaptureSurface(CVTWindowHandle* c) {
    if (!c || c->BoardRecord().DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    if (c->Type != VT_CONTEXT_MJPEG)
        return VTAPI_NO_MJPEG;
    if (c->MjpegCaptureSurface)
        VTReleaseMjpegCaptureSurface(c);
    LPDIRECTDRAWSURFACE surface = nullptr;
    DWORD lines = 514;
    LONG status = c->Display.AllocSurface(&surface, VT_SURFACE_CAPTURE, 512, lines);
    if (status != VTAPI_OK || !surface) {
        lines = 258;
        status = c->Display.AllocSurface(&surface, VT_SURFACE_CAPTURE, 512, lines);
    }
    if (status != VTAPI_OK || !surface) {
        c->MjpegCaptureSurface = nullptr;
        return status != VTAPI_OK ? status : VTAPI_SURFACE_FAILED;
    }
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    if (FAILED(surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
        surface->Release();
        c->MjpegCaptureSurface = nullptr;
        return VTAPI_FAILED;
    }
    c->MjpegCaptureSurface = surface;
    DWORD request[5] = {c->BoardRecord().DeviceHandle, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(d.lpSurface)), 0,
                        lines, 0};
    VTDriverCall(kSlotMjpeg, VTResSwitchInProgress() ? MJPEG_RESUME : MJPEG_INITIALIZE, request, sizeof request,
                 request, sizeof request);
    surface->Unlock(nullptr);
    return VTAPI_OK;
}

LONG VTReleaseMjpegCaptureSurface(CVTWindowHandle* c) {
    if (!c || c->BoardRecord().DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    if (c->Type != VT_CONTEXT_MJPEG)
        return VTAPI_NO_MJPEG;
    if (!VTResSwitchInProgress()) {
        DWORD device = c->BoardRecord().DeviceHandle;
        VTDriverCall(kSlotMjpeg, MJPEG_UNINITIALIZE, &device, 4, nullptr, 0);
    }
    if (auto* surface = static_cast<LPDIRECTDRAWSURFACE>(c->MjpegCaptureSurface))
        surface->Release();
    c->MjpegCaptureSurface = nullptr;
    return VTAPI_OK;
}

extern "C" {

LONG WINAPI MJPGOpenDevice(DWORD, LONG board, DWORD, DWORD, VTHANDLE* out) {
    const LONG result = MjpegOf(VTGetWindowHandle(board, VT_CONTEXT_MJPEG, out));
    if (result != MJPG_OK && result != MJPG_SHARED)
        return result;
    const float sum = static_cast<float>(static_cast<double>(ClockFigure()) * 0.05555 + 0.5);
    const LONG timing = static_cast<LONG>(sum - 4.0f);
    // The driver reads the value by a 32-bit address: it travels in a word of its own below 4 GiB.
    if (auto* word = static_cast<LONG*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
        *word = timing;
        MJPGCommand(*out, MJPEG_SET_BUS_TIMING, word, 4, nullptr, 0, nullptr);
        VirtualFree(word, 0, MEM_RELEASE);
    }
    return result;
}

LONG WINAPI MJPGCloseDevice(VTHANDLE context) {
    if (context == 0)
        return MJPG_BAD_PARAMETER;
    return VTReleaseWindowHandle(context) == VTAPI_OK ? MJPG_OK : MJPG_FAILED;
}

LONG WINAPI MJPGCommand(VTHANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                        LPOVERLAPPED overlapped) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return MJPG_BAD_PARAMETER;
    VTAPI_BOARD& b = c->BoardRecord();
    // The driver reads the caller's buffer through a 32-bit address.
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(in);
    if (address > 0xFFFFFFFFu)
        return MJPG_BAD_PARAMETER;
    DWORD header[3] = {b.DeviceHandle, static_cast<DWORD>(address), inSize};
    if (code == MJPEG_SET_PARAMS) {
        // The start mode sits at word 17; a buffer too short to hold it counts as mode 0.
        DWORD mode = 0;
        if (in && inSize >= 72)
            std::memcpy(&mode, static_cast<const BYTE*>(in) + 68, 4);
        b.MjpegState = mode != 0 ? 2 : 1;
        if (mode == 0 && g_process.OverlayNormal && b.ChipType == 6 && ((b.BoardConfig >> 22) & 3) == 1) {
            MoveDestinationBottom(c, -4);
            g_process.OverlayNormal = false;
            g_process.OverlayLowered = true;
        }
    } else if (code == MJPEG_STOP) {
        b.MjpegState = 0;
        if (g_process.OverlayLowered && b.ChipType == 6 && ((b.BoardConfig >> 22) & 3) == 1) {
            MoveDestinationBottom(c, 4);
            g_process.OverlayLowered = false;
            g_process.OverlayNormal = true;
        }
    }
    HANDLE device = g_process.DriverHandles[kSlotMjpeg];
    if (device == INVALID_HANDLE_VALUE)
        return MJPG_NOT_AVAILABLE;
    if (!overlapped) {
        DWORD error = 0, result = 0;
        return VTDriverCall(kSlotMjpeg, code, header, 12, out, outSize, nullptr, &error, &result)
                   ? FromDriverResult(result)
                   : FromSystemError(error);
    }
    DWORD n = 0;
    header[0] = VTKernelHandle(header[0]); // VTDriverCall does this itself
    // Completed at once: its result code is in the caller's record, which it may read there as well.
    if (DeviceIoControl(device, code, header, 12, out, outSize, &n, overlapped))
        return FromDriverResult(static_cast<DWORD>(overlapped->Internal));
    const DWORD error = GetLastError();
    return error == ERROR_IO_PENDING ? MJPG_PENDING : FromSystemError(error);
}

LONG WINAPI VTSetMjpegMemSize(VTHANDLE handle, DWORD size, DWORD* count, DWORD* address, DWORD* offset) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (c->BoardRecord().DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    if (c->Type != VT_CONTEXT_MJPEG)
        return VTAPI_NO_MJPEG;
    if (auto* old = static_cast<LPDIRECTDRAWSURFACE>(c->MjpegMemorySurface)) {
        old->Release();
        c->MjpegMemorySurface = nullptr;
    }
    if (!count || !address || *count == 0 || size == 0) {
        if (address)
            *address = 0;
        if (count)
            *count = 0;
        return VTAPI_OK;
    }
    DWORD blocks = *count;
    if (blocks > 1) {
        DWORD free = 0;
        c->Display.GetFreeVideoMemory(&free);
        blocks = std::min(blocks, free / size);
    }
    // One surface in the desktop format holding every block: a row is one screen line, as many rows as needed.
    const DWORD bytesPerPixel = std::max<DWORD>(1, (g_process.DesktopBpp + 7) / 8);
    const DWORD width = 1024;
    const unsigned long long bytes = static_cast<unsigned long long>(size) * blocks;
    const unsigned long long rows = (bytes + width * bytesPerPixel - 1) / (width * bytesPerPixel);
    LPDIRECTDRAWSURFACE surface = nullptr;
    const LONG status = blocks == 0 || rows > 4096
                            ? static_cast<LONG>(VTAPI_NO_MEMORY)
                            : c->Display.AllocSurface(&surface, VT_SURFACE_DESKTOP, width, static_cast<DWORD>(rows));
    if (status != VTAPI_OK || !surface) {
        *address = 0;
        return status != VTAPI_OK ? status : VTAPI_NO_MEMORY;
    }
    c->MjpegMemorySurface = surface;
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    if (FAILED(surface->Lock(nullptr, &d, 0, nullptr)))
        return VTAPI_FAILED;
    *address = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(d.lpSurface));
    if (offset)
        *offset = *address - VTMemoryWindow(c->Board);
    surface->Unlock(nullptr);
    *count = blocks;
    return VTAPI_OK;
}

LONG WINAPI VTNotifyResSwitch(LONG) {
    const VTHANDLE handle = VTFindWindowHandle(0);
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_OK;
    // While the set follows the new monitors the context counts as held.
    __atomic_fetch_or(&c->Flags, 0x200u, __ATOMIC_ACQ_REL);
    LONG status = c->Display.Rebuild();
    // The mode change took the overlay surfaces with it: the running video comes back on new ones at once,
    // not only when a graph is built again.
    if (status == VTAPI_OK)
        status = c->Display.RestoreLost();
    __atomic_fetch_and(&c->Flags, ~0x200u, __ATOMIC_ACQ_REL);
    return status;
}

LONG WINAPI VTRegisterResSwitchEndEvent(HANDLE event) {
    if (g_process.ResSwitchEndEvent)
        return VTAPI_FAILED;
    g_process.ResSwitchEndEvent = event;
    return VTAPI_OK;
}

LONG WINAPI VTUnregisterResSwitchEndEvent() {
    g_process.ResSwitchEndEvent = nullptr;
    return VTAPI_OK;
}

LONG WINAPI VTRegResSwitchCBRoutines(VTHANDLE handle, VTResSwitchCallback callback) {
    CVTWindowHandle* c = VTResolveContext(handle);
    // Only this process's own contexts register, and only context identifier 0 exists.
    if (!c || c->Id < 0 || c->Id >= 1)
        return VTAPI_OUT_OF_RANGE;
    g_process.ResSwitchCallbacks[c->Id] = callback;
    return VTAPI_OK;
}

LONG WINAPI VTAllocateR0Memory(VTR0Memory* memory) {
    if (!memory || memory->Size == 0)
        return VTAPI_FAILED;
    DWORD in[2] = {0, memory->Size};
    DWORD answer[3] = {};
    DWORD returned = 0;
    if (!VTDriverCall(kSlotRegistration, IOCTL_VT2CTRL_ALLOCATE, in, 8, answer, 12, &returned) || returned != 12)
        return VTAPI_FAILED;
    memory->Address0 = answer[0];
    memory->Address1 = answer[1];
    memory->Size = answer[2];
    return VTAPI_OK;
}

LONG WINAPI VTFreeR0Memory(VTR0Memory* memory) {
    if (memory) {
        // The control driver frees by {handle, size}.
        DWORD in[2] = {memory->Address0, memory->Size};
        VTDriverCall(kSlotRegistration, IOCTL_VT2CTRL_FREE, in, 8, nullptr, 0);
    }
    return VTAPI_OK;
}

} // extern "C"
