/*
 * Holds the table of card API entry points and fills it by export name. Code elsewhere in the
 * module calls the card through g_card, whose pointers are all null until BindCardApi has
 * succeeded, so binding has to come before the first card call. ReleaseCardApi undoes the binding
 * through the same binder object.
 */
#include "CardApi.h"

#include "vtfilters/CardApiBinder.h"

CardApiEntries g_card{};

namespace {
// The binder works on g_card by reference, so binding and release act on the very table that the
// filter's code calls through. It is kept at namespace scope because BindCardApi and
// ReleaseCardApi must share it.
vtfilters::CCardApiBinder<CardApiEntries> g_binder(g_card);
} // namespace

bool BindCardApi() {
    return g_binder.Bind([](auto& b, CardApiEntries& c) {
        // The chain stops at the first entry that fails, and the lambda then answers false, so one
        // missing export fails the whole binding. A new entry needs a field in CardApiEntries and
        // a line here; a field without a line is never looked up. The compiler cannot compare the
        // quoted name with the field's type, so a wrong pairing would call a function through
        // another one's signature. The names do not follow one pattern: TTXInitialize is looked up
        // as VTTTX_Initialize, MSPSetMode as VT_MSPSetMode, and MJPGCommand has no prefix.
        return b.Entry(c.GetWindowHandle, "VTGetWindowHandle") &&
               b.Entry(c.ReleaseWindowHandle, "VTReleaseWindowHandle") &&
               b.Entry(c.CreateContextWindows, "VTCreateContextWindows") &&
               b.Entry(c.SetBoardConfig, "VTSetBoardConfig") && b.Entry(c.GetDeviceId, "VTGetDeviceId") &&
               b.Entry(c.QueryDeviceCapability, "VTQueryDeviceCapability") &&
               b.Entry(c.SetAttribute, "VTSetAttribute") && b.Entry(c.GetAttribute, "VTGetAttribute") &&
               b.Entry(c.GetDefaultAttribute, "VTGetDefaultAttribute") &&
               b.Entry(c.IntakaGetStandardState, "VTIntakaGetStandardState") &&
               b.Entry(c.GetMaxOverlaySource, "VTGetMaxOverlaySource") && b.Entry(c.PauseDisplay, "VTPauseDisplay") &&
               b.Entry(c.SetTVTChannel, "VTSetTVTChannel") && b.Entry(c.SetTVTFrequency, "VTSetTVTFrequency") &&
               b.Entry(c.SetTVTBand, "VTSetTVTBand") && b.Entry(c.GetTVTunerCountry, "VTGetTVTunerCountry") &&
               b.Entry(c.SetTVTunerCountry, "VTSetTVTunerCountry") &&
               b.Entry(c.TestSetTVTunerCountry, "VTTestSetTVTunerCountry") &&
               b.Entry(c.GetTVTMinChannel, "VTGetTVTMinChannel") && b.Entry(c.GetTVTMaxChannel, "VTGetTVTMaxChannel") &&
               b.Entry(c.CheckEuropeanMode, "VTCheckEuropeanMode") && b.Entry(c.AddTVTChannel, "VTAddTVTChannel") &&
               b.Entry(c.SearchNextTVTChannel, "VTSearchNextTVTChannel") &&
               b.Entry(c.GetTVTFrequencyRange, "VTGetTVTFrequencyRange") &&
               b.Entry(c.GetTVTChannelInfo, "VTGetTVTChannelInfo") && b.Entry(c.SetCCapState, "VTSetCCapState") &&
               b.Entry(c.GetCCapState, "VTGetCCapState") && b.Entry(c.SetCCapFieldState, "VTSetCCapFieldState") &&
               b.Entry(c.GetCCapFieldState, "VTGetCCapFieldState") &&
               b.Entry(c.RegCCapCallbackRoutines, "VTRegCCapCallbackRoutines") &&
               b.Entry(c.SetTeletextState, "VTSetTeletextState") && b.Entry(c.GetTeletextState, "VTGetTeletextState") &&
               b.Entry(c.TTXInitialize, "VTTTX_Initialize") && b.Entry(c.TTXUninitialize, "VTTTX_Uninitialize") &&
               b.Entry(c.TTXSendBuffer, "VTTTX_SendBuffer") && b.Entry(c.SetDencAttribute, "VTSetDencAttribute") &&
               b.Entry(c.GetDencAttribute, "VTGetDencAttribute") &&
               b.Entry(c.ResetDesktopEncode, "VTResetDesktopEncode") &&
               b.Entry(c.MSPSetAttribute, "VT_MSPSetAttribute") && b.Entry(c.MSPGetAttribute, "VT_MSPGetAttribute") &&
               b.Entry(c.MSPGetDefaultAttribute, "VT_MSPGetDefaultAttribute") &&
               b.Entry(c.MSPSetSoundStandard, "VT_MSPSetSoundStandard") &&
               b.Entry(c.MSPGetSoundStandard, "VT_MSPGetSoundStandard") &&
               b.Entry(c.MSPSetAudioType, "VT_MSPSetAudioType") && b.Entry(c.MSPGetAudioType, "VT_MSPGetAudioType") &&
               b.Entry(c.MSPGetCurrentAudioType, "VT_MSPGetCurrentAudioType") &&
               b.Entry(c.MSPSetMode, "VT_MSPSetMode") && b.Entry(c.MSPGetMode, "VT_MSPGetMode") &&
               b.Entry(c.MSPGetCurrentAudioMode, "VT_MSPGetCurrentAudioMode") &&
               b.Entry(c.MSPGetStandardTypes, "VT_MSPGetStandardTypes") &&
               b.Entry(c.CorrectAVSync, "VTCorrectAVSync") && b.Entry(c.NotifyResSwitch, "VTNotifyResSwitch") &&
               b.Entry(c.MJPGCommand, "MJPGCommand") && b.Entry(c.SetPrescaleSize, "VTSetPrescaleSize") &&
               b.Entry(c.AllocYUY2Surface, "VTAllocYUY2Surface") && b.Entry(c.FreeYUY2Surface, "VTFreeYUY2Surface") &&
               b.Entry(c.QueueYUY2Surface, "VTQueueYUY2Surface") && b.Entry(c.SetupYUY2Blit, "VTSetupYUY2Blit") &&
               b.Entry(c.GetBufferCount, "VTGetBufferCount");
    });
}

// Nothing may call through g_card after this.
void ReleaseCardApi() {
    g_binder.Release();
}
