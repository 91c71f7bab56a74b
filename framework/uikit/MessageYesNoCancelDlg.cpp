/*
 * Runs a modal question with three answers over a base dialog that knows only OK and Cancel. Yes
 * and No both end it with IDOK, and m_bNo, set by No's click handler, tells DoModal which it was.
 * Texts are settled in the constructor, while controls are attached, skinned and fitted in
 * OnInitDialog on each run.
 */
#include "uikit/MessageYesNoCancelDlg.h"

#include "uikit/MessageSkin.h"

#include "core/Exceptions.h"

#include "mfc/EventSinkMap.h"

namespace {

constexpr UINT kTemplate = 264;
constexpr UINT kText = 1030;
constexpr UINT kYes = 1355, kNo = 1365, kCancel = 1356;
constexpr UINT kYesCaption = 58, kNoCaption = 59, kCancelCaption = 15;

} // namespace

BEGIN_EVENTSINK_MAP(CMessageYesNoCancelDlg, CDialogEx)
ON_EVENT(CMessageYesNoCancelDlg, kYes, DISPID_CLICK, OnClickYes, VTS_NONE)
ON_EVENT(CMessageYesNoCancelDlg, kNo, DISPID_CLICK, OnClickNo, VTS_NONE)
ON_EVENT(CMessageYesNoCancelDlg, kCancel, DISPID_CLICK, OnClickCancel, VTS_NONE)
END_EVENTSINK_MAP()

CMessageYesNoCancelDlg::CMessageYesNoCancelDlg(CWnd* pParent, UINT titleId, UINT textId)
    : CDialogEx(kTemplate, pParent, false, false) {
    // A text string that does not load throws here, before Init is entered.
    Init(titleId, uikit::LoadLibraryString(textId));
}

CMessageYesNoCancelDlg::CMessageYesNoCancelDlg(CWnd* pParent, UINT titleId, const CString& text)
    : CDialogEx(kTemplate, pParent, false, false) {
    Init(titleId, text);
}

CMessageYesNoCancelDlg::~CMessageYesNoCancelDlg() {
    // Done here because the text and button members are still alive in this body.
    if (m_hWnd)
        DestroyWindow();
}

void CMessageYesNoCancelDlg::Init(UINT titleId, const CString& text) {
    if (text.IsEmpty())
        throw CResourceManagerException();
    // The title goes to the base class's member, and DoModal also uses it to tell of a box no one
    // sees.
    m_strTitle = uikit::LoadLibraryString(titleId);
    m_strText = text;
}

INT_PTR CMessageYesNoCancelDlg::DoModal() {
    // The flag outlives a run, so a dialog shown again has to start without the earlier No.
    m_bNo = false;
    if (uikit::AnsweredUnseen(m_strTitle, m_strText, kYesCaption))
        return IDYES;
    // Only IDOK leads on to the flag: No gives IDOK with m_bNo set and so IDNO, Yes gives IDOK
    // without it and so IDYES.
    if (CDialogEx::DoModal() != IDOK)
        return IDCANCEL;
    return m_bNo ? IDNO : IDYES;
}

BOOL CMessageYesNoCancelDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_text.AttachControlSite(this, kText);
    m_text.SetCaption(m_strText);
    uikit::SkinText(m_text);
    // A second run replaces the button objects of the first, as each unique_ptr drops what it
    // held.
    m_yes = std::make_unique<CQuorvelCtrlEx>(this, kYes, 0, CPoint(0, 0), true, false, true);
    m_no = std::make_unique<CQuorvelCtrlEx>(this, kNo, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, kCancel, 0, CPoint(0, 0), true, false, true);
    uikit::SkinButton(*m_yes, kYesCaption);
    uikit::SkinButton(*m_no, kNoCaption);
    uikit::SkinButton(*m_cancel, kCancelCaption);
    uikit::FitText(*this, m_text, {m_yes.get(), m_no.get(), m_cancel.get()});
    // Comes after FitText, when the dialog has its final height.
    SetRoundCorners(32, 32);
    m_yes->SetFocus();
    return TRUE;
}

void CMessageYesNoCancelDlg::OnOK() {
    if (CWnd* focus = GetFocus()) {
        // Enter presses whichever button has the focus, so Tab to No and Enter gives No. Without a
        // focused window in this thread Enter does nothing.
        focus->PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        focus->PostMessage(WM_LBUTTONUP, 0, 0);
    }
}

void CMessageYesNoCancelDlg::OnClickYes() {
    CDialogEx::OnOK();
}

void CMessageYesNoCancelDlg::OnClickNo() {
    // Has to be set before the dialog ends, since DoModal reads it as soon as the modal loop
    // returns.
    m_bNo = true;
    CDialogEx::OnOK();
}

void CMessageYesNoCancelDlg::OnClickCancel() {
    CDialogEx::OnCancel();
}
