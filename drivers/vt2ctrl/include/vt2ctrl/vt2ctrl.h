// The board-control driver's wire contract: device names, I/O-control codes and request layouts for the card
// API, and the board record that vt2ctrl shares with vt2mjpeg, vt2vbi and the I/O-module driver.
//
// Every code is (device type << 16) | (function << 2), METHOD_BUFFERED, FILE_ANY_ACCESS. Lengths are checked
// exactly; a wrong length completes with STATUS_INVALID_BUFFER_SIZE, an unknown code with
// STATUS_INVALID_PARAMETER. A hardware step that fails completes with an error status (DeviceIoControl answers
// FALSE): STATUS_IO_DEVICE_ERROR when the bus did not acknowledge or a device is not fitted, and
// STATUS_INVALID_PARAMETER for a value out of range or a handle, address or token the driver did not hand out.
//
// Handles: the board handle of RECORD_NEW_BOARD, the memory handle of VT2CTRL_ALLOCATE and the mapping token
// of VT2CTRL_MAP are opaque numbers, never kernel addresses. Memory handles and mappings belong to the file
// handle that made them and are released when it is closed. Kernel-mode partners turn a board handle into its
// record with the ResolveBoard routine published at the start of the device extension of "\Device\vtctrl20".
#pragma once

#include "ntkernel/ntddk.h"

#include <cstddef>

#define VT2CTRL_DEVICE_NAME u"\\Device\\vtctrl20"
#define VT2CTRL_LINK_NAME u"\\DosDevices\\VOVIVA2"
#define VT2CTRL_USER_NAME "\\\\.\\VOVIVA2"
#define VT2VBI_DEVICE_NAME u"\\Device\\vtvbi20"
#define VT2MJPEG_DEVICE_NAME u"\\Device\\vtmjpeg20"

#define VT2CTRL_CODE(type, function) (((ULONG)(type) << 16) | ((ULONG)(function) << 2))

// --- device type 0x9300: driver-wide ------------------------------------------------------------------------
#define IOCTL_VT2CTRL_AREA_SIZE VT2CTRL_CODE(0x9300, 0x930)        // in 4, out 4: 212
#define IOCTL_VT2CTRL_NOP_931 VT2CTRL_CODE(0x9300, 0x931)          // any
#define IOCTL_VT2CTRL_NOP_932 VT2CTRL_CODE(0x9300, 0x932)          // any
#define IOCTL_VT2CTRL_RECORD_NEW_BOARD VT2CTRL_CODE(0x9300, 0x933) // in 80, out 4: board handle
#define IOCTL_VT2CTRL_FREE_BOARDS VT2CTRL_CODE(0x9300, 0x934)      // any
#define IOCTL_VT2CTRL_BOARD_COUNT VT2CTRL_CODE(0x9300, 0x935)      // in 4, out 4
#define IOCTL_VT2CTRL_ALLOCATE VT2CTRL_CODE(0x9300, 0x936)         // in 8, out 12 (VT2CTRL_MEMORY)
#define IOCTL_VT2CTRL_FREE VT2CTRL_CODE(0x9300, 0x937)             // in 8 (VT2CTRL_MEMORY_FREE)
#define IOCTL_VT2CTRL_STEP VT2CTRL_CODE(0x9300, 0x938)             // in 12, out 12
#define IOCTL_VT2CTRL_NOP_939 VT2CTRL_CODE(0x9300, 0x939)          // in 12
#define IOCTL_VT2CTRL_SUBSCRIBE VT2CTRL_CODE(0x9300, 0x93A)        // in 12, out 4; kernel mode only
#define IOCTL_VT2CTRL_UNSUBSCRIBE VT2CTRL_CODE(0x9300, 0x93B)      // in 12, out 4; kernel mode only
#define IOCTL_VT2CTRL_SET_APERTURES VT2CTRL_CODE(0x9300, 0x93C)    // in 24 (VT2CTRL_APERTURES)
#define IOCTL_VT2CTRL_SET_APERTURE0 VT2CTRL_CODE(0x9300, 0x93D)    // in 4
#define IOCTL_VT2CTRL_MAP VT2CTRL_CODE(0x9300, 0xB8A)              // in 16, out 16 (VT2CTRL_MAPPING)
#define IOCTL_VT2CTRL_UNMAP VT2CTRL_CODE(0x9300, 0xB8B)            // in 16 (VT2CTRL_MAPPING)

