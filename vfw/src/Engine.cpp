// The frame capture engine: the card's scaler writes the live picture into a frame-buffer block and signals
// each new picture; the frame worker converts the due ones into the oldest waiting client buffer, the delivery
// worker hands filled buffers back. YUY2 buffers are filled by the card itself and reported by its callback.
#include "vcap.h"

#include <cstring>

namespace {

constexpr int kSlots = 505;

enum SlotState : DWORD { kFree = 0, kDelivered = 1, kAdded = 2, kFilled = 4, kFilling = 5 };

struct VCAP_SLOT {
    DWORD state;
    LPVIDEOHDR header;
    BYTE* data;
};

struct VCAP_ENGINE {
    DWORD* vsync; // written by the card's field handling: read whole, atomically
    DWORD startCount;
    DWORD timingStarted;
    HANDLE killer;
    HANDLE frameWorker;
    HANDLE deliveryWorker;
    HANDLE ready;
    HANDLE released;
    volatile LONG stopped;
    DWORD skipped;
    HANDLE skipMutex;
    VCAP_SLOT slots[kSlots];
    HANDLE queueMutex;
    DWORD addCursor, freeCount, fillCursor, addedCount, deliverCursor, filledCount;
    DWORD microseconds;
    DWORD vsyncWhole, vsyncFraction;   // fraction of 50000
    DWORD targetWhole, targetFraction; // fraction of 50000
    DWORD msWhole, msFraction;         // fraction of 1000
    DWORD stampWhole, stampFraction;   // fraction of 1000
    VCAP_CONVERTER converter;
    VCAP_SETUP converterSetup;
    WORD bitCount;
    DWORD bytesPerPixel;
    DWORD width, height;
    DWORD fourcc;
    DWORD lastOffset;
    RECT picture;
    DWORD blockWidth, blockHeight;
    DWORD noBlock;
    DWORD displayDepth;
    DWORD eventsRegistered;
    LONG blockPitch;
    BYTE* block;
    volatile LONG delivered; // buffers handed back since the start, for the stream position
};

HGLOBAL g_hEngine;
VCAP_ENGINE* g_Engine;
BOOL g_WakeAtStart; // for tests: a picture signalled before the start is taken after it

void CountSkipped(VCAP_ENGINE* e) {
    WaitForSingleObject(e->skipMutex, INFINITE);
    ++e->skipped;
    ReleaseMutex(e->skipMutex);
}

// Converts the block's picture into a client buffer of the engine's (or the given) format.
void Convert(VCAP_ENGINE* e, const BYTE* block, WORD bitCount, LONG width, LONG height, BYTE* destination) {
    const int desktop = VcapDesktopClass(e->displayDepth);
    const int client = VcapClientClass(bitCount);
    e->converter = g_Converters[desktop][client];
    e->converterSetup = g_ConverterSetups[desktop][client];
    if (!e->converter || !e->converterSetup || !block)
        return;
    VCAP_CONVERT c{};
    c.source = block;
    c.sourcePitch = e->blockPitch;
    // The block has the client's size; never read past it.
    c.width = width < static_cast<LONG>(e->blockWidth) ? width : static_cast<LONG>(e->blockWidth);
    c.height = height < static_cast<LONG>(e->blockHeight) ? height : static_cast<LONG>(e->blockHeight);
    c.inverse = g_InverseTable;
    if (client == 0 && !c.inverse)
        return;
    e->converterSetup(&c);
    // The walk writes whole client lines of the client's width.
    c.lineSize = width * (client == 0 ? 1 : client == 1 ? 2 : 3);
    c.startOffset = (height - 1) * c.lineSize;
    e->converter(&c, destination);
}

void DueFrame(VCAP_ENGINE* e, const BYTE* block) {
    DWORD elapsed = 0;
    if (e->timingStarted < 2) {
        // The first picture of a run may come on the other field than the ones after it; the grid is anchored
        // at the second, whose phase the following pictures keep.
        e->startCount = e->vsync ? __atomic_load_n(e->vsync, __ATOMIC_RELAXED) : 0;
        if (e->vsync && e->timingStarted++ == 0)
            return;
        e->timingStarted = 2;
    } else {
        // Without a counter every picture is due.
        elapsed = e->vsync ? __atomic_load_n(e->vsync, __ATOMIC_RELAXED) - e->startCount : (e->targetWhole + 1);
    }
    DWORD due = e->targetWhole + (e->targetFraction > 25000 ? 1 : 0);
    if (elapsed < due)
        return;
    DWORD frameTime = 0;
    for (;;) {
        e->targetWhole += e->vsyncWhole;
        e->targetFraction += e->vsyncFraction;
        if (e->targetFraction > 50000) {
            e->targetFraction -= 50000;
            ++e->targetWhole;
        }
        frameTime = e->stampWhole;
        e->stampWhole += e->msWhole;
        e->stampFraction += e->msFraction;
        if (e->stampFraction > 1000) {
            e->stampFraction -= 1000;
            ++e->stampWhole;
        }
        due = e->targetWhole + (e->targetFraction > 25000 ? 1 : 0);
        // A picture that came a frame late or more is the next due frame's: the ones it overtook were skipped,
        // and it takes its own time stamp, not the one before.
        if (elapsed < due)
            break;
        CountSkipped(e);
    }
    VCAP_SLOT* slot = nullptr;
    WaitForSingleObject(e->queueMutex, INFINITE);
    if (e->addedCount > 0 && e->filledCount < kSlots && e->slots[e->fillCursor].state == kAdded) {
        slot = &e->slots[e->fillCursor];
        --e->addedCount;
        ++e->filledCount;
        slot->state = kFilling;
        e->fillCursor = (e->fillCursor + 1) % kSlots;
    }
    ReleaseMutex(e->queueMutex);
    if (!slot) {
        CountSkipped(e);
        return;
    }
    Convert(e, block, e->bitCount, static_cast<LONG>(e->width), static_cast<LONG>(e->height), slot->data);
    slot->header->dwTimeCaptured = frameTime;
    slot->header->dwFlags |= VHDR_DONE;
    slot->header->dwBytesUsed = slot->header->dwBufferLength;
    WaitForSingleObject(e->queueMutex, INFINITE);
    slot->state = kFilled;
    ReleaseMutex(e->queueMutex);
}

DWORD WINAPI FrameWorker(LPVOID parameter) {
    VCAP_ENGINE* e = static_cast<VCAP_ENGINE*>(parameter);
    if (!e->killer)
        return 1;
    if (!e->ready)
        return 2;
    if (!e->released)
        return 3;
    HANDLE waits[2] = {e->killer, e->ready};
    for (;;) {
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1)
            return 0;
        if (!__atomic_load_n(&e->stopped, __ATOMIC_ACQUIRE) && e->fourcc == 0) {
            DWORD address = 0;
            if (VT(VTCheckSurface)(g_hContext, 1, &address)) {
                DueFrame(e, reinterpret_cast<const BYTE*>(static_cast<ULONG_PTR>(address)));
                VT(VTCheckSurface)(g_hContext, 0, &address);
            }
        }
        SetEvent(e->released);
    }
}

