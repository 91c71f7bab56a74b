// The MJPEG driver's wire contract: device names, I/O-control codes and request layouts.
//
// Codes are (0x9303 << 16) | (function << 2), FILE_ANY_ACCESS, METHOD_BUFFERED except MJPEG_QUEUE_BUFFER
// (METHOD_OUT_DIRECT: its output buffer is the capture or playback buffer). Input lengths are exact; a wrong
// length completes with STATUS_INVALID_BUFFER_SIZE, an unknown code with STATUS_INVALID_PARAMETER.
//
// Most codes take the 12-byte MJPEG_HEADER {board handle, data address, data length}: the data is in the
// caller's memory, and the driver locks it for the access the operation needs over exactly that length.
// Results: an operation that fails completes with an error status, so DeviceIoControl answers FALSE:
// STATUS_INVALID_PARAMETER (bad board handle, data address or data, result 6 and 87), STATUS_INVALID_BUFFER_SIZE
// (a data length the operation does not take), STATUS_IO_DEVICE_ERROR (the codec did not answer, result 1),
// STATUS_INSUFFICIENT_RESOURCES (the buffer queue is full, result 9), STATUS_NOT_SUPPORTED (the board has no
// hardware MJPEG path, result 20). A queued buffer stays pending until it is filled or played; it completes
// with status 0 and no bytes (the descriptor carries the results), or STATUS_CANCELLED when it is cancelled,
// the queue is stopped or the handle is closed.
#pragma once

#include "ntkernel/ntddk.h"

#include <cstddef>

#define VT2MJPEG_DEVICE_NAME_TEXT u"\\Device\\vtmjpeg20"
#define VT2MJPEG_LINK_NAME u"\\DosDevices\\DOZEREZ2"
#define VT2MJPEG_USER_NAME "\\\\.\\DOZEREZ2"

#define VT2MJPEG_CODE(function, method) ((0x9303UL << 16) | ((ULONG)(function) << 2) | (method))

#define MJPEG_GET_AREA_SIZE VT2MJPEG_CODE(0x930, 0)    // in 4, out 4: 2396
#define MJPEG_INITIALIZE VT2MJPEG_CODE(0x931, 0)       // in 20 (MJPEG_INIT_RECORD), out 20 (echo)
#define MJPEG_UNINITIALIZE VT2MJPEG_CODE(0x932, 0)     // in 4: board handle
#define MJPEG_INITIALIZE_2 VT2MJPEG_CODE(0x933, 0)     // as MJPEG_INITIALIZE
#define MJPEG_UNINITIALIZE_2 VT2MJPEG_CODE(0x934, 0)   // as MJPEG_UNINITIALIZE
#define MJPEG_RESET_CODEC VT2MJPEG_CODE(0x935, 0)      // in 12
#define MJPEG_MOVE_CODE_BUFFER VT2MJPEG_CODE(0x938, 0) // in 20 (MJPEG_INIT_RECORD)
#define MJPEG_SUSPEND VT2MJPEG_CODE(0x939, 0)          // in 4
#define MJPEG_RESUME VT2MJPEG_CODE(0x93A, 0)           // in 20 (MJPEG_INIT_RECORD), out 20
#define MJPEG_SET_BUS_TIMING VT2MJPEG_CODE(0x93B, 0)   // in 12, data: dword
#define MJPEG_QUEUE_BUFFER VT2MJPEG_CODE(0x994, 2)     // in 12, data: MJPEG_BUFFER_DESCRIPTOR; out: the buffer
#define MJPEG_PREPARE VT2MJPEG_CODE(0x995, 0)
#define MJPEG_STOP VT2MJPEG_CODE(0x996, 0)
#define MJPEG_FLUSH VT2MJPEG_CODE(0x997, 0) // data: dword
#define MJPEG_INIT_CODEC VT2MJPEG_CODE(0x998, 0)
#define MJPEG_PAUSE VT2MJPEG_CODE(0x999, 0) // data: dword
#define MJPEG_RESET_PARAMS VT2MJPEG_CODE(0x99A, 0)
#define MJPEG_START VT2MJPEG_CODE(0x99C, 0) // data: dword
#define MJPEG_HALT VT2MJPEG_CODE(0x99D, 0)
#define MJPEG_GET_PARAMS VT2MJPEG_CODE(0x99E, 0)         // data: MJPEG_PARAMS
#define MJPEG_SET_PARAMS VT2MJPEG_CODE(0x9A0, 0)         // data: MJPEG_PARAMS
#define MJPEG_MOVE_CODE_BUFFER_2 VT2MJPEG_CODE(0x9A1, 0) // in 12: data is an MJPEG_INIT_RECORD
#define MJPEG_GET_FIELD_COUNT VT2MJPEG_CODE(0x9A2, 0)    // data: dword
#define MJPEG_SET_COUNTERS VT2MJPEG_CODE(0x9A3, 0)       // data: 4 or 8 bytes of counter addresses
#define MJPEG_SET_TIME_BASE VT2MJPEG_CODE(0x9A4, 0)      // data: dword
#define MJPEG_GET_STATISTICS VT2MJPEG_CODE(0x9A5, 0)     // data: MJPEG_STATISTICS
#define MJPEG_READ_CODEC_REG VT2MJPEG_CODE(0xA5C, 0)     // data: MJPEG_CODEC_REGISTER
#define MJPEG_WRITE_CODEC_REG VT2MJPEG_CODE(0xA5D, 0)    // data: MJPEG_CODEC_REGISTER
#define MJPEG_DUMP_CODEC VT2MJPEG_CODE(0xA5E, 0)         // data: the address of a 1024-byte buffer

