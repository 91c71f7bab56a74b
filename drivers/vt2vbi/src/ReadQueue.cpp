// The read queues: pools of nodes with a free list, a pending list and a current node; queued reads, their
// cancellation, and their completion.
//
// Whoever takes a read's cancel routine away completes it; when the cancel routine was already taken (a
// cancellation under way), the node is only unlinked and the cancel routine completes the request.
#include "internal.h"

#include "drvsupport/CallerBuffer.h"

namespace {

void Append(READ_NODE** head, READ_NODE** tail, READ_NODE* node) {
    node->Next = nullptr;
    if (*tail != nullptr)
        (*tail)->Next = node;
    else
        *head = node;
    *tail = node;
}

READ_NODE* PopFront(READ_NODE** head, READ_NODE** tail) {
    READ_NODE* node = *head;
    if (node == nullptr)
        return nullptr;
    *head = node->Next;
    if (*head == nullptr)
        *tail = nullptr;
    node->Next = nullptr;
    return node;
}

bool Unlink(READ_NODE** head, READ_NODE** tail, READ_NODE* node) {
    READ_NODE* previous = nullptr;
    for (READ_NODE* at = *head; at != nullptr; previous = at, at = at->Next) {
        if (at != node)
            continue;
        if (previous != nullptr)
            previous->Next = at->Next;
        else
            *head = at->Next;
        if (*tail == at)
            *tail = previous;
        at->Next = nullptr;
        return true;
    }
    return false;
}

void ResetReadState(VBI_EXTENSION* e) {
    if (e->Board != nullptr) {
        AreaE(e->Board)->CaptionCount = 0;
        AreaE(e->Board)->TeletextOffset = 0;
    }
}

// Takes the node's read away from it (the mappings go with the request until it completes).
PIRP Detach(READ_NODE* node) {
    PIRP irp = node->Irp;
    if (irp != nullptr) {
        irp->Tail.Overlay.DriverContext[1] = node->DataMdl; // data buffer first, then descriptor or buffer
        irp->Tail.Overlay.DriverContext[2] = node->BufferMdl;
    }
    *node = READ_NODE{};
    return irp;
}

void Done(DONE_LIST* done, PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    irp->Tail.Overlay.DriverContext[0] = done->Head;
    done->Head = irp;
}

void KeepMapping(DONE_LIST* done, PMDL mdl) {
    if (mdl == nullptr)
        return;
    mdl->Next = done->Mappings;
    done->Mappings = mdl;
}

// Ends one read of a queue that is being emptied: completed when the cancel routine can still be taken. Else
// its cancel routine (waiting for the lock) completes it, and only the mappings are released here; the
// request itself is not touched once the lock is given back.
void EndRead(READ_NODE* node, NTSTATUS status, DONE_LIST* done) {
    if (node->Irp == nullptr)
        return;
    if (IoSetCancelRoutine(node->Irp, nullptr) != nullptr) {
        PIRP irp = Detach(node);
        Done(done, irp, status, 0);
        return;
    }
    KeepMapping(done, node->DataMdl);
    KeepMapping(done, node->BufferMdl);
    *node = READ_NODE{};
}

void CancelRead(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    VBI_EXTENSION* e = g_vbi;
    PMDL mdls[2] = {};
    if (e != nullptr) {
        KIRQL old;
        KeAcquireSpinLock(&e->Lock, &old);
        for (int q = 0; q < 2; ++q) {
            READ_QUEUE& queue = e->Queues[q];
            if (queue.Pool == nullptr)
                continue;
            READ_NODE* found = nullptr;
            if (queue.Current != nullptr && queue.Current->Irp == irp) {
                found = queue.Current;
                queue.Current = nullptr;
                if (q == 0)
                    ResetReadState(e);
            } else {
                for (READ_NODE* at = queue.PendingHead; at != nullptr; at = at->Next)
                    if (at->Irp == irp) {
                        found = at;
                        break;
                    }
                if (found != nullptr)
                    Unlink(&queue.PendingHead, &queue.PendingTail, found);
            }
            if (found != nullptr) {
                mdls[0] = found->DataMdl;
                mdls[1] = found->BufferMdl;
                *found = READ_NODE{};
                Append(&queue.FreeHead, &queue.FreeTail, found);
                break;
            }
        }
        KeReleaseSpinLock(&e->Lock, old);
    }
    for (PMDL mdl : mdls)
        ReleaseMapping(mdl);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Publishes a read that is filled and marked pending; false when no node is free.
bool Publish(READ_QUEUE& queue, PIRP irp, const READ_NODE& read) {
    READ_NODE* node = PopFront(&queue.FreeHead, &queue.FreeTail);
    if (node == nullptr)
        return false;
    *node = read;
    node->Irp = irp;
    Append(&queue.PendingHead, &queue.PendingTail, node);
    return true;
}

NTSTATUS CompleteNow(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Queues a read whose buffers are mapped: pending, or completed at once (no queue or no free node: 0 bytes;
// cancelled already). The mappings are released when the read does not stay.
NTSTATUS Enqueue(VBI_EXTENSION* e, PIRP irp, int q, const READ_NODE& read) {
    KIRQL old;
    KeAcquireSpinLock(&e->Lock, &old);
    // Set under the lock, so that a cancel routine that runs at once finds the read published.
    IoSetCancelRoutine(irp, CancelRead);
    bool published = false, owned = true;
    NTSTATUS result = STATUS_SUCCESS; // no queue or no free node: done at once, no data
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        result = STATUS_CANCELLED;
    } else if (e->Queues[q].Pool != nullptr && e->Queues[q].FreeHead != nullptr) {
        // Filled and marked pending before the field processing can see it.
        IoMarkIrpPending(irp);
        published = Publish(e->Queues[q], irp, read);
    } else if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
        owned = false; // being cancelled: its cancel routine completes it
        IoMarkIrpPending(irp);
    }
    KeReleaseSpinLock(&e->Lock, old);
    if (published)
        return STATUS_PENDING;
    ReleaseMapping(read.DataMdl);
    ReleaseMapping(read.BufferMdl);
    if (!owned)
        return STATUS_PENDING;
    return CompleteNow(irp, result);
}

} // namespace

bool MapCallerBuffer(ULONG address, ULONG size, KPROCESSOR_MODE mode, LOCK_OPERATION operation, MAPPED_BUFFER* out) {
    *out = MAPPED_BUFFER{};
    if (address == 0 || size == 0 || static_cast<ULONGLONG>(address) + size > 0x100000000ull)
        return false;
    LOCKED_BUFFER locked;
    if (!NT_SUCCESS(LockCallerBuffer(address, size, mode, operation, &locked)))
        return false;
    *out = MAPPED_BUFFER{locked.Mdl, static_cast<PUCHAR>(locked.System), size};
    return true;
}

void ReleaseMapping(PMDL mdl) {
    UnlockCallerBuffer(mdl);
}

NTSTATUS CreateQueues(VBI_EXTENSION* e, const VT2VBI_QUEUES* r) {
    DONE_LIST done{};
    NTSTATUS status = STATUS_SUCCESS;
    for (int q = 0; q < 2; ++q) {
        const ULONG count = r->Count[q] == 0 ? kVbiDefaultNodes : r->Count[q];
        if (r->Count[q] == 0xFFFFFFFFu)
            continue;
        if (count > kVbiMaxNodes) {
            status = STATUS_UNSUCCESSFUL;
            continue;
        }
        auto* pool =
            static_cast<READ_NODE*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(READ_NODE), kVbiPoolTag));
        if (pool == nullptr) {
            status = STATUS_UNSUCCESSFUL; // the other queue keeps what it had
            continue;
        }
        RtlZeroMemory(pool, count * sizeof(READ_NODE));
        READ_QUEUE fresh{};
        fresh.Pool = pool;
        fresh.Count = count;
        for (ULONG i = 0; i < count; ++i)
            Append(&fresh.FreeHead, &fresh.FreeTail, &pool[i]);
        // A queue made again replaces the old one, whose reads end with no data.
        KIRQL old;
        KeAcquireSpinLock(&e->Lock, &old);
        READ_QUEUE previous = e->Queues[q];
        e->Queues[q] = fresh;
        if (previous.Pool != nullptr) {
            if (previous.Current != nullptr)
                EndRead(previous.Current, STATUS_SUCCESS, &done);
            for (READ_NODE* at = previous.PendingHead; at != nullptr;) {
                READ_NODE* next = at->Next;
                EndRead(at, STATUS_SUCCESS, &done);
                at = next;
            }
        }
        if (e->Board != nullptr) {
            AreaE(e->Board)->CaptionCount = 0;
            AreaE(e->Board)->Zero28 = 0;
        }
        KeReleaseSpinLock(&e->Lock, old);
        if (previous.Pool != nullptr)
            ExFreePoolWithTag(previous.Pool, kVbiPoolTag);
    }
    FinishDone(&done);
    return status;
}

