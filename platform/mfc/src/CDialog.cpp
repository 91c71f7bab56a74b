/*
 * Creates dialogs from templates, modeless through Create or modal through DoModal, and moves data
 * between controls and members through UpdateData. DoModal runs the message loop until EndDialog
 * records a result, then hides and destroys the window and returns that result. EndDialog and
 * DoModal share the running flag, the end request and a pointer to the modal owner, which is valid
 * while DoModal is on the stack. OnOK ends the dialog after a successful save, whereas OnCancel
 * ends it without saving.
 */
#include "mfc/CDialog.h"

#include "DialogCreation.h"
#include "mfc/CUserException.h"
#include "user/modal.h"

#include "resources/winres.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

namespace {

// Callback for CreateFrameworkDialog. The downcast holds because both callers in this file pass a
// CDialog as the window.
BOOL InitDialog(CWnd* wnd) {
    return static_cast<CDialog*>(wnd)->OnInitDialog();
}

} // namespace

CDialog::CDialog() = default;

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd) : m_pParentWnd(pParentWnd) {
    SetTemplateName(lpszTemplateName);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {
    SetTemplateName(MAKEINTRESOURCE(nIDTemplate));
}

CDialog::~CDialog() {
    if (m_hWnd)
        DestroyWindow();
}

// Copies a textual name, because the template may be looked up long after the caller's buffer is
// gone. A resource identifier is just a number packed into a pointer, so it is stored as it stands
// and must not be read as text.
void CDialog::SetTemplateName(LPCTSTR lpszTemplateName) {
    if (lpszTemplateName && !IS_INTRESOURCE(lpszTemplateName)) {
        m_strTemplateName = lpszTemplateName;
        // Points into m_strTemplateName, so changing that string elsewhere would leave this
        // pointer stale.
        m_lpszTemplateName = m_strTemplateName.c_str();
    } else {
        m_lpszTemplateName = lpszTemplateName;
    }
}

BOOL CDialog::Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd) {
    SetTemplateName(lpszTemplateName);
    // A help ID that is already set is kept; otherwise a numeric template also serves as the help
    // ID.
    if (IS_INTRESOURCE(lpszTemplateName) && m_nIDHelp == 0)
        m_nIDHelp = LOWORD(reinterpret_cast<ULONG_PTR>(lpszTemplateName));
    LPCDLGTEMPLATE dialogTemplate = telvio::resources::FindDialogTemplate(AfxGetResourceHandle(), m_lpszTemplateName);
    if (!dialogTemplate)
        return FALSE;
    return CreateIndirect(dialogTemplate, pParentWnd);
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    return Create(MAKEINTRESOURCE(nIDTemplate), pParentWnd);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
    // One object holds one window at a time, so a second creation is refused while the first
    // exists.
    if (!lpDialogTemplate || m_hWnd)
        return FALSE;
    // A null argument keeps the parent given to the constructor.
    if (pParentWnd)
        m_pParentWnd = pParentWnd;
    HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    return telvio::mfc::CreateFrameworkDialog(this, AfxGetResourceHandle(), lpDialogTemplate, parent, &InitDialog) !=
           nullptr;
}

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
    // Keeps the pointer without copying the template, so the memory must stay valid until DoModal
    // has used it. DoModal prefers this template to a named one.
    m_lpDialogTemplate = lpDialogTemplate;
    if (pParentWnd)
        m_pParentWnd = pParentWnd;
    return lpDialogTemplate != nullptr;
}

// Returns the value given to EndDialog, IDCANCEL when nobody can see the windows, or -1 when the
// dialog is already open, has no template or cannot be created.
INT_PTR CDialog::DoModal() {
    if (m_hWnd)
        return -1;
    HINSTANCE instance = AfxGetResourceHandle();
    LPCDLGTEMPLATE dialogTemplate = m_lpDialogTemplate;
    if (!dialogTemplate && m_lpszTemplateName)
        dialogTemplate = telvio::resources::FindDialogTemplate(instance, m_lpszTemplateName);
    if (!dialogTemplate)
        return -1;

    // The box counts as up from its creation: what arrives before it shows waits as it would under it.
    const telvio::user::ModalLoopScope modal;
    telvio::mfc::ModalOwner owner(m_pParentWnd);
    // Lets EndDialog restore the owner before it hides the box. The pointer refers to a local
    // object, so both the normal and the exception path clear it before leaving.
    m_pModalOwner = &owner;

    // Set before creation because OnInitDialog may already call EndDialog, which records its
    // result only while this flag is true.
    m_bRunningModal = true;
    m_bEndRequested = false;
    m_nEndResult = -1;
    int result = -1;
    try {
        if (telvio::mfc::CreateFrameworkDialog(this, instance, dialogTemplate, owner.Get(), &InitDialog)) {
            // EndDialog was called during creation. Entering the loop now would wait for an end
            // that has already been requested, so the recorded result is used directly.
            if (m_bEndRequested) {
                result = m_nEndResult;
            } else if (!telvio::user::SomeoneSeesWindows()) {
                // No one could answer it: named by the title its start-up gave it, it ends as cancelled.
                telvio::user::TellUnseenDialog(TitleShown());
                result = IDCANCEL;
            } else {
                DWORD flags = MLF_SHOWONIDLE;
                if (GetStyle() & DS_NOIDLEMSG)
                    flags |= MLF_NOIDLEMSG;
                RunModalLoop(flags);
                result = m_nEndResult;
            }
            // The owner is enabled and takes the activation back before the box hides: hidden first, the box
            // would hand the activation to whichever window is still enabled, or to none.
            owner.Restore(m_hWnd);
            if (m_hWnd)
                ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                               SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        }
    } catch (...) {
        // Cleared before DestroyWindow, so an EndDialog call made during destruction no longer
        // touches the modal state.
        m_bRunningModal = false;
        m_pModalOwner = nullptr;
        owner.Restore(m_hWnd);
        if (m_hWnd)
            DestroyWindow();
        throw;
    }
    m_bRunningModal = false;
    m_pModalOwner = nullptr;
    // Also covers failed creation, where the Restore call inside the try block was not reached.
    owner.Restore(m_hWnd);
    if (m_hWnd)
        DestroyWindow();
    return result;
}

