/*
 * Shows a small modal dialog with one edit field and keeps what is typed in m_strName. The name is
 * copied on every change event, not when the dialog closes, so it can be read after the window and
 * its controls are gone. OnOK is not overridden, so Enter closes the dialog through the base
 * class.
 */
#include "uikit/SaveDlg.h"

#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

namespace {

constexpr UINT kTemplate = 107;
constexpr UINT kCancel = 1023, kOk = 1024, kEdit = 1025, kLabel = 1036;
// The edit control's event when its text changed.
constexpr DISPID kEditChange = 1;
constexpr UINT kTitle = 163, kLabelText = 231, kOkText = 16, kCancelText = 15;

} // namespace

BEGIN_EVENTSINK_MAP(CSaveDlg, CDialogEx)
ON_EVENT(CSaveDlg, kOk, DISPID_CLICK, OnClickOk, VTS_NONE)
ON_EVENT(CSaveDlg, kCancel, DISPID_CLICK, OnClickCancel, VTS_NONE)
ON_EVENT(CSaveDlg, kEdit, kEditChange, OnChangeScheme, VTS_NONE)
END_EVENTSINK_MAP()

CSaveDlg::CSaveDlg(CWnd* pParent) : CDialogEx(kTemplate, pParent, false, false) {
    // A title that does not load throws out of the constructor.
    m_strTitle = uikit::LoadLibraryString(kTitle);
}

CSaveDlg::~CSaveDlg() {
    if (m_hWnd)
        DestroyWindow();
}

INT_PTR CSaveDlg::DoModal() {
    return CDialogEx::DoModal();
}

BOOL CSaveDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_label.AttachControlSite(this, kLabel);
    m_label.SetCaption(uikit::LoadLibraryString(kLabelText));
    uikit::SkinText(m_label);
    m_ok = std::make_unique<CQuorvelCtrlEx>(this, kOk, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, kCancel, 0, CPoint(0, 0), true, false, true);
    uikit::SkinButton(*m_ok, kOkText);
    uikit::SkinButton(*m_cancel, kCancelText);
    m_edit.AttachControlSite(this, kEdit);
    // The picture's reference is released after the control has been given it; without a picture
    // the field keeps its own background.
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_edit.SetPicture(picture);
        picture->Release();
    }
    // The look's text colour: the box's default black is lost on the dark edit picture.
    m_edit.SetForeColor(static_cast<LONG>(s_crText));
    // A dialog run again starts with the name typed before; the first time the field is empty.
    m_edit.SetText(m_strName);
    SetRoundCorners(32, 32);
    m_edit.SetFocus();
    // FALSE tells Windows that the focus has been set here, so it does not move it to the first
    // control.
    return FALSE;
}

void CSaveDlg::OnClickOk() {
    CDialogEx::OnOK();
}

void CSaveDlg::OnClickCancel() {
    CDialogEx::OnCancel();
}

void CSaveDlg::OnChangeScheme() {
    m_strName = m_edit.GetText();
}
