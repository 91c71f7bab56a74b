// The VBI-capture driver's wire contract: device names, I/O-control codes and request layouts for the card API,
// and the layout of its area (E) in the shared board record.
//
// Every code is (0x9304 << 16) | (function << 2), METHOD_BUFFERED, FILE_ANY_ACCESS; dword 0 is the board handle
// that RECORD_NEW_BOARD of "\\.\VOVIVA2" returned, and it must name the board this driver is attached to. A
// length that differs from the code's demand completes with STATUS_INVALID_BUFFER_SIZE, an unknown code or a
// handle of no attached board with STATUS_INVALID_PARAMETER, a failure with STATUS_UNSUCCESSFUL.
//
// Reads (VT2VBI_READ_BUFFER, VT2VBI_READ_DESCRIPTOR) stay pending until the field processing fills them, the
// queues are released (status 0, 0 bytes) or they are cancelled (CancelIo or the handle's close: STATUS_CANCELLED).
// Their buffers are locked for their whole length when they are queued and released when they complete.
#pragma once

#include "ntkernel/ntddk.h"

#include <cstddef>

#define VT2VBI_DEVICE_NAME u"\\Device\\vtvbi20"
#define VT2VBI_LINK_NAME u"\\DosDevices\\VEREZ2"
#define VT2VBI_USER_NAME "\\\\.\\VEREZ2"

#define VT2VBI_CODE(function) ((0x9304ul << 16) | ((ULONG)(function) << 2))

#define IOCTL_VT2VBI_AREA_SIZE VT2VBI_CODE(0x930)       // any in, out 4: 208
#define IOCTL_VT2VBI_ATTACH VT2VBI_CODE(0x931)          // in 4
#define IOCTL_VT2VBI_DETACH VT2VBI_CODE(0x932)          // in 4
#define IOCTL_VT2VBI_CAPTURE VT2VBI_CODE(0x934)         // in 24: Value1 = field mask (bit 0 field 1, bit 1 field 2)
#define IOCTL_VT2VBI_SET_BUFFERS VT2VBI_CODE(0x935)     // in 24: Value2 = mode, Address[0..1] = buffers
#define IOCTL_VT2VBI_REGISTER_39 VT2VBI_CODE(0x936)     // in 24: low byte of Value3
#define IOCTL_VT2VBI_LEVEL_OFFSET VT2VBI_CODE(0x937)    // in 24: Value3 = brightness (0-65535)
#define IOCTL_VT2VBI_CREATE_QUEUES VT2VBI_CODE(0x938)   // in 12: node counts (0: 50, -1: no queue)
#define IOCTL_VT2VBI_RELEASE_QUEUES VT2VBI_CODE(0x939)  // in 12
#define IOCTL_VT2VBI_READ_BUFFER VT2VBI_CODE(0x93A)     // in 16: pending
#define IOCTL_VT2VBI_READ_DESCRIPTOR VT2VBI_CODE(0x93B) // in 12: pending
#define IOCTL_VT2VBI_NOTHING VT2VBI_CODE(0x93C)         // in 24: completes with status 1
#define IOCTL_VT2VBI_TELETEXT_PAUSE VT2VBI_CODE(0x93D)  // in 24: Value3 = -1 pauses, other values resume
#define IOCTL_VT2VBI_FLAG VT2VBI_CODE(0x93E)            // in 24: Value1 bit 0
#define IOCTL_VT2VBI_CALLBACK_ON VT2VBI_CODE(0x940)     // in 8
#define IOCTL_VT2VBI_CALLBACK_OFF VT2VBI_CODE(0x941)    // in 8

static_assert(IOCTL_VT2VBI_AREA_SIZE == 0x930424C0u && IOCTL_VT2VBI_READ_DESCRIPTOR == 0x930424ECu, "codes");
static_assert(IOCTL_VT2VBI_CALLBACK_ON == 0x93042500u && IOCTL_VT2VBI_CALLBACK_OFF == 0x93042504u, "codes");

