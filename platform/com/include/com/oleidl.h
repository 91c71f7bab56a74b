// The OLE embedding interfaces between an ActiveX control and its container: sites, in-place activation,
// drawing, persistence, streams, class information, property-change notification; the stock DISPIDs.
//
// Declarations only, except the memory stream of CreateStreamOnHGlobal.
#pragma once

#include "com/objidl.h"
#include "com/ocidl.h"
#include "com/oleauto.h"
#include "gdi/wingdi.h"
#include "user/winuser.h"

// Compatible with a DECLARE_HANDLE(HACCEL) elsewhere: a declaration, and a typedef that may be repeated.
struct HACCEL__;
typedef struct HACCEL__* HACCEL;

// Data transfer and enumerations that only appear in signatures here: passed as null pointers.
struct IDataObject;
// These stay incomplete types as far as this header goes: pointers to them can be declared and
// passed, but taking their size, copying one or reading a member does not compile without a
// definition.
struct IEnumSTATDATA;
struct IBindCtx;
struct tagFORMATETC;
struct tagSTGMEDIUM;
// The typedefs name the tagged structs, so a later full definition under the same tag completes
// these types instead of clashing with them.
typedef struct tagFORMATETC FORMATETC;
typedef struct tagSTGMEDIUM STGMEDIUM;
struct tagDVTARGETDEVICE;
typedef struct tagDVTARGETDEVICE DVTARGETDEVICE;

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;
// A struct of its own, not an alias of RECT: an LPCRECT does not convert to LPCRECTL.
// IViewObject::Draw takes this type while DoVerb and SetObjectRects take LPCRECT, so a caller with
// one rectangle for both has to copy its four fields.
typedef struct _RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECTL, *PRECTL, *LPRECTL;
typedef const RECTL* LPCRECTL;
// Unlike RECTL, this is a plain alias: SIZE and SIZEL are one type, and the compiler cannot tell a
// pixel size from a HIMETRIC one.
typedef SIZE SIZEL;
typedef SIZE* PSIZEL;
typedef SIZE* LPSIZEL;
typedef struct tagPOINTF {
    FLOAT x;
    FLOAT y;
} POINTF;
// The four fields are thicknesses, not corners: {0, 30, 0, 0} means a 30-pixel strip along the
// top. Taking right - left as a width has no meaning here.
typedef RECT BORDERWIDTHS;
typedef LPRECT LPBORDERWIDTHS;
typedef LPCRECT LPCBORDERWIDTHS;
typedef HGLOBAL HOLEMENU;

// ---- interface identifiers -------------------------------------------------------------------------------------

#define TELVIO_OLE_IID(name, d1) inline constexpr IID name = {d1, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
// The macro fills only the first field and gives the rest the common OLE tail, so 0x00000112
// becomes {00000112-0000-0000-C000-000000000046}. It is undefined again after the list;
// identifiers with another tail are written out in full below.
TELVIO_OLE_IID(IID_IEnumUnknown, 0x00000100);
TELVIO_OLE_IID(IID_IEnumOLEVERB, 0x00000104);
TELVIO_OLE_IID(IID_IStream, 0x0000000C);
TELVIO_OLE_IID(IID_IViewObject, 0x0000010D);
TELVIO_OLE_IID(IID_IAdviseSink, 0x0000010F);
TELVIO_OLE_IID(IID_IOleObject, 0x00000112);
TELVIO_OLE_IID(IID_IOleInPlaceObject, 0x00000113);
TELVIO_OLE_IID(IID_IOleWindow, 0x00000114);
TELVIO_OLE_IID(IID_IOleInPlaceUIWindow, 0x00000115);
TELVIO_OLE_IID(IID_IOleInPlaceFrame, 0x00000116);
TELVIO_OLE_IID(IID_IOleInPlaceActiveObject, 0x00000117);
TELVIO_OLE_IID(IID_IOleClientSite, 0x00000118);
TELVIO_OLE_IID(IID_IOleInPlaceSite, 0x00000119);
TELVIO_OLE_IID(IID_IParseDisplayName, 0x0000011A);
TELVIO_OLE_IID(IID_IOleContainer, 0x0000011B);
TELVIO_OLE_IID(IID_IViewObject2, 0x00000127);
#undef TELVIO_OLE_IID

// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
// {7FD52380-4E07-101B-AE2D-08002B2EC713}
inline constexpr IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
// {37D84F60-42CB-11CE-8135-00AA004BB851}
inline constexpr IID IID_IPersistPropertyBag = {
    0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// {B196B288-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B289-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IOleControlSite = {
    0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B283-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}
