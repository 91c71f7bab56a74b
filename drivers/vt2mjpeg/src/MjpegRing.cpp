// The ring of queued caller buffers: taking, completing and cancelling requests, and the locked counters.
#include "MjpegPaths.h"

#include "drvsupport/CallerBuffer.h"

#include <cstring>

// --- the request ring ----------------------------------------------------------------------------------------

// Takes the oldest live request out of the ring (under the queue lock), or null. A request whose cancel routine
// already runs is left to it.
bool TakeHead(MJPEG_AREA* a, RING_SLOT* out) {
    CONTROL_BLOCK& c = C(a);
    REQUEST_RING* ring = c.Ring;
    if (ring == nullptr)
        return false;
    while (ring->Head != ring->Tail) {
        RING_SLOT& s = ring->Slots[ring->Head];
        // Clearing the cancel routine claims the request: a non-null return means cancellation can
        // no longer take it, so the caller must complete it.
        if (s.Irp != nullptr && IoSetCancelRoutine(s.Irp, nullptr) != nullptr) {
            *out = s;
            s = RING_SLOT{};
            ring->Head = (ring->Head + 1) % kRingSlots;
            return true;
        }
        // Requests behind this one wait as well, so a false result does not prove that the ring is
        // empty.
        if (s.Irp != nullptr)
            return false; // being cancelled: its routine takes it out
        // A blank slot, left by a cancelled request, is stepped over.
        ring->Head = (ring->Head + 1) % kRingSlots;
    }
    return false;
}

// Call with the queue lock held, since it moves the head past blank slots. The slot stays in the
// ring and can still be cancelled, so the pointer is good only until the lock is released.
RING_SLOT* PeekHead(MJPEG_AREA* a) {
    REQUEST_RING* ring = C(a).Ring;
    if (ring == nullptr)
        return nullptr;
    while (ring->Head != ring->Tail && ring->Slots[ring->Head].Irp == nullptr)
        ring->Head = (ring->Head + 1) % kRingSlots;
    return ring->Head != ring->Tail ? &ring->Slots[ring->Head] : nullptr;
}

ULONG QueuedCount(MJPEG_AREA* a) {
    REQUEST_RING* ring = C(a).Ring;
    if (ring == nullptr)
        return 0;
    ULONG n = 0;
    for (ULONG i = ring->Head; i != ring->Tail; i = (i + 1) % kRingSlots)
        n += ring->Slots[i].Irp != nullptr;
    return n;
}

// The slot must already be out of the ring. The descriptor is written before its pages are
// unlocked, and the IRP is completed last because it must not be touched afterwards.
void FinishSlot(RING_SLOT& s, NTSTATUS status) {
    if (s.Descriptor != nullptr)
        s.Descriptor->BufferAgain = 0;
    if (s.DescriptorMdl != nullptr) {
        MmUnlockPages(s.DescriptorMdl);
        IoFreeMdl(s.DescriptorMdl);
    }
    s.Irp->IoStatus.Status = status;
    s.Irp->IoStatus.Information = 0;
    IoCompleteRequest(s.Irp, IO_NO_INCREMENT);
}

void CancelQueued(PDEVICE_OBJECT, PIRP irp) {
    // The system-wide cancel lock is dropped first, as the queue lock is enough here: TakeHead
    // leaves a request alone once its cancel routine has started.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* a = static_cast<MJPEG_AREA*>(irp->Tail.Overlay.DriverContext[0]);
    RING_SLOT taken{};
    KIRQL irql;
    KeAcquireSpinLock(&C(a).QueueLock, &irql);
    if (REQUEST_RING* ring = C(a).Ring)
        for (ULONG i = ring->Head; i != ring->Tail; i = (i + 1) % kRingSlots)
            if (ring->Slots[i].Irp == irp) {
                taken = ring->Slots[i];
                // The slot is blanked and not closed up, so head and tail stay valid for the other
                // users of the ring.
                ring->Slots[i] = RING_SLOT{};
                break;
            }
    KeReleaseSpinLock(&C(a).QueueLock, irql);
    if (taken.Irp != nullptr)
        FinishSlot(taken, STATUS_CANCELLED);
}

void CopyToHold(MJPEG_AREA* a, const RING_SLOT& s) {
    CONTROL_BLOCK& c = C(a);
    HOLD_BUFFER& h = c.Hold[c.HoldIndex];
    if (h.Buffer == nullptr || s.Buffer == nullptr)
        return;
    // A frame larger than the hold buffer is cut to its capacity.
    const ULONG n = s.DataLength < h.Capacity ? s.DataLength : h.Capacity;
    std::memcpy(h.Buffer, s.Buffer, n);
    h.Length = n;
}

// Takes the queue lock itself, so the caller must have released it, as Feed does. The slot is
// already out of the ring, so a count of 0 means no frame follows it.
void CompleteOne(MJPEG_AREA* a, RING_SLOT& s, NTSTATUS status) {
    CONTROL_BLOCK& c = C(a);
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    const ULONG queued = QueuedCount(a);
    KeReleaseSpinLock(&c.QueueLock, irql);
    if (c.Mode == 1 && !c.CompletingAll && !c.Holding && queued == 0) {
        // The copy must come before FinishSlot, which gives the buffer back to the caller.
        CopyToHold(a, s);
        c.Holding = 1;
    }
    FinishSlot(s, status);
}

// Completes every queued request (status 0 as the engine's own completions; cancelled when stopped by close).
void CompleteAll(MJPEG_AREA* a, NTSTATUS status) {
    CONTROL_BLOCK& c = C(a);
    // Keeps the head frame for playback to show after its request is gone.
    if (c.Mode == 1 && !c.Holding) {
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        if (RING_SLOT* head = PeekHead(a)) {
            CopyToHold(a, *head);
            c.Holding = 1;
        }
        KeReleaseSpinLock(&c.QueueLock, irql);
    }
    c.CompletingAll = 1;
    for (;;) {
        RING_SLOT s{};
        KIRQL irql;
        // The lock is taken afresh for each request so that completion runs outside it.
        KeAcquireSpinLock(&c.QueueLock, &irql);
        const bool got = TakeHead(a, &s);
        KeReleaseSpinLock(&c.QueueLock, irql);
        if (!got)
            break;
        FinishSlot(s, status);
    }
    c.CompletingAll = 0;
}

void UnlockCounter(PULONG* word, PMDL* mdl) {
    // Clearing both pointers afterwards keeps the caller from using the unlocked page.
    UnlockCallerBuffer(*mdl);
    *mdl = nullptr;
    *word = nullptr;
}

PULONG LockCounter(ULONG address, KPROCESSOR_MODE mode, PMDL* mdl) {
    // Address 0 and addresses not aligned to four bytes are refused. On failure the MDL pointer is
    // not written, so the caller must set it to null beforehand.
    if (address == 0 || (address & 3) != 0)
        return nullptr;
    LOCKED_BUFFER locked;
    if (!NT_SUCCESS(LockCallerBuffer(address, 4, mode, IoWriteAccess, &locked)))
        return nullptr;
    *mdl = locked.Mdl;
    return static_cast<PULONG>(locked.System);
}
