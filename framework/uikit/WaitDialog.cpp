/*
 * Builds the notice in the constructor and paints it before returning, since the long step that
 * follows leaves no message loop to do it. When the window cannot be created, the object stays
 * without one.
 */
#include "uikit/WaitDialog.h"

#include "uikit/MessageSkin.h"

#include "resources/ResourceManager.h"

namespace {

constexpr UINT kTemplate = 308;
constexpr UINT kText = 1030;
constexpr UINT kWaitText = 165;

} // namespace

CWaitDialog::CWaitDialog(int x, int y) : CDialogEx(kTemplate, nullptr, false, true) {
    CResourceManager strings(1);
    if (!Create(kTemplate, nullptr))
        return;
    m_text.AttachControlSite(this, kText);
    CString text;
    text.LoadString(kWaitText);
    m_text.SetCaption(text);
    uikit::SkinText(m_text);
    CRect window;
    GetWindowRect(&window);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, x - window.Width() / 2, y - window.Height() / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(SW_SHOW);
    BringWindowToTop();
    // RDW_ALLCHILDREN takes the text control along in the same immediate paint.
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

CWaitDialog::~CWaitDialog() {
    if (m_hWnd)
        DestroyWindow();
}
