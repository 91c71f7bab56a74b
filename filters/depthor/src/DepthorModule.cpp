// Depthor.ax: the module of the force-bit-depth filter and its property page.
#include "ForceBppFilter.h"
#include "ForceBppProperties.h"

// Lists the two COM classes the module can create, for the base classes' class factory, and
// exports the entry points that register or remove them. The filter's entry carries setup data;
// the property page's has none.
CFactoryTemplate g_Templates[] = {
    {u"Vorkel ForceBpp", &CLSID_ForceBpp, CForceBppFilter::CreateInstance, nullptr, &g_ForceBppSetup},
    {u"Vorkel ForceBpp Property Page", &CLSID_ForceBppPropertyPage, CForceBppProperties::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
