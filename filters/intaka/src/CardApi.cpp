#include "CardApi.h"

#include "win32/module.h"

#include <mutex>

CardApiEntries g_card{};

namespace {

HMODULE g_library = nullptr;
std::mutex g_bindLock;

template <class F> bool Bind(F& entry, const char* name) {
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
    return entry != nullptr;
}

} // namespace

bool BindCardApi() {
    std::lock_guard<std::mutex> guard(g_bindLock);
    if (g_library != nullptr)
        return true;
    g_library = LoadLibraryA("VTAPI.dll");
    if (g_library == nullptr)
        return false;
    CardApiEntries& c = g_card;
    const bool ok =
        Bind(c.GetWindowHandle, "VTGetWindowHandle") && Bind(c.ReleaseWindowHandle, "VTReleaseWindowHandle") &&
        Bind(c.SetBoardConfig, "VTSetBoardConfig") && Bind(c.GetDeviceId, "VTGetDeviceId") &&
        Bind(c.QueryDeviceCapability, "VTQueryDeviceCapability") && Bind(c.SetAttribute, "VTSetAttribute") &&
        Bind(c.GetAttribute, "VTGetAttribute") && Bind(c.GetDefaultAttribute, "VTGetDefaultAttribute") &&
        Bind(c.IntakaGetStandardState, "VTIntakaGetStandardState") &&
        Bind(c.GetMaxOverlaySource, "VTGetMaxOverlaySource") && Bind(c.PauseDisplay, "VTPauseDisplay") &&
        Bind(c.SetTVTChannel, "VTSetTVTChannel") && Bind(c.SetTVTFrequency, "VTSetTVTFrequency") &&
        Bind(c.SetTVTBand, "VTSetTVTBand") && Bind(c.GetTVTunerCountry, "VTGetTVTunerCountry") &&
        Bind(c.SetTVTunerCountry, "VTSetTVTunerCountry") &&
        Bind(c.TestSetTVTunerCountry, "VTTestSetTVTunerCountry") && Bind(c.GetTVTMinChannel, "VTGetTVTMinChannel") &&
        Bind(c.GetTVTMaxChannel, "VTGetTVTMaxChannel") && Bind(c.CheckEuropeanMode, "VTCheckEuropeanMode") &&
        Bind(c.AddTVTChannel, "VTAddTVTChannel") && Bind(c.SearchNextTVTChannel, "VTSearchNextTVTChannel") &&
        Bind(c.GetTVTFrequencyRange, "VTGetTVTFrequencyRange") && Bind(c.GetTVTChannelInfo, "VTGetTVTChannelInfo") &&
        Bind(c.SetCCapState, "VTSetCCapState") && Bind(c.GetCCapState, "VTGetCCapState") &&
        Bind(c.SetCCapFieldState, "VTSetCCapFieldState") && Bind(c.GetCCapFieldState, "VTGetCCapFieldState") &&
        Bind(c.RegCCapCallbackRoutines, "VTRegCCapCallbackRoutines") &&
        Bind(c.SetTeletextState, "VTSetTeletextState") && Bind(c.GetTeletextState, "VTGetTeletextState") &&
        Bind(c.TTXInitialize, "VTTTX_Initialize") && Bind(c.TTXUninitialize, "VTTTX_Uninitialize") &&
        Bind(c.TTXSendBuffer, "VTTTX_SendBuffer") && Bind(c.SetDencAttribute, "VTSetDencAttribute") &&
        Bind(c.GetDencAttribute, "VTGetDencAttribute") && Bind(c.ResetDesktopEncode, "VTResetDesktopEncode") &&
        Bind(c.MSPSetAttribute, "VT_MSPSetAttribute") && Bind(c.MSPGetAttribute, "VT_MSPGetAttribute") &&
        Bind(c.MSPGetDefaultAttribute, "VT_MSPGetDefaultAttribute") &&
        Bind(c.MSPSetSoundStandard, "VT_MSPSetSoundStandard") &&
        Bind(c.MSPGetSoundStandard, "VT_MSPGetSoundStandard") && Bind(c.MSPSetAudioType, "VT_MSPSetAudioType") &&
        Bind(c.MSPGetAudioType, "VT_MSPGetAudioType") && Bind(c.MSPGetCurrentAudioType, "VT_MSPGetCurrentAudioType") &&
        Bind(c.MSPSetMode, "VT_MSPSetMode") && Bind(c.MSPGetMode, "VT_MSPGetMode") &&
        Bind(c.MSPGetCurrentAudioMode, "VT_MSPGetCurrentAudioMode") &&
        Bind(c.MSPGetStandardTypes, "VT_MSPGetStandardTypes") && Bind(c.CorrectAVSync, "VTCorrectAVSync") &&
        Bind(c.NotifyResSwitch, "VTNotifyResSwitch") && Bind(c.MJPGCommand, "MJPGCommand") &&
        Bind(c.SetPrescaleSize, "VTSetPrescaleSize") && Bind(c.AllocYUY2Surface, "VTAllocYUY2Surface") &&
        Bind(c.FreeYUY2Surface, "VTFreeYUY2Surface") && Bind(c.QueueYUY2Surface, "VTQueueYUY2Surface") &&
        Bind(c.SetupYUY2Blit, "VTSetupYUY2Blit") && Bind(c.GetBufferCount, "VTGetBufferCount");
    if (!ok) {
        g_card = CardApiEntries{};
        FreeLibrary(g_library);
        g_library = nullptr;
        return false;
    }
    return true;
}
