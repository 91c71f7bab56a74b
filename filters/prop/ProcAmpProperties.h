// "Video Attributes": brightness, saturation, hue, contrast and sharpness on upright sliders, the video
// standard, and the defaults button.
#pragma once

#include "InteracePropertyPage.h"
#include "vtfilters/CaptureInterfaces.h"

class CProcAmpProperties : public CInteracePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, LPUNKNOWN* objects) override;
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog(HWND dialog, HWND focus) override;
    void OnCommand(int id, HWND control, int code) override;
    void OnVScroll(HWND control, int code, int position) override;
    int GetDialogId() override;

    // Slider scaling: the sliders run -1000..0 so that up means more.
    static int PositionOf(LONG value);
    static LONG ValueAt(int position);

private:
    CProcAmpProperties(LPUNKNOWN outer, HRESULT* phr);
    ~CProcAmpProperties() override;
    void ReadBaselines();

    IProcAmp* m_procAmp = nullptr;
    // Brightness, saturation, hue, contrast, sharpness, standard, fields.
    LONG m_baseline[7] = {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable,
                          kNotAvailable, kNotAvailable, kNotAvailable};
};
