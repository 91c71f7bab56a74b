// The COM server entry points of a filter module over its factory templates (g_Templates, g_cTemplates).
#include "dshow/combase.h"

// Exposes class creation, the unload check and registration for the module it is linked into, by
// passing that module's g_Templates and g_cTemplates to shared helpers.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return telvio::dshow::GetClassObjectFromTemplates(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // S_FALSE keeps the module loaded while objects counted by CBaseObject still exist, since
    // their code lives in it.
    return CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
    return telvio::dshow::RegisterTemplates(static_cast<const void*>(g_Templates), g_Templates, g_cTemplates,
                                            bRegister);
}

HRESULT AMovieDllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

HRESULT AMovieDllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
