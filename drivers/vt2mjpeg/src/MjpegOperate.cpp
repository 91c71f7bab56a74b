// The operations behind the I/O controls: the state machine each request drives.
#include "MjpegPaths.h"

#include <cstring>

// Carries out one I/O control request against a board's MJPEG area and returns one of the kMjpeg
// result codes. The state in the control block decides whether a request acts, and several
// requests report done without acting when the state does not fit. Shared statistics are read
// under the engine lock and the request ring is worked under the queue lock; a flush, which holds
// both, takes the engine lock first. Queueing a buffer is the one request that sets pending: its
// IRP then stays in the ring until the feed, a flush, a stop or a cancel takes it out.
ULONG Operate(DEVICE_EXTENSION*, PIRP irp, ULONG code, BOARD_RECORD* board, PVOID data, ULONG length, bool* pending) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    const KPROCESSOR_MODE mode = irp->RequestorMode;
    // Yields the single ULONG argument, or null unless exactly four bytes came in, so a case can
    // check pointer and length in one test.
    auto dword = [&]() -> ULONG* { return (data != nullptr && length == 4) ? static_cast<ULONG*>(data) : nullptr; };
    switch (code) {
    case MJPEG_RESET_CODEC:
        if (c.State == kStateNone)
            return kMjpegFailed;
        EngineReset(a);
        CodecResetSequence(a);
        // The codec is loaded only when its defaults were accepted; a failure there ends the reset
        // with the failed code.
        return CodecLoadDefaults(a) == kMjpegDone ? CodecLoad(a) : kMjpegFailed;
    case MJPEG_SET_BUS_TIMING: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        // Values 0 to 3 are kept and anything larger becomes 0 rather than an error: 3 stays 3, 4
        // turns into 0. StartDecompression passes the stored value to SetDirection, so playback
        // picks it up at its next start.
        c.BusTiming = *v <= 3 ? *v : 0;
        return kMjpegDone;
    }
    case MJPEG_PREPARE:
        if (c.State == kStateCodecReady)
            c.State = kStatePrepared;
        return kMjpegDone;
    case MJPEG_STOP:
        // The range test relies on the numeric order of the state constants, with the prepared
        // state between codec ready and running. Reordering them would change which states can be
        // stopped, paused or halted.
        if (c.State >= kStateCodecReady && c.State <= kStateRunning) {
            StopSequence(a);
            c.State = kStateOpen;
        }
        return kMjpegDone;
    case MJPEG_FLUSH:
        // The four bytes must be present, though their value is not used.
        if (dword() == nullptr)
            return kMjpegBadData;
        {
            // The queue is emptied while the DPC is held off, so nothing is completed twice; the completions
            // follow outside the lock.
            RING_SLOT taken[kRingSlots];
            ULONG count = 0;
            KIRQL irql;
            EngineLock(a, &irql);
            // During running playback the ring is not emptied here: Feed sees FlushRequested at
            // its next call and completes the requests itself, so the frame it is writing from is
            // not taken away in the middle.
            const bool feed = c.State == kStateRunning && c.Mode == 1;
            if (feed) {
                c.FlushRequested = 1;
            } else if (c.State == kStateCodecReady || c.State == kStatePrepared || c.State == kStateRunning) {
                KIRQL queue;
                KeAcquireSpinLock(&c.QueueLock, &queue);
                // Playback needs something to show once the queue is empty, so the head frame is
                // copied to the hold buffer before its request is taken, unless a held frame is
                // already in use.
                if (c.Mode == 1 && !c.Holding)
                    if (RING_SLOT* head = PeekHead(a)) {
                        CopyToHold(a, *head);
                        c.Holding = 1;
                    }
                // TakeHead also stops at a request whose cancel routine is already running, so
                // count can end below the number queued. That request is completed by its own
                // routine.
                while (count < kRingSlots && TakeHead(a, &taken[count]))
                    ++count;
                KeReleaseSpinLock(&c.QueueLock, queue);
            }
            EngineUnlock(a, irql);
            for (ULONG i = 0; i < count; ++i)
                FinishSlot(taken[i], STATUS_SUCCESS);
            // Gives the feed time to act on the flag before the caller gets its answer. The wait
            // comes after the engine lock is released.
            if (feed)
                WaitMilliseconds(30);
        }
        return kMjpegDone;
    case MJPEG_INIT_CODEC:
        if (c.State == kStateOpen || c.State == kStateConfigured || c.State == kStateMoved)
            CodecInit(a);
        return kMjpegDone;
    case MJPEG_PAUSE:
        if (dword() == nullptr)
            return kMjpegBadData;
        if (c.State >= kStateCodecReady && c.State <= kStateRunning) {
            KIRQL irql = DISPATCH_LEVEL;
            EngineLock(a, &irql);
            c.Paused = 1;
            EngineUnlock(a, irql);
            KeAcquireSpinLock(&c.QueueLock, &irql);
            const ULONG queued = QueuedCount(a);
            KeReleaseSpinLock(&c.QueueLock, irql);
            // Pausing prepared playback with a frame queued starts the engine at once. Paused is
            // set again afterwards so that the pause holds whatever Start did to the flag.
            if (c.State == kStatePrepared && c.Mode == 1 && queued > 0) {
                Start(a, 0);
                c.Paused = 1;
            }
        }
        return kMjpegDone;
    case MJPEG_RESET_PARAMS:
        if (c.State == kStateOpen || c.State == kStateConfigured) {
            MJPEG_PARAMS p;
            DefaultParams(&p);
            TakeParams(a, &p);
            // Falls back to open even from configured, whereas a block accepted by
            // MJPEG_SET_PARAMS leads to configured.
            c.State = kStateOpen;
        }
        return kMjpegDone;
    case MJPEG_START: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        return Start(a, *v);
    }
    case MJPEG_HALT:
        if (c.State >= kStateCodecReady && c.State <= kStateRunning) {
            Quiesce(a, kStateCodecReady);
            // Both branches stop the list before completing the requests, so the buffers are not
            // handed back while it still runs. Mode 0 waits 30 ms with the codec output still on;
            // the other branch turns the output off first, waits 200 ms and resets the engine at
            // the end.
            if (c.Mode == 0) {
                WaitMilliseconds(30);
                CodecOutput(a, false);
                ListStop(a);
                CompleteAll(a, STATUS_SUCCESS);
            } else {
                c.Paused = 1;
                CodecOutput(a, false);
                WaitMilliseconds(200);
                ListStop(a);
                CompleteAll(a, STATUS_SUCCESS);
                EngineReset(a);
            }
            c.WaitingFirst = 1;
        }
        return kMjpegDone;
    case MJPEG_GET_PARAMS:
        if (data == nullptr || length != sizeof(MJPEG_PARAMS))
            return kMjpegBadLength;
        std::memcpy(data, &c.Params, sizeof(MJPEG_PARAMS));
        return kMjpegDone;
    case MJPEG_SET_PARAMS:
        if (data == nullptr || length != sizeof(MJPEG_PARAMS))
            return kMjpegBadLength;
        // Parameters can change only while open or configured. In another state, or with a Size
        // field other than 220, the block is ignored and the caller still gets done.
        if (c.State == kStateOpen || c.State == kStateConfigured) {
            const auto* p = static_cast<const MJPEG_PARAMS*>(data);
            if (p->Size == 220) {
                TakeParams(a, p);
                c.State = kStateConfigured;
            }
        }
        return kMjpegDone;
    case MJPEG_GET_FIELD_COUNT: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        KIRQL irql = DISPATCH_LEVEL;
        // The lock keeps the two counters from changing between the reads, so the sum belongs to
        // one moment.
        EngineLock(a, &irql);
        *v = c.Skipped + c.Lost;
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    case MJPEG_SET_COUNTERS: {
        if (data == nullptr || (length != 4 && length != 8))
            return kMjpegBadLength;
        const ULONG* words = static_cast<const ULONG*>(data);
        // A zero first word removes both counters. The pointers are cleared under the engine lock
        // and the pages unlocked after it, so code that takes the pointers under that lock cannot
        // reach a page already released.
        if (words[0] == 0) {
            KIRQL irql = DISPATCH_LEVEL;
            EngineLock(a, &irql);
            PULONG frame = c.FrameCounter, bytes = c.ByteCounter;
            PMDL frameMdl = c.FrameCounterMdl, byteMdl = c.ByteCounterMdl;
            c.FrameCounter = c.ByteCounter = nullptr;
            c.FrameCounterMdl = c.ByteCounterMdl = nullptr;
            EngineUnlock(a, irql);
            UnlockCounter(&frame, &frameMdl);
            UnlockCounter(&bytes, &byteMdl);
            return kMjpegDone;
        }
        // A registered pair stays in place and the new addresses are ignored, with done as the
        // answer. To replace it, the caller first sends a zero first word.
        if (c.FrameCounter != nullptr)
            return kMjpegDone;
        PMDL frameMdl = nullptr, byteMdl = nullptr;
        PULONG frame = LockCounter(words[0], mode, &frameMdl);
        // The byte counter is optional: the second word is read only when eight bytes came in, and
        // a zero there means no byte counter.
        PULONG bytes = length == 8 && words[1] != 0 ? LockCounter(words[1], mode, &byteMdl) : nullptr;
        // Both or none: if a counter that was asked for cannot be locked, the other is given back
        // too, and the control block is left untouched.
        if (frame == nullptr || (length == 8 && words[1] != 0 && bytes == nullptr)) {
            UnlockCounter(&frame, &frameMdl);
            UnlockCounter(&bytes, &byteMdl);
            return kMjpegBadData;
        }
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        c.FrameCounterMdl = frameMdl;
        c.ByteCounterMdl = byteMdl;
        c.ByteCounter = bytes;
        c.FrameCounter = frame;
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    case MJPEG_SET_TIME_BASE: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        c.FieldCounter = *v;
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    case MJPEG_GET_STATISTICS: {
        if (data == nullptr || length != sizeof(MJPEG_STATISTICS))
            return kMjpegBadLength;
        // Everything is gathered in a zeroed local and copied out after both locks are released. A
        // field not filled in, such as RequestsQueued without a ring, therefore reads 0.
        MJPEG_STATISTICS s{};
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        s.LastFieldLength = c.LastFieldLength;
        s.LastTimeStamp = c.LastStamp;
        s.SkippedFields = c.Skipped;
        s.LostFields = c.Lost;
        // Read atomically because queueing a buffer increments it under the queue lock, which is
        // not held here.
        s.QueueRequests = __atomic_load_n(&c.QueueRequests, __ATOMIC_RELAXED);
        s.FieldCounter = c.FieldCounter;
        s.ScaleFactor = c.CodecScale;
        s.TargetVolume = c.CodecTarget;
        s.Volume1 = c.Volume1;
        s.Volume2 = c.Volume2;
        s.LastFeedError = c.LastFeedError;
        s.CodedFields = c.CodedFields;
        s.MissedFields = c.MissedCount;
        s.BadFields = c.BadCount;
        s.Rewrites = c.RewriteCount;
        EngineUnlock(a, irql);
        // What the feed and the queue count, under their lock (not inside the engine's).
        KIRQL queue;
        KeAcquireSpinLock(&c.QueueLock, &queue);
        s.FramesCompleted = c.FramesCompleted;
        s.StarvedFrames = c.Starved;
        s.FramesFed = c.FramesFed;
        s.FramesRepeated = c.FramesRepeated;
        // Adding kRingSlots keeps the unsigned difference from wrapping: with N slots, head at N-1
        // and tail at 1, the result is 1 + N - (N-1) = 2. Blanked slots of cancelled requests
        // count here until the head passes them, unlike in QueuedCount.
        if (c.Ring != nullptr)
            s.RequestsQueued = (c.Ring->Tail + kRingSlots - c.Ring->Head) % kRingSlots;
        KeReleaseSpinLock(&c.QueueLock, queue);
        std::memcpy(data, &s, sizeof s);
        return kMjpegDone;
    }
    case MJPEG_READ_CODEC_REG:
    case MJPEG_WRITE_CODEC_REG: {
        if (data == nullptr || length != sizeof(MJPEG_CODEC_REGISTER))
            return kMjpegBadData;
        auto* r = static_cast<MJPEG_CODEC_REGISTER*>(data);
        const ULONG address = CodecAddress(r->Index);
        // CodecAddress gives 0xFFFF for an index it does not map, and that stops the access before
        // the codec is touched.
        if (address == 0xFFFF)
            return kMjpegBadData;
        if (code == MJPEG_READ_CODEC_REG) {
            const LONG v = CodecRead(a, address);
            // A failed read stores -1, because 0xFFFF is sign-extended, and also returns failed. A
            // register byte such as 0x80 stays 128.
            r->Value = static_cast<LONG>(static_cast<SHORT>(static_cast<USHORT>(v < 0 ? 0xFFFF : v)));
            return v < 0 ? kMjpegFailed : kMjpegDone;
        }
        // Only the low byte of Value is written, and CodecLoad follows a successful write.
        if (CodecWrite(a, address, static_cast<UCHAR>(r->Value)) != kMjpegDone)
            return kMjpegFailed;
        return CodecLoad(a);
    }
    case MJPEG_DUMP_CODEC: {
        // The data is the 1024-byte buffer itself, locked by the dispatch.
        if (data == nullptr || length != 1024)
            return kMjpegBadData;
        auto* out = static_cast<PUCHAR>(data);
        for (ULONG i = 0; i < 1024; ++i) {
            const LONG v = CodecRead(a, i);
            // A byte that cannot be read becomes 0xFF and the dump goes on, so 0xFF in the result
            // can be a real value or a failed read.
            out[i] = static_cast<UCHAR>(v < 0 ? 0xFF : v);
        }
        return kMjpegDone;
    }
    case MJPEG_QUEUE_BUFFER: {
        if (data == nullptr || length != sizeof(MJPEG_BUFFER_DESCRIPTOR))
            return kMjpegBadData;
        // `data` is the descriptor, locked for write by the dispatch; the slot keeps that lock.
        auto* d = static_cast<MJPEG_BUFFER_DESCRIPTOR*>(data);
        PMDL descriptorMdl = static_cast<PMDL>(irp->Tail.Overlay.DriverContext[1]);
        // While playback is stopping, the buffer is turned away with done and is not queued.
        if (c.Mode == 1 && c.Stopping) {
            *pending = false;
            return kMjpegDone;
        }
        if (!(c.State == kStateOpen || c.State == kStateCodecReady || c.State == kStatePrepared ||
              c.State == kStateRunning))
            return kMjpegBadData;
        if (d->Kind != 0)
            return kMjpegBadData;
        if (d->BufferSize == 0)
            return kMjpegDone;
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        const ULONG outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
        // The size claimed in the descriptor must fit the output buffer that the MDL describes,
        // since later copies go by BufferSize and DataLength.
        if (irp->MdlAddress == nullptr || d->BufferSize > outLength)
            return kMjpegBadData;
        // The system mapping lets the buffer be used from another process context; it is null when
        // mapping resources run out.
        auto* buffer = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        if (buffer == nullptr)
            return kMjpegBadData;
        RING_SLOT slot{irp, d, descriptorMdl, buffer, d->BufferSize, d->DataLength};
        // For playback the length is worked out from the JPEG data and written back to the
        // descriptor. Without a usable frame it is 0; that, or more than 0x40000 (262144) bytes,
        // answers done without queueing.
        if (c.Mode == 1) {
            slot.DataLength = PrepareDescriptorFrame(a, slot);
            d->DataLength = slot.DataLength;
            if (slot.DataLength == 0 || slot.DataLength > 0x40000)
                return kMjpegDone;
        }
        // CancelQueued finds its area through this pointer, so it must be set before the cancel
        // routine is installed.
        irp->Tail.Overlay.DriverContext[0] = a;
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        // Read under the queue lock: an uninitialisation on another thread takes the ring away under it.
        if (c.Ring == nullptr) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            return kMjpegFailed;
        }
        // One slot stays empty so that head equal to tail can mean an empty ring; at most
        // kRingSlots - 1 requests fit.
        const ULONG next = (c.Ring->Tail + 1) % kRingSlots;
        if (next == c.Ring->Head) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            return kMjpegQueueFull;
        }
        // Marked before the slot is published, because the IRP may be completed on another thread
        // as soon as the lock is released.
        IoMarkIrpPending(irp);
        c.Ring->Slots[c.Ring->Tail] = slot;
        c.Ring->Tail = next;
        // Published first, then cancellable: a cancel routine that runs now finds the slot.
        IoSetCancelRoutine(irp, CancelQueued);
        // Catches an IRP cancelled before the routine was installed. Getting the routine back
        // means it will not run, so the slot is blanked here. Getting null means it is already
        // running and waiting for the queue lock, and it will find the slot.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            for (ULONG i = c.Ring->Head; i != c.Ring->Tail; i = (i + 1) % kRingSlots)
                if (c.Ring->Slots[i].Irp == irp)
                    c.Ring->Slots[i] = RING_SLOT{};
            KeReleaseSpinLock(&c.QueueLock, irql);
            irp->Tail.Overlay.DriverContext[2] = reinterpret_cast<PVOID>(1); // cancelled
            return kMjpegDone;
        }
        __atomic_add_fetch(&c.QueueRequests, 1u, __ATOMIC_RELAXED);
        // Feed sets PausePending when it has starved, and a new buffer lifts that pause.
        // MJPEG_PAUSE sets only Paused, so a pause the caller asked for is not ended by this.
        if (c.PausePending) {
            c.PausePending = 0;
            c.Paused = 0;
        }
        // From here on the IRP may already be completed, so it must not be touched after the
        // release.
        KeReleaseSpinLock(&c.QueueLock, irql);
        *pending = true;
        return kMjpegDone;
    }
    default:
        return kMjpegBadData;
    }
}