static_assert(MJPEG_GET_AREA_SIZE == 0x930324C0u && MJPEG_QUEUE_BUFFER == 0x93032652u, "codes");
static_assert(MJPEG_SET_PARAMS == 0x93032680u && MJPEG_DUMP_CODEC == 0x93032978u, "codes");

inline constexpr ULONG kMjpegAreaSize = 2396;

// The results of the operations (each becomes the completion status above).
enum MjpegResult : ULONG {
    kMjpegDone = 0,
    kMjpegFailed = 1,
    kMjpegNoInput = 6,
    kMjpegQueueFull = 9,
    kMjpegNoHardware = 20,
    kMjpegBadData = 87,
    kMjpegEngineSetUp = 1247,
    kMjpegEngineOther = 1056,
    kMjpegBadLength = 0x10001, // result 1 for a data length the operation does not take
};

struct MJPEG_HEADER { // 12 bytes
    ULONG Board;
    ULONG Data;   // caller address of the operation's data, or 0
    ULONG Length; // of the data
};
static_assert(sizeof(MJPEG_HEADER) == 12, "layout");

struct MJPEG_INIT_RECORD { // 20 bytes
    ULONG Board;
    ULONG Descriptor; // caller address of the code-buffer descriptor
    ULONG Zero8;
    ULONG SizeKiB; // 514 or 258; above 257 counts as 257
    ULONG Zero16;
};
static_assert(sizeof(MJPEG_INIT_RECORD) == 20, "layout");

// The code-buffer descriptor at the locked MJPEG surface: the driver reads the block size (KiB) and its
// offset in the frame buffer, and writes two opaque tokens (never kernel addresses) at 16 and 24.
struct MJPEG_CODE_BUFFER { // 32 bytes
    ULONG Reserved0[4];
    ULONG NotifyToken; // 16, written
    ULONG SizeKiB;     // 20
    ULONG EngineToken; // 24, written
    ULONG Offset;      // 28
};
static_assert(sizeof(MJPEG_CODE_BUFFER) == 32 && offsetof(MJPEG_CODE_BUFFER, Offset) == 28, "layout");

