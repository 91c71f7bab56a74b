// Orvis.ax: the module of the AVI source filter.
#include "orvis/AviFileSource.h"

// The DirectShow base classes find the table and its count by these exact names.
CFactoryTemplate g_Templates[] = {
    {u"Vorkel AVI Source", &CLSID_AviFileSource, CAviFileSource::CreateInstance, nullptr, &g_AviFileSourceSetup},
};
// Counted from the array, so a new entry needs no second edit.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