DWORD WINAPI DeliveryWorker(LPVOID parameter) {
    VCAP_ENGINE* e = static_cast<VCAP_ENGINE*>(parameter);
    while (WaitForSingleObject(e->killer, 0) != WAIT_OBJECT_0) {
        LPVIDEOHDR header = nullptr;
        WaitForSingleObject(e->queueMutex, INFINITE);
        VCAP_SLOT& slot = e->slots[e->deliverCursor];
        if (e->filledCount > 0 && e->freeCount < kSlots && slot.state == kFilled) {
            --e->filledCount;
            ++e->freeCount;
            e->deliverCursor = (e->deliverCursor + 1) % kSlots;
            slot.state = kDelivered;
            header = slot.header;
            slot.state = kFree;
        }
        ReleaseMutex(e->queueMutex);
        if (header) {
            InterlockedIncrement(&e->delivered);
            VcapCallback(MM_DRVM_DATA, reinterpret_cast<DWORD_PTR>(header));
        } else {
            // Idle: wait for new work or the end, whichever comes first.
            WaitForSingleObject(e->killer, 10);
        }
    }
    return 0;
}

LONG WINAPI Yuy2Routine(DWORD address, DWORD fields) {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 0;
    LPVIDEOHDR header = nullptr;
    WaitForSingleObject(e->queueMutex, INFINITE);
    for (int i = 0; i < kSlots; ++i) {
        VCAP_SLOT& slot = e->slots[i];
        if (slot.state == kAdded && slot.data &&
            (reinterpret_cast<ULONG_PTR>(slot.data) & ~static_cast<ULONG_PTR>(63)) ==
                (static_cast<ULONG_PTR>(address) & ~static_cast<ULONG_PTR>(63))) {
            ++e->freeCount;
            --e->addedCount;
            slot.state = kFree;
            header = slot.header;
            break;
        }
    }
    ReleaseMutex(e->queueMutex);
    if (header) {
        header->dwBytesUsed = header->dwBufferLength;
        header->dwTimeCaptured = static_cast<DWORD>(static_cast<unsigned long long>(fields) * e->microseconds / 2000);
        InterlockedIncrement(&e->delivered);
        // The done flag is the client's signal; set last, after the fields it reads.
        __atomic_or_fetch(&header->dwFlags, VHDR_DONE, __ATOMIC_RELEASE);
    }
    return 0;
}

