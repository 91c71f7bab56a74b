// The MJPEG engine's board states: initialising, starting, stopping, suspending and uninitialising a board.
#include "MjpegPaths.h"

#include "drvsupport/CallerBuffer.h"

// Brings a board's codec engine up, runs it in capture or playback, and takes it down again, with
// the progress kept in the control block's State. Initialize opens a board and Uninitialize undoes
// it on the last close; Suspend remembers State, and Initialize with resume set climbs back to it
// through CodecInit and Start. Callbacks run from the DPC, so Quiesce switches them off before
// requests or the caller's counters are taken away. The counter here totals opens over all boards,
// and a resume does not add to it.
LONG g_initialisations = 0;

ULONG Initialize(BOARD_RECORD* board, const MJPEG_INIT_RECORD* record, KPROCESSOR_MODE mode, bool resume) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    // A resume skips the hardware check and later the open count, because Suspend leaves OpenCount
    // as it was.
    if (!resume) {
        INTERRUPT_AREA* ia = AreaA(board);
        const ULONG generation = ia->BoardWords[5], flagA = ia->BoardWords[6], flagB = ia->BoardWords[7];
        if (generation < 4 || generation > 6 || (((flagA ^ flagB) & 0x10) == 0))
            return kMjpegNoHardware;
    }
    // The code-buffer descriptor in the caller's memory, locked while it is read and written.
    LOCKED_BUFFER locked;
    if (!NT_SUCCESS(LockCallerBuffer(record->Descriptor, sizeof(MJPEG_CODE_BUFFER), mode, IoWriteAccess, &locked)))
        return kMjpegBadData;
    auto* descriptor = static_cast<MJPEG_CODE_BUFFER*>(locked.System);
    // The set-up works on a private copy, so its input does not change while it runs; only the two
    // tokens are written back, and only on success.
    MJPEG_CODE_BUFFER copy = *descriptor;

    bool tookReference = false;
    // One reference is held per board however often it is opened. tookReference lets the failure
    // path give back only what this very call took.
    if (!c.Referenced) {
        auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
        auto* reference = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[kServiceReference]) : nullptr;
        if (reference == nullptr || reference(board) != 0) {
            UnlockCallerBuffer(locked.Mdl);
            return kMjpegFailed;
        }
        c.Referenced = 1;
        tookReference = true;
    }
    c.Board = board;
    c.StopRequest = 0;
    INTERRUPT_AREA* ia = AreaA(board);
    const ULONG route = RouteCode(ia->BoardWords[5], ia->BoardWords[6], ia->BoardWords[7]);
    auto* state = reinterpret_cast<BOARD_STATE*>(static_cast<ULONG_PTR>(board->AreaB));
    a->Codec.DecoderType = state != nullptr ? (state->Configuration >> 22) & 3 : 0;
    ULONG r = EngineSetUp(a, board, &copy, record->SizeKiB, route, &copy);
    if (r == kMjpegDone || r == kMjpegEngineSetUp) {
        descriptor->NotifyToken = copy.NotifyToken;
        descriptor->EngineToken = copy.EngineToken;
    }
    UnlockCallerBuffer(locked.Mdl);
    if (r != kMjpegDone && r != kMjpegEngineSetUp) {
        // A failed set-up leaves the board as it was.
        if (tookReference) {
            c.Referenced = 0;
            auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
            if (auto* release = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[kServiceRelease]) : nullptr)
                release(board);
        }
        // With other opens outstanding the board must keep its interrupt slot; only a failed first
        // open gives it up.
        if (c.OpenCount == 0)
            StopServing(board);
        return r;
    }
    c.Route = route;
    if (!resume) {
        InterlockedIncrement(&g_initialisations);
        ++c.OpenCount;
    }
    if (c.State == kStateNone || c.State == kStateMoved)
        c.State = kStateOpen;
    CodecLines(a, 0x98);
    CodecResetSequence(a);
    // Suspend and Uninitialize clear this flag when they shut the engine down, so the next set-up
    // registers again, while a second open does not.
    if (!c.CallbacksRegistered) {
        if (EngineRegisterCallback(a, kCallbackField, kMaskField) ||
            EngineRegisterCallback(a, kCallbackCodeReady, kMaskCodeReady) ||
            EngineRegisterCallback(a, kCallbackThreshold, kMaskThreshold) ||
            EngineRegisterCallback(a, kCallbackEmpty, kMaskEmpty))
            return kMjpegFailed;
        c.CallbacksRegistered = 1;
    }
    // A fresh open starts from the default tables and parameters. A resume must not, since it has
    // to continue with the settings in force before the suspend.
    if (!resume) {
        c.State = kStateOpen;
        EngineReset(a);
        if (CodecLoadDefaults(a) != kMjpegDone || CodecLoad(a) != kMjpegDone)
            return kMjpegFailed;
        MJPEG_PARAMS p;
        DefaultParams(&p);
        TakeParams(a, &p);
    }
    if (c.CopyPool == nullptr)
        c.CopyPool = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kCopyPoolSize, kPoolTag));
    if (c.Ring == nullptr) {
        // The queue lock lives as long as the area (a queue request may hold it now); the ring is published
        // under it, whole.
        auto* ring = static_cast<REQUEST_RING*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(REQUEST_RING), kPoolTag));
        if (ring != nullptr)
            RtlZeroMemory(ring, sizeof(REQUEST_RING));
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        c.Ring = ring;
        KeReleaseSpinLock(&c.QueueLock, irql);
    }
    // The pool is split in two halves, one per slot, and Hold names the same memory as Slots.
    // Without a pool both have a null pointer and capacity 0.
    for (ULONG i = 0; i < 2; ++i) {
        c.Slots[i] = FIELD_SLOT{};
        c.Slots[i].Copy = c.CopyPool != nullptr ? c.CopyPool + i * kHalfPool : nullptr;
        c.Slots[i].Capacity = c.CopyPool != nullptr ? kSlotCapacity : 0;
        c.Hold[i] = HOLD_BUFFER{c.Slots[i].Copy, 0, c.Slots[i].Capacity};
    }
    if (!resume) {
        c.Stopping = 0;
        return kMjpegDone;
    }
    // Back to the state the suspend remembered.
    const ULONG remembered = c.SavedState;
    // The range test relies on the order of the state constants. A board suspended while running
    // passes through configured, codec ready (set by CodecInit) and prepared before Start makes it
    // running, because Start does nothing in any state but prepared.
    if (remembered >= kStateCodecReady && remembered <= kStateRunning) {
        c.State = kStateConfigured;
        CodecInit(a);
        // Cleared before Start turns the field callback on, since that callback does not restart a
        // stalled playback while Stopping is set.
        c.Stopping = 0;
        if (remembered >= kStatePrepared)
            c.State = kStatePrepared;
        if (remembered == kStateRunning)
            Start(a, 0);
    } else {
        if (remembered != kStateNone)
            c.State = remembered;
        c.Stopping = 0;
    }
    c.StopRequest = 0;
    return kMjpegDone;
}

