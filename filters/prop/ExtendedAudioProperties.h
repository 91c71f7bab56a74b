// "Audio Attributes": volume, bass and treble on sliders, loudness, the stereo mode and the audio type of the
// audio processor, and the defaults button.
#pragma once

#include "InteracePropertyPage.h"
#include "vtfilters/CaptureInterfaces.h"

class CExtendedAudioProperties : public CInteracePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, LPUNKNOWN* objects) override;
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog(HWND dialog, HWND focus) override;
    void OnCommand(int id, HWND control, int code) override;
    void OnHScroll(HWND control, int code, int position) override;
    int GetDialogId() override;

    // Slider scaling: the sliders run 0..1000.
    static int PositionOf(LONG value);
    static LONG ValueAt(int position);

private:
    CExtendedAudioProperties(LPUNKNOWN outer, HRESULT* phr);
    ~CExtendedAudioProperties() override;
    void ReadBaselines();
    void ReleaseInterfaces();

    IExtendedAudio* m_audio = nullptr;
    IMSPAudio* m_msp = nullptr;
    LONG m_volume = kNotAvailable, m_loudness = kNotAvailable, m_bass = kNotAvailable, m_treble = kNotAvailable;
    LONG m_mode = kNotAvailable, m_type = kNotAvailable;
};