inline constexpr IID IID_IProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// {9BFBBC02-EFF1-101A-84ED-00AA00341D07}
inline constexpr IID IID_IPropertyNotifySink = {
    0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- constants ----------------------------------------------------------------------------------------------------

#define OLEIVERB_PRIMARY (0L)
// The negative numbers are the predefined verbs; an object numbers its own from 0 upwards. Both
// kinds travel through the same signed iVerb of IOleObject::DoVerb.
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
#define OLEIVERB_DISCARDUNDOSTATE (-6L)
#define OLEIVERB_PROPERTIES (-7L)

// Bits for OLEVERB::grfAttribs. They are separate from the menu flags in fuFlags, and the two sets
// of numbers must not be mixed.
#define OLEVERBATTRIB_NEVERDIRTIES 0x1
#define OLEVERBATTRIB_ONCONTAINERMENU 0x2

// Bits that GetMiscStatus returns together in a DWORD: OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE is 0x180. In C++ such a combination is an integer, which does not
// convert back to OLEMISC without a cast.
typedef enum tagOLEMISC {
    OLEMISC_RECOMPOSEONRESIZE = 0x1,
    OLEMISC_ONLYICONIC = 0x2,
    OLEMISC_INSERTNOTREPLACE = 0x4,
    OLEMISC_STATIC = 0x8,
    OLEMISC_CANTLINKINSIDE = 0x10,
    OLEMISC_CANLINKBYOLE1 = 0x20,
    OLEMISC_ISLINKOBJECT = 0x40,
    OLEMISC_INSIDEOUT = 0x80,
    OLEMISC_ACTIVATEWHENVISIBLE = 0x100,
    OLEMISC_RENDERINGISDEVICEINDEPENDENT = 0x200,
    OLEMISC_INVISIBLEATRUNTIME = 0x400,
    OLEMISC_ALWAYSRUN = 0x800,
    OLEMISC_ACTSLIKEBUTTON = 0x1000,
    OLEMISC_ACTSLIKELABEL = 0x2000,
    OLEMISC_NOUIACTIVATE = 0x4000,
    OLEMISC_ALIGNABLE = 0x8000,
    OLEMISC_SIMPLEFRAME = 0x10000,
    // Asks the container to call SetClientSite before it loads or initialises the object, so that
    // ambient properties can already be read during Load or InitNew.
    OLEMISC_SETCLIENTSITEFIRST = 0x20000,
    OLEMISC_IMEMODE = 0x40000,
    OLEMISC_IGNOREACTIVATEWHENVISIBLE = 0x80000,
    OLEMISC_WANTSTOMENUMERGE = 0x100000,
    OLEMISC_SUPPORTSMULTILEVELUNDO = 0x200000,
} OLEMISC;

// Alternatives for the dwSaveOption of IOleObject::Close, not bits; SAVEIFDIRTY is 0 and has to be
// compared for equality.
typedef enum tagOLECLOSE {
    OLECLOSE_SAVEIFDIRTY = 0,
    OLECLOSE_NOSAVE = 1,
    OLECLOSE_PROMPTSAVE = 2,
} OLECLOSE;

// Drawing and extent calls take one aspect at a time. The values are single bits so that
// IViewObject::SetAdvise can take a set of them: content and icon together are 1 | 4 = 5.
typedef enum tagDVASPECT {
    DVASPECT_CONTENT = 1,
    DVASPECT_THUMBNAIL = 2,
    DVASPECT_ICON = 4,
    DVASPECT_DOCPRINT = 8,
} DVASPECT;

typedef enum tagOLEGETMONIKER {
    OLEGETMONIKER_ONLYIFTHERE = 1,
    OLEGETMONIKER_FORCEASSIGN = 2,
    OLEGETMONIKER_UNASSIGN = 3,
    OLEGETMONIKER_TEMPFORUSER = 4,
} OLEGETMONIKER;

typedef enum tagOLEWHICHMK {
    OLEWHICHMK_CONTAINER = 1,
    OLEWHICHMK_OBJREL = 2,
    OLEWHICHMK_OBJFULL = 3,
} OLEWHICHMK;

typedef enum tagUSERCLASSTYPE {
    USERCLASSTYPE_FULL = 1,
    USERCLASSTYPE_SHORT = 2,
    USERCLASSTYPE_APPNAME = 3,
} USERCLASSTYPE;

typedef enum tagOLECONTF {
    OLECONTF_EMBEDDINGS = 1,
    OLECONTF_LINKS = 2,
    OLECONTF_OTHERS = 4,
    OLECONTF_ONLYUSER = 8,
    OLECONTF_ONLYIFRUNNING = 16,
} OLECONTF;

// A call to TransformCoords combines one kind with one direction: a position going from HIMETRIC
// to the container is 0x1 | 0x4 = 0x5. The kind matters because a position depends on the origin
// and on the direction of the axes, while a size only scales.
typedef enum tagXFORMCOORDS {
    XFORMCOORDS_POSITION = 0x1,
    XFORMCOORDS_SIZE = 0x2,
    XFORMCOORDS_HIMETRICTOCONTAINER = 0x4,
    XFORMCOORDS_CONTAINERTOHIMETRIC = 0x8,
} XFORMCOORDS;

// Bits for CONTROLINFO::dwFlags. They tell the container that the control wants Return or Escape
// itself while it has the focus, instead of the keys reaching a default or cancel button.
typedef enum tagCTRLINFO {
    CTRLINFO_EATS_RETURN = 1,
    CTRLINFO_EATS_ESCAPE = 2,
} CTRLINFO;

typedef enum tagGUIDKIND {
    GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1,
} GUIDKIND;

// Stream seeking, statistics and errors.
typedef enum tagSTREAM_SEEK {
    // The origin to which Seek adds its signed offset. In a stream of 10 bytes, -4 from
    // STREAM_SEEK_END gives position 6, while -1 from STREAM_SEEK_SET lies before the start and
    // fails.
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
} STREAM_SEEK;

typedef enum tagSTGTY {
    STGTY_STORAGE = 1,
    STGTY_STREAM = 2,
    STGTY_LOCKBYTES = 3,
    STGTY_PROPERTY = 4,
} STGTY;

typedef enum tagSTATFLAG {
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
} STATFLAG;

typedef enum tagSTGC {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
} STGC;

// The access mode is a number in the low two bits, not a set of flags. STGM_READ is 0, so testing
// with & STGM_READ is false for any mode, and STGM_READWRITE is 2, not READ | WRITE. Mask with 3
// and compare.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGM_SHARE_EXCLUSIVE 0x00000010L

// The low word of these codes is the matching Win32 error number: 0x80030005 carries 5 (access
// denied) and 0x80030057 carries 0x57 (invalid parameter).
#define STG_E_INVALIDFUNCTION TELVIO_COM_HR(0x80030001)
#define STG_E_ACCESSDENIED TELVIO_COM_HR(0x80030005)
#define STG_E_INSUFFICIENTMEMORY TELVIO_COM_HR(0x80030008)
#define STG_E_INVALIDPOINTER TELVIO_COM_HR(0x80030009)
#define STG_E_WRITEFAULT TELVIO_COM_HR(0x8003001D)
#define STG_E_READFAULT TELVIO_COM_HR(0x8003001E)
#define STG_E_INVALIDPARAMETER TELVIO_COM_HR(0x80030057)
#define STG_E_MEDIUMFULL TELVIO_COM_HR(0x80030070)
#define STG_E_INVALIDFLAG TELVIO_COM_HR(0x800300FF)

// Object and view results.
#define OLE_E_NOCONNECTION TELVIO_COM_HR(0x80040004)
#define OLE_E_NOTRUNNING TELVIO_COM_HR(0x80040005)
#define OLE_E_BLANK TELVIO_COM_HR(0x80040007)
#define OLE_E_INVALIDRECT TELVIO_COM_HR(0x8004000D)
#define OLEOBJ_E_NOVERBS TELVIO_COM_HR(0x80040180)
#define OLEOBJ_E_INVALIDVERB TELVIO_COM_HR(0x80040181)
// A success code: the top bit is clear, so FAILED() does not catch it and a caller that cares must
// compare. Setting the top bit gives 0x80040180, which is OLEOBJ_E_NOVERBS and not
// OLEOBJ_E_INVALIDVERB, so the codes are not pairs.
#define OLEOBJ_S_INVALIDVERB TELVIO_COM_HR(0x00040180)
#define OLEOBJ_S_CANNOT_DOVERB_NOW TELVIO_COM_HR(0x00040181)
#define VIEW_E_DRAW TELVIO_COM_HR(0x80040140)
#define DV_E_LINDEX TELVIO_COM_HR(0x80040068)
#define DV_E_DVASPECT TELVIO_COM_HR(0x8004006B)
#define INPLACE_E_NOTOOLSPACE TELVIO_COM_HR(0x800401A1)
#define INPLACE_E_NOTUNDOABLE TELVIO_COM_HR(0x800401A0)
// Also a success code. Its number with the top bit set, 0x800401A0, is the unrelated
// INPLACE_E_NOTUNDOABLE.
#define INPLACE_S_TRUNCATED TELVIO_COM_HR(0x000401A0)

// ---- stock DISPIDs --------------------------------------------------------------------------------------------------

// Stock properties.
#define DISPID_AUTOSIZE (-500)
// Stock numbers are negative, which leaves the positive ones to a control's own members. A
// container can then reach such a property by number without GetIDsOfNames. The numbers have gaps
// (-506 is absent here), so do not derive one from its neighbour.
#define DISPID_BACKCOLOR (-501)
#define DISPID_BACKSTYLE (-502)
#define DISPID_BORDERCOLOR (-503)
#define DISPID_BORDERSTYLE (-504)
#define DISPID_BORDERWIDTH (-505)
#define DISPID_DRAWMODE (-507)
#define DISPID_DRAWSTYLE (-508)
#define DISPID_DRAWWIDTH (-509)
#define DISPID_FILLCOLOR (-510)
#define DISPID_FILLSTYLE (-511)
// The control's property that holds a font object. The DISPID_FONT_ numbers in olectl.h address
// the members of that object, so they go to its IDispatch and not to the control's.
#define DISPID_FONT (-512)
#define DISPID_FORECOLOR (-513)
#define DISPID_ENABLED (-514)
#define DISPID_HWND (-515)
#define DISPID_TABSTOP (-516)
#define DISPID_TEXT (-517)
#define DISPID_CAPTION (-518)
#define DISPID_BORDERVISIBLE (-519)
#define DISPID_APPEARANCE (-520)
#define DISPID_MOUSEPOINTER (-521)
#define DISPID_MOUSEICON (-522)
#define DISPID_PICTURE (-523)
#define DISPID_VALID (-524)
#define DISPID_READYSTATE (-525)

// Stock methods.
#define DISPID_REFRESH (-550)
#define DISPID_DOCLICK (-551)
#define DISPID_ABOUTBOX (-552)

// Stock events.
#define DISPID_CLICK (-600)
// Event numbers for the id argument of ConnectionPoint::FireDispatch: a click is an Invoke of -600
// on the connected sinks.
#define DISPID_DBLCLICK (-601)
#define DISPID_KEYDOWN (-602)
#define DISPID_KEYPRESS (-603)
#define DISPID_KEYUP (-604)
#define DISPID_MOUSEDOWN (-605)
#define DISPID_MOUSEMOVE (-606)
#define DISPID_MOUSEUP (-607)
#define DISPID_ERROREVENT (-608)
#define DISPID_READYSTATECHANGE (-609)

// Ambient properties (the container's, read through the client site's IDispatch).
#define DISPID_AMBIENT_BACKCOLOR (-701)
// A control gets these with DISPATCH_PROPERTYGET from the IDispatch of its client site. A
// container need not supply them all, so a reader needs a default for a failed call.
// IOleControl::OnAmbientPropertyChange reports later changes with the same numbers.
#define DISPID_AMBIENT_DISPLAYNAME (-702)
#define DISPID_AMBIENT_FONT (-703)
#define DISPID_AMBIENT_FORECOLOR (-704)
#define DISPID_AMBIENT_LOCALEID (-705)
#define DISPID_AMBIENT_MESSAGEREFLECT (-706)
#define DISPID_AMBIENT_SCALEUNITS (-707)
#define DISPID_AMBIENT_TEXTALIGN (-708)
// False while the container is designing and true while it runs the form. A control uses it to
// decide whether to react to input and fire events.
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_UIDEAD (-710)
#define DISPID_AMBIENT_SHOWGRABHANDLES (-711)
#define DISPID_AMBIENT_SHOWHATCHING (-712)
#define DISPID_AMBIENT_DISPLAYASDEFAULT (-713)
#define DISPID_AMBIENT_SUPPORTSMNEMONICS (-714)
#define DISPID_AMBIENT_AUTOCLIP (-715)
#define DISPID_AMBIENT_APPEARANCE (-716)
#define DISPID_AMBIENT_CODEPAGE (-725)
#define DISPID_AMBIENT_PALETTE (-726)
#define DISPID_AMBIENT_CHARSET (-727)
#define DISPID_AMBIENT_TRANSFERPRIORITY (-728)
#define DISPID_AMBIENT_RIGHTTOLEFT (-732)
#define DISPID_AMBIENT_TOPTOBOTTOM (-733)

// ---- structures ----------------------------------------------------------------------------------------------------

typedef struct tagOLEVERB {
    // The number to pass to IOleObject::DoVerb, which may be negative; it is not the verb's
    // position in the enumeration.
    LONG lVerb;
    LPOLESTR lpszVerbName;
    DWORD fuFlags; // MF_ menu flags for the verb's menu item
    DWORD grfAttribs;
} OLEVERB, *LPOLEVERB;

typedef struct tagOIFI {
    // The caller sets this to the structure's size before GetWindowContext, which fills in the
    // rest.
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
} OLEINPLACEFRAMEINFO, *LPOLEINPLACEFRAMEINFO;

typedef struct tagOleMenuGroupWidths {
    // Menu counts of six groups that alternate between container (0, 2, 4) and object (1, 3, 5). A
    // group starts at the sum of the counts before it: with {2, 1, 1, 0, 1, 1} the object's last
    // group starts at menu 2 + 1 + 1 + 0 + 1 = 5.
    LONG width[6];
} OLEMENUGROUPWIDTHS, *LPOLEMENUGROUPWIDTHS;

typedef struct tagCONTROLINFO {
    // Set to the structure's size by the caller before IOleControl::GetControlInfo.
    ULONG cb;
    HACCEL hAccel;
    // The number of entries in hAccel, which describe the control's mnemonics. With 0 the
    // container has no key to match and no reason to call OnMnemonic.
    USHORT cAccel;
    DWORD dwFlags; // CTRLINFO_
} CONTROLINFO, *LPCONTROLINFO;

typedef struct tagSTATSTG {
    LPOLESTR pwcsName; // task memory, or null with STATFLAG_NONAME
    DWORD type;        // STGTY_
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

// ---- interfaces ----------------------------------------------------------------------------------------------------

struct IOleClientSite;
struct IOleContainer;
struct IOleInPlaceActiveObject;
struct IAdviseSink;

// The order of declaration in these interfaces is the order of the virtual table. Adding, removing
// or moving a method shifts the later slots, so implementers and callers must all be rebuilt
// against the same header.
struct IEnumUnknown : public IUnknown {
    // By the COM enumerator contract S_FALSE means fewer than celt items were returned, so
    // SUCCEEDED() alone does not tell a full batch from the end. The pointers handed out carry
    // references that the caller releases.
    STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumUnknown** ppenum) PURE;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so an
    // object ends through Release. The class that implements the interface does its own deletion,
    // where the full type is known. The other interfaces here follow the same pattern.
    ~IEnumUnknown() = default;
};

struct IEnumOLEVERB : public IUnknown {
    // The verb names are task memory the caller frees.
    STDMETHOD(Next)(ULONG celt, LPOLEVERB rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumOLEVERB** ppenum) PURE;

protected:
    ~IEnumOLEVERB() = default;
};

struct ISequentialStream : public IUnknown {
    // S_FALSE when fewer than cb bytes were left (pcbRead, which may be null, says how many).
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

protected:
    ~ISequentialStream() = default;
};

struct IStream : public ISequentialStream {
    // STG_E_INVALIDFUNCTION for a position before the start; a position beyond the end is allowed.
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    // Changes the length only; the position stays where it was, and so may end up beyond the new
    // end.
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    // Reads from this stream's current position and writes at pstm's, moving both. To copy a whole
    // stream, seek to its start first. A cb larger than what is left copies just the rest, so
    // compare *pcbRead rather than expecting a failure.
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream** ppstm) PURE;

protected:
    ~IStream() = default;
};
typedef IStream* LPSTREAM;

