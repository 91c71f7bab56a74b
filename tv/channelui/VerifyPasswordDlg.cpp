/*
 * Shows a modal password prompt and checks what is typed against the caller's CPassword.
 * Construction loads the title and runs the whole dialog, so the result is ready when the
 * constructor returns. Each change event copies the field's text into m_strTyped, and OK hands
 * that copy to the store; a wrong password or a damaged store gives a message and a cleared field
 * for another try.
 */
#include "channelui/VerifyPasswordDlg.h"

#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

namespace {

constexpr UINT kTemplate = 124;
constexpr UINT kLabel = 1172, kField = 1171, kOk = 1173, kCancel = 1174;
constexpr UINT kLabelText = 126, kOkText = 16, kCancelText = 15;
constexpr UINT kErrorTitle = 123, kWrongPassword = 125;
constexpr DISPID kEditChange = 1;

} // namespace

BEGIN_EVENTSINK_MAP(CVerifyPasswordDlg, CDialogEx)
ON_EVENT(CVerifyPasswordDlg, kField, kEditChange, OnVerifyPassword, VTS_NONE)
ON_EVENT(CVerifyPasswordDlg, kOk, DISPID_CLICK, OnClickOkButton, VTS_NONE)
ON_EVENT(CVerifyPasswordDlg, kCancel, DISPID_CLICK, OnClickCancelButton, VTS_NONE)
END_EVENTSINK_MAP()

CVerifyPasswordDlg::CVerifyPasswordDlg(CWnd* pParent, UINT titleId, CPassword* store)
    : CDialogEx(kTemplate, pParent, false, false), m_store(store) {
    m_strTitle = uikit::LoadLibraryString(titleId);
    // The title must be loaded first, because this call returns only after the dialog has ended.
    m_nResult = DoModal();
}

CVerifyPasswordDlg::~CVerifyPasswordDlg() {
    if (m_hWnd)
        DestroyWindow();
}

BOOL CVerifyPasswordDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_label.AttachControlSite(this, kLabel);
    m_field.AttachControlSite(this, kField);
    m_ok = std::make_unique<CQuorvelCtrlEx>(this, kOk, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, kCancel, 0, CPoint(0, 0), true, false, true);
    SetLooks();
    m_field.SetMaxLength(CPassword::kMaxLength);
    m_field.SetPasswordChar('*');
    SetRoundCorners(32, 32);
    m_field.SetFocus();
    // FALSE tells the dialog manager to leave the focus on the field, where it was just set.
    return FALSE;
}

void CVerifyPasswordDlg::SetLooks() {
    m_label.SetCaption(uikit::LoadLibraryString(kLabelText));
    uikit::SkinText(m_label);
    uikit::SkinButton(*m_ok, kOkText);
    uikit::SkinButton(*m_cancel, kCancelText);
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_field.SetPicture(picture);
        picture->Release();
    }
}

void CVerifyPasswordDlg::OnOK() {
    // Enter arrives here whichever control has the focus, so on the cancel button or a child
    // window of it, it must cancel instead of checking the password.
    HWND focus = ::GetFocus();
    if (focus && m_cancel->m_hWnd && (focus == m_cancel->m_hWnd || ::IsChild(m_cancel->m_hWnd, focus)))
        OnClickCancelButton();
    else
        OnClickOkButton();
}

void CVerifyPasswordDlg::OnVerifyPassword() {
    m_strTyped = m_field.GetText();
}

void CVerifyPasswordDlg::OnClickOkButton() {
    if (m_store && m_store->VerifyPassword(m_strTyped)) {
        CDialogEx::OnOK();
        return;
    }
    if (m_store && m_store->IsDamaged()) {
        CMessageOkDlg box(this, kErrorTitle, CString(CPassword::DamagedText()));
    } else {
        CMessageOkDlg box(this, kErrorTitle, kWrongPassword);
    }
    m_field.SetText("");
    // Emptied with the field, so that a further OK cannot check the rejected text again.
    m_strTyped.Empty();
    m_field.SetFocus();
}

void CVerifyPasswordDlg::OnClickCancelButton() {
    CDialogEx::OnCancel();
}
