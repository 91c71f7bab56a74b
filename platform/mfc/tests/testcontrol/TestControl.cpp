// A small ActiveX control server for the framework's tests.
#include "TestControl.h"

#include "mfc/CDC.h"
#include "mfc/CDataExchange.h"
#include "mfc/COleControl.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/COlePropertyPage.h"

// The maps below connect the members to automation: Level is a plain field with a change notice,
// while Label goes through a getter and a setter so that a bad value can be refused.
class CMfcTestCtrl : public COleControl {
    DECLARE_DYNCREATE(CMfcTestCtrl)
    DECLARE_OLECREATE_EX(CMfcTestCtrl)
public:
    CMfcTestCtrl() {
        InitializeIIDs(&IID_DMfcTestCtrl, &DIID_DMfcTestCtrlEvents);
        SetInitialSize(120, 40);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        // An OLE colour may name a system colour instead of an RGB value, so it is translated
        // before GDI uses it.
        HBRUSH brush = CreateSolidBrush(TranslateColor(GetBackColor()));
        FillRect(pDC->m_hDC, &rcBounds, brush);
        DeleteObject(brush);
    }

    // The version goes first because the base class and the later fields are read under it.
    // Loading must follow the order of saving, and the defaults 5 and "none" repeat the members'
    // initial values.
    void DoPropExchange(CPropExchange* pPX) override {
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
        PX_Short(pPX, "Level", m_level, 5);
        PX_String(pPX, "Label", m_label, "none");
    }

    // The arguments must agree in number and type with the VTS list, here and in the event map,
    // since FireEvent reads them as variable arguments.
    void FireRang(LPCSTR text, short level) { FireEvent(kEventRang, EVENT_PARAM(VTS_BSTR VTS_I2), text, level); }

protected:
    // Runs after the dispatch map has stored the new m_level, so it just marks the control as
    // changed.
    void OnLevelChanged() { SetModifiedFlag(); }
    BSTR GetLabel() { return telvio::com::AnsiToBstr(m_label); }
    // ThrowError leaves by exception, so a null or empty label reaches the caller as an error and
    // the old label stays.
    void SetLabel(LPCSTR label) {
        if (!label || !*label)
            ThrowError(CTL_E_INVALIDPROPERTYVALUE, "A label is needed");
        m_label = label;
        SetModifiedFlag();
    }
    long Add(long a, long b) { return a + b; }
    void Ring(LPCSTR text) { FireRang(text, m_level); }
    // Answers through its by-reference arguments: the width is fixed, and the height is the
    // current Level, 5 on a new control.
    BOOL Measure(LONG* width, SHORT* height) {
        *width = 120;
        *height = m_level;
        return TRUE;
    }

    short m_level = 5;
    CString m_label = "none";

    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
    DECLARE_PROPPAGEIDS(CMfcTestCtrl)
};

IMPLEMENT_DYNCREATE(CMfcTestCtrl, COleControl)
IMPLEMENT_OLECREATE_EX(CMfcTestCtrl, kMfcTestCtrlProgID, 0x7A3C2E10, 0x51D4, 0x4B9A, 0x8E, 0x21, 0x00, 0xC0, 0xFF, 0xEE,
                       0x02, 0x01)

BEGIN_DISPATCH_MAP(CMfcTestCtrl, COleControl)
DISP_PROPERTY_NOTIFY(CMfcTestCtrl, "Level", m_level, OnLevelChanged, VT_I2)
DISP_PROPERTY_EX(CMfcTestCtrl, "Label", GetLabel, SetLabel, VT_BSTR)
DISP_FUNCTION(CMfcTestCtrl, "Add", Add, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CMfcTestCtrl, "Ring", Ring, VT_EMPTY, VTS_BSTR)
DISP_FUNCTION(CMfcTestCtrl, "Measure", Measure, VT_BOOL, VTS_PI4 VTS_PI2)
DISP_STOCKPROP_BACKCOLOR()
DISP_STOCKPROP_FORECOLOR()
DISP_STOCKPROP_CAPTION()
DISP_STOCKPROP_FONT()
DISP_DEFVALUE(CMfcTestCtrl, "Level")
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CMfcTestCtrl, COleControl)
EVENT_CUSTOM("Rang", FireRang, VTS_BSTR VTS_I2)
EVENT_STOCK_CLICK()
END_EVENT_MAP()

BEGIN_PROPPAGEIDS(CMfcTestCtrl, 1)
PROPPAGEID(CLSID_MfcTestCtrlPage)
END_PROPPAGEIDS(CMfcTestCtrl)

BOOL CMfcTestCtrl::CMfcTestCtrlFactory::UpdateRegistry(BOOL bRegister) {
    // Shares all but the last byte with the control's class id (0x00 here, 0x01 there, 0x04 for
    // the page).
    static constexpr GUID kTypeLib = {0x7A3C2E10, 0x51D4, 0x4B9A, {0x8E, 0x21, 0x00, 0xC0, 0xFF, 0xEE, 0x02, 0x00}};
    // The steps are joined by &&, so if the type library cannot be unregistered the class entry is
    // not touched.
    if (!bRegister)
        return AfxOleUnregisterTypeLib(kTypeLib, 1, 0) && AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterTypeLib(AfxGetInstanceHandle(), kTypeLib) &&
           AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_MFCTESTCTRL, IDB_MFCTESTCTRL,
                                      afxRegApartmentThreading, kMfcTestCtrlMiscStatus, kTypeLib, 1, 0);
}

// The control's page: Level as a number from 0 to 100.
class CMfcTestPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CMfcTestPage)
    DECLARE_OLECREATE_EX(CMfcTestPage)
public:
    CMfcTestPage() : COlePropertyPage(IDD_MFCTESTPAGE, IDS_MFCTESTPAGE) {}

protected:
    // DDP_Text must come before the DDX_Text of the same field. When saving, the property is
    // written in DDP_PostProcessing, after the range check: a Level of 101 fails there by
    // exception and does not reach the control.
    void DoDataExchange(CDataExchange* pDX) override {
        DDP_Text(pDX, IDC_MFCTESTLEVEL, m_level, "Level");
        DDX_Text(pDX, IDC_MFCTESTLEVEL, m_level);
        DDV_MinMaxInt(pDX, m_level, 0, 100);
        DDP_PostProcessing(pDX);
    }

    int m_level = 0;
};

IMPLEMENT_DYNCREATE(CMfcTestPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CMfcTestPage, "TELVIO.MfcTestPage.1", 0x7A3C2E10, 0x51D4, 0x4B9A, 0x8E, 0x21, 0x00, 0xC0, 0xFF,
                       0xEE, 0x02, 0x04)

BOOL CMfcTestPage::CMfcTestPageFactory::UpdateRegistry(BOOL bRegister) {
    return COleObjectFactory::UpdateRegistry(bRegister);
}

// Exported by name so that a registering program can look it up. It covers the factories of both
// classes above, and a failure in either is reported as SELFREG_E_CLASS.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return COleObjectFactory::UpdateRegistryAll(TRUE) ? S_OK : SELFREG_E_CLASS;
}

// The same pass over the factories with FALSE, which takes the unregister branch in the control's
// UpdateRegistry.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return COleObjectFactory::UpdateRegistryAll(FALSE) ? S_OK : SELFREG_E_CLASS;
}
