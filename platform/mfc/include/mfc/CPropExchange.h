// CPropExchange and the PX_ functions: a control's persistent properties, loaded from or saved to a stream
// (the archive form) or a property bag.
//
// The archive form is the values in the order DoPropExchange exchanges them, without names: numbers
// little-endian in their own size (BOOL one byte), colours 32-bit, strings as CArchive writes a CString. A font is
// the byte 0xFF for the default font, else 0x00 followed by its name (a CString), its size (64-bit, points times
// 10000), weight and character set (16-bit each) and one byte of flags (1 italic, 2 underline, 4 strikethrough).
// A picture is the byte 0xFF for none, else 0x00, a 32-bit length and the picture as a BMP file. A value that the
// stream lacks (an older, shorter stream) keeps its default, and so do all after it.
//
// In a property bag each value is named; a font is one string "name;size;weight;charset;flags" with the numbers
// as above; pictures are not kept in bags. A missing or unreadable value keeps its default.
#pragma once

#include "com/olectl.h"
#include "mfc/CString.h"

#include <memory>
#include <vector>

class CFontHolder;
class CPictureHolder;

class CPropExchange {
public:
    virtual ~CPropExchange() = default;
    CPropExchange(const CPropExchange&) = delete;
    CPropExchange& operator=(const CPropExchange&) = delete;

    BOOL IsLoading() const { return m_bLoading; }
    // The version found by ExchangeVersion (the default before it ran).
    DWORD GetVersion() const { return m_dwVersion; }
    // Exchanges the version as "_Version"; when loading, a missing version gives the default.
    BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert);

    // vtProp: VT_I2, VT_I4, VT_UI4, VT_BOOL, VT_R4, VT_R8, VT_BSTR (pvProp a CString*); pvDefault of the same type
    // (may be null: then a missing value leaves the variable as it is). FALSE when a loaded value was missing.
    virtual BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) = 0;
    virtual BOOL ExchangeFontProp(LPCSTR pszPropName, CFontHolder& font, const FONTDESC* pFontDesc,
                                  LPFONTDISP pFontDispAmbient) = 0;
    virtual BOOL ExchangePictureProp(LPCSTR pszPropName, CPictureHolder& picture) = 0;

protected:
    explicit CPropExchange(BOOL bLoading) : m_bLoading(bLoading) {}
    BOOL m_bLoading;
    DWORD m_dwVersion = 0;
};

BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue);
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, short& sValue);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, short& sValue, short sDefault);
BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue);
BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue, USHORT usDefault);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue, ULONG ulDefault);
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue);
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue, OLE_COLOR clrDefault);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue, LPCSTR lpszDefault);
BOOL PX_Float(CPropExchange* pPX, LPCSTR pszPropName, float& floatValue);
BOOL PX_Float(CPropExchange* pPX, LPCSTR pszPropName, float& floatValue, float floatDefault);
BOOL PX_Double(CPropExchange* pPX, LPCSTR pszPropName, double& doubleValue);
BOOL PX_Double(CPropExchange* pPX, LPCSTR pszPropName, double& doubleValue, double doubleDefault);
BOOL PX_Font(CPropExchange* pPX, LPCSTR pszPropName, CFontHolder& font, const FONTDESC* pFontDesc = nullptr,
             LPFONTDISP pFontDispAmbient = nullptr);
BOOL PX_Picture(CPropExchange* pPX, LPCSTR pszPropName, CPictureHolder& pict);

namespace telvio::mfc {
// The two forms of exchange, for COleControl's persistence interfaces. The archive form reads the bytes given
// or collects the bytes written in *bytes.
std::unique_ptr<CPropExchange> CreateArchivePropExchange(BOOL bLoading, std::vector<BYTE>* bytes);
std::unique_ptr<CPropExchange> CreateBagPropExchange(BOOL bLoading, IPropertyBag* bag, BOOL bSaveAll);
} // namespace telvio::mfc
