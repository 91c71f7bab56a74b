#include "mfc/CWinThread.h"

#include <memory>

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
    if (m_hThread)
        CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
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
    const UINT exitCode = thread->m_pfnThreadProc(thread->m_pThreadParams);
    thread->Delete();
    return exitCode;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    auto thread = std::make_unique<CWinThread>(pfnThreadProc, pParam);
    if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs))
        return nullptr;
    thread->SetThreadPriority(nPriority);
    CWinThread* started = thread.release(); // it deletes itself when its thread ends (m_bAutoDelete)
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        started->ResumeThread();
    return started;
}
