/*
 * Runs a modal question whose four buttons share two ways of closing. Yes, Yes to all and No all
 * end the base dialog with IDOK and differ only in the flags their click handlers set, which
 * DoModal turns into the result; Cancel ends it with IDCANCEL. The constructors load and check the
 * strings, and the controls are attached only in OnInitDialog, once the window exists.
 */
#include "uikit/MessageYesAllNoCancelDlg.h"

#include "uikit/MessageSkin.h"

#include "core/Exceptions.h"

#include "mfc/EventSinkMap.h"

namespace {

constexpr UINT kTemplate = 298;
constexpr UINT kText = 1030;
constexpr UINT kYes = 1244, kYesToAllButton = 1547, kNo = 1548, kCancel = 1549;
constexpr UINT kYesCaption = 1532, kYesToAllCaption = 1533, kNoCaption = 1534, kCancelCaption = 1535;

} // namespace

BEGIN_EVENTSINK_MAP(CMessageYesAllNoCancelDlg, CDialogEx)
ON_EVENT(CMessageYesAllNoCancelDlg, kYes, DISPID_CLICK, OnClickYes, VTS_NONE)
ON_EVENT(CMessageYesAllNoCancelDlg, kYesToAllButton, DISPID_CLICK, OnClickYesToAll, VTS_NONE)
ON_EVENT(CMessageYesAllNoCancelDlg, kNo, DISPID_CLICK, OnClickNo, VTS_NONE)
ON_EVENT(CMessageYesAllNoCancelDlg, kCancel, DISPID_CLICK, OnClickCancel, VTS_NONE)
END_EVENTSINK_MAP()

CMessageYesAllNoCancelDlg::CMessageYesAllNoCancelDlg(CWnd* pParent, UINT titleId, UINT textId, bool bAllowAll)
    : CDialogEx(kTemplate, pParent, false, false), m_bAllowAll(bAllowAll) {
    Init(titleId, uikit::LoadLibraryString(textId));
}

CMessageYesAllNoCancelDlg::CMessageYesAllNoCancelDlg(CWnd* pParent, UINT titleId, const CString& text, bool bAllowAll)
    : CDialogEx(kTemplate, pParent, false, false), m_bAllowAll(bAllowAll) {
    Init(titleId, text);
}

CMessageYesAllNoCancelDlg::~CMessageYesAllNoCancelDlg() {
    // The window has to go while the control members still exist; they are destroyed after this
    // body.
    if (m_hWnd)
        DestroyWindow();
}

void CMessageYesAllNoCancelDlg::Init(UINT titleId, const CString& text) {
    // Checked before the title is loaded, so an empty question fails in the constructor and no
    // dialog object comes into being.
    if (text.IsEmpty())
        throw CResourceManagerException();
    m_strTitle = uikit::LoadLibraryString(titleId);
    m_strText = text;
}

INT_PTR CMessageYesAllNoCancelDlg::DoModal() {
    // Cleared on each run, or a No from an earlier run would turn a later Yes into IDNO.
    m_bNo = m_bYesToAll = false;
    // Yes is the answer given unseen, matching the button that gets the focus in OnInitDialog.
    if (uikit::AnsweredUnseen(m_strTitle, m_strText, kYesCaption))
        return IDYES;
    // Any other end, a dialog that could not be opened included, counts as Cancel.
    if (CDialogEx::DoModal() != IDOK)
        return IDCANCEL;
    if (m_bNo)
        return IDNO;
    return m_bYesToAll ? kYesToAll : IDYES;
}

BOOL CMessageYesAllNoCancelDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_yes = std::make_unique<CQuorvelCtrlEx>(this, kYes, 0, CPoint(0, 0), true, false, true);
    m_yesToAll = std::make_unique<CQuorvelCtrlEx>(this, kYesToAllButton, 0, CPoint(0, 0), true, false, true);
    m_no = std::make_unique<CQuorvelCtrlEx>(this, kNo, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, kCancel, 0, CPoint(0, 0), true, false, true);
    // The button stays in its place, only disabled.
    if (!m_bAllowAll)
        m_yesToAll->Enable(FALSE);
    m_text.AttachControlSite(this, kText);
    m_text.SetCaption(m_strText);
    uikit::SkinText(m_text);
    uikit::SkinButton(*m_yes, kYesCaption);
    uikit::SkinButton(*m_yesToAll, kYesToAllCaption);
    uikit::SkinButton(*m_no, kNoCaption);
    uikit::SkinButton(*m_cancel, kCancelCaption);
    // Needs the caption, font and wrapping set above. A button left out of this list would not
    // move with the text's height.
    uikit::FitText(*this, m_text, {m_yes.get(), m_yesToAll.get(), m_no.get(), m_cancel.get()});
    SetRoundCorners(32, 32);
    m_yes->SetFocus();
    return TRUE;
}

// Enter arrives here and must not close the box with a fixed answer. It is turned into a mouse
// click on the focused control, whose click event then picks the handler. The messages are posted,
// so the click is handled after this returns.
void CMessageYesAllNoCancelDlg::OnOK() {
    if (CWnd* focus = GetFocus()) {
        focus->PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        focus->PostMessage(WM_LBUTTONUP, 0, 0);
    }
}

void CMessageYesAllNoCancelDlg::OnClickYes() {
    // The base version is named because this class's own OnOK would post another click instead of
    // closing.
    CDialogEx::OnOK();
}

void CMessageYesAllNoCancelDlg::OnClickYesToAll() {
    m_bYesToAll = true;
    CDialogEx::OnOK();
}

void CMessageYesAllNoCancelDlg::OnClickNo() {
    m_bNo = true;
    CDialogEx::OnOK();
}

void CMessageYesAllNoCancelDlg::OnClickCancel() {
    CDialogEx::OnCancel();
}
