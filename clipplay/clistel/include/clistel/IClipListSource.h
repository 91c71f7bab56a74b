// IClipListSource: how a client hands a source filter its video and audio cut lists.
#pragma once

#include "clistel/IClipList.h"

TELVIO_DS_IID(IID_IClipListSource, 0x7CF866A0, 0x5BE7, 0x11CF, 0xA5, 0xE7, 0x00, 0x20, 0xAF, 0x05, 0x3D, 0x8F)

struct IClipListSource : public IUnknown {
    // A list with a media type whose major type says the stream kind; a null list detaches that kind.
    STDMETHOD(SetClipList)(IClipList* pList, AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetClipList)(IClipList** ppList) PURE;
    STDMETHOD(ReleaseClipFiles)() PURE;
};
