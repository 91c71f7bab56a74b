/*
 * Runs a modal dialog that asks for the old channel-lock password and for a new one typed twice,
 * and writes an accepted new password to the CPassword store. The fields' change events copy their
 * texts into three strings, and the OK handler judges those strings, not the fields. OnInitDialog
 * attaches the controls first, then dresses them, then drops the old-password row if there is
 * nothing to ask for. Removal is left to the caller: the dialog raises a flag and ends with IDOK
 * without touching the store.
 */
#include "channelui/ChangePasswordDlg.h"

#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

namespace {

constexpr UINT kTemplate = 121;
constexpr UINT kOldLabel = 1167, kNewLabel = 1165, kConfirmLabel = 1166;
constexpr UINT kOldField = 1168, kNewField = 1169, kConfirmField = 1170;
constexpr UINT kOk = 1163, kCancel = 1164;
constexpr UINT kOldText = 202, kNewText = 203, kConfirmText = 204, kOkText = 16, kCancelText = 15;
constexpr UINT kErrorTitle = 123, kWrongOld = 122, kMismatch = 120;
// The edit control's event when its text changed.
constexpr DISPID kEditChange = 1;

// The focus may sit on an inner window of a wrapped control, so a child of the control counts as
// well. A control without a window has no focus.
bool HasFocus(CWnd& control) {
    HWND focus = ::GetFocus();
    return focus && control.m_hWnd && (focus == control.m_hWnd || ::IsChild(control.m_hWnd, focus));
}

} // namespace

BEGIN_EVENTSINK_MAP(CChangePasswordDlg, CDialogEx)
ON_EVENT(CChangePasswordDlg, kOldField, kEditChange, OnChangePassword, VTS_NONE)
ON_EVENT(CChangePasswordDlg, kNewField, kEditChange, OnChangePassword, VTS_NONE)
ON_EVENT(CChangePasswordDlg, kConfirmField, kEditChange, OnChangePassword, VTS_NONE)
ON_EVENT(CChangePasswordDlg, kOk, DISPID_CLICK, OnClickOkButton, VTS_NONE)
ON_EVENT(CChangePasswordDlg, kCancel, DISPID_CLICK, OnClickCancelButton, VTS_NONE)
END_EVENTSINK_MAP()

CChangePasswordDlg::CChangePasswordDlg(CWnd* pParent, UINT titleId, CPassword* store, bool runNow)
    : CDialogEx(kTemplate, pParent, false, false), m_bRemovalMode(titleId == kTitleChange), m_store(store) {
    m_strTitle = uikit::LoadLibraryString(titleId);
    if (runNow)
        m_nResult = DoModal();
}

CChangePasswordDlg::~CChangePasswordDlg() {
    if (m_hWnd)
        DestroyWindow();
}

INT_PTR CChangePasswordDlg::DoModal() {
    return CDialogEx::DoModal();
}

BOOL CChangePasswordDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_oldLabel.AttachControlSite(this, kOldLabel);
    m_newLabel.AttachControlSite(this, kNewLabel);
    m_confirmLabel.AttachControlSite(this, kConfirmLabel);
    m_oldField.AttachControlSite(this, kOldField);
    m_newField.AttachControlSite(this, kNewField);
    m_confirmField.AttachControlSite(this, kConfirmField);
    m_ok = std::make_unique<CQuorvelCtrlEx>(this, kOk, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, kCancel, 0, CPoint(0, 0), true, false, true);
    // SetLooks dereferences both buttons and writes to the attached labels, so it must follow the
    // lines above.
    SetLooks();
    for (CFendraCtl* field : {&m_oldField, &m_newField, &m_confirmField}) {
        field->SetMaxLength(CPassword::kMaxLength);
        field->SetPasswordChar('*');
    }
    // A damaged stored password cannot be given: the dialog sets a new one without it.
    if (!m_store || !m_store->PasswordExists() || m_store->IsDamaged()) {
        SetDlgWindowPos();
        m_newField.SetFocus();
    } else {
        m_oldField.SetFocus();
    }
    // FALSE tells the dialog manager that the focus was set here; TRUE would let it move the focus
    // to the first tab stop.
    return FALSE;
}

