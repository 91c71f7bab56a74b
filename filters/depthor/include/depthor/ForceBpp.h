// The force-bit-depth filter's class ids and its settings interface, for the module and its users.
#pragma once

#include "dshow/strmif.h"

TELVIO_DS_GUID(CLSID_ForceBpp, 0x52B77860, 0xDC93, 0x11CE, 0xA0, 0x99, 0x00, 0xAA, 0x00, 0x47, 0x9A, 0x58)
TELVIO_DS_GUID(CLSID_ForceBppPropertyPage, 0x8977AD20, 0x2FEE, 0x11CF, 0xBC, 0xB1, 0x44, 0x45, 0x53, 0x54, 0x00,
               0x00)
TELVIO_DS_IID(IID_IForceBppSettings, 0x43D84AD1, 0x2FE8, 0x11CF, 0xBC, 0xB1, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)

struct IForceBppSettings : public IUnknown {
    // The output pin of the filter upstream of the input, with a reference; null while the input is unconnected.
    STDMETHOD(get_IPin)(IPin** ppPin) PURE;
    STDMETHOD(get_State)(FILTER_STATE* pState) PURE;
};