// A growable stream in memory, starting empty at position 0. There is no global memory on this platform, so
// hGlobal must be null (E_INVALIDARG otherwise); the memory always goes with the last reference, whatever
// fDeleteOnRelease says. Clones share the memory and have a position of their own.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

struct IPersistStreamInit : public IPersist {
    // The answer lies in the success code: S_OK for changed, S_FALSE for unchanged. Both pass
    // SUCCEEDED(), so compare with S_OK.
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(LPSTREAM pStm) PURE;
    // With fClearDirty FALSE the object must stay dirty, as when a copy is written and the
    // original is still unsaved.
    STDMETHOD(Save)(LPSTREAM pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pCbSize) PURE;
    // A new object gets either InitNew or Load, once, before other use: InitNew sets the defaults
    // that Load would otherwise read from the stream.
    STDMETHOD(InitNew)() PURE;

protected:
    ~IPersistStreamInit() = default;
};

struct IPersistPropertyBag : public IPersist {
    STDMETHOD(InitNew)() PURE;
    // IPropertyBag::Read gives E_INVALIDARG for a name the bag lacks, so an object that loads
    // older or partial data keeps its default there instead of failing the whole Load.
    STDMETHOD(Load)(IPropertyBag* pPropBag, IErrorLog* pErrorLog) PURE;
    // With fSaveAllProperties FALSE the object may leave out properties that still have their
    // default value, which Load must then be able to supply itself.
    STDMETHOD(Save)(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) PURE;

protected:
    ~IPersistPropertyBag() = default;
};

