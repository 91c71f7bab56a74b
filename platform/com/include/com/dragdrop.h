// Uniform data transfer and drag and drop: data objects with their formats and storage media, the drop
// source and drop target interfaces, and the drag loop that joins them.
//
// A drag runs on the thread that calls DoDragDrop, over that thread's mouse and keyboard messages; the drop
// targets it finds are the windows of this process registered with RegisterDragDrop (the window under the
// cursor or its nearest registered parent).
#pragma once

#include "com/oleidl.h"
#include "win32/globalmem.h"

typedef WORD CLIPFORMAT;
typedef CLIPFORMAT* LPCLIPFORMAT;

#ifndef CF_TEXT
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DIB 8
#define CF_UNICODETEXT 13
#define CF_HDROP 15
#endif

#ifndef DVASPECT_CONTENT
#define DVASPECT_CONTENT 1
#endif

enum tagTYMED : DWORD {
    TYMED_NULL = 0,
    TYMED_HGLOBAL = 1,
    TYMED_FILE = 2,
    TYMED_ISTREAM = 4,
    TYMED_ISTORAGE = 8,
    TYMED_GDI = 16,
    TYMED_MFPICT = 32,
    TYMED_ENHMF = 64,
};

struct tagFORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};
typedef FORMATETC* LPFORMATETC;

struct tagSTGMEDIUM {
    DWORD tymed;
    union {
        HBITMAP hBitmap;
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream* pstm;
    };
    IUnknown* pUnkForRelease;
};
typedef STGMEDIUM* LPSTGMEDIUM;

// Frees what the medium holds: through pUnkForRelease when it is set, else the global block, the stream's
// reference or the file name. The medium is left empty (TYMED_NULL).
void ReleaseStgMedium(LPSTGMEDIUM pmedium);

inline constexpr IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IEnumFORMATETC;
typedef IEnumFORMATETC* LPENUMFORMATETC;

struct IEnumFORMATETC : public IUnknown {
    STDMETHOD(Next)(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFORMATETC** ppenum) PURE;

protected:
    ~IEnumFORMATETC() = default;
};

#define DATADIR_GET 1
#define DATADIR_SET 2

struct IDataObject : public IUnknown {
    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) PURE;
    STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) PURE;
    STDMETHOD(QueryGetData)(FORMATETC* pformatetc) PURE;
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) PURE;
    STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) PURE;
    STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) PURE;
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) PURE;
    STDMETHOD(DUnadvise)(DWORD dwConnection) PURE;
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) PURE;

protected:
    ~IDataObject() = default;
};
typedef IDataObject* LPDATAOBJECT;

// An enumerator over a copy of the formats given (target devices are not copied: ptd must be null).
HRESULT CreateFormatEnumerator(UINT cfmtetc, const FORMATETC* rgfmtetc, IEnumFORMATETC** ppenumfmtetc);

typedef DWORD DROPEFFECT;
#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2
#define DROPEFFECT_LINK 4
#define DROPEFFECT_SCROLL 0x80000000u

#define DRAGDROP_S_DROP static_cast<HRESULT>(0x00040100L)
#define DRAGDROP_S_CANCEL static_cast<HRESULT>(0x00040101L)
#define DRAGDROP_S_USEDEFAULTCURSORS static_cast<HRESULT>(0x00040102L)
#define DRAGDROP_E_NOTREGISTERED static_cast<HRESULT>(0x80040100L)
#define DRAGDROP_E_ALREADYREGISTERED static_cast<HRESULT>(0x80040101L)
#define DRAGDROP_E_INVALIDHWND static_cast<HRESULT>(0x80040102L)
#define DV_E_FORMATETC static_cast<HRESULT>(0x80040064L)
#define DV_E_TYMED static_cast<HRESULT>(0x80040069L)
#define DATA_S_SAMEFORMATETC static_cast<HRESULT>(0x00040130L)
#define OLE_E_ADVISENOTSUPPORTED static_cast<HRESULT>(0x80040003L)

// The distance the mouse must move, and the time the button must be held, before a press becomes a drag.
#define DD_DEFDRAGMINDIST 2
#define DD_DEFDRAGDELAY 200

struct IDropSource : public IUnknown {
    // S_OK goes on; DRAGDROP_S_DROP drops where the cursor is; DRAGDROP_S_CANCEL ends without a drop.
    STDMETHOD(QueryContinueDrag)(BOOL fEscapePressed, DWORD grfKeyState) PURE;
    STDMETHOD(GiveFeedback)(DWORD dwEffect) PURE;

protected:
    ~IDropSource() = default;
};
typedef IDropSource* LPDROPSOURCE;

struct IDropTarget : public IUnknown {
    STDMETHOD(DragEnter)(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) PURE;
    STDMETHOD(DragOver)(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) PURE;
    STDMETHOD(DragLeave)() PURE;
    STDMETHOD(Drop)(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) PURE;

protected:
    ~IDropTarget() = default;
};
typedef IDropTarget* LPDROPTARGET;

// The window, of this process, becomes a drop target: the registration holds a reference to the target until
// RevokeDragDrop or the window's destruction.
HRESULT RegisterDragDrop(HWND hwnd, LPDROPTARGET pDropTarget);
HRESULT RevokeDragDrop(HWND hwnd);

// Runs a drag of the data until the source ends it. *pdwEffect is the effect of the drop (within
// dwOKEffects), DROPEFFECT_NONE when nothing took it. Answers DRAGDROP_S_DROP after a drop (taken or not),
// DRAGDROP_S_CANCEL when the source cancelled, E_INVALIDARG for a missing argument, or what the source
// answered otherwise.
HRESULT DoDragDrop(LPDATAOBJECT pDataObj, LPDROPSOURCE pDropSource, DWORD dwOKEffects, LPDWORD pdwEffect);
