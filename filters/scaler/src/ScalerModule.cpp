// Scaler.ax: the module of the scaler filter.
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
// API's entry through this module's dependencies and attach the card API a second time.
extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
