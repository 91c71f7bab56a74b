// The card API (VTAPI.dll): what its callers (the capture filters, the capture driver, the wizard) bind by name.
//
// A device context is an opaque 32-bit handle (VTHANDLE) that VTGetWindowHandle gives and VTReleaseWindowHandle
// takes back; it is valid only in the process that opened it.
#pragma once

#include "windows.h"

#include <cstddef>

enum _VTAPI_STATUS : LONG {
    VTAPI_OK = 0,
    VTAPI_FAILED = 1,
    VTAPI_UNAVAILABLE = 2,
    VTAPI_INIT_FAILED = 3,
    VTAPI_NO_BOARD = 4,
    VTAPI_NOT_INITIALIZED = 5,
    VTAPI_BAD_IRQ = 6,
    VTAPI_BAD_PIXEL_DEPTH = 7,
    VTAPI_NOT_AVAILABLE = 8,
    VTAPI_NO_MJPEG = 9,
    VTAPI_BAD_TYPE = 10,
    VTAPI_DRIVER_NOT_LOADED = 11,
    VTAPI_NO_HANDLE = 12,
    VTAPI_OUT_OF_RANGE = 13,
    VTAPI_BAD_ATTRIBUTE = 14,
    VTAPI_EVENT_FAILED = 15,
    VTAPI_NO_MEMORY = 16,
    VTAPI_PENDING = 19,
    VTAPI_QUEUE_FAILED = 24,
    VTAPI_NO_DRIVER_PATH = 25,
    VTAPI_SHARED = 27,
    VTAPI_TUNED = 28,
    VTAPI_NO_SIGNAL = 29,
    VTAPI_DDRAW_FAILED = 30,
    VTAPI_SURFACE_FAILED = 31,
    VTAPI_NO_VPE = 32,
    VTAPI_VPE_FAILED = 33,
    VTAPI_VPE_SETUP_FAILED = 34,
    VTAPI_VPE_START_FAILED = 35,
    VTAPI_NOT_SUPPORTED = 36,
};

enum MJPG_RESULT : LONG {
    MJPG_OK = 0,
    MJPG_PENDING = 1,
    MJPG_ABORTED = 2,
    MJPG_NOT_AVAILABLE = 5,
    MJPG_BAD_PARAMETER = 6,
    MJPG_FAILED = 7,
    MJPG_SHARED = 9,
    MJPG_NO_MEMORY = 10,
    MJPG_NO_HANDLE = 11,
};

typedef DWORD VTHANDLE; // a device context

enum VTContextType : LONG { VT_CONTEXT_VIDEO_INPUT = 0, VT_CONTEXT_MJPEG = 2 };

struct VTBoardInfo {
    LONG DesktopWidth;
    LONG DesktopHeight;
    LONG BoardInformation;
    LONG DesktopBpp;
};
static_assert(sizeof(VTBoardInfo) == 16, "layout");

struct VTDisplayDriverInfo {
    LONG Words[17];
};
static_assert(sizeof(VTDisplayDriverInfo) == 68, "layout");

struct VTR0Memory {
    DWORD Address0;
    DWORD Address1;
    DWORD Size;
};
static_assert(sizeof(VTR0Memory) == 12, "layout");

typedef void (*VTResSwitchCallback)(LONG phase);

// The TV encoder's desktop on the TV through the second output.
#define VT_DENC_CRTC2_OUTPUT 624

