// Hardware MJPEG capture: each client buffer travels wrapped in a packet to the MJPEG driver as an overlapped
// request; the collector thread waits for the completions in ring order and reports each buffer. The device
// context comes from the MJPEG open at load, through the hand-over when another program holds the codec.
#include "vcap.h"

#include "vtmjpg/HandOver.h"

#include <cstdio>
#include <cstring>

// Queues the client's video buffers to the MJPEG driver and hands them back filled.
// VcapMjpegAddBuffer builds a packet, enters it at the tail of the ring and sends it; Collector
// waits on the event of the oldest slot, empties that slot and lets BufferDone copy the result
// into the header and call the client. Both threads change the ring, so g_hPacketsMutex guards it.
// The calls build on each other: device open, collector started, codec initialised, buffers added,
// stream started. VcapMjpegFrame runs the later steps by itself for a single frame.
VTHANDLE g_hMjpeg;
// g_fMjpegChanged starts TRUE, so the first VcapMjpegFrame sends the parameters and starts the
// codec.
BOOL g_fMjpegInit, g_fMjpegRunning, g_fMjpegChanged = TRUE;
DWORD g_MjpegParamA, g_MjpegParamB;

namespace {

constexpr DWORD kQueueBuffer = 0x93032652;
constexpr DWORD kPrepare = 0x93032654;
constexpr DWORD kFiniCodec = 0x93032658;
constexpr DWORD kInitCodec = 0x93032660;
constexpr DWORD kStart = 0x93032670;
constexpr DWORD kStop = 0x93032674;
constexpr DWORD kSetParams = 0x93032680;
constexpr DWORD kSetAB = 0x9303268C;
// 262144 bytes: VcapMjpegAddBuffer refuses a smaller buffer.
constexpr DWORD kMinimumBuffer = 0x40000;
constexpr int kRing = 35;
constexpr DWORD kPacketSize = 148;

// One queued buffer. The overlapped structure lives in the ring because the request outlasts the
// call that queues it; data keeps the full address, of which the packet holds only the low 32
// bits.
struct MJPEG_PACKET_SLOT {
    BYTE* packet;
    BYTE* data;
    LPVIDEOHDR header;
    OVERLAPPED overlapped;
};

// Sent whole to the driver. The entries at 92 and 164 also carry over from one fill to the next,
// see size code 1.
BYTE g_Parameters[220];
VIDEO_STREAM_INIT_PARMS g_MjpegStreamParms;
volatile LONG g_fFrameArrived;
MJPEG_PACKET_SLOT g_Ring[kRing];
DWORD g_RingHead, g_RingCount, g_WaitIndex;
// Both arrays hold handles to the same named events: the collector waits on the first, the driver
// request carries the second.
HANDLE g_SlotEvents[kRing];
HANDLE g_SlotEventsOverlapped[kRing];
HANDLE g_hCollectorExit, g_hCollector, g_hPacketsMutex;

// Writes through memcpy, so the offset needs no alignment; nothing checks that offset + 4 stays
// inside the block.
void Put(BYTE* block, int offset, DWORD value) {
    std::memcpy(block + offset, &value, 4);
}
DWORD Get(const BYTE* block, int offset) {
    DWORD v;
    std::memcpy(&v, block + offset, 4);
    return v;
}

// The MJPEG driver takes a request's data by a 32-bit address: small inputs travel through a low page.
BYTE* g_LowPage;

// Sends one control request and returns the driver's status, or 6 when an input that must be
// copied exceeds the page and 10 when the page can't be allocated. An input is copied if its end
// would pass the 32-bit range: with 148 bytes, an address above 0xFFFFFF6B. The page is shared, so
// each copied input overwrites the last one.
LONG Command(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPOVERLAPPED overlapped) {
    if (in && reinterpret_cast<ULONG_PTR>(in) > 0xFFFFFFFFu - inSize) {
        if (inSize > 4096)
            return 6;
        if (!g_LowPage)
            g_LowPage = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!g_LowPage)
            return 10;
        std::memcpy(g_LowPage, in, inSize);
        in = g_LowPage;
    }
    return VT(MJPGCommand)(g_hMjpeg, code, in, inSize, out, outSize, overlapped);
}