// Modes of VT2VBI_SET_BUFFERS.
inline constexpr ULONG kVbiModeRaw = 1;
inline constexpr ULONG kVbiModeTeletext = 2;
inline constexpr ULONG kVbiModeCaptions = 3;
inline constexpr ULONG kVbiModeLineBuffers = 255; // the raw line buffers; the mode stays

inline constexpr ULONG kVbiAreaSize = 208;
inline constexpr ULONG kVbiFieldBufferSize = 24480; // 17 lines of 1440 samples
inline constexpr ULONG kVbiLineSize = 1440;
inline constexpr ULONG kVbiDefaultNodes = 50;
inline constexpr ULONG kVbiMaxNodes = 1024;

// Queue flags of a buffer read: bit 1 queue 1 (served by the field processing), else bit 0 queue 2.
inline constexpr ULONG kVbiQueue1 = 2;
inline constexpr ULONG kVbiQueue2 = 1;

struct VT2VBI_SETTINGS { // 24 bytes: capture, buffers, register 39, level offset, pause, flag
    ULONG Board;
    ULONG Value1;
    ULONG Value2;
    ULONG Value3;
    ULONG Address[2];
};
static_assert(sizeof(VT2VBI_SETTINGS) == 24, "layout");

struct VT2VBI_QUEUES { // 12 bytes
    ULONG Board;
    ULONG Count[2];
};
static_assert(sizeof(VT2VBI_QUEUES) == 12, "layout");

struct VT2VBI_BUFFER_READ { // 16 bytes
    ULONG Board;
    ULONG Buffer;
    ULONG Size;
    ULONG Queue;
};
static_assert(sizeof(VT2VBI_BUFFER_READ) == 16, "layout");

struct VT2VBI_DESCRIPTOR_READ { // 12 bytes
    ULONG Board;
    ULONG Descriptor;
    ULONG Length; // 28
};
static_assert(sizeof(VT2VBI_DESCRIPTOR_READ) == 12, "layout");

struct VT2VBI_DESCRIPTOR { // 28 bytes in the caller's memory
    ULONG Data;
    ULONG Size;
    ULONG Unused8;
    ULONG LineMask; // bit n - 1: line n (6-24)
    ULONG Unused16[3];
};
static_assert(sizeof(VT2VBI_DESCRIPTOR) == 28, "layout");

// Area E of the board record. The words the driver's requests and field processing share; pointer words hold
// the 32-bit addresses of the driver's own pool objects (the memory descriptors of the caller's buffers).
struct VBI_AREA {
    ULONG FieldMapping[2];   // 0, 4: descriptors of field buffers 1 and 2
    ULONG FieldMask;         // 8
    ULONG Mode;              // 12: 1 raw, 2 teletext, 3 captions, 0 teletext paused
    ULONG LineStandard;      // 16: 2, 1 or 3
    LONG LevelOffset;        // 20
    ULONG CaptionCount;      // 24
    ULONG Zero28;            // 28
    KSPIN_LOCK QueueLock[2]; // 32, 36
    ULONG Pool[2];           // 40, 44
    ULONG Current[2];        // 48, 52
    ULONG PendingHead[2];    // 56, 60
    ULONG PendingTail[2];    // 64, 68
    ULONG FreeHead[2];       // 72, 76
    ULONG FreeTail[2];       // 80, 84
    ULONG Zero88;            // 88
    ULONG Field;             // 92: 1 or 2
    ULONG Zero96[2];         // 96, 100
    ULONG FieldMdl[2];       // 104, 108
    ULONG LineMdl[2];        // 112, 116
    ULONG Flag;              // 120
    ULONG LineMapping[2];    // 124, 128
    ULONG TeletextOffset;    // 132
    UCHAR Cursor[64];        // 136
    ULONG FieldFlags;        // 200
    ULONG SourceStatus;      // 204
};
static_assert(sizeof(VBI_AREA) == kVbiAreaSize, "area E");
static_assert(offsetof(VBI_AREA, QueueLock) == 32 && offsetof(VBI_AREA, FreeTail) == 80, "area E");
static_assert(offsetof(VBI_AREA, FieldMdl) == 104 && offsetof(VBI_AREA, Cursor) == 136, "area E");
static_assert(offsetof(VBI_AREA, FieldFlags) == 200, "area E");