void CChangePasswordDlg::SetLooks() {
    m_oldLabel.SetCaption(uikit::LoadLibraryString(kOldText));
    m_newLabel.SetCaption(uikit::LoadLibraryString(kNewText));
    m_confirmLabel.SetCaption(uikit::LoadLibraryString(kConfirmText));
    for (CLumeth* label : {&m_oldLabel, &m_newLabel, &m_confirmLabel})
        uikit::SkinText(*label);
    uikit::SkinButton(*m_ok, kOkText);
    uikit::SkinButton(*m_cancel, kCancelText);
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        for (CFendraCtl* field : {&m_oldField, &m_newField, &m_confirmField})
            field->SetPicture(picture);
        picture->Release();
    }
}

// Without a password there is no old one to ask for: its row goes and the rest moves up into its place.
void CChangePasswordDlg::SetDlgWindowPos() {
    CRect oldTop, newTop;
    m_oldLabel.GetWindowRect(&oldTop);
    m_newLabel.GetWindowRect(&newTop);
    // An old label at 100 and a new label at 130 give 30: the rows and buttons below go up by 30
    // and the dialog gets 30 shorter.
    const int distance = newTop.top - oldTop.top;
    m_oldLabel.ShowWindow(SW_HIDE);
    m_oldField.ShowWindow(SW_HIDE);
    CWnd* moved[] = {&m_newLabel, &m_confirmLabel, &m_newField, &m_confirmField, m_ok.get(), m_cancel.get()};
    for (CWnd* control : moved) {
        CRect r;
        control->GetWindowRect(&r);
        ScreenToClient(&r);
        control->SetWindowPos(nullptr, r.left, r.top - distance, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CRect window;
    GetWindowRect(&window);
    SetWindowPos(nullptr, 0, 0, window.Width(), window.Height() - distance, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetRoundCorners(32, 32);
}

void CChangePasswordDlg::OnOK() {
    // Enter ends up here whichever field has the focus, so Cancel is looked for first; otherwise
    // Enter on Cancel would confirm.
    if (HasFocus(*m_cancel))
        OnClickCancelButton();
    else
        OnClickOkButton();
}

void CChangePasswordDlg::OnChangePassword() {
    m_strOld = m_oldField.GetText();
    m_strNew = m_newField.GetText();
    m_strConfirm = m_confirmField.GetText();
}

void CChangePasswordDlg::OnClickOkButton() {
    const bool damaged = m_store && m_store->IsDamaged();
    // A damaged store accepts whatever was typed as the old password. Without a store the old
    // password must be empty.
    const bool oldMatches = damaged || (m_store ? m_store->MatchesPassword(m_strOld) : m_strOld.IsEmpty());
    if (!oldMatches) {
        CMessageOkDlg box(this, kErrorTitle, kWrongOld);
        m_oldField.SetText("");
        m_newField.SetText("");
        m_confirmField.SetText("");
        // Copies the cleared fields at once, so that the strings do not depend on SetText raising
        // the change event.
        OnChangePassword();
        m_oldField.SetFocus();
        return;
    }
    // Case counts in this comparison. On a mismatch the two new fields are cleared, while the old
    // password stays typed in.
    if (m_strNew.Compare(m_strConfirm) != 0) {
        CMessageOkDlg box(this, kErrorTitle, kMismatch);
        m_newField.SetText("");
        m_confirmField.SetText("");
        OnChangePassword();
        m_newField.SetFocus();
        return;
    }
    if (!m_strNew.IsEmpty()) {
        if (m_store)
            m_store->ChangePassword(m_strNew);
        // The base class's OnOK ends the dialog; this class's own would come back to this handler.
        CDialogEx::OnOK();
    } else if (m_bRemovalMode && !damaged) {
        // Without the old password the lock is not removed, only replaced.
        m_bRemovalRequested = true;
        CDialogEx::OnOK();
    } else {
        CDialogEx::OnCancel();
    }
}

void CChangePasswordDlg::OnClickCancelButton() {
    CDialogEx::OnCancel();
}
