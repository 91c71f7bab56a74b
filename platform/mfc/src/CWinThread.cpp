/*
 * Runs either a worker function on a new thread or a message loop on the current one. For a
 * worker, AfxBeginThread creates the object, ThreadEntry records it in the per-thread state, calls
 * the function and lets the object delete itself. For a user interface, Run alternates between
 * idle work and PumpMessage until WM_QUIT. m_msgCur holds the current message and is shared with
 * modal loops on the same thread.
 */
#include "mfc/CWinThread.h"

#include "AfxState.h"
#include "mfc/CWinApp.h"
#include "mfc/CWnd.h"

#include <memory>

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
    // Closing the handle does not stop the thread; it only gives up this reference to it.
    if (m_hThread)
        CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    // One object starts one thread: a stored handle rules out a second start.
    if (m_hThread || !m_pfnThreadProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Always start suspended: a running thread could end and delete this object before the handle and the id
    // are stored in it.
    unsigned id = 0;
    const std::uintptr_t handle =
        _beginthreadex(lpSecurityAttrs, nStackSize, ThreadEntry, this, dwCreateFlags | CREATE_SUSPENDED, &id);
    if (!handle)
        return FALSE;
    m_hThread = reinterpret_cast<HANDLE>(handle);
    m_nThreadID = id;
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        ::ResumeThread(m_hThread); // from here on the object may be gone
    return TRUE;
}

DWORD CWinThread::ResumeThread() {
    return ::ResumeThread(m_hThread);
}

DWORD CWinThread::SuspendThread() {
    return ::SuspendThread(m_hThread);
}

BOOL CWinThread::SetThreadPriority(int nPriority) {
    return ::SetThreadPriority(m_hThread, nPriority);
}

int CWinThread::GetThreadPriority() {
    return ::GetThreadPriority(m_hThread);
}

void CWinThread::Delete() {
    if (m_bAutoDelete)
        delete this;
}

unsigned CWinThread::ThreadEntry(void* parameter) {
    auto* thread = static_cast<CWinThread*>(parameter);
    // Published before the worker function runs, so AfxGetThread finds this object from anywhere
    // in that function.
    telvio::mfc::CurrentThreadState().pThread = thread;
    // The exit code is kept in a local because Delete may free the object before the return.
    const UINT exitCode = thread->m_pfnThreadProc(thread->m_pThreadParams);
    telvio::mfc::CurrentThreadState().pThread = nullptr;
    thread->Delete();
    return exitCode;
}

CWinThread* AfxGetThread() {
    if (CWinThread* thread = telvio::mfc::CurrentThreadState().pThread)
        return thread;
    // A thread with no CWinThread of its own, such as the main one, gets the application object.
    return AfxGetApp();
}

// ---- the user-interface thread ---------------------------------------------------------------------------------

BOOL CWinThread::InitInstance() {
    return FALSE; // a thread object without its own start-up has no loop to run
}

int CWinThread::ExitInstance() {
    return static_cast<int>(m_msgCur.wParam);
}

CWnd* CWinThread::GetMainWnd() {
    return m_pActiveWnd ? m_pActiveWnd : m_pMainWnd;
}