// --- device type 0x9301: per board, dword 0 the board handle -------------------------------------------------
#define IOCTL_VT2CTRL_BOARD_AREA_SIZE VT2CTRL_CODE(0x9301, 0x930)  // in 4, out 4: 1060
#define IOCTL_VT2CTRL_INITIALIZE VT2CTRL_CODE(0x9301, 0x931)       // in 4
#define IOCTL_VT2CTRL_CLOSE_BOARD VT2CTRL_CODE(0x9301, 0x932)      // in 4
#define IOCTL_VT2CTRL_FIELD_EVENTS_ON VT2CTRL_CODE(0x9301, 0x933)  // in 16 (VT2CTRL_FIELD_EVENTS)
#define IOCTL_VT2CTRL_FIELD_EVENTS_OFF VT2CTRL_CODE(0x9301, 0x934) // in 4
#define IOCTL_VT2CTRL_CONFIGURATION VT2CTRL_CODE(0x9301, 0x935)    // in 16, out 16 (VT2CTRL_BOARD_WORDS)
#define IOCTL_VT2CTRL_FIELD_COUNTER VT2CTRL_CODE(0x9301, 0x936)    // in 16, out 16 (VT2CTRL_BOARD_WORDS)
#define IOCTL_VT2CTRL_WRITE_BACK VT2CTRL_CODE(0x9301, 0x937)       // in 4
#define IOCTL_VT2CTRL_HOOK_ON VT2CTRL_CODE(0x9301, 0x938)          // in 4
#define IOCTL_VT2CTRL_HOOK_OFF VT2CTRL_CODE(0x9301, 0x939)         // in 4

// Register records (VT2CTRL_REGISTER, 28 bytes).
#define IOCTL_VT2CTRL_ENGINE_WRITE VT2CTRL_CODE(0x9301, 0x944)
#define IOCTL_VT2CTRL_DECODER_WRITE VT2CTRL_CODE(0x9301, 0x949)
#define IOCTL_VT2CTRL_AUDIO_WRITE VT2CTRL_CODE(0x9301, 0x94B)
#define IOCTL_VT2CTRL_ENGINE_LAST VT2CTRL_CODE(0x9301, 0x958)
#define IOCTL_VT2CTRL_DECODER_SHADOW VT2CTRL_CODE(0x9301, 0x95D)
#define IOCTL_VT2CTRL_ENGINE_READ VT2CTRL_CODE(0x9301, 0x96C)
#define IOCTL_VT2CTRL_DECODER_READ VT2CTRL_CODE(0x9301, 0x971)
#define IOCTL_VT2CTRL_AUDIO_READ VT2CTRL_CODE(0x9301, 0x973)

// Video decoder (VT2CTRL_VALUES, 12 bytes, unless stated).
#define IOCTL_VT2CTRL_DECODER_INIT VT2CTRL_CODE(0x9301, 0x9F8) // in 4
#define IOCTL_VT2CTRL_SET_INPUT VT2CTRL_CODE(0x9301, 0x9F9)
#define IOCTL_VT2CTRL_SET_STANDARD VT2CTRL_CODE(0x9301, 0x9FA)
#define IOCTL_VT2CTRL_DETECT_STANDARD VT2CTRL_CODE(0x9301, 0x9FB) // in 12, out 12
#define IOCTL_VT2CTRL_BRIGHTNESS VT2CTRL_CODE(0x9301, 0x9FC)
#define IOCTL_VT2CTRL_SATURATION VT2CTRL_CODE(0x9301, 0x9FD)
#define IOCTL_VT2CTRL_HUE VT2CTRL_CODE(0x9301, 0x9FE)
#define IOCTL_VT2CTRL_CONTRAST VT2CTRL_CODE(0x9301, 0x9FF)
#define IOCTL_VT2CTRL_DECODER_OPTION VT2CTRL_CODE(0x9301, 0xA01)
#define IOCTL_VT2CTRL_AUTO_CHROMA VT2CTRL_CODE(0x9301, 0xA03)
#define IOCTL_VT2CTRL_SCALER_SIZE VT2CTRL_CODE(0x9301, 0xA13)    // in 20 (VT2CTRL_SCALING)
#define IOCTL_VT2CTRL_DECODER_STATUS VT2CTRL_CODE(0x9301, 0xA16) // in 12, out 12
#define IOCTL_VT2CTRL_DISPLAY_PATH VT2CTRL_CODE(0x9301, 0xA15)
#define IOCTL_VT2CTRL_STANDARD_CHANGE VT2CTRL_CODE(0x9301, 0xA17)
#define IOCTL_VT2CTRL_SET_ROUTING VT2CTRL_CODE(0x9301, 0xA19)
#define IOCTL_VT2CTRL_COPY_MEMORY VT2CTRL_CODE(0x9301, 0xA1A) // VT2CTRL_COPY

