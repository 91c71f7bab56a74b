// The card API entries the video-input filter calls. The module is linked against VTAPI, so it does not load
// without the library; the library is attached (its process attach runs) and its entries bound by name when
// the first filter is created, so that registering the module needs no card.
#pragma once

#include "cardapi/vtapi.h"

// The board configuration the filter selects.
inline constexpr LONG kBoardConfigCapture = 2;

struct CardApiEntries {
    decltype(&VTGetWindowHandle) GetWindowHandle;
    decltype(&VTReleaseWindowHandle) ReleaseWindowHandle;
    decltype(&VTCreateContextWindows) CreateContextWindows;
    decltype(&VTSetBoardConfig) SetBoardConfig;
    decltype(&VTGetDeviceId) GetDeviceId;
    decltype(&VTQueryDeviceCapability) QueryDeviceCapability;

    decltype(&VTSetAttribute) SetAttribute;
    decltype(&VTGetAttribute) GetAttribute;
    decltype(&VTGetDefaultAttribute) GetDefaultAttribute;
    decltype(&VTIntakaGetStandardState) IntakaGetStandardState;

    decltype(&VTGetMaxOverlaySource) GetMaxOverlaySource;
    decltype(&VTPauseDisplay) PauseDisplay;

    decltype(&VTSetTVTChannel) SetTVTChannel;
    decltype(&VTSetTVTFrequency) SetTVTFrequency;
    decltype(&VTSetTVTBand) SetTVTBand;
    decltype(&VTGetTVTunerCountry) GetTVTunerCountry;
    decltype(&VTSetTVTunerCountry) SetTVTunerCountry;
    decltype(&VTTestSetTVTunerCountry) TestSetTVTunerCountry;
    decltype(&VTGetTVTMinChannel) GetTVTMinChannel;
    decltype(&VTGetTVTMaxChannel) GetTVTMaxChannel;
    decltype(&VTCheckEuropeanMode) CheckEuropeanMode;
    decltype(&VTAddTVTChannel) AddTVTChannel;
    decltype(&VTSearchNextTVTChannel) SearchNextTVTChannel;
    decltype(&VTGetTVTFrequencyRange) GetTVTFrequencyRange;
    decltype(&VTGetTVTChannelInfo) GetTVTChannelInfo;

    decltype(&VTSetCCapState) SetCCapState;
    decltype(&VTGetCCapState) GetCCapState;
    decltype(&VTSetCCapFieldState) SetCCapFieldState;
    decltype(&VTGetCCapFieldState) GetCCapFieldState;
    decltype(&VTRegCCapCallbackRoutines) RegCCapCallbackRoutines;
    decltype(&VTSetTeletextState) SetTeletextState;
    decltype(&VTGetTeletextState) GetTeletextState;
    decltype(&VTTTX_Initialize) TTXInitialize;
    decltype(&VTTTX_Uninitialize) TTXUninitialize;
    decltype(&VTTTX_SendBuffer) TTXSendBuffer;

    decltype(&VTSetDencAttribute) SetDencAttribute;
    decltype(&VTGetDencAttribute) GetDencAttribute;
    decltype(&VTResetDesktopEncode) ResetDesktopEncode;

    decltype(&VT_MSPSetAttribute) MSPSetAttribute;
    decltype(&VT_MSPGetAttribute) MSPGetAttribute;
    decltype(&VT_MSPGetDefaultAttribute) MSPGetDefaultAttribute;
    decltype(&VT_MSPSetSoundStandard) MSPSetSoundStandard;
    decltype(&VT_MSPGetSoundStandard) MSPGetSoundStandard;
    decltype(&VT_MSPSetAudioType) MSPSetAudioType;
    decltype(&VT_MSPGetAudioType) MSPGetAudioType;
    decltype(&VT_MSPGetCurrentAudioType) MSPGetCurrentAudioType;
    decltype(&VT_MSPSetMode) MSPSetMode;
    decltype(&VT_MSPGetMode) MSPGetMode;
    decltype(&VT_MSPGetCurrentAudioMode) MSPGetCurrentAudioMode;
    decltype(&VT_MSPGetStandardTypes) MSPGetStandardTypes;

    decltype(&VTCorrectAVSync) CorrectAVSync;
    decltype(&VTNotifyResSwitch) NotifyResSwitch;

    decltype(&::MJPGCommand) MJPGCommand;

    decltype(&VTSetPrescaleSize) SetPrescaleSize;
    decltype(&VTAllocYUY2Surface) AllocYUY2Surface;
    decltype(&VTFreeYUY2Surface) FreeYUY2Surface;
    decltype(&VTQueueYUY2Surface) QueueYUY2Surface;
    decltype(&VTSetupYUY2Blit) SetupYUY2Blit;
    decltype(&VTGetBufferCount) GetBufferCount;
};

// Valid after a successful BindCardApi; the library then stays attached until the module is unloaded (or the
// process ends, where it detaches itself).
extern CardApiEntries g_card;

// Loads VTAPI.dll and binds every entry, once; false (nothing bound) when the library or an entry is missing
// or the library refuses to attach. Safe from any thread.
bool BindCardApi();
// The module's unload: the table cleared and the library released (no filter of the module lives then).
void ReleaseCardApi();
