// What the driver's source files share: the device extension, the per-open context and the primitives.
#pragma once

#include "vt2ctrl/vt2ctrl.h"

#include "display/videoint.h"
#include "win32/token32.h"

inline constexpr ULONG kMaxBoards = 16;
inline constexpr ULONG kMaxHooks = 4;
inline constexpr ULONG kMaxBlocksPerOpen = 64;
inline constexpr ULONG kMaxBytesPerOpen = 64u << 20;
inline constexpr ULONG kMaxMappingsPerOpen = 64;

// A mapping of a block into the caller's address space.
struct MAPPING {
    ULONG Token; // 0: free slot
    ULONG Block; // index + 1 of the block it maps
    PVOID UserAddress;
    PMDL Mdl;
};

struct BLOCK {
    ULONG Handle; // 0: free slot
    PVOID Address;
    ULONG Size; // as rounded up to 4 for the caller
};

// FsContext of an open file: what the caller holds, released at cleanup.
struct OPEN_CONTEXT {
    BLOCK Blocks[kMaxBlocksPerOpen];
    MAPPING Mappings[kMaxMappingsPerOpen];
    ULONG Bytes;
    ULONG Generation;
};

// A board record the driver handed out. A record in use (a request that resolved it, a partner driver that
// holds it) is only retired when it is freed; it goes with its last use.
struct BOARD_ENTRY {
    BOARD_RECORD* Record; // null: free slot
    ULONG Handle;
    PFILE_OBJECT Owner;       // the open that recorded it; its record goes when it is closed
    PFILE_OBJECT EventsOwner; // the open whose field events the board holds
    PFILE_OBJECT WordsOwner;  // the open whose count and status words the board writes
    LONG Uses;
    bool Retired;
    // The board's I2C devices (encoder, tuner, audio switch, audio processor): each request's shadow
    // read-modify-write and its bus transfers go together, whatever thread sends it.
    FAST_MUTEX DevicesLock;
};

// A capture board's and its display card's windows as this driver found and mapped them; the k-th capture
// board on the bus sits on the k-th display card.
inline constexpr ULONG kMaxChips = 4;
inline constexpr ULONG kMaxCards = 4;
struct BOARD_RESOURCES {
    bool Mapped;
    ULONG Apertures[kMaxChips]; // register windows, from the capture board's base address registers
    ULONG ApertureSize;
    ULONG FrameBuffer; // the display card's memory window
    ULONG FrameBufferSize;
};

// A field-callback registration with the display driver, one per hooked board.
struct HOOK {
    BOARD_RECORD* Board;
    ULONG Callback; // token of this slot's callback
    KDPC Dpc;
    KSPIN_LOCK Lock; // the DPC's writes against the release of the caller's words and the counter's reset
    PFILE_OBJECT VideoFile;
    VIDEO_INTERRUPT_INTERFACE Interface; // referenced while the hook is on
};

struct DEVICE_EXTENSION {
    VT2CTRL_PUBLISHED Published;
    PDEVICE_OBJECT DeviceObject;
    PDRIVER_OBJECT DriverObject;
    ULONG InterruptLevel;
    ULONG InterruptVector;
    KIRQL InterruptRequestLevel;
    ULONG Affinity;
    ULONG MappedVector;
    PVOID InterruptObject;
    KSPIN_LOCK Lock;
    PDEVICE_OBJECT IoModuleDevice;
    ULONG RegistrationContext;
    PDEVICE_OBJECT VbiDevice;
    PDEVICE_OBJECT MjpegDevice;
    BOARD_RECORD* CurrentBoard;
    BOARD_RECORD* InterruptBoard;
    // The list of RECORD_NEW_BOARD (the newest board only) and every record handed out.
    BOARD_RECORD* ListHead;
    ULONG BoardCount;
    KSPIN_LOCK BoardsLock;
    BOARD_ENTRY Boards[kMaxBoards];
    ULONG NextBoardHandle;
    HOOK Hooks[kMaxHooks];
    BOARD_RESOURCES Resources[kMaxCards];
    PUCHAR BoardServices; // the tables, in pool
    PUCHAR DecoderServices;
};