// TV-output encoder (VT2CTRL_VALUE, 8 bytes, unless stated).
#define IOCTL_VT2CTRL_ENCODER_INIT VT2CTRL_CODE(0x9301, 0xA5C) // in 4
#define IOCTL_VT2CTRL_ENCODER_STANDARD VT2CTRL_CODE(0x9301, 0xA5D)
#define IOCTL_VT2CTRL_ENCODER_PRESENT VT2CTRL_CODE(0x9301, 0xA62)
#define IOCTL_VT2CTRL_ENCODER_OUTPUT VT2CTRL_CODE(0x9301, 0xA6A)
#define IOCTL_VT2CTRL_ENCODER_FLAGS VT2CTRL_CODE(0x9301, 0xA6C) // in 16

// Tuner (VT2CTRL_TUNER, 32 bytes).
#define IOCTL_VT2CTRL_TUNER_INIT VT2CTRL_CODE(0x9301, 0xAC0) // in 4
#define IOCTL_VT2CTRL_TUNE VT2CTRL_CODE(0x9301, 0xAC1)
#define IOCTL_VT2CTRL_TUNER_STATUS VT2CTRL_CODE(0x9301, 0xAC2) // out 32
#define IOCTL_VT2CTRL_TUNE_ONLY VT2CTRL_CODE(0x9301, 0xAC3)
#define IOCTL_VT2CTRL_TUNER_MUTE VT2CTRL_CODE(0x9301, 0xAC4)
#define IOCTL_VT2CTRL_TUNE_ECHO VT2CTRL_CODE(0x9301, 0xAC5) // out 32

// Audio switch (VT2CTRL_VALUE).
#define IOCTL_VT2CTRL_SWITCH_LOAD VT2CTRL_CODE(0x9301, 0xB24)   // in 4
#define IOCTL_VT2CTRL_SWITCH_STATUS VT2CTRL_CODE(0x9301, 0xB29) // in 8, out 8

