// Intaka.ax: the module of the video-input filter.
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