// Gives the device open the callback form the hand-over asks for; context must point to the
// VTHANDLE that receives the result.
LONG OpenMjpeg(void* context) {
    return VT(MJPGOpenDevice)(0, 0, 0, 0, static_cast<VTHANDLE*>(context));
}

// Releases the packet remembered in dwReserved[0]. Both entries are cleared, so a second call on
// the same header does nothing.
void FreePacket(LPVIDEOHDR header) {
    void* memory = reinterpret_cast<void*>(header->dwReserved[0]);
    if (memory)
        VirtualFree(memory, 0, MEM_RELEASE);
    header->dwReserved[0] = 0;
    header->dwReserved[1] = 0;
}

// Finishes one buffer on the collector thread. Packet words 32, 36 and 40 give the buffer length,
// the bytes used and a field count, and must be read before FreePacket releases the memory.
void BufferDone(LPVIDEOHDR header, const BYTE* packet) {
    // Read on the collector while the caller's thread starts and stops the stream or changes the format.
    if (__atomic_load_n(&g_Settings.formatCode, __ATOMIC_ACQUIRE) != 4 ||
        !__atomic_load_n(&g_fMjpegRunning, __ATOMIC_ACQUIRE)) {
        VcapCallback(MM_DRVM_DATA, reinterpret_cast<DWORD_PTR>(header));
        return;
    }
    if (!packet) {
        header->dwBufferLength = g_ImageSize;
        header->dwBytesUsed = 0;
        header->dwTimeCaptured = 0;
        header->dwFlags |= VHDR_DONE | VHDR_KEYFRAME;
        return;
    }
    header->dwBufferLength = Get(packet, 32);
    header->dwBytesUsed = Get(packet, 36);
    const DWORD fields = Get(packet, 40);
    // Turns the field count into milliseconds: 60 fields give 1001 at 59.94 per second for
    // standard 0, and 1200 at 20 ms each otherwise.
    header->dwTimeCaptured = g_Settings.standard == 0 ? static_cast<DWORD>(fields * (1000.0 / 59.94)) : fields * 20;
    FreePacket(header);
    header->dwFlags |= VHDR_DONE | VHDR_KEYFRAME;
    // Ends the wait in VcapMjpegFrame; the header is complete by now.
    InterlockedExchange(&g_fFrameArrived, 1);
    VcapCallback(MM_DRVM_DATA, reinterpret_cast<DWORD_PTR>(header));
}

// Loops until the exit event, a missing slot event or a failed wait. The slot is copied and
// cleared under the mutex, but BufferDone runs after its release, so another thread can queue
// buffers while the client's callback is busy.
DWORD WINAPI Collector(LPVOID) {
    for (;;) {
        WaitForSingleObject(g_hPacketsMutex, INFINITE);
        const DWORD index = g_WaitIndex;
        ReleaseMutex(g_hPacketsMutex);
        // The exit event comes first: when both are signalled, the lower index is the one
        // reported, and the thread ends.
        HANDLE waits[2] = {g_hCollectorExit, g_SlotEvents[index]};
        if (!waits[1])
            return 0;
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1)
            return 0;
        WaitForSingleObject(g_hPacketsMutex, INFINITE);
        MJPEG_PACKET_SLOT slot{};
        bool taken = false;
        if (g_RingCount > 0) {
            slot = g_Ring[g_RingHead];
            g_Ring[g_RingHead] = MJPEG_PACKET_SLOT{};
            g_RingHead = (g_RingHead + 1) % kRing;
            --g_RingCount;
            taken = true;
        }
        // With an empty ring the head is also where the next buffer goes, so its event is the
        // right one to wait for.
        g_WaitIndex = g_RingHead;
        DWORD noted = 0;
        // Word 28 is read before it is overwritten: a packet that came back with 0 there is not
        // reported. Then the client's data address is put back from the slot.
        if (taken && slot.packet) {
            noted = Get(slot.packet, 28);
            Put(slot.packet, 28, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(slot.data)));
        }
        ReleaseMutex(g_hPacketsMutex);
        if (taken && noted && slot.header)
            BufferDone(slot.header, slot.packet);
    }
}