CString CDialog::TitleShown() const {
    return CString(telvio::mfc::WindowTitle(m_hWnd).c_str());
}

// In a modal run, stores the result and stops the loop; DoModal destroys the window later. Outside
// one, only the window call below takes effect.
void CDialog::EndDialog(int nResult) {
    if (m_bRunningModal) {
        m_bEndRequested = true;
        m_nEndResult = nResult;
        EndModalLoop(nResult);
        // Before the hiding below, for the same reason as at the end of DoModal.
        if (m_pModalOwner)
            m_pModalOwner->Restore(m_hWnd);
    }
    if (m_hWnd)
        ::EndDialog(m_hWnd, nResult);
}

// Runs DoDataExchange in the given direction, TRUE for controls to members. Returns FALSE when
// there is no window or when the exchange throws a CException; the exception is consumed here.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (!m_hWnd)
        return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    // The previous value is restored instead of plain false, so a nested UpdateData does not lift
    // the outer call's notification block.
    bool wasInUpdate = m_bInUpdateData;
    m_bInUpdateData = true;
    BOOL ok = FALSE;
    try {
        DoDataExchange(&dx);
        ok = TRUE;
    } catch (CUserException* e) {
        // The user has been told; the focus is on the control.
        e->Delete();
    } catch (CException* e) {
        char text[256];
        CString message = "An unexpected error occurred.";
        if (e->GetErrorMessage(text, sizeof text))
            message = text;
        // The text has been copied into message, so the exception can go before the box opens.
        e->Delete();
        // Restored before the message box, which processes messages while it is open; otherwise
        // OnCommand would keep swallowing notifications meanwhile.
        m_bInUpdateData = wasInUpdate;
        AfxMessageBox(message, MB_ICONSTOP);
        return FALSE;
    }
    m_bInUpdateData = wasInUpdate;
    return ok;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed save keeps the dialog open so that the user can correct the input.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Drops control notifications with a nonzero code while data is being exchanged. Filling an
    // edit sends EN_CHANGE (0x0300), for example, which would otherwise run handlers while members
    // are half updated. A button click has code 0 and still passes, as do menu commands, whose
    // lParam is 0.
    if (m_bInUpdateData && lParam != 0 && HIWORD(wParam) != 0)
        return TRUE;
    return CWnd::OnCommand(wParam, lParam);
}

void CDialog::MapDialogRect(LPRECT lpRect) const {
    ::MapDialogRect(m_hWnd, lpRect);
}

void CDialog::NextDlgCtrl() const {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}

void CDialog::PrevDlgCtrl() const {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    // The final TRUE tells WM_NEXTDLGCTL that wParam is a window handle; with FALSE it would mean
    // next or previous.
    if (pWndCtrl && pWndCtrl->m_hWnd)
        ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->m_hWnd), TRUE);
}

void CDialog::SetDefID(UINT nID) {
    ::SendMessageA(m_hWnd, DM_SETDEFID, nID, 0);
}

DWORD CDialog::GetDefID() const {
    // The raw reply is returned: the ID in the low word and, when a default button exists,
    // DC_HASDEFID in the high word.
    return static_cast<DWORD>(::SendMessageA(m_hWnd, DM_GETDEFID, 0, 0));
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (!m_hWnd || !pMsg)
        return FALSE;
    if (CWnd::PreTranslateMessage(pMsg))
        return TRUE;
    // Only input goes through the dialog keys; other messages of the dialog are dispatched as usual.
    if (pMsg->message < WM_KEYFIRST || pMsg->message > WM_MOUSELAST)
        return FALSE;
    // Esc in a multi-line edit would be kept by the edit; it still cancels the dialog.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_CANCEL) &&
        (::GetWindowLongA(pMsg->hwnd, GWL_STYLE) & ES_MULTILINE) && ::IsChild(m_hWnd, pMsg->hwnd)) {
        char className[16] = {};
        ::GetClassNameA(pMsg->hwnd, className, sizeof className);
        HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
        // The class check is needed because style bits are specific to a class: the ES_MULTILINE
        // bit means something else on a button. A disabled Cancel button blocks this shortcut,
        // while a dialog without one still receives the command.
        if (CString(className).CompareNoCase("Edit") == 0 && (!cancel || ::IsWindowEnabled(cancel))) {
            ::SendMessageA(m_hWnd, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        }
    }
    return ::IsDialogMessageA(m_hWnd, pMsg);
}
