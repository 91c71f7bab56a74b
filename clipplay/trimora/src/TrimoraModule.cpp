// Trimora.ax: the module of the cut-list source filter.
#include "trimora/AviClipSource.h"

// The DirectShow base classes find the module's filters through this table and its count, under
// exactly these names; the null is the unused initialisation routine.
CFactoryTemplate g_Templates[] = {
    {u"Vorkel AVI Cut List", &CLSID_AviClipSource, CAviClipSource::CreateInstance, nullptr, &g_AviClipSourceSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
