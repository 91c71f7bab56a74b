/*
 * Shows a skinned message box with one or two buttons and reports the answer as a dialog result.
 * Both constructors end in Init, which for a single button with the standard captions runs the box
 * at once, so construction finishes only after the answer; the other forms wait for a call to
 * DoModal. The buttons are controls whose clicks arrive through the event sink map and take the
 * base class's OK or Cancel path.
 */
#include "uikit/MessageOkDlg.h"

#include "uikit/MessageSkin.h"

#include "core/Exceptions.h"

#include "mfc/EventSinkMap.h"

namespace {

constexpr UINT kTemplate = 108;
constexpr UINT kText = 1029;
constexpr UINT kFirst = 1028;
constexpr UINT kSecond = 1175;
constexpr UINT kOk = 16, kCancel = 15, kYes = 58, kNo = 59;

} // namespace

BEGIN_EVENTSINK_MAP(CMessageOkDlg, CDialogEx)
ON_EVENT(CMessageOkDlg, kFirst, DISPID_CLICK, OnClickFirst, VTS_NONE)
ON_EVENT(CMessageOkDlg, kSecond, DISPID_CLICK, OnClickSecond, VTS_NONE)
END_EVENTSINK_MAP()

CMessageOkDlg::CMessageOkDlg(CWnd* pParent, UINT titleId, UINT textId, bool bSingleButton, bool bAltCaptions)
    : CDialogEx(kTemplate, pParent, false, false), m_bSingleButton(bSingleButton), m_bAltCaptions(bAltCaptions) {
    Init(titleId, uikit::LoadLibraryString(textId));
}

CMessageOkDlg::CMessageOkDlg(CWnd* pParent, UINT titleId, const CString& text, bool bSingleButton, bool bAltCaptions)
    : CDialogEx(kTemplate, pParent, false, false), m_bSingleButton(bSingleButton), m_bAltCaptions(bAltCaptions) {
    Init(titleId, text);
}

CMessageOkDlg::~CMessageOkDlg() {
    if (m_hWnd)
        DestroyWindow();
}

void CMessageOkDlg::Init(UINT titleId, const CString& text) {
    if (text.IsEmpty())
        throw CResourceManagerException();
    m_strTitle = uikit::LoadLibraryString(titleId);
    m_strText = text;
    if (m_bSingleButton && !m_bAltCaptions)
        m_nResult = DoModal();
}

INT_PTR CMessageOkDlg::DoModal() {
    // When the message counts as answered unseen, the result is IDOK and no window is made.
    if (uikit::AnsweredUnseen(m_strTitle, m_strText, m_bAltCaptions ? kYes : kOk))
        return IDOK;
    return CDialogEx::DoModal();
}

BOOL CMessageOkDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_text.AttachControlSite(this, kText);
    m_text.SetCaption(m_strText);
    uikit::SkinText(m_text);
    m_first = std::make_unique<CQuorvelCtrlEx>(this, kFirst, 0, CPoint(0, 0), true, false, true);
    m_second = std::make_unique<CQuorvelCtrlEx>(this, kSecond, 0, CPoint(0, 0), true, false, true);
    uikit::SkinButton(*m_first, m_bAltCaptions ? kYes : kOk);
    uikit::SkinButton(*m_second, m_bAltCaptions ? kNo : kCancel);
    uikit::FitText(*this, m_text, {m_first.get(), m_second.get()});
    if (m_bSingleButton) {
        m_second->ShowWindow(SW_HIDE);
        CRect client, button;
        GetClientRect(&client);
        // GetWindowRect gives screen coordinates, so they are converted before use. In a client
        // area 300 wide, a button of 80 gets its left edge at 110.
        m_first->GetWindowRect(&button);
        ScreenToClient(&button);
        m_first->SetWindowPos(nullptr, (client.Width() - button.Width()) / 2, button.top, 0, 0,
                              SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetRoundCorners(32, 32);
    m_first->SetFocus();
    return TRUE;
}

void CMessageOkDlg::OnOK() {
    // Enter clicks the button that has the focus.
    if (CWnd* focus = GetFocus()) {
        focus->PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        focus->PostMessage(WM_LBUTTONUP, 0, 0);
    }
}

void CMessageOkDlg::OnClickFirst() {
    // The base class is named on purpose: this class's own OnOK would only post another click, and
    // the box would not close.
    CDialogEx::OnOK();
}

void CMessageOkDlg::OnClickSecond() {
    CDialogEx::OnCancel();
}