int CWinThread::Run() {
    BOOL idle = TRUE;
    LONG idleCount = 0;
    for (;;) {
        // PM_NOREMOVE only looks; PumpMessage takes the message out. Once idle work is finished
        // the loop falls through to GetMessage, which blocks without using the processor.
        while (idle && !::PeekMessageA(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++))
                idle = FALSE;
        }
        do {
            if (!PumpMessage())
                return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                idle = TRUE;
                idleCount = 0;
            }
        } while (::PeekMessageA(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PumpMessage() {
    const BOOL got = ::GetMessageA(&m_msgCur, nullptr, 0, 0);
    if (got == 0)
        return FALSE; // WM_QUIT
    // -1 reports a failed call. It must not end the loop, and there is no message to dispatch.
    if (got == -1)
        return TRUE;
    if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageA(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::OnIdle(LONG lCount) {
    // Pointers from CWnd::FromHandle stay valid through step 0. CWinApp::OnIdle ignores the result
    // below and asks for step 1 itself.
    if (lCount >= 1)
        telvio::mfc::DeleteTempObjects();
    return lCount < 0;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    // The window the message is for is asked first, then its parents up to the main window. TRUE
    // means the message is used up and is not dispatched.
    CWnd* mainWnd = AfxGetMainWnd();
    if (CWnd::WalkPreTranslateTree(mainWnd ? mainWnd->m_hWnd : nullptr, pMsg))
        return TRUE;
    // A window outside the main window's tree (a modeless popup) gets the main window's turn last.
    if (mainWnd && mainWnd->m_hWnd && pMsg->hwnd) {
        CWnd* wnd = CWnd::FromHandle(pMsg->hwnd);
        if (wnd && wnd->GetTopLevelParent() != mainWnd)
            return mainWnd->PreTranslateMessage(pMsg);
    }
    return FALSE;
}

BOOL CWinThread::ProcessMessageFilter(int code, LPMSG lpMsg) {
    if (code < 0 || !lpMsg)
        return FALSE;
    // Keys in a dialog's own loop still reach the active window's translation (its accelerators).
    if (code == MSGF_DIALOGBOX && m_pActiveWnd && m_pActiveWnd->m_hWnd && lpMsg->message >= WM_KEYFIRST &&
        lpMsg->message <= WM_KEYLAST && ::IsChild(m_pActiveWnd->m_hWnd, lpMsg->hwnd))
        return CWnd::WalkPreTranslateTree(m_pActiveWnd->m_hWnd, lpMsg);
    return FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
    if (pMsg->message == WM_MOUSEMOVE || pMsg->message == WM_NCMOUSEMOVE) {
        // A move that did not move the mouse (sent after painting) is not activity.
        if (m_nMsgLast == pMsg->message && m_ptCursorLast.x == pMsg->pt.x && m_ptCursorLast.y == pMsg->pt.y)
            return FALSE;
        m_ptCursorLast = pMsg->pt;
        m_nMsgLast = pMsg->message;
        return TRUE;
    }
    // Painting and caret blinks arrive without user activity; counting them would restart idle
    // work again and again.
    return pMsg->message != WM_PAINT && pMsg->message != 0x0118; // 0x0118: the caret's blink timer
}

namespace telvio::mfc {

BOOL PumpMessage(MSG* pMsg) {
    if (CWinThread* thread = AfxGetThread()) {
        const BOOL result = thread->PumpMessage();
        // The copy is made even for WM_QUIT, since RunModalLoop reads the exit code from it. That
        // loop normally passes m_msgCur itself, and then no copy is needed.
        if (pMsg != &thread->m_msgCur)
            *pMsg = thread->m_msgCur;
        return result;
    }
    const BOOL got = ::GetMessageA(pMsg, nullptr, 0, 0);
    if (got == 0)
        return FALSE;
    if (got == -1)
        return TRUE;
    if (pMsg->message != WM_KICKIDLE && !CWnd::WalkPreTranslateTree(nullptr, pMsg)) {
        ::TranslateMessage(pMsg);
        ::DispatchMessageA(pMsg);
    }
    return TRUE;
}

} // namespace telvio::mfc

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    auto thread = std::make_unique<CWinThread>(pfnThreadProc, pParam);
    // Creating the thread suspended lets the priority be set before any of its code runs. On
    // failure the unique_ptr frees the object.
    if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs))
        return nullptr;
    thread->SetThreadPriority(nPriority);
    CWinThread* started = thread.release(); // it deletes itself when its thread ends (m_bAutoDelete)
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        started->ResumeThread();
    // A self-deleting object may be gone as soon as its thread runs. A caller that needs the
    // pointer longer passes CREATE_SUSPENDED, clears m_bAutoDelete and then resumes the thread.
    return started;
}
