// COleVariant: a VARIANT that owns its value. Strings given as ANSI text (code page 1252) are held as BSTRs;
// ChangeType and the copies throw COleException* on failure.
#pragma once

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

#include "com/oleauto.h"

typedef const VARIANT* LPCVARIANT;

class COleVariant : public tagVARIANT {
public:
    COleVariant() { VariantInit(this); }
    COleVariant(const VARIANT& varSrc);
    COleVariant(LPCVARIANT pSrc);
    COleVariant(const COleVariant& varSrc);
    COleVariant(COleVariant&& varSrc) noexcept;
    COleVariant(LPCTSTR lpszSrc); // VT_BSTR
    COleVariant(const CString& strSrc);
    COleVariant(BYTE nSrc);                            // VT_UI1
    COleVariant(SHORT nSrc, VARTYPE vtSrc = VT_I2);    // VT_I2 or VT_BOOL
    COleVariant(LONG lSrc, VARTYPE vtSrc = VT_I4);     // VT_I4, VT_ERROR or VT_BOOL
    COleVariant(float fltSrc);                         // VT_R4
    COleVariant(double dblSrc, VARTYPE vtSrc = VT_R8); // VT_R8 or VT_DATE
    COleVariant(const COleDateTime& dateSrc);          // VT_DATE
    ~COleVariant();

    COleVariant& operator=(const VARIANT& varSrc);
    COleVariant& operator=(const COleVariant& varSrc);
    COleVariant& operator=(COleVariant&& varSrc) noexcept;
    COleVariant& operator=(LPCTSTR lpszSrc);
    COleVariant& operator=(const CString& strSrc);
    COleVariant& operator=(BYTE nSrc);
    COleVariant& operator=(SHORT nSrc);
    COleVariant& operator=(LONG lSrc);
    COleVariant& operator=(float fltSrc);
    COleVariant& operator=(double dblSrc);
    COleVariant& operator=(const COleDateTime& dateSrc);

    // Same type and same value (strings by their text).
    bool operator==(const VARIANT& varSrc) const;
    bool operator!=(const VARIANT& varSrc) const { return !(*this == varSrc); }
    // Exact matches for two COleVariants, so C++20 finds no equally good reversed candidate among the members above.
    friend bool operator==(const COleVariant& a, const COleVariant& b) {
        return a.operator==(static_cast<const VARIANT&>(b));
    }
    friend bool operator!=(const COleVariant& a, const COleVariant& b) { return !(a == b); }

    void Clear();
    // Converts pSrc (this variant when null) to vartype, into this variant.
    void ChangeType(VARTYPE vartype, LPVARIANT pSrc = nullptr);
    void Attach(VARIANT& varSrc);                   // takes the value over and leaves varSrc VT_EMPTY
    VARIANT Detach();                               // hands the value over and leaves this VT_EMPTY
    void SetString(LPCTSTR lpszSrc, VARTYPE vtSrc); // VT_BSTR

    operator LPVARIANT() { return this; }
    operator LPCVARIANT() const { return this; }

    // The text of a VT_BSTR in code page 1252 (unmappable characters as '?'); empty for other types.
    CString GetString() const;
};

// A BSTR's text in code page 1252, and the reverse (the caller frees the BSTR).
CString AfxStringFromBSTR(BSTR bstr);
BSTR AfxAllocBSTR(LPCTSTR lpsz);