// The methods return void, so the object that notifies cannot learn that a sink failed, and a sink
// has to deal with its errors itself.
struct IAdviseSink : public IUnknown {
    STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) PURE;
    STDMETHOD_(void, OnViewChange)(DWORD dwAspect, LONG lindex) PURE;
    STDMETHOD_(void, OnRename)(IMoniker* pmk) PURE;
    STDMETHOD_(void, OnSave)() PURE;
    STDMETHOD_(void, OnClose)() PURE;

protected:
    ~IAdviseSink() = default;
};

struct IParseDisplayName : public IUnknown {
    STDMETHOD(ParseDisplayName)(IBindCtx* pbc, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) PURE;

protected:
    ~IParseDisplayName() = default;
};

struct IOleContainer : public IParseDisplayName {
    STDMETHOD(EnumObjects)(DWORD grfFlags, IEnumUnknown** ppenum) PURE;
    // Calls with TRUE and FALSE must balance; a missing unlock can keep the container running
    // after its last user has gone.
    STDMETHOD(LockContainer)(BOOL fLock) PURE;

protected:
    ~IOleContainer() = default;
};

struct IOleClientSite : public IUnknown {
    STDMETHOD(SaveObject)() PURE;
    STDMETHOD(GetMoniker)(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) PURE;
    STDMETHOD(GetContainer)(IOleContainer** ppContainer) PURE;
    STDMETHOD(ShowObject)() PURE;
    STDMETHOD(OnShowWindow)(BOOL fShow) PURE;
    STDMETHOD(RequestNewObjectLayout)() PURE;

protected:
    ~IOleClientSite() = default;
};
typedef IOleClientSite* LPOLECLIENTSITE;

