/*
 * Runs one modal wizard page up to its result: a click, Enter, Escape or the abort message ends
 * the dialog through EndWith, and DoModal hands the stored page code to its caller. OnInitDialog
 * must make the three buttons before SetLooks, which skins them through their pointers. Back and
 * Next save the window rectangle in the shared s_position, and the next page opens with that place
 * and size.
 */
#include "WizardDlg.h"

#include "TunewayController.h"

#include "KestoStrIds.h"
#include "TunewayStrIds.h"

#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

CRect CWizardDlg::s_position;

BEGIN_MESSAGE_MAP(CWizardDlg, CDialogEx)
ON_MESSAGE(CWizardDlg::kAbort, OnAbort)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CWizardDlg, CDialogEx)
ON_EVENT(CWizardDlg, IDC_TW_BACK, DISPID_CLICK, OnClickBackButton, VTS_NONE)
ON_EVENT(CWizardDlg, IDC_TW_NEXT, DISPID_CLICK, OnClickNextFinishButton, VTS_NONE)
ON_EVENT(CWizardDlg, IDC_TW_CANCEL, DISPID_CLICK, OnClickCancelButton, VTS_NONE)
ON_EVENT(CWizardDlg, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickCancelButton, VTS_NONE)
END_EVENTSINK_MAP()

CWizardDlg::CWizardDlg(CTunewayController* pController, UINT nTemplate, CWnd* pParent)
    : CDialogEx(nTemplate, pParent, false, true), m_pController(pController) {
    m_strTitle = uikit::LoadLibraryString(IDS_TW_NAME);
}

// The window is destroyed in this body because the button and text members still exist here; they
// are gone once a base destructor runs.
CWizardDlg::~CWizardDlg() {
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

bool CWizardDlg::Ask(UINT textId) {
    // The flag is cleared by the destructor, so it falls back on return and on an exception alike.
    struct Asking {
        Asking() { s_bAsking = true; }
        ~Asking() { s_bAsking = false; }
    } asking;
    CMessageOkDlg question(nullptr, IDS_TW_NAME, textId, false, true);
    return question.DoModal() == IDOK;
}

void CWizardDlg::Tell(UINT textId) {
    CMessageOkDlg message(nullptr, IDS_TW_NAME, textId, true, false);
}

INT_PTR CWizardDlg::DoModal() {
    // Reset on each run, so a page shown again cannot return an old kBack or kNext. A dialog that
    // fails to open (-1) also gives kCancel.
    m_nPageResult = kCancel;
    const INT_PTR result = CDialogEx::DoModal();
    return result == IDOK ? m_nPageResult : kCancel;
}

void CWizardDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TW_TITLE, m_title);
    // Zero means a page without a body text; SetTexts makes the same check before it touches
    // m_body.
    if (m_nBodyControl)
        DDX_Control(pDX, static_cast<int>(m_nBodyControl), m_body);
}

BOOL CWizardDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetWindowText(m_strTitle);
    m_back = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_BACK, 0, CPoint(0, 0), true, false, true);
    m_next = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_NEXT, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_CANCEL, 0, CPoint(0, 0), true, false, true);
    SetLooks();
    // The first page has no position to take over: it is centred and its own rectangle becomes the
    // shared one.
    if (s_position.IsRectEmpty()) {
        CenterWindow();
        GetWindowRect(&s_position);
    }
    SetWindowPos(nullptr, s_position.left, s_position.top, s_position.Width(), s_position.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

void CWizardDlg::SetLooks() {
    uikit::SkinButton(*m_back, IDS_TW_BACK);
    uikit::SkinButton(*m_next, IDS_TW_NEXT);
    uikit::SkinButton(*m_cancel, IDS_CANCEL);
    CDialogEx::SetLooks(false);
}

void CWizardDlg::SetTexts(UINT titleId, UINT bodyId) {
    m_title.SetCaption(uikit::LoadLibraryString(titleId));
    uikit::SkinText(m_title);
    if (m_nBodyControl) {
        m_body.SetCaption(uikit::LoadLibraryString(bodyId));
        uikit::SkinText(m_body);
    }
}

void CWizardDlg::EndWith(int result, int dialogResult) {
    m_nPageResult = result;
    EndDialog(dialogResult);
}

void CWizardDlg::OnClickBackButton() {
    GetWindowRect(&s_position);
    EndWith(kBack, IDOK);
}

void CWizardDlg::OnClickNextFinishButton() {
    GetWindowRect(&s_position);
    EndWith(kNext, IDOK);
}

void CWizardDlg::OnClickCancelButton() {
    if (IsAsking())
        return;
    if (Ask(m_pController->GetAlreadyRun() ? IDS_TW_CANCEL_AFTER_RUN : IDS_TW_CANCEL_FIRST_RUN))
        EndWith(kCancel, IDCANCEL);
}

void CWizardDlg::OnOK() {
    // The base is not called, so Enter does nothing while Next is disabled or not yet made.
    if (m_next && m_next->IsEnabled())
        OnClickNextFinishButton();
}

void CWizardDlg::OnCancel() {
    if (m_cancel && m_cancel->IsEnabled())
        OnClickCancelButton();
}

LRESULT CWizardDlg::OnAbort(WPARAM, LPARAM) {
    EndWith(kCancel, IDCANCEL);
    return 0;
}