// Empties the ring and frees its packets without calling the client. With no mutex the collector
// was never set up and there is nothing to drop.
void DropPackets() {
    if (!g_hPacketsMutex)
        return;
    WaitForSingleObject(g_hPacketsMutex, INFINITE);
    for (DWORD i = 0; i < g_RingCount; ++i) {
        MJPEG_PACKET_SLOT& slot = g_Ring[(g_RingHead + i) % kRing];
        if (slot.header)
            FreePacket(slot.header);
        slot = MJPEG_PACKET_SLOT{};
    }
    g_RingHead = g_RingCount = 0;
    g_WaitIndex = 0;
    ReleaseMutex(g_hPacketsMutex);
}

} // namespace

// Returns 1 when a context was obtained, 0 on failure or when the device is already open. A plain
// context also counts as success, but leaves g_hMjpeg at 0, so the codec functions answer
// DV_ERR_NOTDETECTED.
int VcapMjpegOpenDevice() {
    if (g_hMjpeg)
        return 0;
    VTHANDLE context = 0;
    // Starting at 5 sends a card without the capability down the same path as an open refused with
    // 5.
    LONG status = 5;
    if (VT(VTQueryDeviceCapability)(0, 4))
        status = VT(MJPGOpenDevice)(0, 0, 0, 0, &context);
    bool plain = false;
    if (status != 0) {
        const vtmjpg::HandOverResult asked = vtmjpg::RequestMjpegHandOver(OpenMjpeg, &context);
        bool failed = false;
        switch (asked.outcome) {
        case vtmjpg::HandOverOutcome::Opened:
            status = 0;
            break;
        case vtmjpg::HandOverOutcome::TimedOut:
            break; // the status stays as it was, and no plain context is taken
        case vtmjpg::HandOverOutcome::RetryFailed:
            status = asked.status;
            failed = true;
            break;
        default:
            failed = true;
            break;
        }
        // Only status 5 falls back to a plain context. Example: no capability and no hand-over
        // leaves 5, VTGetWindowHandle succeeds, and status becomes 0 with plain set.
        if (status != 0 && failed && status == 5) {
            context = 0;
            status = VT(VTGetWindowHandle)(0, VT_CONTEXT_VIDEO_INPUT, &context) == 0 ? 0 : 7;
            plain = status == 0;
        }
    }
    if (status != 0)
        return 0;
    g_hContext = context;
    g_hMjpeg = plain ? 0 : context;
    VT(VTGetWindowHandleIdx)(context);
    VT(VTSetBoardConfig)(context, 2);
    return 1;
}

// Returns 1 only if the device was open and accepted the last command. A plain context is released
// by its own call and gives 0. The low page goes last because Command may use it.
int VcapMjpegRelease() {
    if (!g_hMjpeg) {
        if (g_hContext)
            VT(VTReleaseWindowHandle)(g_hContext);
        g_hContext = 0;
        return 0;
    }
    DWORD zero = 0;
    // A refused command must not keep the codec from its next user: the device is closed in any case.
    const LONG cleared = Command(kSetAB, &zero, 4, nullptr, 0, nullptr);
    DropPackets();
    VT(MJPGCloseDevice)(g_hMjpeg);
    g_hMjpeg = 0;
    g_hContext = 0;
    if (g_LowPage)
        VirtualFree(g_LowPage, 0, MEM_RELEASE);
    g_LowPage = nullptr;
    return cleared == 0 ? 1 : 0;
}