void ReleaseQueues(VBI_EXTENSION* e, DONE_LIST* done) {
    for (int q = 0; q < 2; ++q) {
        READ_QUEUE& queue = e->Queues[q];
        if (queue.Pool == nullptr)
            continue;
        if (queue.Current != nullptr)
            EndRead(queue.Current, STATUS_SUCCESS, done);
        for (READ_NODE* at = queue.PendingHead; at != nullptr;) {
            READ_NODE* next = at->Next;
            EndRead(at, STATUS_SUCCESS, done);
            at = next;
        }
        ExFreePoolWithTag(queue.Pool, kVbiPoolTag);
        queue = READ_QUEUE{};
    }
    ResetReadState(e);
}

NTSTATUS QueueBufferRead(VBI_EXTENSION* e, PIRP irp, const VT2VBI_BUFFER_READ* r) {
    MAPPED_BUFFER buffer;
    if (!MapCallerBuffer(r->Buffer, r->Size, irp->RequestorMode, IoWriteAccess, &buffer))
        return CompleteNow(irp, STATUS_UNSUCCESSFUL);
    int q;
    if ((r->Queue & kVbiQueue1) != 0)
        q = 0;
    else if ((r->Queue & kVbiQueue2) != 0)
        q = 1;
    else {
        ReleaseMapping(buffer.Mdl);
        return CompleteNow(irp, STATUS_UNSUCCESSFUL);
    }
    READ_NODE read{};
    read.BufferMdl = buffer.Mdl;
    read.Data = buffer.System;
    read.DataSize = buffer.Size;
    read.LineMask = kAllVbiLines;
    read.File = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return Enqueue(e, irp, q, read);
}

