// "Video Output": the TV encoder on or off.
#pragma once

#include "InteracePropertyPage.h"
#include "vtfilters/CaptureInterfaces.h"

// Owns one reference to the output object, from SetObjects with one object until SetObjects with
// none or destruction.
class CVideoOutputProperties : public CInteracePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, LPUNKNOWN* objects) override;
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog(HWND dialog, HWND focus) override;
    void OnCommand(int id, HWND control, int code) override;
    int GetDialogId() override;

private:
    CVideoOutputProperties(LPUNKNOWN outer, HRESULT* phr);
    ~CVideoOutputProperties() override;
    void ReadBaseline();

    IVideoOutput* m_output = nullptr;
    // Encoder state at the last SetObjects or Apply, or kNotAvailable if it could not be read.
    LONG m_baseline = kNotAvailable;
};
