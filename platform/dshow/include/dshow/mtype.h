// CMediaType: an AM_MEDIA_TYPE that owns its format block (task memory) and its pUnk reference.
#pragma once

#include "dshow/amvideo.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);
    BOOL IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    BOOL SetFormat(const BYTE* pformat, ULONG length);
    void ResetFormatBuffer();
    // A zero-filled block of the given length (the old contents are lost); null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Keeps the old contents up to the new length.
    BYTE* ReallocFormatBuffer(ULONG length);
    void InitMediaType();

    // Every field of this type that is not GUID_NULL in *ppartial equals the other's.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    // The major type or the format type is GUID_NULL.
    BOOL IsPartiallySpecified() const;
};

// Compares the first 32 bits of two FourCC subtypes.
inline bool SubtypeFirst32Equal(REFGUID a, REFGUID b) {
    return a.Data1 == b.Data1;
}
