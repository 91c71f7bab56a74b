// What the driver's source files share: the per-board MJPEG area (control block, codec shadow, engine state),
// the device extension and the routines of each file.
#pragma once

#include "vt2mjpeg/vt2mjpeg.h"

#include "vt2ctrl/vt2ctrl.h"
#include "win32/token32.h"

inline constexpr ULONG kPoolTag = 0x206B6444; // "Ddk "
inline constexpr ULONG kRingSlots = 60;
inline constexpr ULONG kCopyPoolSize = 512 * 1024;
inline constexpr ULONG kHalfPool = 256 * 1024;
inline constexpr ULONG kSlotCapacity = 0x40000;
inline constexpr ULONG kCallbackSlots = 16;
inline constexpr ULONG kCodecIndices = 179;

// Board states.
enum : ULONG {
    kStateNone = 0,
    kStateOpen = 1,
    kStateConfigured = 2,
    kStateCodecReady = 3,
    kStatePrepared = 4,
    kStateRunning = 5,
    kStateMoved = 9,
    kStateStopping = 10,
};

// Engine callbacks by mask.
enum : ULONG { kMaskThreshold = 1, kMaskCodeReady = 2, kMaskField = 4, kMaskUnused = 8, kMaskEmpty = 16 };
enum CallbackId : ULONG { kCallbackNone, kCallbackField, kCallbackCodeReady, kCallbackThreshold, kCallbackEmpty };

// A word that request threads and the DPC both reach without a common lock (the board state, the mode, the
// stopping and pause flags): each read and write is one whole atomic step, so a queue request on one thread
// sees either the old or the new state of a start or stop on another.
struct SHARED_WORD {
    ULONG Value;
    operator ULONG() const { return __atomic_load_n(&Value, __ATOMIC_ACQUIRE); }
    SHARED_WORD& operator=(ULONG v) {
        __atomic_store_n(&Value, v, __ATOMIC_RELEASE);
        return *this;
    }
    SHARED_WORD& operator=(const SHARED_WORD& other) { return *this = static_cast<ULONG>(other); }
};
static_assert(sizeof(SHARED_WORD) == sizeof(ULONG), "layout");

// A queued caller buffer. Irp null: a free slot, or one whose request was cancelled.
struct RING_SLOT {
    PIRP Irp;
    MJPEG_BUFFER_DESCRIPTOR* Descriptor; // system mapping of the caller's descriptor
    PMDL DescriptorMdl;
    PUCHAR Buffer; // system mapping of the request's output buffer
    ULONG BufferSize;
    ULONG DataLength;
};

struct REQUEST_RING {
    RING_SLOT Slots[kRingSlots];
    ULONG Head; // next to complete
    ULONG Tail; // next free
};

struct FIELD_SLOT {
    PUCHAR Copy;
    ULONG Capacity;
    ULONG Length;
    ULONG TimeStamp;
    ULONG Ready;
    ULONG Parity;
    ULONG Status;
    ULONG HardwarePosition;
    ULONG ReadPosition;
    ULONG ByteCount;
    ULONG Busy;
};

struct HOLD_BUFFER {
    PUCHAR Buffer;
    ULONG Length;
    ULONG Capacity;
};

struct CONTROL_BLOCK {
    BOARD_RECORD* Board;
    ULONG OpenCount;
    ULONG CallbacksRegistered;
    ULONG StopRequest;
    SHARED_WORD State;
    ULONG SavedState;
    SHARED_WORD Stopping;
    ULONG Route;
    ULONG Referenced; // the board record is held through its service table
    // Time base.
    ULONG FieldCounter;
    ULONG FieldsSinceCode;
    ULONG Parity;
    ULONG WaitingFirst;
    ULONG Resync;
    ULONG CodeSeen;
    // Parameters and what follows from them.
    MJPEG_PARAMS Params;
    SHARED_WORD Mode;
    ULONG SourceWidth, SourceLines, DestinationWidth, DestinationLines;
    ULONG FiftyHertz;
    ULONG FieldsPerFrame;
    ULONG FirstParity;
    ULONG TwoFieldBuffers;
    ULONG SingleField;
    ULONG NoMarkerSetup;
    ULONG Huffman;
    ULONG MaxFieldSize;
    ULONG ScaleInitial, ScaleMinimum, ScaleMaximum, ScaleShift;
    ULONG TargetKiB;
    // Rate control.
    ULONG NextScale;
    ULONG CodecScale, CodecTarget, Volume1, Volume2;
    ULONG ProgrammedTarget;
    // Pacing.
    ULONG PacingClock, DueTime, FramePeriod, CapturePeriod;
    // Capture.
    FIELD_SLOT Slots[2];
    ULONG CurrentSlot;
    ULONG SkipMark;
    ULONG FieldsInBuffer;
    ULONG LastStoredParity;
    ULONG CodeRingSize;
    // Queue.
    REQUEST_RING* Ring;
    PUCHAR CopyPool;
    KSPIN_LOCK QueueLock;
    // Playback feed.
    ULONG Threshold, Leftover, FrameOffset, Holding, CompletingAll, Starved, RepeatCounter;
    ULONG InFrame;                   // the current frame was taken at its boundary and is not yet all in the code ring
    ULONG FramesFed, FramesRepeated; // frames begun in the code ring: queued ones new, and ones shown again
    SHARED_WORD Paused, PausePending;
    ULONG ExpectedPolarity, SingleStep, StallWatch, StallArmed, HoldIndex, LastFeedError, FlushRequested;
    HOLD_BUFFER Hold[2];
    // Counters.
    ULONG MissedCount, BadCount, RewriteCount;
    ULONG Skipped, Lost, Missed, FramesCompleted, LastFieldLength, LastStamp, QueueRequests, CodedFields;
    PULONG FrameCounter;
    PMDL FrameCounterMdl;
    PULONG ByteCounter;
    PMDL ByteCounterMdl;
    ULONG KeepCounters;
    ULONG BusTiming;
};

