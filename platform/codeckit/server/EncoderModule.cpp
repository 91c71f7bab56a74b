// The encoder filter's module.
#include "codeckit/codeckit.h"

// Exposes the encoder filter as a COM class: the table ties its class identifier to its creation
// function and setup record, and the two exports register and unregister it.
CFactoryTemplate g_Templates[] = {
    {u"Motiva MPEG Encoder", &CLSID_MotivaEncoder, CreateMotivaEncoder, nullptr, &g_MotivaEncoderSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