struct IOleObject : public IUnknown {
    // An object that keeps the site holds a reference to it, while the container holds the object.
    // Passing null breaks this cycle, so a container does so before it lets the object go.
    STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) PURE;
    STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite) PURE;
    STDMETHOD(SetHostNames)(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) PURE;
    STDMETHOD(Close)(DWORD dwSaveOption) PURE;
    STDMETHOD(SetMoniker)(DWORD dwWhichMoniker, IMoniker* pmk) PURE;
    STDMETHOD(GetMoniker)(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) PURE;
    STDMETHOD(InitFromData)(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) PURE;
    STDMETHOD(GetClipboardData)(DWORD dwReserved, IDataObject** ppDataObject) PURE;
    STDMETHOD(DoVerb)
    (LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) PURE;
    STDMETHOD(EnumVerbs)(IEnumOLEVERB** ppEnumOleVerb) PURE;
    STDMETHOD(Update)() PURE;
    STDMETHOD(IsUpToDate)() PURE;
    STDMETHOD(GetUserClassID)(CLSID* pClsid) PURE;
    // The name in task memory (CoTaskMemFree).
    STDMETHOD(GetUserType)(DWORD dwFormOfType, LPOLESTR* pszUserType) PURE;
    // Sizes in HIMETRIC.
    STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel) PURE;
    // An inch is 2540 HIMETRIC units: 100 pixels at 96 per inch are 100 * 2540 / 96, about 2646.
    // Rounding makes repeated conversion back and forth drift, so keep one of the two forms as the
    // master.
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel) PURE;
    // The number stored in *pdwConnection is what Unadvise takes. It belongs to this object's
    // advise list and means nothing to an IConnectionPoint, which hands out cookies of its own.
    STDMETHOD(Advise)(IAdviseSink* pAdvSink, DWORD* pdwConnection) PURE;
    STDMETHOD(Unadvise)(DWORD dwConnection) PURE;
    STDMETHOD(EnumAdvise)(IEnumSTATDATA** ppenumAdvise) PURE;
    STDMETHOD(GetMiscStatus)(DWORD dwAspect, DWORD* pdwStatus) PURE;
    STDMETHOD(SetColorScheme)(LOGPALETTE* pLogpal) PURE;

