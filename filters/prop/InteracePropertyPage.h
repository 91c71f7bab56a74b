// CInteracePropertyPage: what the six pages of the video-input filter share. A page is a COM object over a
// modeless dialog made from a template of this library; the one dialog procedure turns its messages into the
// page's handlers. The site, the dirty state and the dialog's life are kept here.
#pragma once

#include "com/olectl.h"
#include "dshow/combase.h"
#include "user/winuser.h"

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

// The value a page keeps for a setting whose read failed: neither shown nor written back.
inline constexpr LONG kNotAvailable = -65535;

class CInteracePropertyPage : public CUnknown, public IPropertyPage {
public:
    CInteracePropertyPage(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CInteracePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The page's own handlers; the base versions do nothing.
    virtual BOOL OnInitDialog(HWND dialog, HWND focus);
    virtual void OnDestroy();
    virtual void OnCommand(int id, HWND control, int code);
    virtual void OnHScroll(HWND control, int code, int position);
    virtual void OnVScroll(HWND control, int code, int position);
    virtual void OnTimer(HWND dialog, UINT_PTR timer);
    virtual int GetDialogId() = 0;

    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

protected:
    void SetDirty();
    // The dirty state after Apply.
    void SetClean() { m_dirty = S_FALSE; }
    // Fills PROPPAGEINFO with the page's title (code page 1252) and the pages' common size.
    static HRESULT FillPageInfo(PROPPAGEINFO* info, const char* title);

    HWND m_dialog = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

    HRESULT m_dirty = S_FALSE;
    IPropertyPageSite* m_site = nullptr;
};

// Small helpers over the dialog's controls, used by every page.
namespace prop {
void ShowControl(HWND dialog, int id, bool show);
void HideAndDisable(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
void SetTrackbar(HWND dialog, int id, int low, int high, int position);
int TrackbarPosition(HWND control);
} // namespace prop

#pragma pop_macro("TranslateAccelerator")
