// VTMJPG.ax: the module of the hardware MJPEG decoder filter.
#include "CardApi.h"
#include "MJPEGDecoderFilter.h"
#include "vtmjpg/MJPEGDecoder.h"

CFactoryTemplate g_Templates[] = {
    {u"Veltrane MJPEG Video Decoder", &CLSID_MJPEGDecoderFilter, CMJPEGDecoderFilter::CreateInstance, nullptr,
     &g_MJPEGDecoderSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

// The module's own entry point, so that the loader's look-up by name never reaches the card API's entry
// through this module's dependencies. Unloaded, which COM does only when no filter of it lives, the module gives
// back its binding; at process exit the card API detaches by itself.
extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        ReleaseDecoderCardApi();
    return TRUE;
}
