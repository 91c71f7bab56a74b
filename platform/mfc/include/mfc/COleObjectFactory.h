// COleObjectFactory: the class factory of a COM class built on CCmdTarget, and the module's entry points.
//
//   class CClockCtrl : public COleControl { DECLARE_DYNCREATE(CClockCtrl) DECLARE_OLECREATE_EX(CClockCtrl) ... };
//   IMPLEMENT_DYNCREATE(CClockCtrl, COleControl)
//   IMPLEMENT_OLECREATE_EX(CClockCtrl, "CLOCK.ClockCtrl.1", 0x12345678, 0x1234, 0x1234, 0x12, ...)
//   BOOL CClockCtrl::CClockCtrlFactory::UpdateRegistry(BOOL bRegister) { ... AfxOleRegisterControlClass ... }
//
// Every factory is listed while its module is loaded. A server module links the library telvio_mfc_olemodule,
// whose DllGetClassObject and DllCanUnloadNow call AfxDllGetClassObject and AfxDllCanUnloadNow; its
// DllRegisterServer calls COleObjectFactory::UpdateRegistryAll.
#pragma once

#include "mfc/CCmdTarget.h"

#include "com/objbase.h"

class COleObjectFactory : public CCmdTarget {
    DECLARE_DYNAMIC(COleObjectFactory)
public:
    COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCSTR lpszProgID);
    ~COleObjectFactory() override;

    REFCLSID GetClassID() const { return m_clsid; }
    // Writes (or removes) the class's registration; the default registers a plain in-process server.
    virtual BOOL UpdateRegistry(BOOL bRegister);
    // UpdateRegistry of every factory of the calling module.
    static BOOL UpdateRegistryAll(BOOL bRegister = TRUE);
    // A new object of the class (from its run-time class), with one reference.
    virtual CCmdTarget* OnCreateObject();
    // The object as riid; an aggregate must ask for IID_IUnknown (CLASS_E_NOAGGREGATION otherwise).
    HRESULT CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppv);
    // The module that holds this factory.
    HMODULE GetModule() const;
    // The factory of a class of any loaded module, or null.
    static COleObjectFactory* FromClassID(REFCLSID clsid);

    CLSID m_clsid;
    CRuntimeClass* m_pRuntimeClass;
    LPCSTR m_lpszProgID;
    BOOL m_bMultiInstance;
};

using COleObjectFactoryEx = COleObjectFactory;

// Threading models of AfxOleRegisterControlClass.
#define afxRegDefault 0x0000
#define afxRegInsertable 0x0001
#define afxRegApartmentThreading 0x0002
#define afxRegFreeThreading 0x0004

// Writes the keys of a control class: HKCR\CLSID\{...} with the type name (string idTypeName of the module,
// else the ProgID), InprocServer32 (the module's path, ThreadingModel), ProgID, Control, MiscStatus (default
// value and "1", the status in decimal), ToolboxBitmap32 ("path, idBitmap"), TypeLib and Version; and
// HKCR\<ProgID> with its CLSID. The module is hInstance, or, when that is the executable (which cannot serve
// a class in process), the module of the factory being registered.
BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID, UINT idTypeName, UINT idBitmap,
                                int nRegFlags, DWORD dwMiscStatus, REFGUID tlid, WORD wVerMajor, WORD wVerMinor);
// Removes the class key and the ProgID keys that name the class.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID);
// Registers the type library held by a module (HKCR\TypeLib\{tlid}\1.0 with its win32 path and help folder);
// unregistering removes the library's key, FALSE when it was not registered.
BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName = nullptr,
                           LPCSTR pszHelpDir = nullptr);
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor = 0, WORD wVerMinor = 0, LCID lcid = 0);

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when no object of the framework's classes lives and no lock is held.
HRESULT AfxDllCanUnloadNow();
// OleInitialize for the calling thread; FALSE when it fails.
BOOL AfxOleInit();
// The count of live objects and locks that keeps servers loaded.
void AfxOleLockApp();
void AfxOleUnlockApp();

#define DECLARE_OLECREATE_EX(class_name)                                                                               \
public:                                                                                                                \
    class class_name##Factory : public COleObjectFactory {                                                             \
    public:                                                                                                            \
        class_name##Factory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCSTR lpszProgID)      \
            : COleObjectFactory(clsid, pRuntimeClass, bMultiInstance, lpszProgID) {}                                   \
        BOOL UpdateRegistry(BOOL bRegister) override;                                                                  \
    };                                                                                                                 \
    static class_name##Factory factory;                                                                                \
    static const GUID guid;                                                                                            \
    HRESULT GetClassID(LPCLSID pclsid) override;

#define IMPLEMENT_OLECREATE_EX(class_name, external_name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                   \
    const GUID class_name::guid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                                       \
    class_name::class_name##Factory class_name::factory(class_name::guid, RUNTIME_CLASS(class_name), FALSE,            \
                                                        external_name);                                                \
    HRESULT class_name::GetClassID(LPCLSID pclsid) {                                                                   \
        *pclsid = guid;                                                                                                \
        return S_OK;                                                                                                   \
    }