ULONG Uninitialize(BOARD_RECORD* board) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    // An unopened board is a successful no-op. With two opens the first call only lowers the
    // counts, and the second tears the board down.
    if (c.OpenCount == 0)
        return kMjpegDone;
    --c.OpenCount;
    InterlockedDecrement(&g_initialisations);
    if (c.OpenCount != 0)
        return kMjpegDone;
    // Passing the current state back leaves State alone and just turns the callbacks off. This has
    // to come before the counters are unlocked, as FieldCallback and StoreField write through
    // those pointers.
    Quiesce(a, c.State);
    c.CallbacksRegistered = 0;
    CodecLines(a, 0x94);
    EngineShutDown(a);
    CompleteAll(a, STATUS_CANCELLED);
    UnlockCounter(&c.FrameCounter, &c.FrameCounterMdl);
    UnlockCounter(&c.ByteCounter, &c.ByteCounterMdl);
    // The ring is the area's from initialisation to here. It is taken out under the queue lock, so a queue
    // request or a cancel routine on another thread either finds it whole or finds none; whatever such a
    // request put in after the completions above is completed here, before the ring goes.
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    REQUEST_RING* ring = c.Ring;
    c.Ring = nullptr;
    KeReleaseSpinLock(&c.QueueLock, irql);
    if (ring != nullptr) {
        // Head equal to Tail means an empty ring. Slots between them may have lost their request
        // already, hence the null test.
        for (ULONG i = ring->Head; i != ring->Tail; i = (i + 1) % kRingSlots)
            if (ring->Slots[i].Irp != nullptr) {
                // A cancel routine that runs now no longer finds the slot: the request is completed here.
                IoSetCancelRoutine(ring->Slots[i].Irp, nullptr);
                FinishSlot(ring->Slots[i], STATUS_CANCELLED);
            }
        ExFreePoolWithTag(ring, kPoolTag);
    }
    if (c.CopyPool != nullptr)
        ExFreePoolWithTag(c.CopyPool, kPoolTag);
    c.CopyPool = nullptr;
    // Both views point into the pool just freed, so they are emptied with it.
    for (ULONG i = 0; i < 2; ++i) {
        c.Slots[i] = FIELD_SLOT{};
        c.Hold[i] = HOLD_BUFFER{};
    }
    c.State = kStateNone;
    StopServing(board);
    if (c.Referenced) {
        c.Referenced = 0;
        auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
        if (auto* release = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[kServiceRelease]) : nullptr)
            release(board);
    }
    return kMjpegDone;
}

