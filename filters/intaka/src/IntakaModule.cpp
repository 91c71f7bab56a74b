// Intaka.ax: the module of the video-input filter.
#include "CardApi.h"
#include "VideoInputFilter.h"

CFactoryTemplate g_Templates[] = {
    {u"Veltrane Video Input", &CLSID_VideoInputFilter, CVideoInputFilter::CreateInstance, nullptr, &g_VideoInputSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

// The module's own entry point (without one, the loader's look-up by name would reach the card API's entry
// through this module's dependencies). Unloaded, which COM does only when no filter of it lives, the module
// gives back its binding of the card API; at process exit the card API detaches by itself.
extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        ReleaseCardApi();
    return TRUE;
}
