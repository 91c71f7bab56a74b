// The COM runtime: initialisation per thread, class creation from the registry, task memory, ProgIDs.
//
// CoCreateInstance and CoGetClassObject read HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, whose default value
// is the module's path; the module is loaded with LoadLibraryA and asked through its DllGetClassObject. Only
// in-process servers exist. The ThreadingModel value is read and kept, but apartments are not enforced: every
// object is called directly on the caller's thread, whatever either side declared. Loaded servers stay loaded
// until CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK.
#pragma once

#include "com/guid.h"
#include "com/hresult.h"
#include "com/unknown.h"

#include <string>

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IClassFactory : public IUnknown {
    // With an outer unknown, riid must be IID_IUnknown (the inner, non-delegating unknown comes back).
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

struct COSERVERINFO; // remote activation does not exist; the argument must be null

// Per thread and counted: the first call S_OK, later calls S_FALSE, a call with the other concurrency model
// RPC_E_CHANGED_MODE (and not counted). Each successful call needs one CoUninitialize.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();
// CoInitializeEx with COINIT_APARTMENTTHREADED, counted separately; RPC_E_CHANGED_MODE on a multithreaded
// thread.
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();

// Both fail with CO_E_NOTINITIALIZED on a thread that has not initialised COM; REGDB_E_CLASSNOTREG when the
// class has no InprocServer32 (or the context excludes in-process servers), CO_E_DLLNOTFOUND when the module
// does not load, CO_E_ERRORINDLL when it has no DllGetClassObject; else what the server answers.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads the loaded servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Task-memory strings (free with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// The braced form, or else a ProgID looked up in the registry; CO_E_CLASSSTRING when neither.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The braced form only; E_INVALIDARG otherwise.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// HKCR\CLSID\{...}\ProgID; REGDB_E_CLASSNOTREG when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// HKCR\<ProgID>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

namespace telvio::com {
// The ThreadingModel value of an in-process class ("" when none), as CoGetClassObject read it.
std::string ThreadingModelOf(REFCLSID clsid);
} // namespace telvio::com