protected:
    ~IOleObject() = default;
};
typedef IOleObject* LPOLEOBJECT;

// A shared base that is not inherited virtually. A class that implements both IOleInPlaceObject
// and IOleInPlaceActiveObject holds two IOleWindow parts; one override of GetWindow serves both,
// but a conversion to IOleWindow* or IUnknown* must first name the branch. QueryInterface has to
// choose the same branch for IID_IUnknown at each call, because COM compares that pointer for
// identity.
struct IOleWindow : public IUnknown {
    STDMETHOD(GetWindow)(HWND* phwnd) PURE;
    STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) PURE;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceUIWindow : public IOleWindow {
    STDMETHOD(GetBorder)(LPRECT lprectBorder) PURE;
    // Only asks whether the space could be had; SetBorderSpace claims it. An object that is
    // refused can try again with smaller widths before anything on the screen moves.
    STDMETHOD(RequestBorderSpace)(LPCBORDERWIDTHS pborderwidths) PURE;
    STDMETHOD(SetBorderSpace)(LPCBORDERWIDTHS pborderwidths) PURE;
    // The object passes itself when it becomes UI active and null when it stops, so that the
    // window does not go on sending keys and activation calls to it.
    STDMETHOD(SetActiveObject)(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) PURE;

protected:
    ~IOleInPlaceUIWindow() = default;
};