struct CALLBACK_ENTRY {
    ULONG Routine; // CallbackId
    ULONG Flags;   // bit 0 enabled, bits 1-5 the source mask
};

struct ENGINE_STATE {
    ULONG Aperture;    // register window of chip 0
    ULONG FrameBuffer; // memory window
    PUCHAR Block;      // our mapping of the code-buffer block (MmMapIoSpace)
    ULONG BlockBytes;
    ULONG Inverted;
    ULONG Route;
    ULONG RingLength;
    ULONG BaseRegister;
    ULONG HostLimit;
    ULONG ReadPosition; // bytes from the ring start
    ULONG ByteCount;
    ULONG WritePosition; // playback: bytes from the ring start
    ULONG SetUp;
    ULONG Sources[5]; // sources 1, 2, 4, 8, 16: bit 1 enabled
    CALLBACK_ENTRY Callbacks[kCallbackSlots];
    PKTHREAD DpcThread; // the DPC's thread while it runs the callbacks (it holds the bus lock then)
    ULONG ListRunning;
    ULONG SavedIndex19;
    ULONG ListScale;
    ULONG RewriteTarget;
    ULONG RewritePending;
    ULONG InterruptCallback; // token of the interrupt-time callback while registered
    ULONG NotifyToken, EngineToken;
    ULONG Shadow[20];   // engine registers by index
    KSPIN_LOCK BusLock; // single codec accesses against the DPC's lists
};

struct CODEC_SHADOW {
    ULONG DecoderType;
    UCHAR Registers[kCodecIndices];
};

// Control block, codec shadow and engine state, in the board's 2396 bytes.
struct MJPEG_AREA {
    CONTROL_BLOCK Control;
    CODEC_SHADOW Codec;
    ENGINE_STATE Engine;
};
static_assert(sizeof(MJPEG_AREA) <= kMjpegAreaSize, "area D");

struct DEVICE_EXTENSION {
    PDEVICE_OBJECT DeviceObject;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT IoModuleDevice;
    PDEVICE_OBJECT ControlDevice;
    KDPC Dpc;
};

extern DEVICE_EXTENSION* g_extension;
extern LONG g_initialisations;

inline MJPEG_AREA* AreaOf(BOARD_RECORD* b) {
    return reinterpret_cast<MJPEG_AREA*>(static_cast<ULONG_PTR>(b->AreaD));
}
template <class F> F* Routine(ULONG token) {
    return reinterpret_cast<F*>(telvio::win32::Token32::Resolve(token));
}
inline ULONG Address32(const void* p) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(p));
}
// Busy-waits of the request path. The DPC does not wait: the engine needs no settling time there (its waits
// come between codec-bus steps that complete synchronously), and a DPC that spins holds off the next
// interrupt of the board.
inline void Stall(ULONG microseconds) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
        return;
    while (microseconds > 0) {
        const ULONG step = microseconds < 1000 ? microseconds : 1000;
        KeStallExecutionProcessor(step);
        microseconds -= step;
    }
}
inline void WaitMilliseconds(ULONG ms) {
    Stall(ms * 1000);
}

// Engine.cpp: the codec engine and the JPEG codec.
ULONG EngineSetUp(MJPEG_AREA* area, BOARD_RECORD* board, const MJPEG_CODE_BUFFER* descriptor, ULONG sizeKiB,
                  ULONG route, MJPEG_CODE_BUFFER* writeBack);
