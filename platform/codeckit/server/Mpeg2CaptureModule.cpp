// The MPEG-2 capture filter's module.
#include "codeckit/Mpeg2Capture.h"

// Exposes the MPEG-2 capture filter as a COM class: the table ties its class identifier to its
// creation function and setup record, for the two exports to register and unregister.
CFactoryTemplate g_Templates[] = {
    {u"MPEG-2 Capture", &CLSID_Mpeg2CaptureFilter, CreateMpeg2Capture, nullptr, &g_Mpeg2CaptureSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