NTSTATUS QueueDescriptorRead(VBI_EXTENSION* e, PIRP irp, const VT2VBI_DESCRIPTOR_READ* r) {
    if (r->Length != sizeof(VT2VBI_DESCRIPTOR))
        return CompleteNow(irp, STATUS_UNSUCCESSFUL);
    MAPPED_BUFFER descriptor, data;
    if (!MapCallerBuffer(r->Descriptor, sizeof(VT2VBI_DESCRIPTOR), irp->RequestorMode, IoReadAccess, &descriptor))
        return CompleteNow(irp, STATUS_UNSUCCESSFUL);
    // Taken once: the caller may change its copy while the read waits.
    VT2VBI_DESCRIPTOR d;
    RtlCopyMemory(&d, descriptor.System, sizeof d);
    if (!MapCallerBuffer(d.Data, d.Size, irp->RequestorMode, IoWriteAccess, &data)) {
        ReleaseMapping(descriptor.Mdl);
        return CompleteNow(irp, STATUS_UNSUCCESSFUL);
    }
    READ_NODE read{};
    read.BufferMdl = descriptor.Mdl;
    read.DataMdl = data.Mdl;
    read.Data = data.System;
    read.DataSize = data.Size;
    read.LineMask = d.LineMask & kAllVbiLines;
    read.File = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return Enqueue(e, irp, 0, read);
}

READ_NODE* CurrentRead(VBI_EXTENSION* e) {
    READ_QUEUE& queue = e->Queues[0];
    if (queue.Pool == nullptr)
        return nullptr;
    if (queue.Current == nullptr)
        queue.Current = PopFront(&queue.PendingHead, &queue.PendingTail);
    return queue.Current;
}

bool CompleteCurrent(VBI_EXTENSION* e, ULONG_PTR count, DONE_LIST* done) {
    READ_QUEUE& queue = e->Queues[0];
    READ_NODE* node = queue.Current;
    if (node == nullptr || node->Irp == nullptr)
        return false;
    if (IoSetCancelRoutine(node->Irp, nullptr) == nullptr)
        return false; // being cancelled: its cancel routine takes it out and completes it
    PIRP irp = Detach(node);
    Done(done, irp, STATUS_SUCCESS, count);
    Append(&queue.FreeHead, &queue.FreeTail, node);
    queue.Current = PopFront(&queue.PendingHead, &queue.PendingTail);
    return true;
}

void CancelFileReads(VBI_EXTENSION* e, PFILE_OBJECT file, DONE_LIST* done) {
    for (int q = 0; q < 2; ++q) {
        READ_QUEUE& queue = e->Queues[q];
        if (queue.Pool == nullptr)
            continue;
        if (queue.Current != nullptr && queue.Current->File == file) {
            READ_NODE* node = queue.Current;
            EndRead(node, STATUS_CANCELLED, done);
            Append(&queue.FreeHead, &queue.FreeTail, node);
            queue.Current = nullptr;
            if (q == 0)
                ResetReadState(e);
        }
        for (READ_NODE* at = queue.PendingHead; at != nullptr;) {
            READ_NODE* next = at->Next;
            if (at->File == file) {
                Unlink(&queue.PendingHead, &queue.PendingTail, at);
                EndRead(at, STATUS_CANCELLED, done);
                Append(&queue.FreeHead, &queue.FreeTail, at);
            }
            at = next;
        }
    }
}

void FinishDone(DONE_LIST* done) {
    for (PIRP irp = done->Head; irp != nullptr;) {
        PIRP next = static_cast<PIRP>(irp->Tail.Overlay.DriverContext[0]);
        ReleaseMapping(static_cast<PMDL>(irp->Tail.Overlay.DriverContext[1]));
        ReleaseMapping(static_cast<PMDL>(irp->Tail.Overlay.DriverContext[2]));
        for (PVOID& slot : irp->Tail.Overlay.DriverContext)
            slot = nullptr;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        irp = next;
    }
    done->Head = nullptr;
    for (PMDL mdl = done->Mappings; mdl != nullptr;) {
        PMDL next = mdl->Next;
        mdl->Next = nullptr;
        ReleaseMapping(mdl);
        mdl = next;
    }
    done->Mappings = nullptr;
}
