// Pictures and fonts of controls (IPicture, IFont and their dispatch interfaces), and property pages with the
// modal property frame that hosts them.
#pragma once

#include "com/ocidl.h"
#include "com/oleauto.h"
#include "com/oleidl.h"
#include "gdi/wingdi.h"
#include "user/winuser.h"

// ---- types ----------------------------------------------------------------------------------------------------

// GDI handles of this platform are small numbers, so they fit the 32-bit handle field of pictures.
typedef UINT OLE_HANDLE;
typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;
typedef LONG OLE_XPOS_PIXELS;
typedef LONG OLE_YPOS_PIXELS;
typedef LONG OLE_XSIZE_PIXELS;
typedef LONG OLE_YSIZE_PIXELS;
typedef DWORD OLE_COLOR;
typedef VARIANT_BOOL OLE_OPTEXCLUSIVE;
typedef VARIANT_BOOL OLE_CANCELBOOL;
typedef VARIANT_BOOL OLE_ENABLEDEFAULTBOOL;

// ---- identifiers ----------------------------------------------------------------------------------------------

// {7BF80980-BF32-101A-8BBB-00AA00300CAB}
inline constexpr IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
// {7BF80981-BF32-101A-8BBB-00AA00300CAB}
inline constexpr IID IID_IPictureDisp = {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
// {BEF6E002-A874-101A-8BBA-00AA00300CAB}
inline constexpr IID IID_IFont = {0xBEF6E002, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
// {BEF6E003-A874-101A-8BBA-00AA00300CAB}
inline constexpr IID IID_IFontDisp = {0xBEF6E003, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
// {0BE35203-8F91-11CE-9DE3-00AA004BB851}
inline constexpr CLSID CLSID_StdFont = {0x0BE35203, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// {0BE35204-8F91-11CE-9DE3-00AA004BB851}
inline constexpr CLSID CLSID_StdPicture = {
    0x0BE35204, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// {B196B28B-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B28D-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B290-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IPropertyPageSite = {
    0xB196B290, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- errors of controls ---------------------------------------------------------------------------------------

#define CTL_E_ILLEGALFUNCTIONCALL TELVIO_COM_HR(0x800A0005)
#define CTL_E_OVERFLOW TELVIO_COM_HR(0x800A0006)
#define CTL_E_OUTOFMEMORY TELVIO_COM_HR(0x800A0007)
#define CTL_E_INVALIDPROPERTYVALUE TELVIO_COM_HR(0x800A017C)
#define CTL_E_SETNOTSUPPORTEDATRUNTIME TELVIO_COM_HR(0x800A017E)
#define CTL_E_SETNOTSUPPORTED TELVIO_COM_HR(0x800A017F)
#define CTL_E_GETNOTSUPPORTEDATRUNTIME TELVIO_COM_HR(0x800A0189)
#define CTL_E_GETNOTSUPPORTED TELVIO_COM_HR(0x800A018A)
#define CTL_E_PROPERTYNOTFOUND TELVIO_COM_HR(0x800A01A6)
#define CTL_E_INVALIDPICTURE TELVIO_COM_HR(0x800A01E1)

// ---- pictures -------------------------------------------------------------------------------------------------

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1
#define PICTYPE_METAFILE 2
#define PICTYPE_ICON 3
#define PICTYPE_ENHMETAFILE 4

#define PICTURE_SCALABLE 0x1
#define PICTURE_TRANSPARENT 0x2

#define DISPID_PICT_HANDLE 0
#define DISPID_PICT_HPAL 2
#define DISPID_PICT_TYPE 3
#define DISPID_PICT_WIDTH 4
#define DISPID_PICT_HEIGHT 5
#define DISPID_PICT_RENDER 6

typedef struct tagPICTDESC {
    UINT cbSizeofstruct; // sizeof(PICTDESC)
    UINT picType;        // PICTYPE_
    union {
        struct {
            HBITMAP hbitmap;
            HPALETTE hpal; // optional
        } bmp;
        struct {
            HICON hicon;
        } icon;
    };
} PICTDESC, *LPPICTDESC;

struct IPicture : public IUnknown {
    STDMETHOD(get_Handle)(OLE_HANDLE* pHandle) PURE;
    STDMETHOD(get_hPal)(OLE_HANDLE* phPal) PURE;
    STDMETHOD(get_Type)(SHORT* pType) PURE;
    // The size in HIMETRIC (0.01 mm), from the pixel size at the screen's resolution.
    STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* pWidth) PURE;
    STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* pHeight) PURE;
    // Draws the source rectangle (HIMETRIC, y counted upwards from the bottom: the whole picture upright is
    // 0, height, width, -height) stretched into x, y, cx, cy of hDC. pRcWBounds is for metafiles only.
    STDMETHOD(Render)
    (HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
     OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT pRcWBounds) PURE;
    STDMETHOD(set_hPal)(OLE_HANDLE hPal) PURE;
    // The DC the picture is selected into by SelectPicture, or null.
    STDMETHOD(get_CurDC)(HDC* phDC) PURE;
    // Selects the bitmap into hDCIn (a null DC only takes it out of the one it is in); *phDCOut gets the DC it
    // was selected into before, *phBmpOut the bitmap. Either output may be null.
    STDMETHOD(SelectPicture)(HDC hDCIn, HDC* phDCOut, OLE_HANDLE* phBmpOut) PURE;
    STDMETHOD(get_KeepOriginalFormat)(BOOL* pKeep) PURE;
    STDMETHOD(put_KeepOriginalFormat)(BOOL keep) PURE;
    // Re-reads the size after the caller changed the bitmap.
    STDMETHOD(PictureChanged)() PURE;
    // Writes a bitmap as a BMP file (24-bit rows) at the stream's position; *pCbSize gets its length.
    STDMETHOD(SaveAsFile)(LPSTREAM pStream, BOOL fSaveMemCopy, LONG* pCbSize) PURE;
    STDMETHOD(get_Attributes)(DWORD* pDwAttr) PURE;

protected:
    ~IPicture() = default;
};
typedef IPicture* LPPICTURE;

// The picture's properties by DISPID_PICT_ through IDispatch.
struct IPictureDisp : public IDispatch {
protected:
    ~IPictureDisp() = default;
};
typedef IPictureDisp* LPPICTUREDISP;

// A null pPictDesc makes an uninitialised picture. With fOwn the picture deletes the bitmap and palette when it
// goes. E_INVALIDARG for a wrong structure size, an unknown type or a handle that is not a bitmap; E_NOTIMPL
// for icons and metafiles.
HRESULT OleCreatePictureIndirect(LPPICTDESC pPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj);

// ---- fonts ----------------------------------------------------------------------------------------------------

#define DISPID_FONT_NAME 0
#define DISPID_FONT_SIZE 2
#define DISPID_FONT_BOLD 3
#define DISPID_FONT_ITALIC 4
#define DISPID_FONT_UNDER 5
#define DISPID_FONT_STRIKE 6
#define DISPID_FONT_WEIGHT 7
#define DISPID_FONT_CHARSET 8
#define DISPID_FONT_CHANGED 9

typedef struct tagFONTDESC {
    UINT cbSizeofstruct; // sizeof(FONTDESC)
    LPOLESTR lpstrName;
    CY cySize; // points times 10000
    SHORT sWeight;
    SHORT sCharset;
    BOOL fItalic;
    BOOL fUnderline;
    BOOL fStrikethrough;
} FONTDESC, *LPFONTDESC;

// The text metrics of a font, with wide characters.
typedef struct tagTEXTMETRICOLE {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICOLE, *LPTEXTMETRICOLE;

// A font object. Changes are announced to IPropertyNotifySink::OnChanged (with the DISPID_FONT_ of the
// property) through the object's IConnectionPointContainer.
struct IFont : public IUnknown {
    STDMETHOD(get_Name)(BSTR* pName) PURE;
    STDMETHOD(put_Name)(BSTR name) PURE;
    STDMETHOD(get_Size)(CY* pSize) PURE;
    STDMETHOD(put_Size)(CY size) PURE;
    // Bold is a weight above FW_MEDIUM; putting it sets FW_BOLD or FW_NORMAL.
    STDMETHOD(get_Bold)(BOOL* pBold) PURE;
    STDMETHOD(put_Bold)(BOOL bold) PURE;
    STDMETHOD(get_Italic)(BOOL* pItalic) PURE;
    STDMETHOD(put_Italic)(BOOL italic) PURE;
    STDMETHOD(get_Underline)(BOOL* pUnderline) PURE;
    STDMETHOD(put_Underline)(BOOL underline) PURE;
    STDMETHOD(get_Strikethrough)(BOOL* pStrikethrough) PURE;
    STDMETHOD(put_Strikethrough)(BOOL strikethrough) PURE;
    STDMETHOD(get_Weight)(SHORT* pWeight) PURE;
    STDMETHOD(put_Weight)(SHORT weight) PURE;
    STDMETHOD(get_Charset)(SHORT* pCharset) PURE;
    STDMETHOD(put_Charset)(SHORT charset) PURE;
    // The font's GDI font, made on first use and kept until a property or the ratio changes. It belongs to the
    // font object: a caller that keeps it past such a change holds it with AddRefHfont.
    STDMETHOD(get_hFont)(HFONT* phFont) PURE;
    STDMETHOD(Clone)(IFont** ppFont) PURE;
    // S_OK when both describe the same font, S_FALSE otherwise.
    STDMETHOD(IsEqual)(IFont* pFontOther) PURE;
    // Logical units per HIMETRIC for the font's height (cyLogical / cyHimetric); the screen's resolution
    // (pixels per inch / 2540) until set.
    STDMETHOD(SetRatio)(LONG cyLogical, LONG cyHimetric) PURE;
    STDMETHOD(QueryTextMetrics)(TEXTMETRICOLE* pTM) PURE;
    // E_INVALIDARG for a GDI font that no font object made (or that has gone).
    STDMETHOD(AddRefHfont)(HFONT hFont) PURE;
    STDMETHOD(ReleaseHfont)(HFONT hFont) PURE;
    // The DC QueryTextMetrics measures in (a screen DC when none is set).
    STDMETHOD(SetHdc)(HDC hDC) PURE;

protected:
    ~IFont() = default;
};
typedef IFont* LPFONT;

// The font's properties by DISPID_FONT_ through IDispatch.
struct IFontDisp : public IDispatch {
protected:
    ~IFontDisp() = default;
};
typedef IFontDisp* LPFONTDISP;

// E_POINTER for a null description, E_INVALIDARG for a wrong structure size or a missing name.
HRESULT OleCreateFontIndirect(LPFONTDESC lpFontDesc, REFIID riid, LPVOID* lplpvObj);

// ---- property pages -------------------------------------------------------------------------------------------

typedef struct tagCAUUID {
    ULONG cElems;
    GUID* pElems; // task memory (CoTaskMemAlloc), freed by the caller
} CAUUID, *LPCAUUID;

typedef struct tagPROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle; // task memory, freed by the caller
    SIZE size;         // pixels
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
} PROPPAGEINFO, *LPPROPPAGEINFO;

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

struct ISpecifyPropertyPages : public IUnknown {
    STDMETHOD(GetPages)(CAUUID* pPages) PURE;

protected:
    ~ISpecifyPropertyPages() = default;
};

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

struct IPropertyPageSite : public IUnknown {
    // PROPPAGESTATUS_: DIRTY enables the frame's Apply.
    STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
    STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
    // S_OK when the frame used the message, S_FALSE otherwise.
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
    HRESULT TranslateAcceleratorA(MSG* pMsg) { return TranslateAccelerator(pMsg); }

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : public IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
    // Creates the page's window as a child of hWndParent over pRect.
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(Show)(UINT nCmdShow) PURE;
    STDMETHOD(Move)(LPCRECT pRect) PURE;
    // S_OK when dirty, S_FALSE when not.
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
    // S_OK when the page used the message.
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
    HRESULT TranslateAcceleratorA(MSG* pMsg) { return TranslateAccelerator(pMsg); }

protected:
    ~IPropertyPage() = default;
};

#pragma pop_macro("TranslateAccelerator")

typedef struct tagOCPFIPARAMS {
    ULONG cbStructSize;
    HWND hWndOwner;
    int x; // of the frame's top left corner, in the owner's client coordinates (screen without an owner)
    int y;
    LPCOLESTR lpszCaption;
    ULONG cObjects;
    LPUNKNOWN* lplpUnk;
    ULONG cPages;
    CLSID* lpPages;
    LCID lcid;
    DISPID dispidInitialProperty;
} OCPFIPARAMS, *LPOCPFIPARAMS;

// Shows the pages (created by class identifier as IPropertyPage) for the objects in a modal frame titled
// "<caption> Properties", with a button per page when there are several, and OK, Cancel and Apply. Returns when
// the frame closes: S_OK whether it was closed with OK or Cancel. A page class that cannot be created or refuses
// the objects is left out; when none remains the first failure is returned. E_INVALIDARG without pages or
// objects.
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects, LPUNKNOWN* ppUnk,
                               ULONG cPages, LPCLSID pPageClsID, LCID lcid, DWORD dwReserved, LPVOID pvReserved);
HRESULT OleCreatePropertyFrameIndirect(LPOCPFIPARAMS lpParams);
