// Lagsplit.ax: the time-shift MPEG splitter.
#include "lagsplit/MPEG2SplitterFilter.h"

CFactoryTemplate g_Templates[] = {
    {u"Zedev MPEG Splitter (Time Shift)", &CLSID_ZedevTSSplitter, CreateMPEG2SplitterFilter, nullptr,
     &g_MPEG2SplitterSetup},
};
// The base classes' class factory and registration code walk g_Templates by this count, so taking
// it from the array's size keeps them right when a template is added.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
