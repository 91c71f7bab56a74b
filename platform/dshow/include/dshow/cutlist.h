// The cut-list element interfaces: an element's place on a timeline, the file span it plays and its stream kind.
#pragma once

#include "dshow/strmif.h"

// Declares four COM interfaces through which a cut-list element can be questioned: its place on
// the timeline, the file span behind it, and the video or audio stream it draws on. All four
// derive straight from IUnknown, so a caller moves from one view of an element to another with
// QueryInterface and these identifiers. Times come back through REFERENCE_TIME pointers, while the
// yes/no questions have no out parameter and answer in the HRESULT itself.
TELVIO_DS_IID(IID_IAMCutListElement, 0xCDE29520, 0x3418, 0x11CF, 0xA5, 0xB0, 0x00, 0x20, 0xAF, 0x05, 0x3D, 0x8F)
TELVIO_DS_IID(IID_IAMFileCutListElement, 0xF0947070, 0x276C, 0x11D0, 0x83, 0x16, 0x00, 0x20, 0xAF, 0x11, 0xC0, 0x10)
TELVIO_DS_IID(IID_IAMVideoCutListElement, 0xCDE29522, 0x3418, 0x11CF, 0xA5, 0xB0, 0x00, 0x20, 0xAF, 0x05, 0x3D, 0x8F)
TELVIO_DS_IID(IID_IAMAudioCutListElement, 0xCDE29524, 0x3418, 0x11CF, 0xA5, 0xB0, 0x00, 0x20, 0xAF, 0x05, 0x3D, 0x8F)

struct IAMCutListElement : public IUnknown {
    STDMETHOD(GetElementStartPosition)(REFERENCE_TIME* pmtStart) PURE;
    STDMETHOD(GetElementDuration)(REFERENCE_TIME* pmtDuration) PURE;
    // Yes is S_OK and no is S_FALSE. SUCCEEDED passes both, so compare with S_OK.
    STDMETHOD(IsFirstElement)() PURE;
    STDMETHOD(IsLastElement)() PURE;
    STDMETHOD(IsNull)() PURE;
};

struct IAMFileCutListElement : public IUnknown {
    // The name in task memory, freed by the caller with CoTaskMemFree.
    STDMETHOD(GetFileName)(LPWSTR* ppwstrFileName) PURE;
    STDMETHOD(GetTrimInPosition)(REFERENCE_TIME* pmtTrimIn) PURE;
    STDMETHOD(GetTrimOutPosition)(REFERENCE_TIME* pmtTrimOut) PURE;
    STDMETHOD(GetOriginPosition)(REFERENCE_TIME* pmtOrigin) PURE;
    STDMETHOD(GetTrimLength)(REFERENCE_TIME* pmtLength) PURE;
    STDMETHOD(GetElementSplitOffset)(REFERENCE_TIME* pmtOffset) PURE;
};

struct IAMVideoCutListElement : public IUnknown {
    STDMETHOD(IsSingleFrame)() PURE;
    STDMETHOD(GetStreamIndex)(DWORD* piStream) PURE;
};

struct IAMAudioCutListElement : public IUnknown {
    STDMETHOD(GetStreamIndex)(DWORD* piStream) PURE;
    STDMETHOD(HasFadeIn)() PURE;
    STDMETHOD(HasFadeOut)() PURE;
};
