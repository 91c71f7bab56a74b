/*
 * Gives a VARIANT C++ value semantics and converts between 8-bit strings and BSTRs. Constructors
 * initialise the base structure before filling it, and the destructor clears it, so each object
 * owns its string, interface or array. Most assignments build a temporary and move it in, while
 * strings go through SetString. Failed copies and conversions are turned into exceptions by Check.
 */
#include "mfc/COleVariant.h"

#include "mfc/CMemoryException.h"
#include "mfc/COleException.h"

#include "cp1252.h"

#include <cstring>
#include <string>

namespace {

// Running out of memory gets its own exception type; other failures carry their HRESULT, and
// success codes pass.
void Check(HRESULT hr) {
    if (hr == E_OUTOFMEMORY)
        AfxThrowMemoryException();
    if (FAILED(hr))
        AfxThrowOleException(hr);
}

} // namespace

// Null gives an empty BSTR, not a null one. The caller owns the result and frees it with
// SysFreeString.
BSTR AfxAllocBSTR(LPCTSTR lpsz) {
    std::u16string text;
    // The unsigned cast keeps bytes from 0x80 up positive: 0x80 is looked up as 128, not -128.
    for (const char* p = lpsz ? lpsz : ""; *p; ++p)
        text += telvio::mfc::From1252ToUtf16(static_cast<unsigned char>(*p));
    BSTR bstr = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (!bstr)
        AfxThrowMemoryException();
    return bstr;
}

CString AfxStringFromBSTR(BSTR bstr) {
    std::string text;
    // The stored length is used, so embedded nulls are kept and a null BSTR gives an empty string.
    const UINT length = SysStringLen(bstr);
    for (UINT i = 0; i < length; ++i)
        text += telvio::mfc::FromUtf16To1252(static_cast<char16_t>(bstr[i]));
    return CString(text.data(), static_cast<int>(text.size()));
}

COleVariant::COleVariant(const VARIANT& varSrc) {
    // VariantCopy clears its destination first, so the destination must already be a valid empty
    // VARIANT.
    VariantInit(this);
    Check(VariantCopy(this, &varSrc));
}

COleVariant::COleVariant(LPCVARIANT pSrc) {
    VariantInit(this);
    if (pSrc)
        Check(VariantCopy(this, pSrc));
}

COleVariant::COleVariant(const COleVariant& varSrc) : COleVariant(static_cast<const VARIANT&>(varSrc)) {}

COleVariant::COleVariant(COleVariant&& varSrc) noexcept : tagVARIANT(varSrc) {
    // The contents were taken bit by bit; emptying the source keeps its destructor from freeing
    // them too.
    VariantInit(&varSrc);
}

COleVariant::COleVariant(LPCTSTR lpszSrc) {
    VariantInit(this);
    SetString(lpszSrc, VT_BSTR);
}

COleVariant::COleVariant(const CString& strSrc) : COleVariant(static_cast<LPCTSTR>(strSrc)) {}

COleVariant::COleVariant(BYTE nSrc) {
    VariantInit(this);
    vt = VT_UI1;
    bVal = nSrc;
}

// Only VT_BOOL is treated specially; any other vtSrc stores VT_I2.
COleVariant::COleVariant(SHORT nSrc, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = nSrc ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        vt = VT_I2;
        iVal = nSrc;
    }
}

COleVariant::COleVariant(LONG lSrc, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = lSrc ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vtSrc == VT_ERROR) {
        vt = VT_ERROR;
        scode = lSrc;
    } else {
        vt = VT_I4;
        lVal = lSrc;
    }
}

COleVariant::COleVariant(float fltSrc) {
    VariantInit(this);
    vt = VT_R4;
    fltVal = fltSrc;
}

COleVariant::COleVariant(double dblSrc, VARTYPE vtSrc) {
    VariantInit(this);
    // VT_DATE and VT_R8 are both 8-byte doubles sharing storage, so dblVal serves either tag.
    vt = vtSrc == VT_DATE ? VT_DATE : VT_R8;
    dblVal = dblSrc;
}

COleVariant::COleVariant(const COleDateTime& dateSrc) {
    VariantInit(this);
    vt = VT_DATE;
    date = dateSrc.m_dt;
}

