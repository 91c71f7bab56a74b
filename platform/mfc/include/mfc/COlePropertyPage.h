// COlePropertyPage: a property page of controls (IPropertyPage) over a dialog template of its module.
//
// The page shows the properties of the objects it was given (SetObjects) through the DDP_ functions, which sit
// before the DDX_ call of the same control in DoDataExchange:
//
//   DDP_Text(pDX, IDC_STEPS, m_steps, "Steps");
//   DDX_Text(pDX, IDC_STEPS, m_steps);
//   DDV_MinMaxInt(pDX, m_steps, 2, 32767);
//   DDP_PostProcessing(pDX);
//
// Showing reads each property of the first object into its member; Apply (after the DDX_/DDV_ checks passed)
// writes the members to every object. A change in an edit, button, list or combo box marks the page dirty.
#pragma once

#include "mfc/CDialog.h"

#include "com/olectl.h"

#include <memory>

class COlePropertyPage : public CDialog {
    DECLARE_DYNAMIC(COlePropertyPage)
public:
    COlePropertyPage(UINT idDlg, UINT idCaption);
    ~COlePropertyPage() override;

    // The objects the page shows (not referenced for the caller).
    LPDISPATCH* GetObjectArray(ULONG* pnObjects);
    void SetModifiedFlag(BOOL bModified = TRUE);
    BOOL IsModified() const { return m_bDirty; }
    IPropertyPageSite* GetPageSite() { return m_pPageSite; }
    void SetPageName(LPCSTR lpszPageName) { m_strPageName = lpszPageName; }

    // A property of the first object converted to vt into *pv (VT_I2, VT_I4, VT_BOOL, VT_R4, VT_R8, VT_BSTR
    // as CString*); FALSE when there is no object or the property cannot be read.
    BOOL GetPropertyValue(LPCSTR pszPropName, VARTYPE vt, void* pv);
    // Writes the value to every object; FALSE when an object refused it.
    BOOL SetPropertyValue(LPCSTR pszPropName, VARTYPE vt, const void* pv);
    // For the DDP_ functions: remembers a member to write on DDP_PostProcessing.
    void RecordPropertyToSet(LPCSTR pszPropName, VARTYPE vt, const void* pvMember);
    BOOL ApplyRecordedProperties();

    virtual void OnObjectsChanged();
    virtual HRESULT GetClassID(LPCLSID pclsid);
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;
    void OnFinalRelease() override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    UINT m_idDlg;
    UINT m_idCaption;
    CString m_strPageName;
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
};

void DDP_Text(CDataExchange* pDX, int id, short& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int id, int& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int id, UINT& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int id, long& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int id, float& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int id, double& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int id, CString& member, LPCSTR pszPropName);
void DDP_Check(CDataExchange* pDX, int id, int& member, LPCSTR pszPropName);
// Writes the members recorded by the DDP_ calls of this exchange to the objects.
void DDP_PostProcessing(CDataExchange* pDX);
