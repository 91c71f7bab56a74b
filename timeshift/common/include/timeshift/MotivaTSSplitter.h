// The time-shift splitter's interface: the builder hands it the GOP index while recording.
#pragma once

#include "dshow/combase.h"
#include "dshow/uuids.h"

TELVIO_DS_GUID(CLSID_ZedevTSSplitter, 0xCB51EFC7, 0x40D6, 0x11D3, 0xB2, 0x65, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)
TELVIO_DS_IID(IID_IMotivaTSSplitter, 0xEA94B3E3, 0xCBEC, 0x11D2, 0xB2, 0x61, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)

// Slots after IUnknown: 3 SetStreamValues, 4 AddGopIndexEntry.
struct IMotivaTSSplitter : public IUnknown {
    // The two values are kept; they change nothing.
    STDMETHOD(SetStreamValues)(LONG first, LONG second) PURE;
    // Entry n of the index becomes the byte position and the count n; (0, 0) clears the index.
    STDMETHOD(AddGopIndexEntry)(LONG n, LONGLONG position) PURE;

protected:
    ~IMotivaTSSplitter() = default;
};
