// The library's spine: process attach and detach, the shared data, the named objects, the driver channels and
// the discovery of the boards.
#include "Escape.h"
#include "Log.h"
#include "SharedData.h"
#include "VbiState.h"
#include "WindowHandle.h"
#include "cardapi/displaychips.h"
#include "tuner/Tuner.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "vt2vbi/vt2vbi.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Sets up and tears down the library in a process, and carries its requests to the kernel drivers.
// DllMain leads to ProcessAttach, which maps the shared data, takes the DLL mutex and claims a
// process entry; the first process then discovers the boards, while later ones adopt those already
// recorded. Requests go through VTDriverCall, which swaps board handles where this kernel's
// differ, to the handles in g_process. Counts in g_shared are mirrored in each process's entry, so
// that the shares of a process that died can be subtracted later. The entry must therefore outlive
// the release of drivers and contexts.
VTAPI_SHARED_DATA* g_shared = nullptr;
// State of this process alone: handles and pointers that mean nothing in another process, as
// opposed to the counts and board records behind g_shared.
VTAPI_PROCESS g_process;

namespace {

constexpr const char* kPlaceInit = "INITIALIZATION";
constexpr const char* kPlaceUninit = "UNINITIALIZATION";
constexpr UINT kFernacMessage = 5684;

HANDLE g_section = nullptr;

void Trace(const char* message, const char* place = kPlaceInit) {
    VTErrorLog(VTLOG_TRACE, message, place);
}

void Error(const char* message) {
    VTErrorLog(VTLOG_ERROR, message, kPlaceInit);
}

// Copying the bytes allows any alignment of p + offset. The bounds are the caller's duty: in a
// 116-byte device record the last offset that may be read is 112.
DWORD WordAt(const BYTE* p, int offset) {
    DWORD v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// SendMessageA returns only when the other window has handled the message, so attach or detach
// waits here while holding the DLL mutex. When no such window exists, nothing is sent or logged.
void NotifyFernac(LPARAM what, const char* trace) {
    if (HWND fernac = FindWindowA("Omniva_BG_CLASS", nullptr)) {
        SendMessageA(fernac, kFernacMessage, 0, what);
        Trace(trace, what == 2 ? kPlaceInit : kPlaceUninit);
    }
}

void CloseSlot(int slot) {
    HANDLE h = g_process.DriverHandles[slot];
    if (h == INVALID_HANDLE_VALUE)
        return;
    // Slots 0 and 1 share the control driver's one handle.
    if (slot == kSlotRegistration || slot == kSlotControl) {
        CloseHandle(h);
        // Both slots are reset together; otherwise closing the second slot later would close the
        // same handle value again. A repeated CloseSlot finds the invalid value and returns.
        g_process.DriverHandles[kSlotRegistration] = g_process.DriverHandles[kSlotControl] = INVALID_HANDLE_VALUE;
        return;
    }
    CloseHandle(h);
    g_process.DriverHandles[slot] = INVALID_HANDLE_VALUE;
}

// Needs a mapped g_shared once an entry is claimed; VTOwnProcessEntry adds that check for callers
// outside. Null means that no entry is held.
VTAPI_PROCESS_ENTRY* OwnEntry() {
    return g_process.ProcessEntry >= 0 ? &g_shared->Processes[g_process.ProcessEntry] : nullptr;
}

// Gives back the shares of processes that ended without detaching. Called under "VTAPI_DLL_MUTEX".
void ReleaseDeadProcesses() {
    const DWORD self = GetCurrentProcessId();
    for (VTAPI_PROCESS_ENTRY& e : g_shared->Processes) {
        if (e.ProcessId == 0 || e.ProcessId == self)
            continue;
        if (VTProcessAlive(e.ProcessId))
            continue;
        // The entry still holds what this process owned, so everything counted in it is given back
        // before the memset at the end wipes it.
        VTReleaseTeletextOf(e);
        bool heldContexts = false;
        for (int t = 0; t < 4; ++t) {
            if (e.Contexts[t] != 0)
                heldContexts = true;
            // Adding the negated count subtracts it in one atomic step: an entry with 2 contexts
            // of a type lowers that shared total by 2.
            InterlockedExchangeAdd(&g_shared->OpenContexts[t], -static_cast<LONG>(e.Contexts[t]));
        }
        // Undoes the packing of VTAddDriverUser, bit = board * 8 + slot: bit 10 is board 10 / 8 =
        // 1, slot 10 % 8 = 2.
        for (int bit = 0; bit < 32; ++bit)
            if (e.DriverUsers & (1u << bit))
                InterlockedDecrement(&g_shared->DriverUsers[bit / 8][bit % 8]);
        if (heldContexts) {
            // Its contexts are gone: the next context initialises the boards again.
            for (VTAPI_BOARD& b : g_shared->Boards)
                b.SelectedConfig = 0;
            g_shared->ReinitPending = 1;
        }
        if (g_shared->ProcessCount > 0)
            InterlockedDecrement(&g_shared->ProcessCount);
        // A zero ProcessId marks the entry as free, so ClaimEntry can hand it out again.
        std::memset(&e, 0, sizeof e);
    }
}

// Takes the first free entry. The caller holds the DLL mutex, without which two processes could
// pick the same index. A full table gives false, and the attach then fails.
bool ClaimEntry() {
    for (int i = 0; i < kProcessEntries; ++i)
        if (g_shared->Processes[i].ProcessId == 0) {
            std::memset(&g_shared->Processes[i], 0, sizeof g_shared->Processes[i]);
            g_shared->Processes[i].ProcessId = GetCurrentProcessId();
            g_process.ProcessEntry = i;
            return true;
        }
    return false;
}

// After this OwnEntry returns null and VTRemoveDriverUser does nothing, so all counted shares must
// be given back first. Calling it without an entry is harmless.
void FreeEntry() {
    if (VTAPI_PROCESS_ENTRY* e = OwnEntry())
        std::memset(e, 0, sizeof *e);
    g_process.ProcessEntry = -1;
}

// A depth outside the list, such as 8, gives 0, which makes the products in Registration 0 as
// well.
DWORD BytesPerPixel(DWORD bpp) {
    switch (bpp) {
    case 15:
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// Returns the 1-based position of the lowest set bit among bits 0 to 4: 0x0C has bit 2 lowest and
// gives 3, while 0x20 lies outside the range and gives 0.
DWORD MemoryKind(DWORD word) {
    for (DWORD bit = 0; bit < 5; ++bit)
        if (word & (1u << bit))
            return bit + 1;
    return 0;
}

// The registration of a capture device (RECORD_NEW_BOARD's 80 bytes) from its device record; a status.
LONG Registration(CVTEscape& escape, int device, const BYTE* record, DWORD deviceWord, DWORD* reg, DWORD* featureW0) {
    const DWORD flags = WordAt(record, 40);
    DWORD w0 = 0, w1 = 0;
    // The feature words are asked of the selected device. The selection goes back to 0 because the
    // caller keeps using the same escape object for its other queries.
    escape.Select(device);
    escape.FeatureWords(&w0, &w1);
    escape.Select(0);
    const DWORD bpp = WordAt(record, 76);
    std::memset(reg, 0, 80);
    reg[0] = WordAt(record, 24);
    reg[1] = WordAt(record, 28);
    reg[2] = WordAt(record, 36) & 0xFF;
    reg[3] = WordAt(record, 68);
    reg[4] = WordAt(record, 72);
    reg[5] = WordAt(record, 64) * BytesPerPixel(bpp);
    reg[6] = bpp;
    // Scales a pixel count to bytes: 1024 at 32 bits per pixel becomes 4096. reg[7] is formed in
    // the same way.
    reg[7] = WordAt(record, 60) * BytesPerPixel(bpp);
    reg[8] = VTChipTypeOf(WordAt(record, 4) & 0xFFFF);
    reg[9] = w1;
    reg[10] = w0;
    reg[11] = WordAt(record, 44);
    reg[12] = MemoryKind(WordAt(record, 48));
    reg[13] = (WordAt(record, 80) & 0x10) ? 16 : 0;
    reg[14] = (WordAt(record, 80) & 0x08) ? 1 : 0;
    // Bit 31 tells whether bit 2 or 3 of the flags is set, and replaces whatever the device word
    // had there. With flags 0x04 a device word of 0x12 becomes 0x80000012; with neither bit it
    // stays 0x12.
    reg[15] = (flags & 0x0C) ? (deviceWord | 0x80000000u) : (deviceWord & 0x7FFFFFFFu);
    *featureW0 = w0;
    // Only the low byte was kept, so a record word of 0x100 also counts as no interrupt line. The
    // check comes before the driver is told of the board.
    if (reg[2] == 0) {
        Error("IRQ line is invalid");
        return VTAPI_BAD_IRQ;
    }
    // The driver is asked only when the record claims the color key. A failed query and an answer
    // of 0 are both refusals.
    if (reg[13] != 0) {
        DWORD supported = 0;
        if (!escape.ColorKeySupported(&supported) || supported == 0) {
            Error("Color key problem");
            return VTAPI_FAILED;
        }
    }
    return VTAPI_OK;
}

// Both bits are required: 0x40 in the word at offset 40 and bit 0 of the first word.
// DiscoverBoards and AdoptBoards share this test, which keeps their board order comparable.
bool IsCaptureDevice(const BYTE* record) {
    return (WordAt(record, 40) & 0x40) && (WordAt(record, 0) & 1);
}

// Opens the control driver and registers the boards the display driver knows (first process).
LONG DiscoverBoards() {
    HANDLE control = VTOpenDriver("\\\\.\\VOVIVA2");
    if (control == INVALID_HANDLE_VALUE) {
        Error("Control VxD is not loaded");
        return VTAPI_DRIVER_NOT_LOADED;
    }
    // Stored before anything can fail further on, so that VTDriverCall can use it and UndoAttach
    // can close it.
    g_process.DriverHandles[kSlotControl] = g_process.DriverHandles[kSlotRegistration] = control;

    CVTEscape escape;
    // A failed count is -1, so the loop does not run and discovery ends successfully with no
    // boards.
    const int devices = escape.DeviceCount();
    g_shared->BoardCount = 0;
    for (int i = 0; i < devices; ++i) {
        BYTE record[kDeviceRecordSize];
        DWORD deviceWord = 0;
        if (!escape.DeviceRecord(i, record))
            continue;
        escape.DeviceWord(&deviceWord);
        if (IsCaptureDevice(record)) {
            if (g_shared->BoardCount >= kMaxBoards)
                continue; // the shared data holds four boards
            DWORD reg[20], w0 = 0;
            // One unacceptable capture device ends the whole discovery with its status, and the
            // attach fails; it is not skipped like an unreadable record.
            if (const LONG status = Registration(escape, i, record, deviceWord, reg, &w0); status != VTAPI_OK)
                return status;
            const DWORD bpp = reg[6];
            VTAPI_BOARD& b = g_shared->Boards[g_shared->BoardCount];
            DWORD handle = 0, returned = 0;
            // Success needs both a completed call and a non-zero handle, since 0 stands for no
            // board elsewhere, as in VTKernelHandle and AdoptBoards.
            if (!VTDriverCall(kSlotRegistration, IOCTL_VT2CTRL_RECORD_NEW_BOARD, reg, sizeof reg, &handle, 4,
                              &returned) ||
                handle == 0) {
                b.DeviceHandle = 0;
                Error("RECORD_NEW_BOARD in Tamsel vxd failed");
                return VTAPI_FAILED;
            }
            DWORD revision = 0;
            escape.Revision(&revision);
            b.DeviceHandle = handle;
            b.BoardIndex = g_shared->BoardCount;
            // Takes bits 5 to 7 of the word: 0x60 >> 5 gives configuration 3.
            b.BoardConfig = (WordAt(record, 12) >> 5) & 7;
            b.ChipType = reg[8];
            b.DisplayFeatures = w0;
            b.DisplayAddress0 = reg[0];
            b.DisplayAddress1 = reg[1];
            b.IrqLine = reg[2];
            b.ColorKeyMode = reg[13];
            b.DesktopBpp = bpp;
            b.DisplayInfo = reg[11];
            b.Zero28 = b.Zero32 = 0;
            b.DesktopWidth = reg[3];
            b.DesktopHeight = reg[4];
            b.DisplayRevision = revision & 0xFFFF;
            // Raised only once the record is filled, so indices below BoardCount refer to complete
            // records and a failed registration leaves the count unchanged.
            ++g_shared->BoardCount;
        }
        // A plain adapter's address is not sent: the control driver's IOCTL_VT2CTRL_SET_APERTURES takes its dwords as
        // the newest board's chip 1-3 windows, chip count and multi-chip flag, which the address would overwrite.
    }
    for (int b = 0; b < g_shared->BoardCount; ++b) {
        VTAPI_BOARD& board = g_shared->Boards[b];
        // The same four words serve as request and answer. This first answer is dropped; the
        // configuration is kept only from the second query, made after the board is initialised.
        DWORD query[4] = {board.DeviceHandle, 0, 0, board.BoardConfig};
        VTDriverCall(kSlotControl, IOCTL_VT2CTRL_CONFIGURATION, query, 16, query, 16);
        DWORD handle = board.DeviceHandle;
        VTForgetTunedChannels();
        if (!VTDriverCall(kSlotControl, IOCTL_VT2CTRL_INITIALIZE, &handle, 4, &handle, 4)) {
            Error("CTRL_INITIALIZE failed");
            return VTAPI_INIT_FAILED;
        }
        DWORD again[4] = {board.DeviceHandle, 0, 0, board.BoardConfig};
        if (VTDriverCall(kSlotControl, IOCTL_VT2CTRL_CONFIGURATION, again, 16, again, 16))
            board.BoardConfig = again[3];
    }
    // The control driver's users are counted under board 0 only, whatever the number of boards.
    // UndoAttach and ProcessDetach remove this same share.
    VTAddDriverUser(0, kSlotControl);
    return VTAPI_OK;
}

// A later process: its kernel's control driver knows none of the boards the first process recorded. It records
// this machine's capture devices in the same order, each one only when it is the board the shared record
// describes (the same chip family and interrupt line; the windows lie where this process's machine put them),
// and initialises it when the boards are initialised; the shared handles then reach these records. A board not
// adopted stays unknown to this kernel: its requests fail.
void AdoptBoards() {
    // Device numbers and board numbers differ when plain adapters lie between capture devices, so
    // i walks the devices and next counts the capture devices met.
    CVTEscape escape;
    const int devices = escape.DeviceCount();
    int next = 0;
    bool all = true;
    for (int i = 0; i < devices && next < g_shared->BoardCount && next < kMaxBoards; ++i) {
        BYTE record[kDeviceRecordSize];
        DWORD deviceWord = 0;
        if (!escape.DeviceRecord(i, record) || !IsCaptureDevice(record))
            continue;
        escape.DeviceWord(&deviceWord);
        // The index is used up even if the board is then rejected; otherwise the following device
        // would be compared with the wrong shared record.
        const int b = next++;
        const VTAPI_BOARD& board = g_shared->Boards[b];
        DWORD reg[20], w0 = 0, handle = 0;
        // The order of the conditions matters: the driver is asked to record the board only after
        // its chip type and interrupt line have matched the shared record.
        if (board.DeviceHandle == 0 || Registration(escape, i, record, deviceWord, reg, &w0) != VTAPI_OK ||
            reg[8] != board.ChipType || reg[2] != board.IrqLine ||
            !VTDriverCall(kSlotRegistration, IOCTL_VT2CTRL_RECORD_NEW_BOARD, reg, sizeof reg, &handle, 4) ||
            handle == 0) {
            VTErrorLog(VTLOG_WARNING, "Board not found by this process's control driver", kPlaceInit);
            all = false;
            continue;
        }
        // Must be set before the requests below: they carry the shared handle, and VTDriverCall
        // finds this kernel's handle for it here.
        g_process.KernelHandles[b] = handle;
        g_process.MemoryWindows[b] = reg[1];
        if (__atomic_load_n(&g_shared->ReinitPending, __ATOMIC_ACQUIRE) != 0)
            continue; // uninitialised: the next context initialises them
        DWORD query[4] = {board.DeviceHandle, 0, 0, board.BoardConfig};
        VTDriverCall(kSlotControl, IOCTL_VT2CTRL_CONFIGURATION, query, 16, query, 16);
        DWORD init = board.DeviceHandle;
        VTForgetTunedChannels();
        if (!VTDriverCall(kSlotControl, IOCTL_VT2CTRL_INITIALIZE, &init, 4, &init, 4)) {
            VTErrorLog(VTLOG_WARNING, "CTRL_INITIALIZE failed", kPlaceInit);
            all = false;
        }
    }
    // Both conditions are needed. With two shared boards but one capture device, no board was
    // rejected and all is still true, yet next is 1 and the result is false.
    g_process.BoardsRegistered = all && next == g_shared->BoardCount;
}

// The first process fills the shared data. Returns a status.
LONG FirstInitialization() {
    Trace("First initialization");
    g_process.BoardsRegistered = true;
    NotifyFernac(2, "Fernac found, stop it!");
    {
        CVTEscape escape;
        DWORD w0 = 0, w1 = 0;
        // Fails when the query fails or when bit 3 is set in both words; the bit in just one of
        // them is accepted.
        if (!escape.FeatureWords(&w0, &w1) || ((w0 & 8) && (w1 & 8)))
            return VTAPI_FAILED;
        if (!escape.EscapeSupported()) {
            Error("No escape calls supported!");
            return VTAPI_FAILED;
        }
        HKEY key = nullptr;
        char path[MAX_PATH] = {};
        DWORD size = sizeof path - 1, type = 0;
        // The value is queried only if the key opened. The size passed is 259 for a buffer of 260
        // zeroed bytes, so longer data fails the query and counts as not found.
        const bool found =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", 0, KEY_READ, &key) == ERROR_SUCCESS &&
            RegQueryValueExA(key, "DrvPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS;
        if (key)
            RegCloseKey(key);
        if (!found) {
            Error("VT path key not found in registry");
            return VTAPI_NO_DRIVER_PATH;
        }
        // This process has already claimed its entry and raised the count, so both are carried
        // over the memset. Without that, OwnEntry would point at a zeroed entry and the count
        // would fall below zero at detach.
        const LONG processes = g_shared->ProcessCount;
        VTAPI_PROCESS_ENTRY entries[kProcessEntries];
        std::memcpy(entries, g_shared->Processes, sizeof entries);
        std::memset(g_shared, 0, sizeof *g_shared);
        std::memcpy(g_shared->Processes, entries, sizeof entries);
        g_shared->ProcessCount = processes;
        for (VTAPI_BOARD& b : g_shared->Boards) {
            b.Word76 = 5;
            b.ScalerOutputFormat = 3;
        }
        g_shared->Boards[0].Word336 = 1;
        escape.EncoderOutputWord(&g_process.DencOutputWord);
        g_shared->ReinitPending = 0;
        for (HANDLE& h : g_process.DriverHandles)
            h = INVALID_HANDLE_VALUE;
    }
    if (const LONG status = DiscoverBoards(); status != VTAPI_OK)
        return status;
    // Runs after discovery, since DiscoverBoards fills the board records and the memset above has
    // cleared everything but the process table and count.
    VTLoadRegistryDefaults();
    return VTAPI_OK;
}

// Named events and mutexes, the control driver of a later process, the mode record, the tuner tables.
LONG EveryProcessInitialization(bool first) {
    g_process.ResSwitchEndEvent = nullptr;
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", "VTAPI_RES_SWITCH_EVENT", i);
        // The first process creates the manual-reset events and a later one only opens them, so a
        // missing name fails the later attach instead of making an unrelated object. The board
        // mutexes follow the same rule.
        HANDLE e = first ? CreateEventA(nullptr, TRUE, FALSE, name) : OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
        if (!e) {
            Error("Error creating resswitch event");
            return VTAPI_UNAVAILABLE;
        }
        g_process.ResSwitchEvents[i] = e;
    }
    for (int i = 0; i < 3; ++i)
        ResetEvent(g_process.ResSwitchEvents[i]);
    // Event 3 signalled means that no resolution switch is running; VTResSwitchInProgress reads it
    // that way.
    SetEvent(g_process.ResSwitchEvents[3]);
    for (int b = 0; b < g_shared->BoardCount && b < kMaxBoards; ++b) {
        g_process.Contexts[b] = nullptr;
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", "VTAPI_MUTEX", b);
        HANDLE m = first ? CreateMutexA(nullptr, FALSE, name) : OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
        if (!m) {
            Error("Error creating board mutex");
            return VTAPI_UNAVAILABLE;
        }
        g_process.BoardMutex[b] = m;
    }
    // Starts at 2 because in the first process slots 0 and 1 already hold the control driver's
    // handle from DiscoverBoards.
    for (int s = 2; s < kDriverSlots; ++s)
        g_process.DriverHandles[s] = INVALID_HANDLE_VALUE;
    if (!first) {
        HANDLE control = VTOpenDriver("\\\\.\\VOVIVA2");
        if (control == INVALID_HANDLE_VALUE) {
            Error("Control VxD is not loaded");
            return VTAPI_DRIVER_NOT_LOADED;
        }
        // AdoptBoards sends its requests through these two slots, so they must be filled before it
        // is called.
        g_process.DriverHandles[kSlotControl] = g_process.DriverHandles[kSlotRegistration] = control;
        VTAddDriverUser(0, kSlotControl);
        AdoptBoards();
    }
    {
        CVTEscape escape;
        DWORD mode[9];
        // The depth is replaced only if the query succeeds; a failure here does not fail the
        // attach.
        if (escape.ModeRecord(mode))
            g_process.DesktopBpp = mode[4];
    }
    if (!VTLoadChannelTables(0))
        return VTAPI_FAILED;
    return VTAPI_OK;
}

// Copes with a partly finished attach: unopened handles are skipped, and closed ones become null
// so that a second call does nothing.
void CloseNamedObjects() {
    for (HANDLE& e : g_process.ResSwitchEvents)
        if (e) {
            CloseHandle(e);
            e = nullptr;
        }
    for (HANDLE& m : g_process.BoardMutex)
        if (m) {
            CloseHandle(m);
            m = nullptr;
        }
}

void DestroyLogs() {
    delete g_process.ErrorLog;
    delete g_process.DebugLog;
    // ProcessAttach creates a log only where the pointer is null, so clearing both lets a later
    // attach open new ones.
    g_process.ErrorLog = g_process.DebugLog = nullptr;
}

// Drivers this process opened beyond the control driver: each board's count goes down by what this process
// raised; the last user tells the driver.
void ReleaseDrivers() {
    for (int slot = 2; slot < kDriverSlots; ++slot) {
        if (g_process.DriverHandles[slot] == INVALID_HANDLE_VALUE)
            continue;
        for (int b = 0; b < kMaxBoards; ++b) {
            // True only when this process held a share and it was the last of all processes for
            // that board, so other boards and users are passed over without a driver call.
            if (!VTRemoveDriverUser(b, slot))
                continue;
            Trace("Uninitialize VxDs", kPlaceUninit);
            DWORD handle = g_shared->Boards[b].DeviceHandle;
            if (slot == kSlotMjpeg)
                VTDriverCall(slot, MJPEG_UNINITIALIZE, &handle, 4, nullptr, 0);
            else if (slot == kSlotVbi)
                VTDriverCall(slot, IOCTL_VT2VBI_DETACH, &handle, 4, nullptr, 0);
        }
        // Closed once after all boards have been handled, because the farewell requests above
        // still travel through this handle.
        CloseSlot(slot);
    }
}

// Everything a failed attach set up goes again, and its count with it.
void UndoAttach(bool counted) {
    // FreeEntry comes last because ReleaseDrivers and VTRemoveDriverUser read this process's
    // shares from the entry. The boards are freed only when no process is left and the control
    // driver was actually opened.
    CloseNamedObjects();
    ReleaseDrivers();
    if (counted) {
        VTRemoveDriverUser(0, kSlotControl);
        const LONG left = InterlockedDecrement(&g_shared->ProcessCount);
        if (left == 0 && g_process.DriverHandles[kSlotRegistration] != INVALID_HANDLE_VALUE)
            VTDriverCall(kSlotRegistration, IOCTL_VT2CTRL_FREE_BOARDS, nullptr, 0, nullptr, 0);
    }
    CloseSlot(kSlotControl);
    FreeEntry();
}

// The view of the shared data and its section belong to one attach: a handle left open would keep the
// prefix's shared data alive after this module has left the process.
void ReleaseSharedView() {
    if (g_shared)
        UnmapViewOfFile(g_shared);
    if (g_section)
        CloseHandle(g_section);
    // Functions that test g_shared, such as VTBoardValid and VTGetReferenceCount, now answer
    // without touching the unmapped view, and the next attach maps it again.
    g_shared = nullptr;
    g_section = nullptr;
}

// Runs in a fixed order: map the shared data, take the DLL mutex, give back dead shares, decide
// who is first, then initialise. Failure after the claim goes through UndoAttach while the mutex
// is still held, so no other process sees a half-removed attach.
BOOL ProcessAttach(HMODULE module) {
    g_process.Module = module;
    g_process.CurrentContext = nullptr;
    for (HANDLE& h : g_process.DriverHandles)
        h = INVALID_HANDLE_VALUE;
    if (!g_shared) {
        // Backed by the paging file, a newly created section starts as zeros, so its ProcessCount
        // of 0 makes the creating process the first one. If the name exists, the existing section
        // is opened.
        g_section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VTAPI_SHARED_DATA),
                                       "VTAPI_SHARED_DATA");
        if (!g_section)
            return FALSE;
        g_shared = static_cast<VTAPI_SHARED_DATA*>(MapViewOfFile(g_section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!g_shared) {
            CloseHandle(g_section);
            g_section = nullptr;
            return FALSE;
        }
    }
    // Attaches and detaches take turns, so that the shares of ended processes are given back once.
    g_process.DllMutex = CreateMutexA(nullptr, FALSE, "VTAPI_DLL_MUTEX");
    if (!g_process.DllMutex) {
        ReleaseSharedView();
        return FALSE;
    }
    const DWORD wait = WaitForSingleObject(g_process.DllMutex, 10000);
    // An abandoned mutex is still owned by the waiter, so a process that died holding it does not
    // block later attaches. Other results, such as the ten-second timeout, fail the attach.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(g_process.DllMutex);
        ReleaseSharedView();
        return FALSE;
    }
    // Must come before the count is read: if a crashed process left the count at 1, it drops to 0
    // here and this process does the first initialisation.
    ReleaseDeadProcesses();
    const bool first = g_shared->ProcessCount <= 0;
    if (first)
        g_shared->ProcessCount = 0;
    if (!g_process.ErrorLog)
        g_process.ErrorLog = new CVTLog("Logfilename", first);
    if (!g_process.DebugLog)
        g_process.DebugLog = new CVTLog("Debugfilename", first);
    char line[64];
    std::snprintf(line, sizeof line, "VTAPI: process attach (%d)", static_cast<int>(g_shared->ProcessCount));
    Trace(line);
    bool ok = ClaimEntry();
    LONG status = VTAPI_FAILED;
    if (ok) {
        // Counted only after an entry was claimed, so a claimed entry tells UndoAttach that there
        // is a count to take back.
        InterlockedIncrement(&g_shared->ProcessCount);
        status = first ? FirstInitialization() : VTAPI_OK;
        if (status == VTAPI_OK)
            status = EveryProcessInitialization(first);
        ok = status == VTAPI_OK;
    }
    if (!ok)
        UndoAttach(g_process.ProcessEntry >= 0);
    ReleaseMutex(g_process.DllMutex);
    if (!ok) {
        CloseHandle(g_process.DllMutex);
        DestroyLogs();
        ReleaseSharedView();
        return FALSE;
    }
    return TRUE;
}

// `unloading`: the last FreeLibrary, not the end of the process (whose other threads may still run).
BOOL ProcessDetach(bool unloading) {
    // Nothing to undo after a failed attach, which has already released the shared view.
    if (!g_shared || !g_process.DllMutex)
        return TRUE;
    const DWORD wait = WaitForSingleObject(g_process.DllMutex, 10000);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        return FALSE;
    // This process's own contexts go with it, and the message window's class, whose procedure is this
    // library's.
    VTReleaseProcessContexts();
    UnregisterClassA("Window message handler", reinterpret_cast<HINSTANCE>(g_process.Module));
    const LONG left = InterlockedDecrement(&g_shared->ProcessCount);
    char line[64];
    std::snprintf(line, sizeof line, "VTAPI: process detach (%d)", static_cast<int>(left));
    Trace(line, kPlaceUninit);
    CloseNamedObjects();
    ReleaseDrivers();
    VTRemoveDriverUser(0, kSlotControl);
    // The entry is needed here and by the releases above, so FreeEntry follows them.
    if (VTAPI_PROCESS_ENTRY* e = OwnEntry())
        VTReleaseTeletextOf(*e); // a client that never uninitialised does not keep the callback from the next
    FreeEntry();
    // Removes shares of crashed processes before the count decides on the final clean-up: with two
    // counted and one of them dead, the count goes from 2 to 1 above and to 0 here.
    ReleaseDeadProcesses();
    if (g_shared->ProcessCount > 0) {
        CloseSlot(kSlotControl);
    } else {
        g_shared->ProcessCount = 0;
        Trace("Final clean up", kPlaceUninit);
        // Sent before CloseSlot, since the request needs the open control handle.
        VTDriverCall(kSlotRegistration, IOCTL_VT2CTRL_FREE_BOARDS, nullptr, 0, nullptr, 0);
        CloseSlot(kSlotControl);
        NotifyFernac(1, "Fernac found, restart it!");
    }
    if (g_process.VsyncWords) {
        VirtualFree(g_process.VsyncWords, 0, MEM_RELEASE);
        g_process.VsyncWords = nullptr;
    }
    ReleaseMutex(g_process.DllMutex);
    CloseHandle(g_process.DllMutex);
    g_process.DllMutex = nullptr;
    DestroyLogs();
    // When the process itself is ending, the view is left for the system to remove, as other
    // threads may still read it.
    if (unloading)
        ReleaseSharedView();
    return TRUE;
}

} // namespace

// The overlapped flag obliges requests on this handle to pass an OVERLAPPED, as VTDriverCallAsIs
// does. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE VTOpenDriver(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

BOOL VTDriverCallAsIs(int slot, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                      DWORD* error, DWORD* completion);

// Looks up the board whose shared handle matches and returns what AdoptBoards received for it. If
// the shared handle is 0x10 and this kernel gave 0x24, the answer is 0x24. Zero, an unknown handle
// or a board without its own kernel handle comes back unchanged.
DWORD VTKernelHandle(DWORD sharedHandle) {
    if (!g_shared || sharedHandle == 0)
        return sharedHandle;
    for (int b = 0; b < g_shared->BoardCount && b < kMaxBoards; ++b)
        if (g_process.KernelHandles[b] != 0 && VTLoadWord(g_shared->Boards[b].DeviceHandle) == sharedHandle)
            return g_process.KernelHandles[b];
    return sharedHandle;
}

// Prefers the address found by this process in AdoptBoards and falls back to the one the first
// process recorded. An invalid board gives 0.
DWORD VTMemoryWindow(int board) {
    if (!VTBoardValid(board))
        return 0;
    return g_process.MemoryWindows[board] != 0 ? g_process.MemoryWindows[board]
                                               : g_shared->Boards[board].DisplayAddress1;
}

BOOL VTDriverCall(int slot, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, DWORD* error,
                  DWORD* completion) {
    // The board groups of the three drivers carry the board handle in dword 0: this kernel's, sent from a copy.
    const DWORD group = code >> 16;
    DWORD shared = 0, kernel = 0;
    std::vector<BYTE> translated;
    // Other groups, and requests shorter than a handle, go out as they are; reading a handle from
    // them would misread their data or run past the buffer.
    if ((group == 0x9301 || group == 0x9303 || group == 0x9304) && in != nullptr && inSize >= 4) {
        std::memcpy(&shared, in, 4);
        kernel = VTKernelHandle(shared);
        if (kernel != shared) {
            // The caller's buffer keeps the shared handle, so it can be reused for the next
            // request.
            translated.assign(static_cast<const BYTE*>(in), static_cast<const BYTE*>(in) + inSize);
            std::memcpy(translated.data(), &kernel, 4);
            in = translated.data();
        }
    }
    const BOOL done = VTDriverCallAsIs(slot, code, in, inSize, out, outSize, returned, error, completion);
    if (!translated.empty() && out != nullptr && outSize >= 4) {
        DWORD echoed = 0;
        std::memcpy(&echoed, out, 4);
        if (echoed == kernel)
            std::memcpy(out, &shared, 4); // an answer that echoes the request names the board as the caller does
    }
    return done;
}

BOOL VTDriverCallAsIs(int slot, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                      DWORD* error, DWORD* completion) {
    DWORD n = 0;
    // Cleared before the slot is checked, so that the early return also leaves defined values.
    if (returned)
        *returned = 0;
    if (completion)
        *completion = 0;
    HANDLE device = slot >= 0 && slot < kDriverSlots ? g_process.DriverHandles[slot] : INVALID_HANDLE_VALUE;
    if (device == INVALID_HANDLE_VALUE) {
        if (error)
            *error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    OVERLAPPED o{};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = DeviceIoControl(device, code, in, inSize, out, outSize, &n, &o);
    DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && e == ERROR_IO_PENDING) {
        // Waits until the driver has finished. Returning earlier would leave it writing to the
        // OVERLAPPED on this stack frame and to the caller's buffers.
        ok = GetOverlappedResult(device, &o, &n, TRUE);
        e = ok ? ERROR_SUCCESS : GetLastError();
    }
    // Internal holds the status the system stored for the finished request; it is passed on only
    // after success and otherwise stays 0.
    if (completion && ok)
        *completion = static_cast<DWORD>(o.Internal);
    if (o.hEvent)
        CloseHandle(o.hEvent);
    if (returned)
        *returned = n;
    if (error)
        *error = e;
    return ok;
}

VTAPI_PROCESS_ENTRY* VTOwnProcessEntry() {
    return g_shared ? OwnEntry() : nullptr;
}

// An ended process can still be opened while someone holds a handle to it, hence the look at the
// exit code. One that cannot be opened counts as ended.
bool VTProcessAlive(DWORD processId) {
    bool alive = false;
    if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)) {
        DWORD code = 0;
        alive = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
        CloseHandle(p);
    }
    return alive;
}