// The window headers may map TranslateAccelerator to TranslateAcceleratorA; both names reach the one method.
#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

struct IOleInPlaceFrame : public IOleInPlaceUIWindow {
    // The shared menu is built in steps: the container inserts its groups here and fills their
    // widths, the object adds its own, and SetMenu shows the result. On the way back the object
    // takes out its menus and RemoveMenus takes out the container's, before the menu is destroyed.
    STDMETHOD(InsertMenus)(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) PURE;
    STDMETHOD(SetMenu)(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) PURE;
    STDMETHOD(RemoveMenus)(HMENU hmenuShared) PURE;
    STDMETHOD(SetStatusText)(LPCOLESTR pszStatusText) PURE;
    STDMETHOD(EnableModeless)(BOOL fEnable) PURE;
    STDMETHOD(TranslateAccelerator)(LPMSG lpmsg, WORD wID) PURE;
    // A plain forwarder that ends in the virtual method, so implementers override
    // TranslateAccelerator alone. Where they write that override the macro must be undefined too;
    // otherwise the name turns into this non-virtual one and override does not compile.
    HRESULT TranslateAcceleratorA(LPMSG lpmsg, WORD wID) { return TranslateAccelerator(lpmsg, wID); }

protected:
    ~IOleInPlaceFrame() = default;
};

struct IOleInPlaceActiveObject : public IOleWindow {
    // S_OK when the object translated the message, S_FALSE when the container should.
    STDMETHOD(TranslateAccelerator)(LPMSG lpmsg) PURE;
    HRESULT TranslateAcceleratorA(LPMSG lpmsg) { return TranslateAccelerator(lpmsg); }
    STDMETHOD(OnFrameWindowActivate)(BOOL fActivate) PURE;
    STDMETHOD(OnDocWindowActivate)(BOOL fActivate) PURE;
    // Called when the border area changes size. The object then negotiates its tool space anew
    // through pUIWindow; fFrameWindow tells whether that is the frame or the document window.
    STDMETHOD(ResizeBorder)(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) PURE;
    STDMETHOD(EnableModeless)(BOOL fEnable) PURE;

protected:
    ~IOleInPlaceActiveObject() = default;
};

struct IOleControlSite : public IUnknown {
    // Tells the container that what it got from GetControlInfo is out of date. A control that
    // changes its mnemonics without this call leaves the container matching the old keys.
    STDMETHOD(OnControlInfoChanged)() PURE;
    STDMETHOD(LockInPlaceActive)(BOOL fLock) PURE;
    STDMETHOD(GetExtendedControl)(IDispatch** ppDisp) PURE;
    // The direction flag decides which pointer is input and which is output. The container side is
    // in floating point because its units need not be pixels.
    STDMETHOD(TransformCoords)(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) PURE;
    // grfModifiers: 1 Shift, 2 Ctrl, 4 Alt.
    STDMETHOD(TranslateAccelerator)(MSG* pMsg, DWORD grfModifiers) PURE;
    HRESULT TranslateAcceleratorA(MSG* pMsg, DWORD grfModifiers) { return TranslateAccelerator(pMsg, grfModifiers); }
    STDMETHOD(OnFocus)(BOOL fGotFocus) PURE;
    // When the site does not show the frame itself, the control can fall back on
    // OleCreatePropertyFrame.
    STDMETHOD(ShowPropertyFrame)() PURE;

protected:
    ~IOleControlSite() = default;
};

#pragma pop_macro("TranslateAccelerator")

struct IOleInPlaceObject : public IOleWindow {
    STDMETHOD(InPlaceDeactivate)() PURE;
    STDMETHOD(UIDeactivate)() PURE;
    // The position rectangle gives the full size and the clip rectangle the visible part. With a
    // position of 0 to 200 and a clip of 0 to 150 across, the window shows 150 pixels, but the
    // content is still laid out for 200 and must not be scaled down.
    STDMETHOD(SetObjectRects)(LPCRECT lprcPosRect, LPCRECT lprcClipRect) PURE;
    STDMETHOD(ReactivateAndUndo)() PURE;

protected:
    ~IOleInPlaceObject() = default;
};

