// Scaler.ax: the module of the scaler filter.
#include "CardApi.h"
#include "ScalerFilter.h"

CFactoryTemplate g_Templates[] = {
    {u"Veltrane Scaler", &CLSID_ScalerFilter, CScalerFilter::CreateInstance, nullptr, &g_ScalerSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

// The module's own entry point. Without one, the loader's look-up of the entry by name would reach the card
// API's entry through this module's dependencies and attach the card API a second time. Unloaded, which COM does
// only when no filter of it lives, the module gives back its binding; at process exit the card API detaches by
// itself.
extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        ReleaseScalerCardApi();
    return TRUE;
}