void VTAddDriverUser(int board, int slot) {
    VTAPI_PROCESS_ENTRY* e = OwnEntry();
    // Eight slots for each of four boards fill the 32 bits: board 1, slot 2 is bit 10, or 0x400.
    const DWORD bit = 1u << (board * 8 + slot);
    if (!e || (e->DriverUsers & bit))
        return; // a process counts once per board and driver
    e->DriverUsers |= bit;
    InterlockedIncrement(&g_shared->DriverUsers[board][slot]);
}

// Takes back one share at most: a second call finds the bit clear and returns false. True tells
// the caller that no process uses this driver for the board any more.
bool VTRemoveDriverUser(int board, int slot) {
    VTAPI_PROCESS_ENTRY* e = OwnEntry();
    const DWORD bit = 1u << (board * 8 + slot);
    if (!e || !(e->DriverUsers & bit))
        return false;
    e->DriverUsers &= ~bit;
    return InterlockedDecrement(&g_shared->DriverUsers[board][slot]) == 0;
}

// Changes the shared total and this process's own tally together; ReleaseDeadProcesses later
// subtracts the tally if the process ends without detaching. Types outside 0 to 3 are ignored.
void VTCountContext(int type, int delta) {
    if (type < 0 || type > 3)
        return;
    InterlockedExchangeAdd(&g_shared->OpenContexts[type], delta);
    if (VTAPI_PROCESS_ENTRY* e = OwnEntry())
        e->Contexts[type] = static_cast<BYTE>(e->Contexts[type] + delta);
}