// Audio processor (VT2CTRL_VALUES).
#define IOCTL_VT2CTRL_AUDIO_RESET VT2CTRL_CODE(0x9301, 0xB56) // in 4
#define IOCTL_VT2CTRL_AUDIO_STANDARD VT2CTRL_CODE(0x9301, 0xB57)
#define IOCTL_VT2CTRL_AUDIO_DETECTED VT2CTRL_CODE(0x9301, 0xB58) // out 12
#define IOCTL_VT2CTRL_AUDIO_NICAM VT2CTRL_CODE(0x9301, 0xB5A)    // out 12
#define IOCTL_VT2CTRL_AUDIO_STEREO VT2CTRL_CODE(0x9301, 0xB5B)   // out 12
#define IOCTL_VT2CTRL_AUDIO_STANDARD_SETTING VT2CTRL_CODE(0x9301, 0xB59)
#define IOCTL_VT2CTRL_AUDIO_VOLUME VT2CTRL_CODE(0x9301, 0xB5C)
#define IOCTL_VT2CTRL_AUDIO_BALANCE VT2CTRL_CODE(0x9301, 0xB5D)
#define IOCTL_VT2CTRL_AUDIO_BASS VT2CTRL_CODE(0x9301, 0xB5E)
#define IOCTL_VT2CTRL_AUDIO_TREBLE VT2CTRL_CODE(0x9301, 0xB5F)
#define IOCTL_VT2CTRL_AUDIO_LOUDNESS VT2CTRL_CODE(0x9301, 0xB60)
#define IOCTL_VT2CTRL_AUDIO_SECOND_SOURCE VT2CTRL_CODE(0x9301, 0xB62)
#define IOCTL_VT2CTRL_AUDIO_INPUT_NICAM VT2CTRL_CODE(0x9301, 0xB63)
#define IOCTL_VT2CTRL_AUDIO_INPUT_FM VT2CTRL_CODE(0x9301, 0xB64)
// Five further tone values, accepted without effect.
#define IOCTL_VT2CTRL_AUDIO_TONE_1 VT2CTRL_CODE(0x9301, 0xB6A)
#define IOCTL_VT2CTRL_AUDIO_TONE_2 VT2CTRL_CODE(0x9301, 0xB6B)
#define IOCTL_VT2CTRL_AUDIO_TONE_3 VT2CTRL_CODE(0x9301, 0xB6C)
#define IOCTL_VT2CTRL_AUDIO_TONE_4 VT2CTRL_CODE(0x9301, 0xB6D)
#define IOCTL_VT2CTRL_AUDIO_TONE_5 VT2CTRL_CODE(0x9301, 0xB6E)
#define IOCTL_VT2CTRL_AUDIO_INPUT_SETTINGS VT2CTRL_CODE(0x9301, 0xB71)
#define IOCTL_VT2CTRL_AUDIO_MAIN_SOURCE VT2CTRL_CODE(0x9301, 0xB72)
#define IOCTL_VT2CTRL_AUDIO_MAIN_VOLUME VT2CTRL_CODE(0x9301, 0xB73)

// Capture engine and EEPROM.
#define IOCTL_VT2CTRL_CAPTURE VT2CTRL_CODE(0x9301, 0xB7A)      // in 72 (VT2CTRL_CAPTURE), out 4
#define IOCTL_VT2CTRL_FIELD_ORDER VT2CTRL_CODE(0x9301, 0xB7B)  // in 8
#define IOCTL_VT2CTRL_EEPROM_READ VT2CTRL_CODE(0x9301, 0xB88)  // in 144, out 144 (VT2CTRL_EEPROM)
#define IOCTL_VT2CTRL_EEPROM_WRITE VT2CTRL_CODE(0x9301, 0xB89) // in 144

static_assert(IOCTL_VT2CTRL_RECORD_NEW_BOARD == 0x930024CCu && IOCTL_VT2CTRL_MAP == 0x93002E28u, "codes");
static_assert(IOCTL_VT2CTRL_INITIALIZE == 0x930124C4u && IOCTL_VT2CTRL_EEPROM_WRITE == 0x93012E24u, "codes");
static_assert(IOCTL_VT2CTRL_COPY_MEMORY == 0x93012868u && IOCTL_VT2CTRL_TUNE == 0x93012B04u, "codes");

// --- request layouts ------------------------------------------------------------------------------------------

struct VT2CTRL_NEW_BOARD { // 80 bytes in
    ULONG Aperture0;
    ULONG MemoryWindow;
    ULONG InterruptLine;
    ULONG BoardWords[13]; // words 3-15: generation at word 8, flag words A and B at words 9 and 10
    ULONG BusNumber;
    ULONG Unused[3];
};
static_assert(sizeof(VT2CTRL_NEW_BOARD) == 80 && offsetof(VT2CTRL_NEW_BOARD, BusNumber) == 64, "layout");

struct VT2CTRL_MEMORY { // allocate: in 8 {0, size}, out 12 {handle, handle, size rounded up to 4}
    ULONG Handle;
    ULONG HandleAgain;
    ULONG Size;
};
static_assert(sizeof(VT2CTRL_MEMORY) == 12, "layout");

struct VT2CTRL_MEMORY_FREE { // 8 bytes: a memory handle (0 ignored) and its size
    ULONG Handle;
    ULONG Size;
};
static_assert(sizeof(VT2CTRL_MEMORY_FREE) == 8, "layout");

