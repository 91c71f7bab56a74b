// Lagline's registration: the class factory's one class, the builder, and the server's entry points.
#include "lagline/TSBuilderEngine.h"

#include <new>

CUnknown* CreateZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr) {
    // The nothrow form yields null instead of an exception, so a failed allocation reaches the
    // caller as E_OUTOFMEMORY.
    auto* builder = new (std::nothrow) CZedevTSBuilder(pUnk, phr);
    if (!builder && phr)
        *phr = E_OUTOFMEMORY;
    return builder;
}

CFactoryTemplate g_Templates[] = {
    {u"Zedev Time Shift Graph Builder", &CLSID_ZedevTSBuilder, CreateZedevTSBuilder, nullptr, nullptr},
};
// The DirectShow base classes walk g_Templates by this count; computing it from the array keeps
// added entries included.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