// Rebuilds the parameter block from the settings; nothing reaches the driver until
// VcapMjpegSendParameters.
void VcapMjpegFillParameters() {
    const VCAP_SETTINGS& s = g_Settings;
    const WORD size = s.mjpegSizeCode;
    const BOOL pal = s.standard != 0;
    const DWORD lines = pal ? 288 : 240;
    // Saved before the memset, since size code 1 writes them back.
    const DWORD fields = Get(g_Parameters, 92), both = Get(g_Parameters, 164);
    std::memset(g_Parameters, 0, sizeof g_Parameters);
    const DWORD constants[][2] = {{0, 220},   {44, 24},  {48, 0},  {52, 2},        {56, 8},    {60, 2},
                                  {64, 1},    {68, 0},   {72, 1},  {76, 0},        {80, 1},    {100, 704},
                                  {132, 704}, {160, 10}, {168, 1}, {172, 0x40000}, {176, 512}, {180, 8},
                                  {184, 16},  {188, 1},  {192, 0}, {196, 256},     {200, 0},   {208, 0}};
    for (const auto& c : constants)
        Put(g_Parameters, static_cast<int>(c[0]), c[1]);
    Put(g_Parameters, 84, pal ? 1 : 0);
    Put(g_Parameters, 88, g_FrameRate);
    DWORD captured = lines;
    DWORD width = 704;
    // The size code picks width and captured lines. For PAL, code 2 gives 352 by 288, and code 4
    // gives 176 by 144.
    switch (size) {
    case 0:
        Put(g_Parameters, 92, 2);
        Put(g_Parameters, 164, 1);
        break;
    case 1: // one field at full width: the fields entries keep what they held
        captured = lines / 2;
        Put(g_Parameters, 92, fields);
        Put(g_Parameters, 164, both);
        break;
    case 2:
        width = 352;
        Put(g_Parameters, 92, 2);
        Put(g_Parameters, 164, 1);
        break;
    case 3:
        width = 352;
        Put(g_Parameters, 92, 1);
        Put(g_Parameters, 164, 0);
        break;
    default:
        width = 176;
        captured = lines / 2;
        Put(g_Parameters, 92, 1);
        Put(g_Parameters, 164, 0);
        break;
    }
    Put(g_Parameters, 96, lines);
    Put(g_Parameters, 104, captured);
    Put(g_Parameters, 108, width);
    Put(g_Parameters, 128, lines);
    Put(g_Parameters, 136, captured);
    Put(g_Parameters, 140, width);
    const DWORD d = size <= 1 ? 5 : size <= 3 ? 4 : 2;
    const DWORD quality = s.mjpegQuality;
    // Scales quality by size, and by 6/5 for PAL, with integer division at each step. Quality 30
    // at size code 3 gives 30 * 4 / 5 = 24 for NTSC; for PAL it is first 36, then 144 / 5 = 28.
    Put(g_Parameters, 204, pal ? (quality * 6 / 5) * d / 5 : quality * d / 5);
}

// Sends the block as last filled, so VcapMjpegFillParameters must run first after a settings
// change. Returns 1 without a device.
LONG VcapMjpegSendParameters() {
    if (!g_hMjpeg)
        return 1;
    return Command(kSetParams, g_Parameters, sizeof g_Parameters, nullptr, 0, nullptr);
}

// Sends both values, or two zeros when useValues is FALSE.
LONG VcapMjpegSendAB(BOOL useValues) {
    if (!g_hMjpeg)
        return 1;
    DWORD ab[2] = {useValues ? g_MjpegParamA : 0, useValues ? g_MjpegParamB : 0};
    return Command(kSetAB, ab, sizeof ab, nullptr, 0, nullptr);
}

// Keeps a copy of the stream parameters, which VcapMjpegFrame passes in again when it restarts the
// codec. The flag is set and the client told only once the driver has accepted; a repeated call
// returns 1.
LRESULT VcapMjpegInit(const VIDEO_STREAM_INIT_PARMS* parms) {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (g_fMjpegInit)
        return 1;
    g_MjpegStreamParms = *parms;
    if (Command(kInitCodec, nullptr, 0, nullptr, 0, nullptr) != 0)
        return 1;
    g_fMjpegInit = TRUE;
    VcapCallback(MM_DRVM_OPEN, 0);
    return 0;
}

// A refused command leaves g_fMjpegInit set, so the call can be repeated.
LRESULT VcapMjpegFini() {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (!g_fMjpegInit)
        return 1;
    if (Command(kFiniCodec, nullptr, 0, nullptr, 0, nullptr) != 0)
        return 1;
    g_fMjpegInit = FALSE;
    VcapCallback(MM_DRVM_CLOSE, 0);
    return 0;
}