COleVariant::~COleVariant() {
    VariantClear(this);
}

void COleVariant::Clear() {
    Check(VariantClear(this));
}

COleVariant& COleVariant::operator=(const VARIANT& varSrc) {
    if (&varSrc != this) {
        // The copy is made first, so if it throws, the old value is still intact.
        COleVariant copy(varSrc);
        *this = std::move(copy);
    }
    return *this;
}

COleVariant& COleVariant::operator=(const COleVariant& varSrc) {
    return *this = static_cast<const VARIANT&>(varSrc);
}

COleVariant& COleVariant::operator=(COleVariant&& varSrc) noexcept {
    if (&varSrc != this) {
        VariantClear(this);
        static_cast<tagVARIANT&>(*this) = varSrc;
        VariantInit(&varSrc);
    }
    return *this;
}

COleVariant& COleVariant::operator=(LPCTSTR lpszSrc) {
    SetString(lpszSrc, VT_BSTR);
    return *this;
}
COleVariant& COleVariant::operator=(const CString& strSrc) {
    return *this = static_cast<LPCTSTR>(strSrc);
}
COleVariant& COleVariant::operator=(BYTE nSrc) {
    return *this = COleVariant(nSrc);
}
COleVariant& COleVariant::operator=(SHORT nSrc) {
    return *this = COleVariant(nSrc);
}
COleVariant& COleVariant::operator=(LONG lSrc) {
    return *this = COleVariant(lSrc);
}
COleVariant& COleVariant::operator=(float fltSrc) {
    return *this = COleVariant(fltSrc);
}
COleVariant& COleVariant::operator=(double dblSrc) {
    return *this = COleVariant(dblSrc);
}
COleVariant& COleVariant::operator=(const COleDateTime& dateSrc) {
    return *this = COleVariant(dateSrc);
}

void COleVariant::SetString(LPCTSTR lpszSrc, VARTYPE) {
    // Allocated before the old value is cleared, so a throw changes nothing. The type argument is
    // ignored and the result is tagged VT_BSTR.
    BSTR bstr = AfxAllocBSTR(lpszSrc);
    VariantClear(this);
    vt = VT_BSTR;
    bstrVal = bstr;
}

CString COleVariant::GetString() const {
    return vt == VT_BSTR ? AfxStringFromBSTR(bstrVal) : CString();
}

// No conversion takes place: a VT_I2 of 5 differs from a VT_I4 of 5.
bool COleVariant::operator==(const VARIANT& varSrc) const {
    if (vt != varSrc.vt)
        return false;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR: {
        const UINT length = SysStringLen(bstrVal);
        // A null BSTR has length 0 and so equals an empty one; memcmp is skipped in that case.
        return length == SysStringLen(varSrc.bstrVal) &&
               (length == 0 || std::memcmp(bstrVal, varSrc.bstrVal, length * sizeof(OLECHAR)) == 0);
    }
    case VT_UI1:
    case VT_I1:
        return bVal == varSrc.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return iVal == varSrc.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return lVal == varSrc.lVal;
    case VT_R4:
        return fltVal == varSrc.fltVal;
    case VT_R8:
    case VT_DATE:
        return dblVal == varSrc.dblVal;
    case VT_CY:
        return cyVal.int64 == varSrc.cyVal.int64;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // Compares the pointers as they are, without asking the objects for their identity.
        return punkVal == varSrc.punkVal;
    default:
        return (vt & VT_BYREF) && byref == varSrc.byref;
    }
}

// A null source converts this object in place.
void COleVariant::ChangeType(VARTYPE vartype, LPVARIANT pSrc) {
    if (!pSrc)
        pSrc = this;
    if (pSrc == this && vt == vartype)
        return;
    Check(VariantChangeType(this, pSrc, 0, vartype));
}

// Takes over the contents without copying and empties varSrc, so there is one owner.
void COleVariant::Attach(VARIANT& varSrc) {
    Clear();
    static_cast<tagVARIANT&>(*this) = varSrc;
    VariantInit(&varSrc);
}

// The caller now owns the contents and must clear them.
VARIANT COleVariant::Detach() {
    VARIANT result = *this;
    VariantInit(this);
    return result;
}
