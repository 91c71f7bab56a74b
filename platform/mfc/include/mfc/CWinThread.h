// CWinThread and AfxBeginThread: the framework's worker threads, and the base of the user-interface thread
// (CWinApp) with its message loop.
//
// AfxBeginThread creates the thread object and its thread; with m_bAutoDelete (the default) the object deletes
// itself, and with it its thread handle, when the thread function returns. A caller that needs the handle
// beyond that starts the thread suspended and duplicates m_hThread first.
//
// Run is the message loop: each message goes through PreTranslateMessage (the thread's, which walks the
// window chain from the message's window to the main window) before TranslateMessage and DispatchMessage;
// when the queue is empty OnIdle runs with a count that restarts after each message that is not idle-neutral
// (IsIdleMessage). WM_QUIT ends the loop with ExitInstance's result.
#pragma once

#include "mfc/CCmdTarget.h"

#include <windows.h>

class CWnd;

typedef UINT (*AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    ~CWinThread() override; // closes m_hThread

    // Starts the thread (once); CREATE_SUSPENDED in dwCreateFlags leaves it suspended.
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

    DWORD ResumeThread();
    DWORD SuspendThread();
    BOOL SetThreadPriority(int nPriority);
    int GetThreadPriority();
    operator HANDLE() const { return m_hThread; }

    // Called on the thread when its function returned: deletes the object when m_bAutoDelete is set.
    virtual void Delete();

    // ---- the user-interface thread ----
    virtual BOOL InitInstance(); // FALSE: no message loop
    virtual int ExitInstance();  // the exit code: WM_QUIT's wParam
    virtual int Run();
    // Gets and dispatches one message; FALSE on WM_QUIT.
    virtual BOOL PumpMessage();
    // Idle work when the queue is empty; TRUE asks for more idle calls. Count 1 frees temporary objects.
    virtual BOOL OnIdle(LONG lCount);
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Message-filter hook of modal loops (code < 0: nothing); TRUE when the message was handled.
    virtual BOOL ProcessMessageFilter(int code, LPMSG lpMsg);
    // FALSE for messages that do not restart idle processing (WM_PAINT, a mouse move that did not move).
    virtual BOOL IsIdleMessage(MSG* pMsg);
    virtual CWnd* GetMainWnd();

    CWnd* m_pMainWnd = nullptr;
    CWnd* m_pActiveWnd = nullptr;
    MSG m_msgCur{};

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    // Read by the new thread when it starts running.
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

protected:
    CWinThread(); // a thread object for the calling thread (CWinApp)

private:
    static unsigned ThreadEntry(void* parameter);
    POINT m_ptCursorLast{-1, -1};
    UINT m_nMsgLast = 0;
};

// Starts a worker thread running pfnThreadProc(pParam); the thread's exit code is the function's result.
// Returns null (and the thread object is gone) when the thread cannot be created.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// The CWinThread of the calling thread: the one AfxBeginThread started it with, else the application object
// on the thread that runs it (and on any thread while no other is known), or null.
CWinThread* AfxGetThread();