// Needs VcapMjpegInit first. The result of kPrepare is ignored; only kStart decides.
LRESULT VcapMjpegStart() {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (!g_fMjpegInit)
        return 1;
    DWORD now = timeGetTime();
    g_fStreaming = TRUE;
    Command(kPrepare, nullptr, 0, nullptr, 0, nullptr);
    if (Command(kStart, &now, 4, nullptr, 0, nullptr) != 0)
        return 1;
    // The release store pairs with the acquire load in BufferDone, which treats buffers as
    // captured frames only while this is set.
    __atomic_store_n(&g_fMjpegRunning, TRUE, __ATOMIC_RELEASE);
    return 0;
}

// If the driver refuses, g_fMjpegRunning stays set and 1 is returned.
LRESULT VcapMjpegStop() {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (!g_fMjpegInit)
        return 1;
    g_fStreaming = FALSE;
    if (Command(kStop, nullptr, 0, nullptr, 0, nullptr) != 0)
        return 1;
    __atomic_store_n(&g_fMjpegRunning, FALSE, __ATOMIC_RELEASE);
    return 0;
}

// Stops the stream but reports success whatever VcapMjpegStop returned.
LRESULT VcapMjpegReset() {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (!g_fMjpegInit)
        return 1;
    VcapMjpegStop();
    return 0;
}

// Queues one prepared buffer. VcapCollectorStart must have run, as the mutex and the slot events
// come from it. Returns 6 when all 35 slots are taken.
LRESULT VcapMjpegAddBuffer(LPVIDEOHDR header) {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (!g_fMjpegInit || !header)
        return 1;
    if (!(header->dwFlags & VHDR_PREPARED))
        return DV_ERR_UNPREPARED;
    if ((header->dwFlags & VHDR_INQUEUE) || header->dwBufferLength < kMinimumBuffer || !header->lpData)
        return 1;
    // The MJPEG driver takes the packet by a 32-bit address: it lives in low memory (zeroed when committed).
    void* memory = VirtualAlloc(nullptr, kPacketSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!memory)
        return 1;
    BYTE* packet = static_cast<BYTE*>(memory);
    Put(packet, 0, kPacketSize);
    Put(packet, 4, 1);
    Put(packet, 8, 124);
    Put(packet, 28, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(header->lpData)));
    Put(packet, 32, header->dwBufferLength);
    header->dwReserved[0] = reinterpret_cast<DWORD_PTR>(memory);
    header->dwReserved[1] = reinterpret_cast<DWORD_PTR>(packet);
    header->dwFlags &= ~VHDR_DONE;
    header->dwBytesUsed = 0;
    header->dwTimeCaptured = 0;
    WaitForSingleObject(g_hPacketsMutex, INFINITE);
    if (g_RingCount >= kRing) {
        ReleaseMutex(g_hPacketsMutex);
        FreePacket(header);
        return 6;
    }
    // The tail of the ring: head 33 with 3 queued gives 36 % 35 = slot 1.
    const DWORD index = (g_RingHead + g_RingCount) % kRing;
    MJPEG_PACKET_SLOT& slot = g_Ring[index];
    slot.packet = packet;
    slot.data = header->lpData;
    slot.header = header;
    std::memset(&slot.overlapped, 0, sizeof slot.overlapped);
    slot.overlapped.hEvent = g_SlotEventsOverlapped[index];
    ++g_RingCount;
    ReleaseMutex(g_hPacketsMutex);
    // Sent only after the slot is filled in, because the request may complete at once and the
    // collector must then find it.
    const LONG result =
        Command(kQueueBuffer, packet, kPacketSize, header->lpData, header->dwBufferLength, &slot.overlapped);
    // 1 counts as accepted beside 0; the frame itself is reported later by the collector.
    return (result == 0 || result == 1) ? 0 : 1;
}