// Takes the board out of the DPC's hands: no engine callback runs once this returns, so what follows (the
// completions above all) is the request's alone.
void Quiesce(MJPEG_AREA* a, ULONG state) {
    KIRQL irql = DISPATCH_LEVEL;
    EngineLock(a, &irql);
    EngineEnableCallbackLocked(a, kCallbackField, false);
    EngineEnableCallbackLocked(a, kCallbackCodeReady, false);
    EngineEnableCallbackLocked(a, kCallbackThreshold, false);
    // State changes in the same lock hold that disables the callbacks; Start does the reverse in
    // one hold as well.
    C(a).State = state;
    EngineUnlock(a, irql);
}

void StopSequence(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = C(a);
    Quiesce(a, kStateStopping);
    // Mode 0 is capture. On a generation 6 board with decoder type 1 it also sets bit 0x40 of
    // decoder register 2 and keeps the other bits.
    if (c.Mode == 0) {
        BOARD_RECORD* board = c.Board;
        if (a->Codec.DecoderType == 1 && board->AreaA != 0 && AreaA(board)->BoardWords[5] == 6) {
            auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->DecoderServices));
            if (table != nullptr) {
                auto* read = Routine<VT2CTRL_DECODER_READ_ROUTINE>(table[kDecoderRead]);
                auto* write = Routine<VT2CTRL_DECODER_WRITE_ROUTINE>(table[kDecoderWrite]);
                if (read != nullptr && write != nullptr)
                    write(board, 2, read(board, 2) | 0x40u);
            }
        }
    } else {
        // Paused keeps FieldCallback from taking a stopped playback for a stalled one.
        c.Paused = 1;
    }
    CodecOutput(a, false);
    WaitMilliseconds(30);
    ListStop(a);
    // A capture stopped with StopRequest set, as Suspend does, keeps its requests queued so that
    // they can be filled after the resume. Playback requests are completed in either case.
    if (!c.StopRequest || c.Mode == 1)
        CompleteAll(a, STATUS_SUCCESS);
    EngineReset(a);
    CodecResetSequence(a);
    c.WaitingFirst = 1;
}

void CodecInit(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = C(a);
    CodecResetSequence(a);
    ULONG control = EngineRead(a, 1);
    // Only routes from 0x100 up use bit 0x80 of register 1: set for playback, cleared for capture.
    if (a->Engine.Route >= 0x100)
        EngineWrite(a, 1, c.Mode == 1 ? (control | 0x80) : (control & ~0x80u));
    if (c.Mode == 1)
        CodecDecompressionSetUp(a);
    else
        CodecCompressionSetUp(a);
    c.Skipped = c.Lost = c.FramesCompleted = c.LastStamp = c.CodedFields = 0;
    c.MissedCount = c.BadCount = c.RewriteCount = 0;
    c.WaitingFirst = 1;
    c.FieldCounter = 0;
    // Start does not accept this state yet; it must first be raised to prepared, as the resume
    // path does.
    c.State = kStateCodecReady;
}

