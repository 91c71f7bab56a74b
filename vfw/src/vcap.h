// VTVCAP32: the process-wide state of the capture driver and the routines its files share.
#pragma once

#include "cardapi/vtapi.h"
#include "vfw/msvideo.h"

#include <windows.h>

// ---- card API binding (CardApi.cpp)
enum VcapApiName {
#define VCAP_REQUIRED(name) API_##name,
#define VCAP_OPTIONAL(name) API_##name,
#include "VcapApiNames.h"
#undef VCAP_REQUIRED
#undef VCAP_OPTIONAL
    API_COUNT
};
extern FARPROC g_VcapApi[API_COUNT];
extern HMODULE g_hCardApi;
// The bound entry of a name, typed as the card API declares it.
#define VT(name) (reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(g_VcapApi[API_##name])))

int VcapOpenCardApi();
int VcapReleaseCardApi();

// ---- driver entry (DriverEntry.cpp)
extern HMODULE g_hModule;
extern BOOL g_fLoaded;
extern BOOL g_fInitialized;
extern WORD g_wOpenCount[4]; // external input, external output, capture input, type 8
extern WORD g_wTotalOpen;
extern HWND g_hHiddenWnd;
extern BOOL g_fEuropeanMode;
extern LONG g_ProgramBySlot[126]; // 1-based
extern LONG g_SlotByProgram[126];
extern BOOL g_fQuillet;     // open type "Quillet": settings not applied
extern VTHANDLE g_hContext; // the device context every call takes
void VcapUnloadCard();

struct VCAP_CHANNEL {
    DWORD tag; // "vcap"
    DWORD type;
    DWORD flags;
    DWORD reserved1;
    DWORD reserved2;
    HGLOBAL memory;
};

// ---- capture settings (Settings.cpp)
struct VCAP_SETTINGS {
    DWORD hue, saturation, brightness, contrast, sharpness;
    DWORD input;    // 0 composite, 1 S-video, 2 tuner
    DWORD standard; // 0 NTSC, 1 PAL, 2 SECAM
    BOOL cable;
    DWORD channel;
    DWORD minAir, maxAir, minCable, maxCable;
    DWORD width, height;
    WORD formatCode;
    DWORD compressBySoftware;
    WORD mjpegSizeCode, yuy2SizeCode;
    DWORD mjpegQuality;
    DWORD dencStatus;
    BOOL quiet;
    int diskResultCount;
    char diskResults[16][32];
};
extern VCAP_SETTINGS g_Settings;
extern BOOL g_fHasMjpeg, g_fHasYuy2, g_fHasTuner;
extern int g_DisplayKind;
extern LONG g_ScreenWidth, g_ScreenHeight; // read with the settings

// Parses a decimal setting: digits only, never above 1000; empty reads as 0. FALSE when unreadable.
BOOL VcapParseDecimal(const char* text, DWORD* value);
int VcapReadSettings();
int VcapWriteSettings();
void VcapDeleteSettings();
int VcapApplySettings();
LONG VcapSetChannel(DWORD channel);
void VcapSetInput(DWORD input);
void VcapSetStandard(DWORD standard);
void VcapSetAttribute(DWORD attribute, DWORD value);
DWORD VcapChannelRanges();
// Message boxes of the driver (none in quiet mode); a dialog's own are owned by it.
void VcapMessage(const char* text, const char* title, HWND owner = nullptr);
// The source dialog's channel field: valid for the band and tuned with a signal; store keeps it as the setting.
BOOL VcapValidateChannel(HWND dialog, BOOL store, BOOL cable);

// ---- formats, palettes, extension (Formats.cpp)
struct VCAP_PALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[256];
};
extern BITMAPINFOHEADER g_Format;
extern DWORD g_ImageSize;
extern VCAP_PALETTE g_Palette;
extern BYTE* g_InverseTable; // 32768 entries, or null
extern HGLOBAL g_hInverseTable;
extern DWORD g_DisplayDepth;
extern BOOL g_fExtensionSeen, g_fNoFormatDialog, g_fExternalControl, g_fBlockRegistration;
void VcapReadDisplayDepth();
void VcapReadDisplayKind();
void VcapSizeOfCode(WORD formatCode, LONG* width, LONG* height);
DWORD VcapBuildAndSetFormat(WORD formatCode);
DWORD VcapSetFormat(const BITMAPINFOHEADER* header, DWORD size);
int VcapCreateDefaultPalette();
void VcapFreePalette();
DWORD VcapSetPalette(const LOGPALETTE* palette, const BYTE* table);
LRESULT VcapFormatMessage(DWORD flags, LPVIDEOCONFIGPARMS parms);
LRESULT VcapPaletteMessage(DWORD flags, LPVIDEOCONFIGPARMS parms);
LRESULT VcapPaletteRGB555Message(DWORD flags, LPVIDEOCONFIGPARMS parms);
WORD VcapMjpegSizeOfWidth(LONG width, LONG height);