void EngineShutDown(MJPEG_AREA* area);
void EngineReset(MJPEG_AREA* area);
ULONG EngineMove(MJPEG_AREA* area, const MJPEG_CODE_BUFFER* descriptor, ULONG sizeKiB);
void EngineEnableSources(MJPEG_AREA* area, bool enable);
ULONG EngineRegisterCallback(MJPEG_AREA* area, CallbackId routine, ULONG mask);
void EngineEnableCallback(MJPEG_AREA* area, CallbackId routine, bool enable);
void EngineEnableCallbackLocked(MJPEG_AREA* area, CallbackId routine, bool enable);
// The bus lock: the DPC holds it while the engine callbacks run; requests take it to change what they read.
// The DPC already holds it; the unlock undoes exactly what the lock did.
bool InEngineDpc(MJPEG_AREA* area);
void EngineLock(MJPEG_AREA* area, KIRQL* irql);
void EngineUnlock(MJPEG_AREA* area, KIRQL irql);
void EngineClearCallbacks(MJPEG_AREA* area);
void EngineDispatch(MJPEG_AREA* area, ULONG status);
void EngineWrite(MJPEG_AREA* area, ULONG index, ULONG value);
ULONG EngineRead(MJPEG_AREA* area, ULONG index);
ULONG EngineHostPosition(MJPEG_AREA* area, ULONG bytes);
void ListStart(MJPEG_AREA* area);
void ListStop(MJPEG_AREA* area);
void RunFieldList(MJPEG_AREA* area);
void ReadFieldResults(MJPEG_AREA* area, ULONG* scale, ULONG* target, ULONG* volume1, ULONG* volume2, ULONG* status);
ULONG CopyFieldOut(MJPEG_AREA* area, PUCHAR to, ULONG capacity);
void AdvanceRead(MJPEG_AREA* area, ULONG bytes);
UCHAR RingByte(MJPEG_AREA* area, ULONG offset);
ULONG FeedRoom(MJPEG_AREA* area);
ULONG WriteRing(MJPEG_AREA* area, const UCHAR* data, ULONG length);
void SetDirection(MJPEG_AREA* area, bool compress, ULONG timing);
void CodecLines(MJPEG_AREA* area, UCHAR lines);
void CodecOutput(MJPEG_AREA* area, bool on);
void CodecResetSequence(MJPEG_AREA* area);
ULONG CodecWrite(MJPEG_AREA* area, ULONG address, UCHAR value);
LONG CodecRead(MJPEG_AREA* area, ULONG address);
ULONG CodecLoad(MJPEG_AREA* area);
ULONG CodecLoadDefaults(MJPEG_AREA* area);
ULONG CodecCompressionSetUp(MJPEG_AREA* area);
ULONG CodecDecompressionSetUp(MJPEG_AREA* area);
ULONG CodecAddress(ULONG index); // codec address of a register index, 0xFFFF for none
bool ShadowIndex(ULONG address, ULONG* index);

// MjpegOperate.cpp, Mjpeg.cpp and MjpegInterrupts.cpp: the operations, the board states and the interrupt path.
ULONG Operate(DEVICE_EXTENSION* e, PIRP irp, ULONG code, BOARD_RECORD* board, PVOID data, ULONG length, bool* pending);
ULONG Initialize(BOARD_RECORD* board, const MJPEG_INIT_RECORD* record, KPROCESSOR_MODE mode, bool resume);
ULONG Uninitialize(BOARD_RECORD* board);
ULONG Suspend(BOARD_RECORD* board);
ULONG MoveCodeBuffer(BOARD_RECORD* board, const MJPEG_INIT_RECORD* record, KPROCESSOR_MODE mode);
void CleanupQueues(BOARD_RECORD* board);
// The boards the driver serves, each from its first initialisation to its last uninitialisation: each has
// an interrupt-time routine of its own (the display driver's interface passes no context) that hands every
// interrupt on to the DPC. ServeBoard answers that routine (null when every slot is taken).
using INTERRUPT_ROUTINE = void(ULONG flags, ULONG status, ULONG, ULONG);
INTERRUPT_ROUTINE* ServeBoard(BOARD_RECORD* board);
void StopServing(BOARD_RECORD* board);
// Each served board in turn (a board stops being served only from request context, as this runs).
void ForEachServedBoard(void (*routine)(BOARD_RECORD* board));
void MjpegDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
void FieldCallback(MJPEG_AREA* area, ULONG status);
void CodeReadyCallback(MJPEG_AREA* area, ULONG status);
void ThresholdCallback(MJPEG_AREA* area, ULONG status);
ULONG NextScaleFactor(const CONTROL_BLOCK* c, ULONG actual, ULONG target, ULONG scale);
