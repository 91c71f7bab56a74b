// Monikers, their enumeration, and the running-object table.
//
// Two kinds of moniker exist: item monikers (a name, for the running-object table) and registry-key monikers,
// which name an object by the CLSID value of a key and keep its other values as the object's property bag;
// enumerators over the subkeys of a key are what a device enumerator hands out. Monikers are not persisted
// (IPersistStream::Load and Save answer E_NOTIMPL) and do not compose; bind contexts are accepted and unused.
#pragma once

#include "com/ocidl.h"
#include "com/oleauto.h"
#include "win32/registry.h"

// Storage and bind contexts are not provided; only null pointers of them are passed.
struct IStream;
struct IBindCtx;
struct IEnumMoniker;

// {0000010C-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000109-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistStream = {
    0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000000F-0000-0000-C000-000000000046}
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000102-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000010-0000-0000-C000-000000000046}
inline constexpr IID IID_IRunningObjectTable = {
    0x00000010, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

typedef enum tagMKSYS {
    MKSYS_NONE = 0,
    MKSYS_GENERICCOMPOSITE = 1,
    MKSYS_FILEMONIKER = 2,
    MKSYS_ANTIMONIKER = 3,
    MKSYS_ITEMMONIKER = 4,
    MKSYS_POINTERMONIKER = 5,
} MKSYS;

struct IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;

protected:
    ~IPersist() = default;
};

struct IPersistStream : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;

protected:
    ~IPersistStream() = default;
};

struct IMoniker : public IPersistStream {
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD* pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
    // The name in task memory (CoTaskMemFree).
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)
    (IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;

protected:
    ~IMoniker() = default;
};
typedef IMoniker* LPMONIKER;

struct IEnumMoniker : public IUnknown {
    // S_FALSE when fewer than celt were left.
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;

protected:
    ~IEnumMoniker() = default;
};

#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1
#define ROTFLAGS_ALLOWANYCLIENT 0x2

struct IRunningObjectTable : public IUnknown {
    // The table keeps a reference to the object and the name until Revoke, whatever the flags: a weak entry
    // would leave a dangling pointer when an object goes without revoking. A name registered already gives
    // MK_S_MONIKERALREADYREGISTERED and a second entry of its own.
    STDMETHOD(Register)(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) PURE;
    STDMETHOD(Revoke)(DWORD dwRegister) PURE;
    STDMETHOD(IsRunning)(IMoniker* pmkObjectName) PURE;
// The graphics headers map GetObject to GetObjectA; both names reach the one method.
#pragma push_macro("GetObject")
#undef GetObject
    STDMETHOD(GetObject)(IMoniker* pmkObjectName, IUnknown** ppunkObject) PURE;
    HRESULT GetObjectA(IMoniker* pmkObjectName, IUnknown** ppunkObject) {
        return GetObject(pmkObjectName, ppunkObject);
    }
#pragma pop_macro("GetObject")
    STDMETHOD(NoteChangeTime)(DWORD dwRegister, FILETIME* pfiletime) PURE;
    STDMETHOD(GetTimeOfLastChange)(IMoniker* pmkObjectName, FILETIME* pfiletime) PURE;
    STDMETHOD(EnumRunning)(IEnumMoniker** ppenumMoniker) PURE;

protected:
    ~IRunningObjectTable() = default;
};
typedef IRunningObjectTable* LPRUNNINGOBJECTTABLE;

// The table of this process (names are compared by display name). CO_E_NOTINITIALIZED on a thread without COM.
HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot);
// Display name: delimiter followed by the item. Binding without a moniker to the left finds the object in the
// running-object table (MK_E_NOOBJECT when it is not running).
HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk);

namespace telvio::com {
// A moniker over root\subKey: BindToObject creates the class that the key's "CLSID" value names (in-process;
// MK_E_NOOBJECT without that value or key), BindToStorage gives IPropertyBag over the key's values.
HRESULT CreateRegistryKeyMoniker(HKEY root, const char* subKey, IMoniker** moniker);
// One registry-key moniker for each subkey of root\subKey, in the registry's order; S_FALSE and a null
// enumerator when the key is missing or has no subkeys.
HRESULT CreateRegistryKeyEnumerator(HKEY root, const char* subKey, IEnumMoniker** enumerator);
// An enumerator over the given monikers (each gains a reference).
HRESULT CreateMonikerEnumerator(IMoniker* const* monikers, ULONG count, IEnumMoniker** enumerator);
} // namespace telvio::com