// Captures one frame and waits for it: 0 when it arrived, 10 after about 400 ms.
LRESULT VcapMjpegFrame(LPVIDEOHDR header) {
    if (!g_hMjpeg)
        return DV_ERR_NOTDETECTED;
    if (!header)
        return DV_ERR_PARAM1;
    // Cleared before the buffer is queued; clearing it later could wipe out a quick completion.
    InterlockedExchange(&g_fFrameArrived, 0);
    if (g_fExternalControl) {
        g_fMjpegInit = TRUE;
        header->dwFlags |= VHDR_DONE | VHDR_KEYFRAME;
        VcapCallback(MM_DRVM_DATA, reinterpret_cast<DWORD_PTR>(header));
        return 0;
    }
    // After a change the codec is closed, given the new parameters and opened again, and the
    // buffer is queued before the stream starts. Otherwise the running stream just gets another
    // buffer.
    if (g_fMjpegChanged) {
        VcapMjpegFini();
        VcapMjpegSendParameters();
        VcapMjpegInit(&g_MjpegStreamParms);
        header->dwFlags |= VHDR_PREPARED;
        VcapMjpegAddBuffer(header);
        VcapMjpegStart();
        g_fMjpegChanged = FALSE;
    } else {
        header->dwFlags |= VHDR_PREPARED;
        VcapMjpegAddBuffer(header);
    }
    const DWORD start = GetTickCount();
    // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFF00 to 0x90 is
    // 400.
    while (!__atomic_load_n(&g_fFrameArrived, __ATOMIC_ACQUIRE)) {
        if (GetTickCount() - start >= 400)
            return 10;
        Sleep(1);
    }
    return 0;
}

// Returns 1 when the collector runs or already ran, 0 on failure, after VcapCollectorStop has
// undone the partial setup.
int VcapCollectorStart() {
    g_RingHead = g_RingCount = g_WaitIndex = 0;
    if (g_hCollector || g_hCollectorExit)
        return 1;
    g_hCollectorExit = CreateEventA(nullptr, FALSE, FALSE, "MJPEG_PACKETS_COLLECTOR_EXIT");
    if (!g_hCollectorExit)
        return 0;
    char name[64];
    for (int i = 0; i < kRing; ++i) {
        std::snprintf(name, sizeof name, "MJPEG_PACKETS_COLLECTOR%03d", i);
        g_SlotEvents[i] = CreateEventA(nullptr, FALSE, FALSE, name);
        if (!g_SlotEvents[i]) {
            VcapCollectorStop();
            return 0;
        }
    }
    // The mutex must exist before the thread, which locks it as its first step.
    g_hPacketsMutex = CreateMutexA(nullptr, FALSE, "MjpgPacketsMutex");
    g_hCollector = CreateThread(nullptr, 0, Collector, nullptr, 0, nullptr);
    if (!g_hCollector || !g_hPacketsMutex) {
        VcapCollectorStop();
        return 0;
    }
    // Opens a second handle to each event by the name it was created with; VcapMjpegAddBuffer puts
    // it in the request.
    for (int i = 0; i < kRing; ++i) {
        std::snprintf(name, sizeof name, "MJPEG_PACKETS_COLLECTOR%03d", i);
        g_SlotEventsOverlapped[i] = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
        if (!g_SlotEventsOverlapped[i]) {
            VcapCollectorStop();
            return 0;
        }
    }
    return 1;
}

// Also cleans up after a partial start, so each handle is tested. It waits for the collector to
// end and must not be called from that thread, which includes the client callback BufferDone
// makes.
void VcapCollectorStop() {
    if (g_hCollectorExit)
        SetEvent(g_hCollectorExit);
    if (g_hCollector) {
        WaitForSingleObject(g_hCollector, INFINITE);
        CloseHandle(g_hCollector);
    }
    g_hCollector = nullptr;
    // Needs the mutex, so it comes before the handles are closed.
    DropPackets();
    for (HANDLE* h : {&g_hPacketsMutex, &g_hCollectorExit})
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
    for (int i = 0; i < kRing; ++i) {
        if (g_SlotEvents[i])
            CloseHandle(g_SlotEvents[i]);
        if (g_SlotEventsOverlapped[i])
            CloseHandle(g_SlotEventsOverlapped[i]);
        g_SlotEvents[i] = g_SlotEventsOverlapped[i] = nullptr;
    }
}