struct VT2CTRL_MAPPING { // 16 bytes: in {memory handle, width, height, -}, out {user address, -, -, token}
    ULONG Address;
    ULONG Width;
    ULONG Height;
    ULONG Token;
};
static_assert(sizeof(VT2CTRL_MAPPING) == 16, "layout");

struct VT2CTRL_SUBSCRIPTION { // 12 bytes
    ULONG Board;
    ULONG Callback; // Token32 token of a VT2CTRL_SUBSCRIBER
    ULONG SourceMask;
};
static_assert(sizeof(VT2CTRL_SUBSCRIPTION) == 12, "layout");

struct VT2CTRL_APERTURES { // 24 bytes
    ULONG Aperture[3];
    ULONG ChipCount;
    ULONG MultiChip;
    ULONG Spare;
};
static_assert(sizeof(VT2CTRL_APERTURES) == 24, "layout");

struct VT2CTRL_FIELD_EVENTS { // 16 bytes
    ULONG Board;
    ULONG EvenEvent; // event handles of the caller
    ULONG OddEvent;
    ULONG Unused;
};
static_assert(sizeof(VT2CTRL_FIELD_EVENTS) == 16, "layout");

struct VT2CTRL_BOARD_WORDS { // 16 bytes: configuration {board, -, -, type nibble} and field counter
    ULONG Board;
    ULONG Word1; // field counter: address of the caller's count word
    ULONG Word2; // field counter: address of the caller's status word
    ULONG Word3; // configuration: type nibble in, word out; field counter: reset flag
};
static_assert(sizeof(VT2CTRL_BOARD_WORDS) == 16, "layout");

struct VT2CTRL_REGISTER { // 28 bytes
    ULONG Board;
    ULONG Unused;
    ULONG Selector;
    ULONG Value;
    ULONG Reserved[3];
};
static_assert(sizeof(VT2CTRL_REGISTER) == 28, "layout");

struct VT2CTRL_VALUE { // 8 bytes
    ULONG Board;
    ULONG Value;
};
static_assert(sizeof(VT2CTRL_VALUE) == 8, "layout");

struct VT2CTRL_VALUES { // 12 bytes
    ULONG Board;
    ULONG Value;
    ULONG Value2;
};
static_assert(sizeof(VT2CTRL_VALUES) == 12, "layout");

struct VT2CTRL_SCALING { // 20 bytes
    ULONG Board;
    ULONG Unused[2];
    ULONG Width;
    ULONG Height;
};
static_assert(sizeof(VT2CTRL_SCALING) == 20, "layout");

struct VT2CTRL_COPY { // 12 bytes: no board handle; the current board's memory window
    ULONG Buffer;
    ULONG Offset;
    ULONG Length;
};
static_assert(sizeof(VT2CTRL_COPY) == 12, "layout");

struct VT2CTRL_ENCODER_FLAGS_RECORD { // 16 bytes
    ULONG Board;
    ULONG Flag1;
    ULONG Flag2;
    UCHAR Registers[4]; // bytes 12-15 into registers 9, 8, 11, 10
};
static_assert(sizeof(VT2CTRL_ENCODER_FLAGS_RECORD) == 16, "layout");

struct VT2CTRL_TUNER { // 32 bytes; frequencies in 100 Hz units
    ULONG Board;
    ULONG Unused[2];
    ULONG Mute; // 1 clears the audio-path bit
    ULONG Frequency;
    ULONG IntermediateFrequency;
    UCHAR Band;
    UCHAR Pad[3];
    ULONG Status;
};
static_assert(sizeof(VT2CTRL_TUNER) == 32 && offsetof(VT2CTRL_TUNER, Band) == 24, "layout");

struct VT2CTRL_CAPTURE { // 72 bytes in; out 4: the result
    ULONG Board;
    ULONG Flags;
    ULONG Planes;
    ULONG FirstSet[4];
    ULONG SecondSet[4];
    ULONG StartWords[2];
    ULONG PlaneWords[5]; // registers 0x3E1C, 0x3E28, 0x3E2C, 0x3E3C, 0x3E18
};
static_assert(sizeof(VT2CTRL_CAPTURE) == 72 && offsetof(VT2CTRL_CAPTURE, StartWords) == 44, "layout");