// ---- converters (Converters.cpp)
struct VCAP_CONVERT {
    const BYTE* source;
    LONG sourcePitch;
    LONG width, height;
    LONG startOffset, lineSize;
    const BYTE* inverse;
};
typedef void (*VCAP_CONVERTER)(const VCAP_CONVERT* c, BYTE* destination);
typedef void (*VCAP_SETUP)(VCAP_CONVERT* c);
int VcapDesktopClass(DWORD depth);
int VcapClientClass(WORD bitCount);
extern const VCAP_CONVERTER g_Converters[5][5];
extern const VCAP_SETUP g_ConverterSetups[5][5];

// ---- frame capture engine (Engine.cpp)
int VcapEngineCreate();
int VcapEngineDestroy();
BYTE* VcapAllocBlock(DWORD width, DWORD height);
void VcapReleaseBlock();
BOOL VcapHasBlock();
int VcapEngineInit(DWORD microseconds);
int VcapEngineStart(const BITMAPINFOHEADER* format);
int VcapEngineStop();
int VcapEngineReset();
int VcapEngineAddBuffer(LPVIDEOHDR header, BYTE* data);
DWORD VcapEngineTakeSkipped();
int VcapEngineConvertNow(const BITMAPINFOHEADER* format, LPVIDEOHDR header);
DWORD VcapEngineDelivered();

// ---- stream control (Stream.cpp)
extern VIDEO_STREAM_INIT_PARMS g_StreamParms;
extern BOOL g_fStreaming, g_fStreamInit, g_fPreviewOn, g_fCaptureMode;
extern DWORD g_FrameRate;
extern RECT g_ExtInDst, g_ExtOutSrc, g_ExtOutDst;
void VcapCallback(UINT msg, DWORD_PTR param);
LRESULT VcapStreamMessage(VCAP_CHANNEL* channel, UINT msg, LPARAM p1, LPARAM p2);
LRESULT VcapFrame(LPVIDEOHDR header);
LRESULT VcapRectMessage(VCAP_CHANNEL* channel, UINT msg, LPARAM p1, LPARAM p2);
LRESULT VcapUpdate(HWND window, HDC dc);
void VcapPreview(BOOL on);

// ---- hardware MJPEG (Mjpeg.cpp)
extern VTHANDLE g_hMjpeg;
extern BOOL g_fMjpegInit, g_fMjpegRunning, g_fMjpegChanged;
extern DWORD g_MjpegParamA, g_MjpegParamB;
int VcapMjpegOpenDevice();
int VcapMjpegRelease();
void VcapMjpegFillParameters();
LONG VcapMjpegSendParameters();
LONG VcapMjpegSendAB(BOOL useValues);
LRESULT VcapMjpegInit(const VIDEO_STREAM_INIT_PARMS* parms);
LRESULT VcapMjpegFini();
LRESULT VcapMjpegStart();
LRESULT VcapMjpegStop();
LRESULT VcapMjpegReset();
LRESULT VcapMjpegAddBuffer(LPVIDEOHDR header);
LRESULT VcapMjpegFrame(LPVIDEOHDR header);
int VcapCollectorStart();
void VcapCollectorStop();

// ---- dialogs (Dialogs.cpp, FormatDialogs.cpp, SourceDialogs.cpp)
LRESULT VcapDialog(VCAP_CHANNEL* channel, HWND owner, DWORD flags);
// What the dialogs share: placing them, the rate texts and the frame-rate label, the private ini file, and the
// end of the session, which cancels any of them.
void VcapCentreDialog(HWND dialog);
void VcapPlaceAtOwner(HWND dialog);
void VcapRateText(char* text, size_t size, DWORD bytesPerSecond, DWORD threshold);
const char* VcapFrameRateLabel();
void VcapWriteIni(const char* section, const char* name1, const char* name2, const char* value, size_t length);
BOOL VcapEndSession(HWND dialog, UINT msg, WPARAM wParam);
INT_PTR CALLBACK VcapFormatDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK VcapSourceDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK VcapPictureDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
#define WM_VCAP_REFRESH (WM_USER + 200)

#define VCAP_FOURCC(a, b, c, d) mmioFOURCC(a, b, c, d)