bool VTBoardValid(LONG board) {
    return g_shared && board >= 0 && board < g_shared->BoardCount && board < kMaxBoards;
}

bool VTResSwitchInProgress() {
    HANDLE e = g_process.ResSwitchEvents[3];
    // A zero timeout only polls the event, and being manual-reset it is not consumed by the look.
    // Without an event the answer is false.
    return e && WaitForSingleObject(e, 0) != WAIT_OBJECT_0;
}

DWORD VTChipTypeOf(DWORD deviceId) {
    const VTDisplayChip* chip = VTFindDisplayChip(deviceId);
    return chip != nullptr ? chip->ChipType : 0;
}

// Judges by the first capture device alone. No capture device or an unreadable record gives false.
bool VTNewestChip() {
    CVTEscape escape;
    const int first = escape.FirstCaptureDevice();
    BYTE record[kDeviceRecordSize];
    return first >= 0 && escape.DeviceRecord(first, record) && VTChipTypeOf(WordAt(record, 4) & 0xFFFF) == 6;
}

extern "C" BOOL DllMain(HMODULE module, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return ProcessAttach(module);
    case DLL_PROCESS_DETACH:
        // For a detach, a null reserved pointer means FreeLibrary and a non-null one means the
        // process is ending, which decides whether the shared view is released.
        return ProcessDetach(reserved == nullptr);
    default:
        return TRUE;
    }
}

extern "C" LONG WINAPI VTGetReferenceCount() {
    return g_shared ? g_shared->ProcessCount : 0;
}