struct VT2CTRL_EEPROM { // 144 bytes
    ULONG Board;
    ULONG Device;
    ULONG Start;
    ULONG Count;
    UCHAR Data[128];
};
static_assert(sizeof(VT2CTRL_EEPROM) == 144, "layout");

// --- the board record (kernel side; every pointer a 32-bit word) -------------------------------------------

inline constexpr ULONG kVt2ctrlPoolTag = 0x206B6444; // "Ddk "
inline constexpr ULONG kInterruptAreaSize = 212;
inline constexpr ULONG kBoardStateAreaSize = 1060;

struct BOARD_RECORD {
    ULONG Next;
    ULONG Aperture0;
    ULONG MemoryWindow;
    ULONG Reserved12[2];
    ULONG Aperture[3]; // chips 1-3, at 20
    ULONG ChipCount;   // 32
    ULONG MultiChip;   // 36
    ULONG Spare;       // 40
    LONG PartnerUses;  // 44: references taken by partner drivers (board service slots 9 and 10)
    ULONG Retired;     // 48: freed by request while a partner held it; goes with the last reference
    ULONG Reserved52[6];
    ULONG AreaA; // 76
    ULONG AreaB;
    ULONG AreaC;
    ULONG AreaD;
    ULONG AreaE; // 92
    ULONG Reserved96[11];
    ULONG BoardServices;   // 140
    ULONG DecoderServices; // 144
    ULONG I2cServices;     // 148
    ULONG Reserved152;
    ULONG VbiServices; // 156
    ULONG Reserved160[12];
    ULONG InterruptService; // 208 (token)
    ULONG InterruptContext; // 212
};
static_assert(sizeof(BOARD_RECORD) == 216, "head");
static_assert(offsetof(BOARD_RECORD, Aperture) == 20 && offsetof(BOARD_RECORD, AreaA) == 76, "head");
static_assert(offsetof(BOARD_RECORD, BoardServices) == 140 && offsetof(BOARD_RECORD, VbiServices) == 156, "head");
static_assert(offsetof(BOARD_RECORD, InterruptService) == 208, "head");

struct INTERRUPT_AREA { // area A
    ULONG Reserved0;
    ULONG BoardWords[13]; // 4-52
    ULONG Reserved56;
    ULONG IoModuleDevice; // 60 (token)
    ULONG Zero64;
    KSPIN_LOCK Lock;       // 68
    ULONG Subscribers;     // 72
    LONG PendingSources;   // 76
    ULONG EnabledMask;     // 80
    ULONG SourceCounts[5]; // 84-100
    ULONG EnableShadow;    // 104
    ULONG Reserved108;
    ULONG FieldFlags;   // 112
    LONG PendingFields; // 116: fields the callback saw that the DPC has not counted yet
    ULONG CaptureReady; // 120
    ULONG Zero124;
    ULONG FirstField; // 128
    ULONG Zero132;
    ULONG Options[4];   // 136 bit 8, 140 bit 4, 144 bit 12, 148 bit 16
    ULONG Running;      // 152
    ULONG StopFields;   // 156
    ULONG PlaneCount;   // 160
    ULONG FirstSet[4];  // 164
    ULONG SecondSet[4]; // 180
    ULONG FieldOrder;   // 196
    ULONG Reserved200[3];
};
static_assert(sizeof(INTERRUPT_AREA) == kInterruptAreaSize, "area A");
static_assert(offsetof(INTERRUPT_AREA, Lock) == 68 && offsetof(INTERRUPT_AREA, EnableShadow) == 104, "area A");
static_assert(offsetof(INTERRUPT_AREA, CaptureReady) == 120 && offsetof(INTERRUPT_AREA, FieldOrder) == 196, "A");

