// What the WDM capture device uses of the Nubis board's outside components: the multiplexer's class and its
// control interface, and the WDM capture proxy's data-intersection entry.
#pragma once

#include <dshow/strmif.h>
#include <dshow/uuids.h>

TELVIO_DS_GUID(CLSID_NubisMux, 0xC100D600, 0xE2D3, 0x11D2, 0x81, 0xFB, 0x00, 0x10, 0x4B, 0x9A, 0xEC, 0x3D)
TELVIO_DS_GUID(IID_IDVsMuxControl, 0xC100D601, 0xE2D3, 0x11D2, 0x81, 0xFB, 0x00, 0x10, 0x4B, 0x9A, 0xEC, 0x3D)

struct IDVsMuxControl : public IUnknown {
    // Bits per second.
    STDMETHOD(SetMaxVideoRate)(LONG rate) PURE;
    STDMETHOD(GetMaxVideoRate)(LONG* rate) PURE;

protected:
    ~IDVsMuxControl() = default;
};

// "PerformDataIntersection" of "kswdmcap.ax": completes a media type for the pin before it is connected.
typedef HRESULT (*PERFORM_DATA_INTERSECTION)(IPin* pin, AM_MEDIA_TYPE* type);
