// The state every process that loads the card API shares (one block in a named section), and this process's own.
#pragma once

#include "cardapi/vtapi.h"

#include <cstddef>
#include <cstdint>

struct VTAPI_ATTRIBUTE {
    LONG Reserved;
    LONG Current;
    LONG Default;
};
static_assert(sizeof(VTAPI_ATTRIBUTE) == 12, "layout");

inline constexpr int kAttributeTables = 6;
inline constexpr int kAttributeSlots = 38;
inline constexpr int kMaxBoards = 4;
inline constexpr int kDriverSlots = 8;

struct VTAPI_BOARD {
    LONG BoardIndex;                                                    // 0
    DWORD BoardConfig;                                                  // 4
    DWORD DisplayAddress0;                                              // 8
    DWORD DisplayAddress1;                                              // 12
    DWORD IrqLine;                                                      // 16
    DWORD ColorKeyMode;                                                 // 20
    DWORD DesktopBpp;                                                   // 24
    DWORD Zero28, Zero32;                                               // 28
    DWORD DesktopWidth;                                                 // 36
    DWORD DesktopHeight;                                                // 40
    DWORD DisplayInfo;                                                  // 44
    DWORD DisplayRevision;                                              // 48
    DWORD ChipType;                                                     // 52
    DWORD DisplayFeatures;                                              // 56
    DWORD Words60[4];                                                   // 60
    DWORD Word76;                                                       // 76
    DWORD ScalerOutputFormat;                                           // 80
    DWORD Words84[2];                                                   // 84
    DWORD DisplayState[12];                                             // 92..139
    char CountryName[64];                                               // 140
    char CountryStandards[64];                                          // 204
    DWORD TunerState[12];                                               // 268..315
    DWORD VbiRestart;                                                   // 316
    DWORD CaptionCapture;                                               // 320
    DWORD TeletextCapture;                                              // 324
    DWORD VbiState[2];                                                  // 328
    DWORD Word336;                                                      // 336
    DWORD MjpegState;                                                   // 340
    DWORD DeviceHandle;                                                 // 344
    DWORD SelectedConfig;                                               // 348
    VTAPI_ATTRIBUTE AttributeTables[kAttributeTables][kAttributeSlots]; // 352
};
static_assert(sizeof(VTAPI_BOARD) == 3088, "board record");

// The channel range of a tuner band (0 to 3) in the board's tuner words: a lowest and highest channel per band,
// side by side from the fourth word on.
inline constexpr LONG kFirstBandRangeWord = 3;
inline constexpr LONG kBandRangeWords = 2;
inline DWORD& MinChannel(VTAPI_BOARD& b, LONG band) {
    return b.TunerState[kFirstBandRangeWord + kBandRangeWords * band];
}
inline DWORD& MaxChannel(VTAPI_BOARD& b, LONG band) {
    return b.TunerState[kFirstBandRangeWord + kBandRangeWords * band + 1];
}
static_assert(kFirstBandRangeWord + kBandRangeWords * 4 <= 12, "four bands' ranges in the tuner words");
static_assert(offsetof(VTAPI_BOARD, CountryName) == 140 && offsetof(VTAPI_BOARD, VbiRestart) == 316, "layout");
static_assert(offsetof(VTAPI_BOARD, DeviceHandle) == 344 && offsetof(VTAPI_BOARD, AttributeTables) == 352, "layout");

// What one attached process holds of the shared counts, so that its share can be given back when it has
// gone without detaching (crashed or killed).
struct VTAPI_PROCESS_ENTRY {
    DWORD ProcessId;     // 0: free
    BYTE Contexts[4];    // device contexts of each type this process counts in OpenContexts
    DWORD DriverUsers;   // bit board * 8 + slot: this process counts in DriverUsers[board][slot]
    DWORD TeletextStamp; // the stamp of the teletext callback this process registered (0: none)
};
static_assert(sizeof(VTAPI_PROCESS_ENTRY) == 16, "layout");
inline constexpr int kProcessEntries = 16;

struct VTAPI_SHARED_DATA {
    VTAPI_BOARD Boards[kMaxBoards];                 // 0
    LONG BoardCount;                                // 12352
    LONG OpenContexts[4];                           // 12356
    LONG DriverUsers[kMaxBoards][kDriverSlots];     // 12372
    VTAPI_PROCESS_ENTRY Processes[kProcessEntries]; // 12500 (the reserved area)
    LONG CallbackStamp; // 12756: last value handed out to name a callback registration machine-wide
    BYTE Reserved[264 - sizeof(VTAPI_PROCESS_ENTRY) * kProcessEntries - sizeof(LONG)];
    LONG ProcessCount;  // 12764
    LONG ReinitPending; // 12768
};
static_assert(sizeof(VTAPI_SHARED_DATA) == 12772, "shared data");
static_assert(offsetof(VTAPI_SHARED_DATA, BoardCount) == 12352 && offsetof(VTAPI_SHARED_DATA, DriverUsers) == 12372,
              "layout");
