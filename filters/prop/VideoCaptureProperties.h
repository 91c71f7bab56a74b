// "Capture Attributes": the capture pin's format (Motion JPEG, YUY2 or RGB) and size, applied with Apply, and
// the pin's frame statistics while the page is shown.
#pragma once

#include "InteracePropertyPage.h"
#include "dshow/axextend.h"
#include "vtfilters/CaptureInterfaces.h"

class CVideoCaptureProperties : public CInteracePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, LPUNKNOWN* objects) override;
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog(HWND dialog, HWND focus) override;
    void OnDestroy() override;
    void OnCommand(int id, HWND control, int code) override;
    void OnTimer(HWND dialog, UINT_PTR timer) override;
    int GetDialogId() override;

    // The size index of a format: 0..3 the standard's rows, 4..7 the square rows (RGB counts from 0 there).
    static int SizeIndexOf(int format, LONG width, LONG height);

private:
    CVideoCaptureProperties(LPUNKNOWN outer, HRESULT* phr);
    ~CVideoCaptureProperties() override;
    void ReleaseInterfaces();
    HRESULT ReadCurrentFormat();
    LONG Standard();
    void FillSizeList();
    void ShowStatistics();

    IProcAmp* m_procAmp = nullptr;
    IBaseFilter* m_filter = nullptr;
    IPin* m_pin = nullptr;
    IAMStreamConfig* m_config = nullptr;
    IAMDroppedFrames* m_dropped = nullptr;
    int m_format = 0;
    int m_size = 1;
    UINT_PTR m_timer = 0;
};