extern DEVICE_EXTENSION* g_extension;

// Board record access.
inline INTERRUPT_AREA* AreaA(BOARD_RECORD* b) {
    return reinterpret_cast<INTERRUPT_AREA*>(static_cast<ULONG_PTR>(b->AreaA));
}
inline BOARD_STATE* AreaB(BOARD_RECORD* b) {
    return reinterpret_cast<BOARD_STATE*>(static_cast<ULONG_PTR>(b->AreaB));
}
inline ULONG Address32(const void* p) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(p));
}

// A routine behind a Token32 token (null for a dead token).
template <class F> F* Routine(ULONG token) {
    return reinterpret_cast<F*>(telvio::win32::Token32::Resolve(token));
}

// Results of the hardware steps (0 done, 1 failed) as the request's status.
inline NTSTATUS Answer(ULONG result) {
    return result == 0 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

// BoardRecord.cpp
// The record of a live handle with a use taken (ReleaseBoard ends it); null for any other handle.
BOARD_RECORD* ResolveBoard(ULONG handle);
// The current board with a use taken; null when there is none.
BOARD_RECORD* UseCurrentBoard(DEVICE_EXTENSION* e);
void ReleaseBoard(BOARD_RECORD* board);
BOARD_ENTRY* EntryOf(BOARD_RECORD* board); // under BoardsLock, or for a record in use
void SetOwners(BOARD_RECORD* board, PFILE_OBJECT* events, PFILE_OBJECT* words);
// The devices lock of a record in use (at APC_LEVEL or below; not taken twice by one thread).
void LockDevices(BOARD_RECORD* board);
void UnlockDevices(BOARD_RECORD* board);
NTSTATUS RecordNewBoard(DEVICE_EXTENSION* e, PIRP irp, VT2CTRL_NEW_BOARD* request, ULONG* handle);
void FreeBoards(DEVICE_EXTENSION* e);
void FreeAllBoardsAtUnload(DEVICE_EXTENSION* e);
// A handle closes: its events and words go, and the boards it recorded.
void ReleaseForFile(DEVICE_EXTENSION* e, PFILE_OBJECT file);
void UnmapResources(DEVICE_EXTENSION* e);
// The mapped windows of the card whose memory window is `frameBuffer`; null when none.
const BOARD_RESOURCES* ResourcesOfMemoryWindow(DEVICE_EXTENSION* e, ULONG frameBuffer);
NTSTATUS SetApertures(DEVICE_EXTENSION* e, const VT2CTRL_APERTURES* request);
NTSTATUS SetAperture0(DEVICE_EXTENSION* e, ULONG aperture);
bool CreateServiceTables(DEVICE_EXTENSION* e);
void DeleteServiceTables(DEVICE_EXTENSION* e);
void StallMicroseconds(ULONG microseconds);
void WriteVersionBytes(PUCHAR bytes);
bool IsRegisterWindow(ULONG address);

// Interrupts.cpp
ULONG Subscribe(BOARD_RECORD* board, ULONG callback, ULONG mask, ULONG reserved);
ULONG Unsubscribe(BOARD_RECORD* board, ULONG callback, ULONG mask, ULONG reserved);
void SubscriberRoutine(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);
bool CreateHooks(DEVICE_EXTENSION* e);
void DeleteHooks(DEVICE_EXTENSION* e);
ULONG HookOn(DEVICE_EXTENSION* e, BOARD_RECORD* board);
ULONG HookOff(DEVICE_EXTENSION* e, BOARD_RECORD* board);
ULONG FieldEventsOn(DEVICE_EXTENSION* e, BOARD_RECORD* board, ULONG even, ULONG odd, KPROCESSOR_MODE mode,
                    PFILE_OBJECT owner);
ULONG FieldEventsOff(DEVICE_EXTENSION* e, BOARD_RECORD* board);
ULONG FieldCounter(DEVICE_EXTENSION* e, BOARD_RECORD* board, VT2CTRL_BOARD_WORDS* request, KPROCESSOR_MODE mode,
                   PFILE_OBJECT owner);
ULONG CloseBoard(DEVICE_EXTENSION* e, BOARD_RECORD* board);
void ReleaseCallerWords(DEVICE_EXTENSION* e, BOARD_RECORD* board);

// Registers.cpp: the capture chips' windows.
ULONG ChipWindow(BOARD_RECORD* board, ULONG chip);
ULONG ReadChip(BOARD_RECORD* board, ULONG chip, ULONG offset);
void WriteChip(BOARD_RECORD* board, ULONG chip, ULONG offset, ULONG value);
UCHAR ReadChipByte(BOARD_RECORD* board, ULONG chip, ULONG offset);
void WriteChipByte(BOARD_RECORD* board, ULONG chip, ULONG offset, UCHAR value);

// I2c.cpp: the I/O module's bus.
ULONG I2cWrite(BOARD_RECORD* board, ULONG address, const UCHAR* first, ULONG firstLength, const UCHAR* second,
               ULONG secondLength);
ULONG I2cWriteRead(BOARD_RECORD* board, ULONG readAddress, const UCHAR* write, ULONG writeLength, PUCHAR read,
                   ULONG readLength);
UCHAR I2cReadByte(BOARD_RECORD* board, ULONG readAddress);

// Decoder.cpp
ULONG DecoderWrite(BOARD_RECORD* board, ULONG reg, ULONG value);
UCHAR DecoderShadow(BOARD_RECORD* board, ULONG reg);
UCHAR DecoderRead(BOARD_RECORD* board, ULONG reg);
ULONG DecoderReadChecked(BOARD_RECORD* board, ULONG reg, UCHAR* value);
ULONG Initialize(DEVICE_EXTENSION* e, BOARD_RECORD* board);
ULONG DecoderInitialize(BOARD_RECORD* board);
NTSTATUS DecoderControl(BOARD_RECORD* board, ULONG function, PVOID buffer, ULONG* returned);
ULONG DecoderWriteBack(BOARD_RECORD* board);

// Devices.cpp: encoder, tuner, audio processor, audio switch, EEPROM. The initialisations and the write-back
// run under the caller's LockDevices; DeviceControl takes it itself.
ULONG EncoderInitialize(BOARD_RECORD* board, bool request);
ULONG TunerInitialize(BOARD_RECORD* board);
ULONG AudioReset(BOARD_RECORD* board);
ULONG AudioWriteBack(BOARD_RECORD* board);
NTSTATUS DeviceControl(BOARD_RECORD* board, ULONG function, PVOID buffer, ULONG* returned);

// Capture.cpp: capture engine, register window by byte offset, memory services.
void SetEngineMasks();
NTSTATUS CaptureControl(DEVICE_EXTENSION* e, BOARD_RECORD* board, ULONG function, PVOID buffer, ULONG* returned);
NTSTATUS AllocateForCaller(OPEN_CONTEXT* open, VT2CTRL_MEMORY* request);
NTSTATUS FreeForCaller(OPEN_CONTEXT* open, const VT2CTRL_MEMORY_FREE* request);
NTSTATUS MapForCaller(OPEN_CONTEXT* open, VT2CTRL_MAPPING* request);
NTSTATUS UnmapForCaller(OPEN_CONTEXT* open, const VT2CTRL_MAPPING* request);
NTSTATUS CopyFromMemoryWindow(DEVICE_EXTENSION* e, const VT2CTRL_COPY* request, KPROCESSOR_MODE mode);
void ReleaseOpen(OPEN_CONTEXT* open);
