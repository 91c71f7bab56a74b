// Wide strings, media-type records in task memory, and the bitmap helpers.
#include "dshow/amfilter.h"
#include "dshow/uuids.h"

#include <climits>
#include <cstring>

namespace telvio::dshow {

// Counts 16-bit units without the terminator, not bytes; null counts as an empty string.
size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

// Orders by unit value; neither pointer may be null. "In" against "Input" gives -1, because the
// terminator is less than 'p'.
int WideCompare(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        // The units are equal at this point, so one terminator means both strings have ended.
        if (!*a)
            return 0;
    }
}

// Folds only A to Z. Accented and other letters stay as they are, so their two cases compare as
// different.
static WCHAR Lower(WCHAR c) {
    return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c;
}

int WideCompareNoCase(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        WCHAR x = Lower(*a), y = Lower(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

// Allocated with new[], so the result is released with delete[], unlike the task memory from
// AMGetWideString.
WCHAR* WideDuplicate(LPCWSTR s) {
    if (!s)
        return nullptr;
    size_t n = WideLength(s);
    auto* copy = new WCHAR[n + 1];
    std::memcpy(copy, s, (n + 1) * sizeof(WCHAR));
    return copy;
}

// destCount counts characters including the terminator, and longer text is cut. With destCount 4,
// "Input" becomes "Inp" plus the terminator.
void WideCopy(WCHAR* dest, size_t destCount, LPCWSTR src) {
    if (destCount == 0)
        return;
    size_t n = src ? WideLength(src) : 0;
    if (n >= destCount)
        n = destCount - 1;
    if (n)
        std::memcpy(dest, src, n * sizeof(WCHAR));
    dest[n] = 0;
}

HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
    if (!ppszReturn)
        return E_POINTER;
    // A null source has length 0 and yields an allocated empty string, not a null result.
    size_t n = WideLength(psz);
    *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!*ppszReturn)
        return E_OUTOFMEMORY;
    if (n)
        std::memcpy(*ppszReturn, psz, n * sizeof(WCHAR));
    (*ppszReturn)[n] = 0;
    return S_OK;
}

} // namespace telvio::dshow

// Frees what the record owns but not the record itself. The fields are cleared, so a second call
// does nothing.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// For records that were themselves allocated in task memory; one on the stack or inside an object
// takes FreeMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Makes a deep copy. The target's old contents are overwritten without being freed, so it must own
// nothing beforehand.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource)
        return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            // The pointer was only copied from the source and has no reference added yet, so it is
            // cleared without a Release.
            if (pmtTarget->pUnk)
                pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A length without a pointer, or a pointer without a length, is turned into an empty
        // format block.
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    if (!pSrc) {
        std::memset(pmt, 0, sizeof *pmt);
        return pmt;
    }
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // A failed copy leaves nothing owned in the record, so freeing its memory is enough.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader) {
    if (!pHeader)
        return 0;
    // Widened before negation, since the lowest LONG has no positive counterpart in 32 bits. A
    // negative height marks a top-down bitmap of the same size.
    LONGLONG width = pHeader->biWidth < 0 ? -static_cast<LONGLONG>(pHeader->biWidth) : pHeader->biWidth;
    LONGLONG height = pHeader->biHeight < 0 ? -static_cast<LONGLONG>(pHeader->biHeight) : pHeader->biHeight;
    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, rounded up to 128, or 16
    // bytes.
    LONGLONG row = ((width * pHeader->biBitCount + 31) & ~31LL) / 8;
    LONGLONG size = row * height;
    return size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER* pbmiHeader) {
    if (!pbmiHeader)
        return GUID_NULL;
    if (pbmiHeader->biCompression == BI_RGB || pbmiHeader->biCompression == BI_BITFIELDS) {
        switch (pbmiHeader->biBitCount) {
        case 1:
            return MEDIASUBTYPE_RGB1;
        case 4:
            return MEDIASUBTYPE_RGB4;
        case 8:
            return MEDIASUBTYPE_RGB8;
        case 16: {
            if (pbmiHeader->biCompression == BI_BITFIELDS) {
                // With BI_BITFIELDS the colour masks follow the header, at the offset biSize
                // gives. These three values describe 5 red, 6 green and 5 blue bits.
                const DWORD* masks =
                    reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(pbmiHeader) + pbmiHeader->biSize);
                if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
                    return MEDIASUBTYPE_RGB565;
            }
            return MEDIASUBTYPE_RGB555;
        }
        case 24:
            return MEDIASUBTYPE_RGB24;
        case 32:
            return MEDIASUBTYPE_RGB32;
        default:
            return GUID_NULL;
        }
    }
    // Other compression codes are four-character codes, from which the subtype GUID is built
    // directly.
    return FOURCCMap(pbmiHeader->biCompression);
}

// USHRT_MAX stands for a null or unlisted subtype, so a caller must test for it before calculating
// with the result.
WORD GetBitCount(const GUID* pSubtype) {
    if (!pSubtype)
        return USHRT_MAX;
    struct Entry {
        const GUID* g;
        WORD bits;
    } const table[] = {{&MEDIASUBTYPE_RGB1, 1},    {&MEDIASUBTYPE_RGB4, 4},    {&MEDIASUBTYPE_RGB8, 8},
                       {&MEDIASUBTYPE_RGB565, 16}, {&MEDIASUBTYPE_RGB555, 16}, {&MEDIASUBTYPE_RGB24, 24},
                       {&MEDIASUBTYPE_RGB32, 32}};
    for (const Entry& e : table)
        if (IsEqualGUID(*e.g, *pSubtype))
            return e.bits;
    return USHRT_MAX;
}
