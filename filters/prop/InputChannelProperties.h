// "Video Source": the filter's input, chosen from the inputs it enumerates.
#pragma once

#include "InteracePropertyPage.h"
#include "vtfilters/CaptureInterfaces.h"

// Choices take effect on the attached object at once; m_baseline is what a detach without Apply
// returns to.
class CInputChannelProperties : public CInteracePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, LPUNKNOWN* objects) override;
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog(HWND dialog, HWND focus) override;
    void OnCommand(int id, HWND control, int code) override;
    int GetDialogId() override;

private:
    CInputChannelProperties(LPUNKNOWN outer, HRESULT* phr);
    ~CInputChannelProperties() override;
    // Call only while m_input is set.
    void ReadBaseline();

    // Holds a reference from SetObjects until the detach or the destructor.
    IInputChannel* m_input = nullptr;
    LONG m_baseline = kNotAvailable;
};
