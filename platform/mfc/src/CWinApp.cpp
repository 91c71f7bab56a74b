/*
 * Holds the one application object that AfxGetApp returns, and supplies its start-up, idle,
 * command-line, resource and wait-cursor behaviour. Constructing a CWinApp publishes it in g_app,
 * and Run hands over to the message loop of CWinThread, which calls back into OnIdle and
 * PreTranslateMessage. The name and path strings belong to the object and are released with free.
 */
#include "mfc/CWinApp.h"

#include "AfxState.h"
#include "mfc/CDocManager.h"
#include "mfc/CWnd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {

std::atomic<CWinApp*> g_app{nullptr};

void FreeString(LPCSTR& text) {
    // The strings must come from strdup or another malloc-family call. Clearing the pointer makes
    // a second call harmless.
    std::free(const_cast<char*>(text));
    text = nullptr;
}

// The words of a command line split the Windows way: white space separates words outside quotes; 2n
// backslashes before a quote give n and the quote toggles quoting, 2n+1 give n and a literal quote; a doubled
// quote inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> words;
    if (!line)
        return words;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string word;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t backslashes = 0;
                while (*p == '\\') {
                    ++backslashes;
                    ++p;
                }
                if (*p == '"') {
                    // With an even count the quote is left in place for the next turn, which
                    // toggles quoting. Two backslashes and a quote thus give one backslash and a
                    // toggle; three give one backslash and a literal quote.
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2) {
                        word += '"';
                        ++p;
                    }
                } else {
                    word.append(backslashes, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    word += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                word += *p++;
            }
        }
        // A word may be empty: a bare pair of quotes still counts as an argument.
        words.push_back(word);
    }
    return words;
}

} // namespace

CWinApp* AfxGetApp() {
    return g_app.load();
}

CWinApp::CWinApp(LPCSTR lpszAppName) {
    if (lpszAppName)
        m_pszAppName = ::strdup(lpszAppName);
    m_nThreadID = ::GetCurrentThreadId();
    g_app.store(this);
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    // Clears the global only while it still points here, so a later application object stays
    // published. This comes first so that AfxGetApp no longer returns an object being torn down.
    g_app.compare_exchange_strong(self, nullptr);
    // The document manager owns the templates the application added.
    delete m_pDocManager;
    m_pDocManager = nullptr;
    FreeString(m_pszAppName);
    FreeString(m_pszExeName);
    FreeString(m_pszHelpFilePath);
    FreeString(m_pszProfileName);
    FreeString(m_pszRegistryKey);
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    // After the loop ends, the last message is WM_QUIT, whose wParam is the code given to
    // PostQuitMessage.
    return static_cast<int>(m_msgCur.wParam);
}

int CWinApp::Run() {
    // Without a main window nothing could ever end the loop.
    if (!m_pMainWnd)
        ::PostQuitMessage(0);
    return CWinThread::Run();
}

BOOL CWinApp::OnIdle(LONG lCount) {
    if (lCount <= 0) {
        CWinThread::OnIdle(lCount);
    } else if (lCount == 1) {
        CWinThread::OnIdle(lCount); // frees the temporary objects
    }
    // Step 0 returns TRUE and so asks for step 1, where the base class frees temporary objects;
    // step 1 returns FALSE and lets the loop wait for messages.
    return lCount < 1;
}

BOOL CWinApp::PreTranslateMessage(MSG* pMsg) {
    return CWinThread::PreTranslateMessage(pMsg);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    const std::vector<std::string> words = SplitCommandLine(m_lpCmdLine);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool flag = !word.empty() && (word[0] == '/' || word[0] == '-');
        // The switch character is cut off. For /p a.txt the calls are ("p", TRUE, FALSE) and
        // ("a.txt", FALSE, TRUE); the last argument marks the final word. An empty command line
        // makes no call.
        const char* param = flag ? word.c_str() + 1 : word.c_str();
        rCmdInfo.ParseParam(param, flag ? TRUE : FALSE, i + 1 == words.size() ? TRUE : FALSE);
    }
}

void CWinApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    CWnd* mainWnd = AfxGetMainWnd();
    AfxWinHelpRequest(mainWnd ? mainWnd->m_hWnd : nullptr, m_pszHelpFilePath, nCmd, dwData);
}

BOOL CWinApp::Enable3dControls() {
    m_b3dControls = TRUE;
    return TRUE;
}

HCURSOR CWinApp::LoadStandardCursor(LPCSTR lpszCursorName) const {
    return ::LoadCursorA(nullptr, lpszCursorName);
}

HCURSOR CWinApp::LoadCursor(UINT nIDResource) const {
    return ::LoadCursorA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

HICON CWinApp::LoadStandardIcon(LPCSTR lpszIconName) const {
    return ::LoadIconA(nullptr, lpszIconName);
}

void CWinApp::DoWaitCursor(int nCode) {
    // nCode is added to a nesting count. Going from 0 to 1 saves the old cursor, going on to 2
    // saves nothing, and only the return to 0 puts the saved one back. An nCode of 0 within a wait
    // shows the wait cursor again.
    m_nWaitCursorCount += nCode;
    if (m_nWaitCursorCount > 0) {
        HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        if (nCode > 0 && m_nWaitCursorCount == 1)
            m_hcurWaitCursorRestore = previous;
    } else {
        m_nWaitCursorCount = 0;
        ::SetCursor(m_hcurWaitCursorRestore);
    }
}