extern "C" {
// Frame and board queries.
LONG WINAPI VTGetReferenceCount();
LONG WINAPI VTGetDeviceCount();
DWORD WINAPI VTGetDeviceHandle(LONG board);
LONG WINAPI VTGetBoardInfo(DWORD board, VTBoardInfo* info);
DWORD WINAPI VTGetVsyncCtr(LONG board);
LONG WINAPI VTGetDisplayDriverInfo(LONG display, VTDisplayDriverInfo* info);
LONG WINAPI VTQueryDeviceCapability(LONG board, LONG capability);

// Device contexts.
LONG WINAPI VTGetWindowHandle(LONG board, LONG type, VTHANDLE* context);
LONG WINAPI VTReleaseWindowHandle(VTHANDLE context);
VTHANDLE WINAPI VTFindWindowHandle(LONG id);
LONG WINAPI VTGetDeviceId(VTHANDLE context);
LONG WINAPI VTGetWindowId(VTHANDLE context);
LONG WINAPI VTGetWindowHandleIdx(VTHANDLE context);
LONG WINAPI VTQueryWndCapability(VTHANDLE context, LONG capability);
LONG WINAPI VTQueryResSwitch(LONG unused);
LONG WINAPI VTSetBoardConfig(VTHANDLE context, LONG configuration);
LONG WINAPI VTGetBoardConfig(VTHANDLE context);
// A thread that opens a context for another to use (a start's loader) leaves the context's windows to that
// thread: with TRUE, VTGetWindowHandle on the calling thread makes no message window, and VTCreateContextWindows
// on the thread that pumps for the context makes it (nothing when it has one).
LONG WINAPI VTLeaveContextWindows(BOOL leave);
LONG WINAPI VTCreateContextWindows(VTHANDLE context);
// A thread that opens a context for a program that will show a known channel: a context VTGetWindowHandle opens
// on this thread wants that channel instead of the registry's default; it goes on the tuner as the port first
// starts, and the first VTSetTVTChannel of the same channel waits out what is left of its settling and reads the
// status, so a start pays the settle waits once, beside its other requests. 0 goes back to the registry's default.
LONG WINAPI VTSetOpenChannel(DWORD channel);
// VTAPI_OK while an opening's channel is on a tuner and settles there (programmed, its status not yet read, the
// sound muted): its station's picture may be shown already. VTAPI_FAILED otherwise, also once another channel,
// a frequency or a probe was tuned.
LONG WINAPI VTIsOpenChannelSettling(DWORD channel);
// Finishes the settling of an opening's channel as its first VTSetTVTChannel would (the rest of the wait, the
// status, the sound back), without a context of the caller's: its answer, or VTAPI_FAILED when the channel
// does not settle on a tuner.
LONG WINAPI VTFinishOpenChannel(DWORD channel);

// Attributes. An identifier is a group (its hundreds) plus a slot of the group's table; the MJPEG group repeats
// the video input's slots 0 to 16 and 22 to 26.
inline constexpr DWORD VTATTR_VIDEO_INPUT = 100;
inline constexpr DWORD VTATTR_MPEG = 200;
inline constexpr DWORD VTATTR_MJPEG = 300;
inline constexpr DWORD VTATTR_FRAME_BUFFER = 400;
inline constexpr DWORD VTATTR_VIDEO_OUT = 500;
inline constexpr DWORD VTATTR_DENC = 600;
// Slots of the video-input group (and of the MJPEG group where it has them).
inline constexpr DWORD VTSLOT_BRIGHTNESS = 8;
inline constexpr DWORD VTSLOT_SATURATION = 9;
inline constexpr DWORD VTSLOT_HUE = 10;
inline constexpr DWORD VTSLOT_CONTRAST = 11;
inline constexpr DWORD VTSLOT_SHARPNESS = 12;
inline constexpr DWORD VTSLOT_STANDARD = 13;      // the card's video-standard code
inline constexpr DWORD VTSLOT_INPUT_CHANNEL = 14; // 2 is the TV tuner
inline constexpr DWORD VTSLOT_TUNER_BAND = 15;
inline constexpr DWORD VTSLOT_TUNER_CHANNEL = 16; // the channel last set
inline constexpr DWORD VTSLOT_TUNER_STATUS = 17;  // the status word of the last tuning
inline constexpr DWORD VTSLOT_TUNER_SOUND = 18;   // 1 while the tuner's sound is on
inline constexpr DWORD VTSLOT_AUDIO_STANDARD = 19;
inline constexpr DWORD VTSLOT_AUDIO_TYPE = 20;
inline constexpr DWORD VTSLOT_AUDIO_MODE = 21;
inline constexpr DWORD VTSLOT_AUDIO_VOLUME = 22;
inline constexpr DWORD VTSLOT_AUDIO_BALANCE = 23;
inline constexpr DWORD VTSLOT_AUDIO_BASS = 24;
inline constexpr DWORD VTSLOT_AUDIO_TREBLE = 25;
inline constexpr DWORD VTSLOT_AUDIO_LOUDNESS = 26;
inline constexpr DWORD VTSLOT_AUDIO_TONE_FIRST = 27; // five further audio-processor values, 27 to 31
inline constexpr DWORD VTSLOT_AUDIO_TONE_LAST = 31;
inline constexpr DWORD VTSLOT_CAPTION_STATE = 33;
inline constexpr DWORD VTSLOT_FIELD_STATE = 34;
inline constexpr DWORD VTSLOT_FIELD_MODE = 35;
inline constexpr DWORD VTSLOT_DECODER_OPTION = 36; // 0 or 1
inline constexpr DWORD VTSLOT_TRACKING = 37;       // the tracking speed, 0 to 100
// The identifiers callers set and read.
inline constexpr DWORD VTATTR_BRIGHTNESS = VTATTR_VIDEO_INPUT + VTSLOT_BRIGHTNESS;
inline constexpr DWORD VTATTR_SATURATION = VTATTR_VIDEO_INPUT + VTSLOT_SATURATION;
inline constexpr DWORD VTATTR_HUE = VTATTR_VIDEO_INPUT + VTSLOT_HUE;
inline constexpr DWORD VTATTR_CONTRAST = VTATTR_VIDEO_INPUT + VTSLOT_CONTRAST;
inline constexpr DWORD VTATTR_STANDARD = VTATTR_VIDEO_INPUT + VTSLOT_STANDARD;
inline constexpr DWORD VTATTR_INPUT_CHANNEL = VTATTR_VIDEO_INPUT + VTSLOT_INPUT_CHANNEL;
inline constexpr DWORD VTATTR_TUNER_BAND = VTATTR_VIDEO_INPUT + VTSLOT_TUNER_BAND;
inline constexpr DWORD VTATTR_TUNER_CHANNEL = VTATTR_VIDEO_INPUT + VTSLOT_TUNER_CHANNEL;
inline constexpr DWORD VTATTR_AUDIO_VOLUME = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_VOLUME;
inline constexpr DWORD VTATTR_AUDIO_BALANCE = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_BALANCE;
inline constexpr DWORD VTATTR_AUDIO_BASS = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_BASS;
inline constexpr DWORD VTATTR_AUDIO_TREBLE = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_TREBLE;
inline constexpr DWORD VTATTR_AUDIO_LOUDNESS = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_LOUDNESS;
inline constexpr DWORD VTATTR_AUDIO_TONE_FIRST = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_TONE_FIRST;
inline constexpr DWORD VTATTR_AUDIO_TONE_LAST = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_TONE_LAST;
inline constexpr DWORD VTATTR_FIELD_MODE = VTATTR_VIDEO_INPUT + VTSLOT_FIELD_MODE;
inline constexpr DWORD VTATTR_DECODER_OPTION = VTATTR_VIDEO_INPUT + VTSLOT_DECODER_OPTION;
inline constexpr DWORD VTATTR_TRACKING = VTATTR_VIDEO_INPUT + VTSLOT_TRACKING;
inline constexpr DWORD VTATTR_SHARPNESS = VTATTR_VIDEO_INPUT + VTSLOT_SHARPNESS;
inline constexpr DWORD VTATTR_MJPEG_STANDARD = VTATTR_MJPEG + VTSLOT_STANDARD;
inline constexpr DWORD VTATTR_MJPEG_INPUT_CHANNEL = VTATTR_MJPEG + VTSLOT_INPUT_CHANNEL;
// The short identifiers 0 to 5 stand for brightness, saturation, hue, contrast, standard and field mode; 6 and 7
// for nothing (a set answers at once).
inline constexpr DWORD VTATTR_ALIAS_STANDARD = 4;
inline constexpr DWORD VTATTR_ALIAS_FIELD_MODE = 5;
inline constexpr DWORD VTATTR_ALIAS_NONE = 6;
// The TV encoder's attributes (`VTSetDencAttribute`).
inline constexpr DWORD VTSLOT_DENC_OUTPUT = 18;
inline constexpr DWORD VTSLOT_DENC_CRTC2_OUTPUT = VT_DENC_CRTC2_OUTPUT % 100;
inline constexpr DWORD VTATTR_DENC_STANDARD = VTATTR_DENC + 8;
inline constexpr DWORD VTATTR_DENC_OUTPUT = VTATTR_DENC + VTSLOT_DENC_OUTPUT;
inline constexpr DWORD VTATTR_DENC_MODE = VTATTR_DENC + 19;
inline constexpr DWORD VTATTR_DENC_COLOR_BAR = VTATTR_DENC + 20;
inline constexpr DWORD VTATTR_DENC_COLOR = VTATTR_DENC + 21;
inline constexpr DWORD VTATTR_DENC_22 = VTATTR_DENC + 22; // accepted, sends nothing
// The input channel (`VTATTR_INPUT_CHANNEL`) of the TV tuner.
inline constexpr LONG VTINPUT_TUNER = 2;

LONG WINAPI VTSetAttribute(VTHANDLE context, DWORD attribute, LONG value);
LONG WINAPI VTGetAttribute(VTHANDLE context, DWORD attribute, LONG* value);
LONG WINAPI VTGetDefaultAttribute(VTHANDLE context, DWORD attribute, LONG* value);
LONG WINAPI VTIntakaGetStandardState(LONG board, DWORD flags, LONG* standard);
LONG WINAPI VTSetTrackingSpeed(VTHANDLE context, DWORD speed);
LONG WINAPI VTGetTrackingSpeed(VTHANDLE context, LONG* speed);
DWORD WINAPI VTGetDwBoardConfig(VTHANDLE context);

// MJPEG, resolution switches, kernel memory.
LONG WINAPI MJPGOpenDevice(DWORD unused1, LONG board, DWORD unused2, DWORD unused3, VTHANDLE* context);
LONG WINAPI MJPGCloseDevice(VTHANDLE context);
LONG WINAPI MJPGCommand(VTHANDLE context, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                        LPOVERLAPPED overlapped);
LONG WINAPI VTSetMjpegMemSize(VTHANDLE context, DWORD size, DWORD* count, DWORD* address, DWORD* offset);
LONG WINAPI VTNotifyResSwitch(LONG unused);
LONG WINAPI VTRegisterResSwitchEndEvent(HANDLE event);
LONG WINAPI VTUnregisterResSwitchEndEvent();
LONG WINAPI VTRegResSwitchCBRoutines(VTHANDLE context, VTResSwitchCallback callback);
LONG WINAPI VTAllocateR0Memory(VTR0Memory* memory);
LONG WINAPI VTFreeR0Memory(VTR0Memory* memory);

// TV encoder.
LONG WINAPI VTSetDencAttribute(LONG board, DWORD attribute, LONG value);
LONG WINAPI VTGetDencAttribute(LONG board, DWORD attribute, LONG* value);
LONG WINAPI VTGetDencDefaultAttribute(LONG board, DWORD attribute, LONG* value);
LONG WINAPI VTResetDesktopEncode(VTHANDLE context);

// Audio processor (board index; 5 when the board is not initialised).
LONG WINAPI VT_MSPReset(LONG board);
LONG WINAPI VT_MSPSetAttribute(LONG board, DWORD id, LONG value);
LONG WINAPI VT_MSPGetAttribute(LONG board, DWORD id, LONG* value);
LONG WINAPI VT_MSPGetDefaultAttribute(LONG board, DWORD id, LONG* value);
LONG WINAPI VT_MSPSetSoundStandard(LONG board, LONG code);
LONG WINAPI VT_MSPGetSoundStandard(LONG board, LONG* code);
LONG WINAPI VT_MSPSetAudioType(LONG board, LONG type);
LONG WINAPI VT_MSPGetAudioType(LONG board, LONG* type);
LONG WINAPI VT_MSPGetCurrentAudioType(LONG board, LONG* type);
LONG WINAPI VT_MSPSetMode(LONG board, LONG mode);
LONG WINAPI VT_MSPGetMode(LONG board, LONG* mode);
LONG WINAPI VT_MSPGetCurrentAudioMode(LONG board, LONG* mode);
LONG WINAPI VT_MSPGetStandardTypes(LONG board, LONG* mask);

// Caption capture. The callback runs on the library's reader thread of the process that started the capture,
// and only when that process registered it: (buffer, byte count, 0).
typedef void (*VTCaptionCallback)(const BYTE* buffer, DWORD count, DWORD reserved);
LONG WINAPI VTSetCCapQueueSize(VTHANDLE context, DWORD first, DWORD second);
LONG WINAPI VTRegCCapCallbackRoutines(VTHANDLE context, DWORD slot, DWORD index, VTCaptionCallback routine);
LONG WINAPI VTSetCCapState(VTHANDLE context, LONG state);
LONG WINAPI VTGetCCapState(VTHANDLE context, LONG* state);
LONG WINAPI VTSetCCapFieldState(VTHANDLE context, LONG field, LONG enable);
LONG WINAPI VTGetCCapFieldState(VTHANDLE context, LONG field, LONG* enabled);

// Teletext capture (the VTTTX entries work on board 0).
typedef void (*VTTeletextCallback)(DWORD event);
struct VTTeletextBuffer {
    DWORD Data;   // 32-bit address of the data buffer (below 4 GiB)
    DWORD Size;   // its size in bytes
    DWORD Event;  // the event signalled when the buffer is filled, as a 32-bit handle value
    DWORD Length; // line selection word, masked by the library
    DWORD Reserved[2];
    DWORD EventCopy;
};
static_assert(sizeof(VTTeletextBuffer) == 28, "layout");
LONG WINAPI VTSetTeletextState(VTHANDLE context, LONG mode, LONG check, LONG state);
LONG WINAPI VTGetTeletextState(VTHANDLE context, LONG* state);
LONG WINAPI VTTTX_Initialize();
LONG WINAPI VTTTX_Uninitialize();
LONG WINAPI VTTTX_SendBuffer(VTTeletextBuffer* record);
LONG WINAPI VTTTX_RegisterCallback(VTTeletextCallback callback, DWORD mask);
LONG WINAPI VTTTX_GetStatus();
// Overlay, display and scaler. Rectangles in the visible field space (688 x 235 or 688 x 277) for sources, on
// the desktop for destinations.
typedef struct tagRECT RECT;
LONG WINAPI VTGetMaxOverlaySource(VTHANDLE context, RECT* out);
LONG WINAPI VTSetOverlaySource(VTHANDLE context, const RECT* rect);
LONG WINAPI VTGetOverlaySource(VTHANDLE context, RECT* out);
LONG WINAPI VTSetOverlayDestination(VTHANDLE context, const RECT* rect);
LONG WINAPI VTSetOverlayLimitedDestination(VTHANDLE context, const RECT* rect);
LONG WINAPI VTGetOverlayDestination(VTHANDLE context, RECT* out);
LONG WINAPI VTGetMaxOverlayDestination(VTHANDLE context, RECT* out);
LONG WINAPI VTEnableDisplay(VTHANDLE context, LONG on);
LONG WINAPI VTGetDisplayState(VTHANDLE context, LONG* state);
LONG WINAPI VTScaleSingleFrame(VTHANDLE context, LONG unused1, LONG unused2);
LONG WINAPI VTPauseDisplay(VTHANDLE context, LONG pause);
LONG WINAPI VTEnableOverlay(VTHANDLE context, LONG on);
LONG WINAPI VTEnableDualFields(VTHANDLE context, LONG on);
LONG WINAPI VTSetOcclusionMode(VTHANDLE context, LONG mode);
LONG WINAPI VTSetScalerOutputFormat(VTHANDLE context, DWORD value);
LONG WINAPI VTGetScalerOutputFormat(VTHANDLE context, DWORD* value);
LONG WINAPI VTSetColorKey(VTHANDLE context, DWORD colour);
LONG WINAPI VTGetColorKey(VTHANDLE context, DWORD* colour);
LONG WINAPI VTBlitColorKey(VTHANDLE context);
LONG WINAPI VTUsingColorKeyOverlay(VTHANDLE context, LONG* flag);
LONG WINAPI VTCurrentlyUsingColorKeyOverlay(VTHANDLE context, LONG* flag);
LONG WINAPI VTGetMinMaxScalingFactor(VTHANDLE context, double* min, double* max);
LONG WINAPI VTSetPrescaleSize(VTHANDLE context, DWORD width, DWORD height);
LONG WINAPI VTSetGraphicOverlayState(VTHANDLE context, LONG on);
LONG WINAPI VTGraphicGdiObject(VTHANDLE context, LONG flag, HDC* dc, const RECT* rect);
// Without function on this card (each answers 0): the quad board's check, the occlusion mask, the flip state.
LONG WINAPI VTQuadCheckFor();
LONG WINAPI VTUpdateOcclusionMask(VTHANDLE context, const struct _RGNDATA* region);
LONG WINAPI VTGetFlipState(VTHANDLE context, LONG* first, LONG* second);
LONG WINAPI VTFlipImage(VTHANDLE context, LONG first, LONG second);
// A 24-bit bottom-up picture of the frame-buffer block: (width x 3 rounded up to 4) x height bytes.
LONG WINAPI VTGetStillImage(VTHANDLE context, BYTE* buffer, DWORD value);
LONG WINAPI VTWatchWindowForClipping(VTHANDLE context, HWND window);
LONG WINAPI VTChangeWatchWindowSourceCropping(VTHANDLE context, const RECT* rect);
LONG WINAPI VTPauseWatchWindow(VTHANDLE context, LONG pause);

// Frame-buffer block and YUY2 capture buffers. Addresses are 32-bit (below 4 GiB).
LONG WINAPI VTAllocFBMemBlock(VTHANDLE context, DWORD width, DWORD height, DWORD* address, LONG* pitch);
LONG WINAPI VTFreeFBMemBlock(VTHANDLE context);
LONG WINAPI VTSetDestWndAddress(VTHANDLE context, LONG on, DWORD unused1, DWORD unused2, DWORD unused3);
LONG WINAPI VTCheckSurface(VTHANDLE context, LONG flag, DWORD* address);
LONG WINAPI VTRegisterFBSurfaceEvents(VTHANDLE context, HANDLE done, HANDLE go);
// Called on the field thread with a completed buffer's address and its field count.
typedef LONG(WINAPI* VTYUY2Callback)(DWORD address, DWORD fieldCount);
LONG WINAPI VTAllocYUY2Surface(VTHANDLE context, DWORD width, DWORD height, LONG plainCopy, DWORD* address,
                               LONG* pitch);
LONG WINAPI VTFreeYUY2Surface(VTHANDLE context, DWORD address);
// mode 0 two fields per buffer, 1 one buffer per field, 2 one buffer per frame from the first field.
LONG WINAPI VTSetupYUY2Blit(VTHANDLE context, LONG enable, DWORD frameTime, const RECT* rect, LONG mode, LONG unused);
// cookie: an event set when the buffer is complete (without a callback), or 0.
LONG WINAPI VTQueueYUY2Surface(VTHANDLE context, DWORD address, ULONG_PTR cookie, DWORD value);
LONG WINAPI VTRegisterYUY2Callback(VTHANDLE context, VTYUY2Callback routine);
LONG WINAPI VTCorrectAVSync(VTHANDLE context, LONG frames);
LONG WINAPI VTGetBufferCount(VTHANDLE context, DWORD* fieldCount);

// Tuner. Frequencies in units of 100 Hz; band 0 air, 1 cable. A channel identifier is at most
// VT_TVT_CHANNEL_ID_SIZE bytes with its terminating zero (longer slot names are cut): identifier buffers given
// to VTGetTVTChannelInfo must hold that many.
#define VT_TVT_CHANNEL_ID_SIZE 32
struct VTTunerStatus {
    char Country[64];
    char Standards[64];
    LONG Band;
    DWORD Channel;
    DWORD Frequency;
    DWORD IntermediateFrequency;
    DWORD Status;
};
static_assert(sizeof(VTTunerStatus) == 148, "layout");
// Called on the context's search thread at every tuning step (found 1 on the one that found a channel) and once
// with the frequency 0xFFFFFFFF when no slot is left; answering 0 ends the search.
typedef int (*VTSearchCallback)(ULONG_PTR context, DWORD frequency, const char* id, DWORD number, LONG found);
LONG WINAPI VTSetTVTunerCountry(const char* country);
LONG WINAPI VTTestSetTVTunerCountry(const char* country);
LONG WINAPI VTGetTVTunerCountry(char* country); // 64 bytes
LONG WINAPI VTCheckEuropeanMode();
LONG WINAPI VTSetTVTBand(VTHANDLE context, LONG band);
LONG WINAPI VTGetTVTMinChannel(LONG board, LONG band, DWORD* channel);
LONG WINAPI VTGetTVTMaxChannel(LONG board, LONG band, DWORD* channel);
LONG WINAPI VTGetTVTFrequencyRange(VTHANDLE context, LONG band, DWORD* lowest, DWORD* highest);
// how: 1 by identifier, 2 by frequency, 3 by number.
LONG WINAPI VTGetTVTChannelInfo(VTHANDLE context, LONG band, LONG how, char* id, DWORD* frequency, DWORD* number);
LONG WINAPI VTAddTVTChannel(VTHANDLE context, LONG band, DWORD number, DWORD frequency);
LONG WINAPI VTSetTVTChannel(VTHANDLE context, DWORD channel);
LONG WINAPI VTQuadSetTVTFineTuneChannel(VTHANDLE context, DWORD channel, DWORD unused1, DWORD unused2);
LONG WINAPI VTSetTVTFrequency(VTHANDLE context, DWORD frequency, LONG* lock);
LONG WINAPI VTGetTVTChannelState(LONG board, DWORD number);
LONG WINAPI VTGetTVTStatus(VTHANDLE context, VTTunerStatus* status);
LONG WINAPI VTSetTVTSoundState(LONG board, LONG on);
// granularity: steps of 62.5 kHz (0 counts as 1); below 6 the search goes on past a carrier without lock.
LONG WINAPI VTSearchNextTVTChannel(VTHANDLE context, LONG band, DWORD frequency, VTSearchCallback callback,
                                   ULONG_PTR callbackContext, DWORD granularity);
}
