// "TV Tuner": the channel (an up-down with its number edit and a tune button) and the band.
#pragma once

#include "InteracePropertyPage.h"
#include "vtfilters/CaptureInterfaces.h"

// Owns one reference to each of the two interfaces; SetObjects sets them as a pair and
// ReleaseInterfaces clears them as a pair.
class CTvTunerProperties : public CInteracePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, LPUNKNOWN* objects) override;
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog(HWND dialog, HWND focus) override;
    void OnCommand(int id, HWND control, int code) override;
    void OnVScroll(HWND control, int code, int position) override;
    int GetDialogId() override;

private:
    CTvTunerProperties(LPUNKNOWN outer, HRESULT* phr);
    ~CTvTunerProperties() override;
    // Needs m_tuner to be non-null; callers check it or have just set it.
    void ReadBaselines();
    void ReleaseInterfaces();
    void SetRange(int high);
    void SetPosition(LONG channel);

    ITvTuner* m_tuner = nullptr;
    IInputChannel* m_input = nullptr;
    // Values from the last SetObjects or Apply; kNotAvailable marks a failed read, which hides
    // that control and skips its restore.
    LONG m_channel = kNotAvailable, m_band = kNotAvailable;
};