struct IOleInPlaceSite : public IOleWindow {
    // S_OK when the object may activate in place.
    STDMETHOD(CanInPlaceActivate)() PURE;
    // Activation runs in a fixed order: CanInPlaceActivate, OnInPlaceActivate, GetWindowContext,
    // then OnUIActivate if the object takes the user interface. Leaving goes the other way, with
    // OnUIDeactivate before OnInPlaceDeactivate.
    STDMETHOD(OnInPlaceActivate)() PURE;
    STDMETHOD(OnUIActivate)() PURE;
    STDMETHOD(GetWindowContext)
    (IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect, LPRECT lprcClipRect,
     LPOLEINPLACEFRAMEINFO lpFrameInfo) PURE;
    STDMETHOD(Scroll)(SIZE scrollExtant) PURE;
    STDMETHOD(OnUIDeactivate)(BOOL fUndoable) PURE;
    STDMETHOD(OnInPlaceDeactivate)() PURE;
    STDMETHOD(DiscardUndoState)() PURE;
    STDMETHOD(DeactivateAndUndo)() PURE;
    // A request, not a report: the container decides and answers through SetObjectRects. An object
    // that moves its window before that answer can end up outside the area it was given.
    STDMETHOD(OnPosRectChange)(LPCRECT lprcPosRect) PURE;

protected:
    ~IOleInPlaceSite() = default;
};

struct IOleControl : public IUnknown {
    STDMETHOD(GetControlInfo)(CONTROLINFO* pCI) PURE;
    STDMETHOD(OnMnemonic)(MSG* pMsg) PURE;
    // DISPID_UNKNOWN: several ambient properties changed.
    STDMETHOD(OnAmbientPropertyChange)(DISPID dispID) PURE;
    // Calls nest, so a control keeps a count rather than a flag: after TRUE, TRUE, FALSE its
    // events are still frozen.
    STDMETHOD(FreezeEvents)(BOOL bFreeze) PURE;

protected:
    ~IOleControl() = default;
};

struct IViewObject : public IUnknown {
    // Draws the aspect into hdcDraw, scaled to lprcBounds (in hdcDraw's logical units); the continue callback
    // may be null.
    STDMETHOD(Draw)
    (DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
     LPCRECTL lprcBounds, LPCRECTL lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR dwContinue), ULONG_PTR dwContinue) PURE;
    STDMETHOD(GetColorSet)
    (DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hicTargetDev,
     LOGPALETTE** ppColorSet) PURE;
    // The value stored in *pdwFreeze is the key for Unfreeze. Until then Draw shows the frozen
    // picture, so a missed Unfreeze leaves the view stale.
    STDMETHOD(Freeze)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) PURE;
    STDMETHOD(Unfreeze)(DWORD dwFreeze) PURE;
    // Holds a single sink: a new call replaces the previous one and null removes it. That is why
    // there is no cookie here, in contrast to IOleObject::Advise.
    STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) PURE;
    STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) PURE;

protected:
    ~IViewObject() = default;
};

struct IViewObject2 : public IViewObject {
    // The size in HIMETRIC.
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) PURE;

protected:
    ~IViewObject2() = default;
};

// The window headers map GetClassInfo to GetClassInfoA; both names reach the one method.
#pragma push_macro("GetClassInfo")
#undef GetClassInfo
struct IProvideClassInfo : public IUnknown {
    // There are no type libraries: objects may answer E_NOTIMPL.
    STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) PURE;
    HRESULT GetClassInfoA(ITypeInfo** ppTI) { return GetClassInfo(ppTI); }

protected:
    ~IProvideClassInfo() = default;
};
#pragma pop_macro("GetClassInfo")

// A client gets the event IID from GetGUID, passes it to FindConnectionPoint and then calls Advise
// on the point. This works without type information, so GetClassInfo may fail while events still
// connect.
struct IProvideClassInfo2 : public IProvideClassInfo {
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the IID of the default event interface; E_INVALIDARG for other kinds.
    STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) PURE;

protected:
    ~IProvideClassInfo2() = default;
};

struct IPropertyNotifySink : public IUnknown {
    // Comes after the change, so the sink can read the new value. DISPID_UNKNOWN stands for
    // several properties at once, and a sink that watches one property has to treat it as a
    // possible change of that one. OnRequestEdit comes before the change.
    STDMETHOD(OnChanged)(DISPID dispID) PURE;
    // S_OK lets the property change, S_FALSE refuses it.
    STDMETHOD(OnRequestEdit)(DISPID dispID) PURE;

protected:
    ~IPropertyNotifySink() = default;
};
