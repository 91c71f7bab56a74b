// What the driver's source files share: the device extension, the read queues and the helpers.
#pragma once

#include "Lines.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vt2vbi/vt2vbi.h"

inline constexpr ULONG kVbiPoolTag = 0x206B6444; // "Ddk "

// A queued read. Buffer reads: the buffer is the data. Descriptor reads: the descriptor and its data buffer.
struct READ_NODE {
    READ_NODE* Next;
    PIRP Irp;       // null: the node holds no read
    PMDL BufferMdl; // the buffer, or the 28-byte descriptor
    PMDL DataMdl;   // the data buffer of a descriptor read
    PUCHAR Data;    // system address of the data
    ULONG DataSize;
    ULONG LineMask;
    PFILE_OBJECT File;
};

struct READ_QUEUE {
    READ_NODE* Pool; // null: no queue
    ULONG Count;
    READ_NODE* FreeHead;
    READ_NODE* FreeTail;
    READ_NODE* PendingHead;
    READ_NODE* PendingTail;
    READ_NODE* Current;
};

// A caller's buffer locked for its whole length and mapped into system space.
struct MAPPED_BUFFER {
    PMDL Mdl;
    PUCHAR System;
    ULONG Size;
};

// Completions gathered under the lock and carried out after it.
struct DONE_LIST {
    PIRP Head;
    PMDL Mappings; // of reads whose cancel routine completes them
};

struct VBI_EXTENSION {
    PDEVICE_OBJECT DeviceObject;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT IoModuleDevice;
    PDEVICE_OBJECT ControlDevice;
    ULONG RegistrationContext;
    KDPC FieldDpc;

    // Serialises the attachment's changes (attach, detach, the attaching handle's close, unload), each of which
    // reads the board and takes it down or sets it up over several steps; taken before Lock.
    FAST_MUTEX AttachLock;
    // Guards everything below that the field processing reads: the board, the buffers, the queues.
    KSPIN_LOCK Lock;
    BOARD_RECORD* Board; // the attached board (referenced through its service table), or null
    ULONG BoardHandle;
    PFILE_OBJECT AttachedBy;
    bool CallbackOn;
    READ_QUEUE Queues[2];
    MAPPED_BUFFER FieldBuffers[2];
    MAPPED_BUFFER LineBuffers[2];
    ULONG KeptMode; // the mode that a teletext pause keeps
    // The field processing's own state.
    VBI_CURSOR Cursor;
    UCHAR WorkLine[kLineSamples];
    ULONG PreviousCaption;
    ULONG RememberedPair;

    ULONG CallbackToken;
    ULONG VersionToken;
    PULONG ServiceRecord; // 8 words in pool, at head offset 156 while attached
};

extern VBI_EXTENSION* g_vbi;

inline VBI_AREA* AreaE(BOARD_RECORD* b) {
    return reinterpret_cast<VBI_AREA*>(static_cast<ULONG_PTR>(b->AreaE));
}
inline BOARD_STATE* AreaB(BOARD_RECORD* b) {
    return reinterpret_cast<BOARD_STATE*>(static_cast<ULONG_PTR>(b->AreaB));
}
inline INTERRUPT_AREA* AreaA(BOARD_RECORD* b) {
    return reinterpret_cast<INTERRUPT_AREA*>(static_cast<ULONG_PTR>(b->AreaA));
}
inline ULONG Address32(const void* p) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(p));
}

// Locks a caller's buffer for the access and maps it; false when it cannot be (nothing is kept then).
bool MapCallerBuffer(ULONG address, ULONG size, KPROCESSOR_MODE mode, LOCK_OPERATION operation, MAPPED_BUFFER* out);
void ReleaseMapping(PMDL mdl);

// ReadQueue.cpp (callers hold the lock unless said otherwise)
NTSTATUS CreateQueues(VBI_EXTENSION* e, const VT2VBI_QUEUES* request);
void ReleaseQueues(VBI_EXTENSION* e, DONE_LIST* done); // completes every read with 0 bytes
NTSTATUS QueueBufferRead(VBI_EXTENSION* e, PIRP irp, const VT2VBI_BUFFER_READ* request); // takes the lock
NTSTATUS QueueDescriptorRead(VBI_EXTENSION* e, PIRP irp, const VT2VBI_DESCRIPTOR_READ* request);
// The current read of queue 1, advancing when there is none; null when no read waits.
READ_NODE* CurrentRead(VBI_EXTENSION* e);
// Completes the current read of queue 1 with this count and advances; false when its cancellation is under
// way (the cancel routine then completes it).
bool CompleteCurrent(VBI_EXTENSION* e, ULONG_PTR count, DONE_LIST* done);
void CancelFileReads(VBI_EXTENSION* e, PFILE_OBJECT file, DONE_LIST* done); // completes them cancelled
void FinishDone(DONE_LIST* done);                                           // without the lock

// FieldProcessing.cpp
void FieldCallback(ULONG flags, ULONG status, ULONG, ULONG);
void FieldDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
void ResetFieldState(VBI_EXTENSION* e);