struct BOARD_STATE {     // area B
    ULONG Configuration; // 0
    ULONG DecoderWrite;
    ULONG DecoderRead;
    ULONG InputClass; // 12
    ULONG TableSelector;
    ULONG Standard; // 20
    ULONG Reserved24;
    ULONG ActiveWidth; // 28
    ULONG ActiveLines;
    ULONG Reserved36[2];
    ULONG Register18Flag; // 44
    ULONG VariantFlag;    // 48: 1 once a variant-1 decoder of this board was initialised
    ULONG EncoderAddress; // 52
    ULONG EncoderOutput;
    ULONG EncoderFlag;
    ULONG AudioWrite; // 64
    ULONG AudioRead;
    ULONG Reserved72;
    ULONG EvenHandle; // 76
    ULONG OddHandle;
    ULONG EvenEvent; // 84 (token of the referenced object)
    ULONG OddEvent;
    ULONG FieldCount;         // 92
    ULONG CountWord;          // 96 (token of the system address)
    ULONG CountMdl;           // 100 (token)
    ULONG Last1E20;           // 104
    ULONG StatusWord;         // 108 (token)
    ULONG EngineSlots[81][2]; // 112
    UCHAR DecoderShadow[128]; // 760
    UCHAR EncoderShadow[20];  // 888
    UCHAR SwitchShadow[11];   // 908
    UCHAR Pad919;
    USHORT AudioShadow[68]; // 920
    ULONG StatusMdl;        // 1056 (token)
};
static_assert(sizeof(BOARD_STATE) == kBoardStateAreaSize, "area B");
static_assert(offsetof(BOARD_STATE, EvenHandle) == 76 && offsetof(BOARD_STATE, EngineSlots) == 112, "area B");
static_assert(offsetof(BOARD_STATE, DecoderShadow) == 760 && offsetof(BOARD_STATE, AudioShadow) == 920, "area B");

// --- service tables (slots are Token32 tokens of these routines) -------------------------------------------

typedef void VT2CTRL_VERSION(PUCHAR Bytes);
typedef ULONG VT2CTRL_SUBSCRIBE(BOARD_RECORD* Board, ULONG Callback, ULONG SourceMask, ULONG Reserved);
typedef PVOID VT2CTRL_ALLOCATE_POOL(ULONG Size);
typedef PVOID VT2CTRL_IDENTITY(PVOID Address, ULONG Length);
typedef void VT2CTRL_FREE_POOL(PVOID Address, ULONG Length);
typedef void VT2CTRL_NOTHING(ULONG Word);
typedef void VT2CTRL_STALL(ULONG Microseconds);
typedef ULONG VT2CTRL_BOARD_USE(BOARD_RECORD* Board); // 0 done, 1 not a live record
typedef void VT2CTRL_SUBSCRIBER(PVOID DeviceExtension, BOARD_RECORD* Board);

// Slots 0-8 as the shared contract; 9 and 10 let a partner hold a record so that it is not freed under it.
enum BoardServiceSlot : ULONG {
    kServiceVersion,
    kServiceSubscribe,
    kServiceUnsubscribe,
    kServiceAllocate,
    kServiceIdentity4,
    kServiceFree,
    kServiceIdentity6,
    kServiceNothing,
    kServiceStall,
    kServiceReference,
    kServiceRelease,
    kBoardServiceSlots
};

typedef ULONG VT2CTRL_DECODER_WRITE_ROUTINE(BOARD_RECORD* Board, ULONG Register, ULONG Value);
typedef UCHAR VT2CTRL_DECODER_READ_ROUTINE(BOARD_RECORD* Board, ULONG Register);
enum DecoderServiceSlot : ULONG { kDecoderVersion, kDecoderWrite, kDecoderShadow, kDecoderRead, kDecoderSlots };

// The start of vt2ctrl's device extension, for kernel-mode partners.
typedef BOARD_RECORD* VT2CTRL_RESOLVE_BOARD(ULONG BoardHandle); // null for a handle not handed out
// The record of a live handle with a reference taken in the same step (released with board service slot 10),
// so that it cannot be freed between the look-up and the reference; null for a handle not handed out.
typedef BOARD_RECORD* VT2CTRL_REFERENCE_BOARD(ULONG BoardHandle);
inline constexpr ULONG kVt2ctrlExtensionMark = 0x4C525443; // "CTRL"
struct VT2CTRL_PUBLISHED {
    ULONG Mark;
    ULONG ResolveBoard;   // Token32 token of a VT2CTRL_RESOLVE_BOARD
    ULONG ReferenceBoard; // Token32 token of a VT2CTRL_REFERENCE_BOARD
};