void ResSwitch(LONG after) {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return;
    if (!after || g_fExternalControl) {
        VcapReleaseBlock();
        VT(VTRegisterFBSurfaceEvents)(g_hContext, nullptr, nullptr);
        return;
    }
    VcapReadDisplayDepth();
    e->displayDepth = g_DisplayDepth;
    const DWORD registered = e->eventsRegistered;
    if (!VcapAllocBlock(e->blockWidth, e->blockHeight))
        return;
    if (registered)
        VT(VTRegisterFBSurfaceEvents)(g_hContext, e->ready, e->released);
    VT(VTSetDestWndAddress)
    (g_hContext, static_cast<LONG>(reinterpret_cast<ULONG_PTR>(e->block)), e->blockWidth,
     static_cast<DWORD>(e->blockPitch), e->blockHeight);
}

// The card's video port runs only once its display is resumed; a board configuration alone does not start it.
void ResumePort() {
    if (g_VcapApi[API_VTPauseDisplay])
        VT(VTPauseDisplay)(g_hContext, 0);
}

void CloseAll(VCAP_ENGINE* e) {
    for (HANDLE* h :
         {&e->frameWorker, &e->deliveryWorker, &e->killer, &e->ready, &e->released, &e->queueMutex, &e->skipMutex})
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
}

} // namespace

int VcapEngineCreate() {
    g_hEngine = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, sizeof(VCAP_ENGINE));
    if (!g_hEngine)
        return 0;
    VCAP_ENGINE* e = static_cast<VCAP_ENGINE*>(GlobalLock(g_hEngine));
    if (!e) {
        GlobalFree(g_hEngine);
        g_hEngine = nullptr;
        return 0;
    }
    e->stopped = 1;
    e->freeCount = kSlots;
    VcapReadDisplayDepth();
    e->displayDepth = g_DisplayDepth;
    e->killer = CreateEventA(nullptr, TRUE, FALSE, "_VCAP_RGB_ThreadKiller_Event");
    e->ready = CreateEventA(nullptr, FALSE, FALSE, "_VCAP_RGB_Buffer_Ready_Event");
    e->released = CreateEventA(nullptr, FALSE, TRUE, "_VCAP_RGB_Buffer_Released_Event");
    e->queueMutex = CreateMutexA(nullptr, FALSE, "_VCAP_RGB_Queue_Mutex");
    // A killer left set by an earlier engine of the same name must not end the new workers at once.
    if (e->killer)
        ResetEvent(e->killer);
    g_Engine = e;
    if (!e->killer || !e->ready || !e->released || !e->queueMutex) {
        VcapEngineDestroy();
        return 0;
    }
    e->frameWorker = CreateThread(nullptr, 0, FrameWorker, e, 0, nullptr);
    e->deliveryWorker = CreateThread(nullptr, 0, DeliveryWorker, e, 0, nullptr);
    e->skipMutex = CreateMutexA(nullptr, FALSE, "_VCAP_RGB_SkipCtr_Mutex");
    if (!e->frameWorker || !e->deliveryWorker || !e->skipMutex) {
        VcapEngineDestroy();
        return 0;
    }
    if (g_VcapApi[API_VTGetVsyncCtr])
        e->vsync = reinterpret_cast<DWORD*>(static_cast<ULONG_PTR>(VT(VTGetVsyncCtr)(VT(VTGetDeviceId)(g_hContext))));
    if (g_VcapApi[API_VTRegResSwitchCBRoutines])
        VT(VTRegResSwitchCBRoutines)(g_hContext, ResSwitch);
    return 1;
}

