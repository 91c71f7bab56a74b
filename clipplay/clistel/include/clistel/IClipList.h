// IClipList: an ordered list of cut-list elements on one timeline, walked with one cursor per list.
#pragma once

#include "dshow/cutlist.h"

TELVIO_DS_IID(IID_IClipList, 0xE9EBCC02, 0x2B61, 0x11CF, 0xA5, 0x9E, 0x00, 0x20, 0xAF, 0x05, 0x3D, 0x8F)

// GetNextElement and GetPreviousElement of the element list at either end.
inline constexpr HRESULT CLIPLIST_S_NOMORE = static_cast<HRESULT>(0x00040103);

struct IClipList : public IUnknown {
    STDMETHOD(GetFirstElement)(IAMCutListElement** ppElement) PURE;
    STDMETHOD(GetNextElement)(IAMCutListElement** ppElement) PURE;
    STDMETHOD(GetPreviousElement)(IAMCutListElement** ppElement) PURE;
    STDMETHOD(GetLastElement)(IAMCutListElement** ppElement) PURE;
    STDMETHOD(GetElementAtTime)(REFERENCE_TIME rtTime, IAMCutListElement** ppElement) PURE;
    STDMETHOD(GetDuration)(REFERENCE_TIME* prtDuration) PURE;
    STDMETHOD(Dump)() PURE;
};