struct MJPEG_PARAMS { // 220 bytes
    ULONG Size;       // 220
    ULONG Width;      // 4
    ULONG Height;     // 8
    USHORT Planes;
    USHORT BitsPerPixel;
    ULONG Ignored16[8];        // 16-47
    ULONG NoMarkerSetup;       // 48
    ULONG Ignored52[4];        // 52-67
    ULONG Mode;                // 68: 0 compression, 1 decompression
    ULONG Ignored72;           // 72
    ULONG FirstFieldParity;    // 76
    ULONG Ignored80;           // 80
    ULONG FiftyHertz;          // 84
    ULONG FramesPerSecond;     // 88
    ULONG FieldsPerFrame;      // 92
    ULONG SourceLines;         // 96
    ULONG SourceWidth;         // 100
    ULONG DestinationLines;    // 104
    ULONG DestinationWidth;    // 108
    ULONG Ignored112[4];       // 112-127
    ULONG WindowCopy[4];       // 128-143
    ULONG Ignored144[5];       // 144-163
    ULONG TwoFieldBuffers;     // 164
    ULONG Ignored168[5];       // 168-187
    ULONG HuffmanEveryField;   // 188
    ULONG Ignored192[3];       // 192-203
    ULONG TargetKiB;           // 204
    ULONG SingleFieldHandling; // 208
    ULONG Ignored212[2];       // 212-219
};
static_assert(sizeof(MJPEG_PARAMS) == 220 && offsetof(MJPEG_PARAMS, Mode) == 68, "layout");
static_assert(offsetof(MJPEG_PARAMS, TwoFieldBuffers) == 164 && offsetof(MJPEG_PARAMS, TargetKiB) == 204, "layout");

struct MJPEG_BUFFER_DESCRIPTOR { // 148 bytes
    ULONG Size;                  // 148
    ULONG One;                   // 1
    ULONG Inner;                 // 124
    ULONG Zero12[3];
    ULONG Kind;       // 24: 0
    ULONG Buffer;     // 28: the caller's buffer (the request's output buffer)
    ULONG BufferSize; // 32
    ULONG DataLength; // 36
    ULONG TimeStamp;  // 40
    ULONG FieldDelta; // 44
    ULONG Zero48;
    ULONG BufferAgain; // 52, cleared at completion
    ULONG Zero56;
    ULONG FieldsPerFrame; // 60 (playback)
    ULONG Zero64[21];
};
static_assert(sizeof(MJPEG_BUFFER_DESCRIPTOR) == 148 && offsetof(MJPEG_BUFFER_DESCRIPTOR, TimeStamp) == 40, "layout");

// The statistics block (136 bytes).
struct MJPEG_STATISTICS {
    ULONG FramesCompleted;
    ULONG LastFieldLength;
    ULONG LastTimeStamp;
    ULONG SkippedFields;
    ULONG LostFields;
    ULONG QueueRequests;
    ULONG FieldCounter;
    ULONG ScaleFactor;
    ULONG TargetVolume;
    ULONG Volume1;
    ULONG Volume2;
    ULONG LastFeedError;
    ULONG StarvedFrames;
    ULONG CodedFields;    // fields taken from the ring
    ULONG MissedFields;   // field interrupts without a code-ready
    ULONG BadFields;      // fields that were not whole JPEG fields
    ULONG Rewrites;       // target-volume rewrites
    ULONG FramesFed;      // playback: queued frames begun in the code ring, each once
    ULONG FramesRepeated; // playback: frames begun in the code ring again (held, paused or not yet due)
    ULONG RequestsQueued; // requests in the driver now (in playback the head is the frame being fed)
    ULONG Reserved[14];
};
static_assert(sizeof(MJPEG_STATISTICS) == 136, "layout");

struct MJPEG_CODEC_REGISTER { // 8 bytes
    ULONG Index;
    LONG Value;
};
static_assert(sizeof(MJPEG_CODEC_REGISTER) == 8, "layout");
