// CForceBppProperties, "Force Bpp": the filter's property page. It shows a list of media types and changes
// nothing.
#pragma once

#include "depthor/ForceBpp.h"
#include "dshow/cprop.h"

class CForceBppProperties : public CBasePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CForceBppProperties(LPUNKNOWN pUnk, HRESULT* phr);
    ~CForceBppProperties() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override { return S_OK; }
    HRESULT OnApplyChanges() override { return S_OK; }
    BOOL OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    void ReleaseAll();

    IForceBppSettings* m_pSettings = nullptr;
    IPin* m_pPin = nullptr;
    int m_nIndex = 0;
};