ULONG Start(MJPEG_AREA* a, ULONG value) {
    CONTROL_BLOCK& c = C(a);
    c.Paused = 0;
    // Outside the prepared state only Paused is cleared, so calling this on a running board just
    // ends a pause and restarts no counters.
    if (c.State != kStatePrepared)
        return kMjpegDone;
    {
        // The feed's counts are read by the statistics on other threads under the queue lock.
        KIRQL queue;
        KeAcquireSpinLock(&c.QueueLock, &queue);
        c.Starved = c.FramesFed = c.FramesRepeated = c.FramesCompleted = 0;
        KeReleaseSpinLock(&c.QueueLock, queue);
    }
    c.FrameOffset = c.InFrame = c.Leftover = c.Holding = c.LastFeedError = 0;
    c.Skipped = 0;
    c.PacingClock = c.DueTime = 0;
    __atomic_store_n(&c.QueueRequests, 0u, __ATOMIC_RELAXED); // counted by queue requests on other threads
    // The low bit of the base register chooses between 262144 and 131072 bytes.
    c.CodeRingSize = (a->Engine.BaseRegister & 1) ? 0x40000 : 0x20000;
    c.WaitingFirst = 1;
    c.Lost = c.LastStamp = 0;
    // Stands in until StoreField records a real length; a target of 20 gives 20480 bytes.
    c.LastFieldLength = c.TargetKiB * 1024;
    c.FieldsInBuffer = 0;
    KIRQL irql = DISPATCH_LEVEL;
    if (c.Mode == 0) {
        c.NextScale = c.ScaleInitial;
        a->Engine.ListScale = c.NextScale;
        c.Slots[0].Busy = c.Slots[1].Busy = 0;
        SetDirection(a, true, c.BusTiming);
        CodecRead(a, 0x008);
        RunFieldList(a);
        // The codec stays quiet until the first field of a frame: output and list come on then.
        CodecOutput(a, false);
        ListStop(a);
        EngineLock(a, &irql);
        // The callbacks return at once in any state but running, so State is set before they are
        // enabled, under the same lock.
        c.State = kStateRunning;
        EngineEnableCallbackLocked(a, kCallbackField, true);
        EngineEnableCallbackLocked(a, kCallbackCodeReady, true);
        EngineEnableCallbackLocked(a, kCallbackThreshold, true);
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    if (StartDecompression(a, value) != kMjpegDone) {
        // A failed start drops below prepared, so a further Start does nothing until the board is
        // prepared again.
        c.State = kStateCodecReady;
        return kMjpegFailed;
    }
    EngineLock(a, &irql);
    c.State = kStateRunning;
    EngineEnableCallbackLocked(a, kCallbackField, true);
    EngineUnlock(a, irql);
    return kMjpegDone;
}

// Stops a board but keeps its open count, memory and settings for Initialize with resume set.
// KeepCounters makes the caller's counters go on from their old values instead of restarting at
// zero.
ULONG Suspend(BOARD_RECORD* board) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    // StopSequence sets Paused for playback, so the caller's own value is saved here and put back
    // at the end.
    const ULONG paused = c.Paused;
    c.Stopping = c.StopRequest = c.KeepCounters = 1;
    if (c.OpenCount != 0) {
        // Saved before State is overwritten. The open state then makes the callbacks ignore
        // further interrupts during the one-second wait.
        c.SavedState = c.State;
        c.State = kStateOpen;
        c.WaitingFirst = 1;
        if (c.SavedState != kStateOpen && c.SavedState != kStateConfigured) {
            WaitMilliseconds(1000);
            StopSequence(a);
            // StopSequence leaves the stopping state behind, so the open state is set again.
            c.State = kStateOpen;
        }
    }
    EngineShutDown(a);
    c.CallbacksRegistered = 0;
    c.Paused = paused;
    return kMjpegDone;
}

ULONG MoveCodeBuffer(BOARD_RECORD* board, const MJPEG_INIT_RECORD* record, KPROCESSOR_MODE mode) {
    MJPEG_AREA* a = AreaOf(board);
    LOCKED_BUFFER locked;
    if (!NT_SUCCESS(LockCallerBuffer(record->Descriptor, sizeof(MJPEG_CODE_BUFFER), mode, IoReadAccess, &locked)))
        return kMjpegBadData;
    MJPEG_CODE_BUFFER copy = *static_cast<MJPEG_CODE_BUFFER*>(locked.System);
    UnlockCallerBuffer(locked.Mdl);
    // Before any open there is no engine to move, so only the fact is recorded; Initialize turns
    // this state into open.
    if (a->Control.State == kStateNone) {
        a->Control.State = kStateMoved;
        return kMjpegDone;
    }
    return EngineMove(a, &copy, record->SizeKiB);
}

void CleanupQueues(BOARD_RECORD* board) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    // No callback touches the queue or the caller's counters once they are off.
    Quiesce(a, c.State == kStateRunning ? kStateCodecReady : c.State);
    CompleteAll(a, STATUS_CANCELLED);
    UnlockCounter(&c.FrameCounter, &c.FrameCounterMdl);
    UnlockCounter(&c.ByteCounter, &c.ByteCounterMdl);
}
