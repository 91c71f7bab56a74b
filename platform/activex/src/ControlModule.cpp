/*
 * Registers and unregisters the module's control classes: the two exported entry points go through
 * all object factories, whose UpdateRegistry overrides call back into RegisterControlClass.
 */
#include "ControlModule.h"

#include "mfc/AfxGlobals.h"
#include "mfc/COleControl.h"

BOOL RegisterControlClass(BOOL bRegister, REFCLSID clsid, LPCSTR progId, REFGUID typeLib) {
    if (!bRegister)
        return AfxOleUnregisterTypeLib(typeLib, 1, 0) && AfxOleUnregisterClass(clsid, progId);
    // The type library goes first; if that step fails, the class is not registered and the failure
    // is returned.
    return AfxOleRegisterTypeLib(AfxGetInstanceHandle(), typeLib) &&
           AfxOleRegisterControlClass(AfxGetInstanceHandle(), clsid, progId, kControlTypeNameId, kControlBitmapId,
                                      afxRegApartmentThreading, kControlMiscStatus, typeLib, 1, 0);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return COleObjectFactory::UpdateRegistryAll(TRUE) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return COleObjectFactory::UpdateRegistryAll(FALSE) ? S_OK : SELFREG_E_CLASS;
}