int VcapEngineDestroy() {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 1;
    if (e->killer)
        SetEvent(e->killer);
    HANDLE workers[2];
    DWORD count = 0;
    if (e->frameWorker)
        workers[count++] = e->frameWorker;
    if (e->deliveryWorker)
        workers[count++] = e->deliveryWorker;
    if (count)
        WaitForMultipleObjects(count, workers, TRUE, INFINITE);
    if (g_VcapApi[API_VTRegResSwitchCBRoutines])
        VT(VTRegResSwitchCBRoutines)(g_hContext, nullptr);
    if (e->eventsRegistered && g_VcapApi[API_VTRegisterFBSurfaceEvents])
        VT(VTRegisterFBSurfaceEvents)(g_hContext, nullptr, nullptr);
    CloseAll(e);
    g_Engine = nullptr;
    GlobalUnlock(g_hEngine);
    if (GlobalFree(g_hEngine)) {
        g_hEngine = nullptr;
        return 0;
    }
    g_hEngine = nullptr;
    return 1;
}

BYTE* VcapAllocBlock(DWORD width, DWORD height) {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return nullptr;
    DWORD address = 0;
    LONG pitch = 0;
    const LONG status = VT(VTAllocFBMemBlock)(g_hContext, width, height, &address, &pitch);
    e->blockWidth = width;
    e->blockHeight = height;
    e->block = status == 0 ? reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(address)) : nullptr;
    e->blockPitch = pitch;
    if (!e->block) {
        e->noBlock = 1;
        return nullptr;
    }
    e->noBlock = 0;
    if (g_fBlockRegistration) {
        e->eventsRegistered = 1;
        VT(VTSetDestWndAddress)(g_hContext, static_cast<LONG>(address), width, static_cast<DWORD>(pitch), height);
        VT(VTRegisterFBSurfaceEvents)(g_hContext, e->ready, e->released);
        // The card copies pictures into the block only while its live display is on and its port runs.
        VT(VTEnableDisplay)(g_hContext, 1);
        ResumePort();
    }
    return e->block;
}

void VcapReleaseBlock() {
    VCAP_ENGINE* e = g_Engine;
    if (!e || !e->block)
        return;
    VT(VTFreeFBMemBlock)(g_hContext);
    e->block = nullptr;
}

BOOL VcapHasBlock() {
    return g_Engine && g_Engine->block;
}

int VcapEngineInit(DWORD microseconds) {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 0;
    WaitForSingleObject(e->queueMutex, INFINITE);
    e->freeCount = kSlots;
    e->addCursor = e->fillCursor = e->deliverCursor = 0;
    e->addedCount = e->filledCount = 0;
    for (auto& slot : e->slots)
        slot = VCAP_SLOT{};
    e->microseconds = microseconds;
    ReleaseMutex(e->queueMutex);
    return 1;
}

int VcapEngineStart(const BITMAPINFOHEADER* format) {
    VCAP_ENGINE* e = g_Engine;
    if (!e || !format)
        return 0;
    e->bitCount = format->biBitCount;
    e->width = static_cast<DWORD>(format->biWidth);
    e->height = static_cast<DWORD>(format->biHeight);
    e->picture = RECT{0, 0, format->biWidth, format->biHeight};
    ResumePort();
    if (format->biCompression == VCAP_FOURCC('Y', 'U', 'Y', '2')) {
        e->fourcc = VCAP_FOURCC('Y', 'U', 'Y', '2');
        VT(VTSetPrescaleSize)(g_hContext, e->width, e->height);
        VT(VTRegisterYUY2Callback)(g_hContext, Yuy2Routine);
        VT(VTSetupYUY2Blit)(g_hContext, 1, e->microseconds, &e->picture, e->height > 479 ? 0 : 2, 0);
    } else {
        e->fourcc = 0;
        // The card copies pictures into the block only while its live display is on.
        VT(VTEnableDisplay)(g_hContext, 1);
    }
    e->bytesPerPixel = e->bitCount == 8 ? 1 : e->bitCount == 24 ? 3 : e->bitCount == 32 ? 4 : 2;
    e->msWhole = e->microseconds / 1000;
    e->msFraction = e->microseconds % 1000;
    // The counter counts the card's fields: 60000/1001 a second in NTSC, 50 in PAL and SECAM. Taken as 60 a
    // second, every NTSC frame would be stamped a thousandth early and a PAL stream would get five pictures in six.
    const unsigned long long us = e->microseconds;
    const unsigned long long fieldNumerator = g_Settings.standard == 0 ? 1001 * 1000000ull : 20000 * 60000ull;
    const unsigned long long ticks = us * 60000 * 50000 / fieldNumerator; // in 50000ths of a tick
    e->vsyncWhole = static_cast<DWORD>(ticks / 50000);
    e->vsyncFraction = static_cast<DWORD>(ticks % 50000);
    e->stampWhole = e->stampFraction = e->targetWhole = e->targetFraction = 0;
    e->timingStarted = 0;
    e->delivered = 0;
    WaitForSingleObject(e->skipMutex, INFINITE);
    e->skipped = 0;
    ReleaseMutex(e->skipMutex);
    InterlockedExchange(&e->stopped, 0);
    if (g_WakeAtStart)
        SetEvent(e->ready);
    return 0;
}

