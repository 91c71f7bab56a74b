// The card API entries the video-input filter calls. The module is linked against VTAPI, so it does not load
// without the library; the library is attached (its process attach runs) and its entries bound by name when
// the first filter is created, so that registering the module needs no card.
#pragma once

#include "windows.h"

#include "vtfilters/CaptureInterfaces.h"

// Statuses the filter tells apart.
inline constexpr LONG kCardOk = 0;
inline constexpr LONG kCardShared = 27;
// MJPEG pass-through answers.
inline constexpr LONG kMjpgOk = 0;
inline constexpr LONG kMjpgPending = 1;

// Card API device context types and the configuration the filter selects.
inline constexpr LONG kContextVideoInput = 0;
inline constexpr LONG kContextMjpeg = 2;
inline constexpr LONG kBoardConfigCapture = 2;

// Out values are taken in pointer-sized cells set to 0 first, so an entry that writes only 32 bits still gives
// the right value.
struct CardApiEntries {
    LONG(WINAPI* GetWindowHandle)(LONG board, LONG type, DWORD* context);
    LONG(WINAPI* ReleaseWindowHandle)(DWORD context);
    LONG(WINAPI* SetBoardConfig)(DWORD context, LONG configuration);
    LONG(WINAPI* GetDeviceId)(DWORD context);
    LONG(WINAPI* QueryDeviceCapability)(LONG board, LONG capability);

    LONG(WINAPI* SetAttribute)(DWORD context, DWORD attribute, LONG value);
    LONG(WINAPI* GetAttribute)(DWORD context, DWORD attribute, LONG* value);
    LONG(WINAPI* GetDefaultAttribute)(DWORD context, DWORD attribute, LONG* value);
    LONG(WINAPI* IntakaGetStandardState)(LONG board, DWORD flags, LONG* standard);

    LONG(WINAPI* GetMaxOverlaySource)(DWORD context, RECT* rect);
    LONG(WINAPI* PauseDisplay)(DWORD context, LONG pause);

    LONG(WINAPI* SetTVTChannel)(DWORD context, LONG channel);
    LONG(WINAPI* SetTVTFrequency)(DWORD context, LONG frequency, LONG* locked);
    LONG(WINAPI* SetTVTBand)(DWORD context, LONG band);
    LONG(WINAPI* GetTVTunerCountry)(char* country);
    LONG(WINAPI* SetTVTunerCountry)(const char* country);
    LONG(WINAPI* TestSetTVTunerCountry)(const char* country);
    LONG(WINAPI* GetTVTMinChannel)(LONG board, LONG band, LONG* channel);
    LONG(WINAPI* GetTVTMaxChannel)(LONG board, LONG band, LONG* channel);
    LONG(WINAPI* CheckEuropeanMode)();
    LONG(WINAPI* AddTVTChannel)(DWORD context, LONG band, LONG channel, LONG frequency);
    LONG(WINAPI* SearchNextTVTChannel)
    (DWORD context, LONG band, LONG frequency, TvChannelSearchCallback callback, DWORD callbackContext,
     LONG granularity);
    LONG(WINAPI* GetTVTFrequencyRange)(DWORD context, LONG band, LONG* minimum, LONG* maximum);
    LONG(WINAPI* GetTVTChannelInfo)(DWORD context, LONG band, LONG mode, char* name, LONG* frequency, LONG* number);

    LONG(WINAPI* SetCCapState)(DWORD context, LONG state);
    LONG(WINAPI* GetCCapState)(DWORD context, LONG* state);
    LONG(WINAPI* SetCCapFieldState)(DWORD context, LONG field, LONG state);
    LONG(WINAPI* GetCCapFieldState)(DWORD context, LONG field, LONG* state);
    LONG(WINAPI* RegCCapCallbackRoutines)(DWORD context, LONG slot, LONG index, CaptionCallback routine);
    LONG(WINAPI* SetTeletextState)(DWORD context, LONG mode, LONG flag, LONG state);
    LONG(WINAPI* GetTeletextState)(DWORD context, LONG* state);
    LONG(WINAPI* TTXInitialize)();
    LONG(WINAPI* TTXUninitialize)();
    LONG(WINAPI* TTXSendBuffer)(void* record);

    LONG(WINAPI* SetDencAttribute)(LONG board, DWORD attribute, LONG value);
    LONG(WINAPI* GetDencAttribute)(LONG board, DWORD attribute, LONG* value);
    LONG(WINAPI* ResetDesktopEncode)(DWORD context);

    LONG(WINAPI* MSPSetAttribute)(LONG board, DWORD attribute, LONG value);
    LONG(WINAPI* MSPGetAttribute)(LONG board, DWORD attribute, LONG* value);
    LONG(WINAPI* MSPGetDefaultAttribute)(LONG board, DWORD attribute, LONG* value);
    LONG(WINAPI* MSPSetSoundStandard)(LONG board, LONG standard);
    LONG(WINAPI* MSPGetSoundStandard)(LONG board, LONG* standard);
    LONG(WINAPI* MSPSetAudioType)(LONG board, LONG type);
    LONG(WINAPI* MSPGetAudioType)(LONG board, LONG* type);
    LONG(WINAPI* MSPGetCurrentAudioType)(LONG board, LONG* type);
    LONG(WINAPI* MSPSetMode)(LONG board, LONG mode);
    LONG(WINAPI* MSPGetMode)(LONG board, LONG* mode);
    LONG(WINAPI* MSPGetCurrentAudioMode)(LONG board, LONG* mode);
    LONG(WINAPI* MSPGetStandardTypes)(LONG board, LONG* mask);

    LONG(WINAPI* CorrectAVSync)(DWORD context, LONG correction);
    LONG(WINAPI* NotifyResSwitch)(LONG flag);

    LONG(WINAPI* MJPGCommand)
    (DWORD context, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPOVERLAPPED overlapped);

    LONG(WINAPI* SetPrescaleSize)(DWORD context, LONG width, LONG height);
    LONG(WINAPI* AllocYUY2Surface)
    (DWORD context, LONG width, LONG lines, LONG kind, ULONG_PTR* address, ULONG_PTR* second);
    LONG(WINAPI* FreeYUY2Surface)(DWORD context, ULONG_PTR address);
    LONG(WINAPI* QueueYUY2Surface)(DWORD context, ULONG_PTR address, ULONG_PTR event, LONG value);
    LONG(WINAPI* SetupYUY2Blit)(DWORD context, LONG enable, LONG frameMicroseconds, RECT* rect, LONG mode, LONG zero);
    LONG(WINAPI* GetBufferCount)(DWORD context, ULONG_PTR* count);
};

// Valid after a successful BindCardApi; the library then stays attached until the process ends (it detaches
// itself at exit).
extern CardApiEntries g_card;

// Loads VTAPI.dll and binds every entry, once; false (nothing bound) when the library or an entry is missing
// or the library refuses to attach. Safe from any thread.
bool BindCardApi();
