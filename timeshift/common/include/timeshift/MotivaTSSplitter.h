// The time-shift splitter's interfaces: the builder hands it the GOP index while recording, and a wait on the
// growing file for its reading thread.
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

TELVIO_DS_IID(IID_IMotivaTSGrowth, 0x64281E16, 0x0AF2, 0x4473, 0xA7, 0xEB, 0x4C, 0x24, 0x2E, 0x56, 0x2D, 0x62)

// Waits until the stream being read holds `length` bytes, `cancel` is set or `ms` milliseconds pass; the caller
// reads the length again whichever it was. Called on the splitter's reading thread.
typedef void(STDMETHODCALLTYPE* TS_GROWTH_WAIT)(LONGLONG length, HANDLE cancel, DWORD ms, void* context);

// At the growing edge the splitter's reading thread sleeps in this wait instead of re-reading the length every
// 60 ms; without one it polls. The context must stay valid while the splitter's input is active.
struct IMotivaTSGrowth : public IUnknown {
    STDMETHOD(SetGrowthWait)(TS_GROWTH_WAIT wait, void* context) PURE;

protected:
    ~IMotivaTSGrowth() = default;
};