int VcapEngineStop() {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 0;
    InterlockedExchange(&e->stopped, 1);
    if (e->fourcc) {
        VT(VTSetupYUY2Blit)(g_hContext, 0, 0, nullptr, 0, 0);
        VT(VTRegisterYUY2Callback)(g_hContext, nullptr);
        VT(VTSetPrescaleSize)(g_hContext, 0, 0);
    }
    return 0;
}

int VcapEngineReset() {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 0;
    if (e->fourcc) {
        // The card fills YUY2 buffers in any order: every buffer still out is taken back where it is.
        WaitForSingleObject(e->queueMutex, INFINITE);
        for (auto& slot : e->slots)
            if (slot.state == kAdded) {
                slot = VCAP_SLOT{};
                --e->addedCount;
                ++e->freeCount;
            }
        ReleaseMutex(e->queueMutex);
    }
    // The most recently added buffer first, one at a time, until the delivery worker has handed back every
    // filled one. A client that adds its buffers again from the callback meanwhile has them taken back too.
    for (;;) {
        WaitForSingleObject(e->queueMutex, INFINITE);
        if (e->addedCount > 0 && e->fourcc == 0) {
            const DWORD index = (e->fillCursor + e->addedCount - 1) % kSlots;
            --e->addedCount;
            ++e->freeCount;
            e->addCursor = e->addCursor == 0 ? kSlots - 1 : e->addCursor - 1;
            e->slots[index] = VCAP_SLOT{};
            ReleaseMutex(e->queueMutex);
            Sleep(10);
            continue;
        }
        const DWORD free = e->freeCount;
        ReleaseMutex(e->queueMutex);
        if (free >= kSlots || (e->fourcc && e->filledCount == 0))
            break;
        Sleep(10);
    }
    return 0;
}

int VcapEngineAddBuffer(LPVIDEOHDR header, BYTE* data) {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 1;
    if (WaitForSingleObject(e->queueMutex, 1000) != WAIT_OBJECT_0)
        return 1;
    int result = 1;
    VCAP_SLOT& slot = e->slots[e->addCursor];
    // YUY2 buffers come back out of order: a slot still out is never taken again.
    if (e->freeCount > 0 && e->addedCount < kSlots && slot.state == kFree) {
        --e->freeCount;
        ++e->addedCount;
        slot.state = kAdded;
        slot.header = header;
        slot.data = data;
        e->addCursor = (e->addCursor + 1) % kSlots;
        result = 0;
    }
    ReleaseMutex(e->queueMutex);
    return result;
}

DWORD VcapEngineTakeSkipped() {
    VCAP_ENGINE* e = g_Engine;
    if (!e)
        return 0;
    WaitForSingleObject(e->skipMutex, INFINITE);
    const DWORD skipped = e->skipped;
    e->skipped = 0;
    ReleaseMutex(e->skipMutex);
    return skipped;
}

DWORD VcapEngineDelivered() {
    return g_Engine ? static_cast<DWORD>(g_Engine->delivered) : 0;
}

int VcapEngineConvertNow(const BITMAPINFOHEADER* format, LPVIDEOHDR header) {
    VCAP_ENGINE* e = g_Engine;
    if (!format)
        return 1;
    if (!header || !header->lpData || header->dwBufferLength < g_ImageSize || !e)
        return 0;
    Convert(e, e->block, format->biBitCount, format->biWidth, format->biHeight, header->lpData);
    return 1;
}

// A frame worker slow to take a picture signalled before the start takes it after the start, on whatever field
// the counter is then: a test makes that happen at once.
extern "C" __attribute__((visibility("default"))) void VcapWakeAtStartForTesting(BOOL on) {
    g_WakeAtStart = on;
}