static_assert(offsetof(VTAPI_SHARED_DATA, ProcessCount) == 12764, "layout");

// Driver slots of DriverHandles.
inline constexpr int kSlotRegistration = 0;
inline constexpr int kSlotControl = 1;
inline constexpr int kSlotMjpeg = 3;
inline constexpr int kSlotVbi = 6;

class CVTWindowHandle;
class CVTLog;

struct VTDisplayMode {
    DWORD Width = 0, Height = 0, Bpp = 0;
    bool Flag2 = false, Flag1 = false, Flag3 = false;
};

// This process's state.
struct VTAPI_PROCESS {
    HMODULE Module = nullptr;
    HANDLE DriverHandles[kDriverSlots];
    HANDLE BoardMutex[kMaxBoards] = {};
    HANDLE ResSwitchEvents[4] = {};
    HANDLE ResSwitchEndEvent = nullptr;
    VTResSwitchCallback ResSwitchCallbacks[1] = {};
    CVTWindowHandle* Contexts[kMaxBoards] = {};
    CVTWindowHandle* CurrentContext = nullptr;
    bool UseSwCodec = false, UseAgpClock = false, UseAutoChroma = false;
    HANDLE DllMutex = nullptr;
    CVTLog* ErrorLog = nullptr;
    CVTLog* DebugLog = nullptr;
    DWORD DencOutputWord = 0;
    DWORD DesktopBpp = 0;
    VTDisplayMode DisplayMode;
    int ProcessEntry = -1; // index in VTAPI_SHARED_DATA::Processes
    bool OverlayLowered = false, OverlayNormal = true;
    ULONG* VsyncWords = nullptr; // two words in low memory the control driver writes
    // This process recorded the boards with its control driver. Each process has a kernel of its own: the
    // first records the boards whose handles the shared data holds, a later one records its machine's boards
    // in its own kernel and keeps here the handle that kernel gave each board (0: the shared one holds).
    bool BoardsRegistered = false;
    DWORD KernelHandles[kMaxBoards] = {};
    DWORD MemoryWindows[kMaxBoards] = {}; // a later process: where its machine has each board's frame buffer
};

extern VTAPI_SHARED_DATA* g_shared;
extern VTAPI_PROCESS g_process;

// Log levels and the two logs of the process.
enum VTLogLevel { VTLOG_ERROR = 0, VTLOG_WARNING = 1, VTLOG_TRACE = 2, VTLOG_SPECIAL = 3 };
void VTErrorLog(int level, const char* message, const char* place);
void VTDebugLog(int level, const char* message, const char* place);

// Synchronous request on a driver slot (the handles are overlapped); false on failure with the system error
// in *error when given. *completion gets the request's completion status (a success status may carry a
// driver's result code).
BOOL VTDriverCall(int slot, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned = nullptr,
                  DWORD* error = nullptr, DWORD* completion = nullptr);
HANDLE VTOpenDriver(const char* name);
// The handle by which this process's kernel knows the board of a shared board handle (the same one in the
// first process). VTDriverCall puts it into the requests of the board groups by itself.
DWORD VTKernelHandle(DWORD sharedHandle);
// The board's display memory window in this process's machine (the record's DisplayAddress1 in the first).
DWORD VTMemoryWindow(int board);

// Per-process driver-user counts, counted so that each goes down by exactly what this process raised.
void VTAddDriverUser(int board, int slot);
bool VTRemoveDriverUser(int board, int slot); // true when the count reached 0
void VTCountContext(int type, int delta);
// This process's entry in the shared data (null before it has one), and whether a process is still running.
VTAPI_PROCESS_ENTRY* VTOwnProcessEntry();
bool VTProcessAlive(DWORD processId);

// The context behind a handle of this process (null for anything else).
CVTWindowHandle* VTResolveContext(VTHANDLE handle);
bool VTBoardValid(LONG board); // 0 <= board < BoardCount
bool VTResSwitchInProgress();

// Attribute services (Attributes.cpp).
LONG VTApplyAttributes(CVTWindowHandle* context, bool apply, bool current);
void VTLoadRegistryDefaults();
// Tuner tables (tuner/ChannelTables.cpp): true on success.
bool VTLoadChannelTables(int board);
// Chip type of a display chip's device identifier (0: none of the supported families).
DWORD VTChipTypeOf(DWORD deviceId);
// Whether the first capture device's display chip is of the newest family.
bool VTNewestChip();
