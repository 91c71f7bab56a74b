// The application object: its message loop, idle time, the program entry, the command line, help requests, and
// texts from the current resource module.
#include "mfc/CCmdUI.h"
#include "mfc/CFrameWnd.h"
#include "mfc/CWinApp.h"
#include "resources/winres.h"
#include "testing/MessageBoxes.h"
#include "testing/Prefix.h"
#include "user/testhooks_user.h"
#include "user/windowmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

// One log for windows and applications alike, since the order between them is what matters. It
// outlives each test, so a test that compares it has to clear it first.
std::vector<std::string>& Trace() {
    static std::vector<std::string> trace;
    return trace;
}

// The traces print the distance from WM_USER, so these three appear as 5, 6 and 8.
constexpr UINT kWork = WM_USER + 5;
constexpr UINT kSwallowed = WM_USER + 6;
constexpr UINT kChildWork = WM_USER + 8;

class CMainFrame : public CFrameWnd {
public:
    BOOL PreTranslateMessage(MSG* pMsg) override {
        // kSwallowed is left out on purpose: the application stops it before it gets here.
        if (pMsg->message == kWork || pMsg->message == kChildWork)
            Trace().push_back("frame pretranslate " + std::to_string(pMsg->message - WM_USER));
        return CFrameWnd::PreTranslateMessage(pMsg);
    }
    afx_msg LRESULT OnWork(WPARAM, LPARAM) {
        Trace().push_back("work");
        return 0;
    }
    // Exists to be missed. Its line in the trace would show that a message was dispatched after
    // PreTranslateMessage returned TRUE.
    afx_msg LRESULT OnSwallowed(WPARAM, LPARAM) {
        Trace().push_back("swallowed was dispatched");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_MESSAGE(kWork, OnWork)
ON_MESSAGE(kSwallowed, OnSwallowed)
END_MESSAGE_MAP()

class CChildWnd : public CWnd {
public:
    BOOL PreTranslateMessage(MSG* pMsg) override {
        // The pretranslate walk starts at the window the message is for and goes up through its
        // parents, so this runs before the frame's version.
        if (pMsg->message == kChildWork)
            Trace().push_back("child pretranslate");
        return CWnd::PreTranslateMessage(pMsg);
    }
    afx_msg LRESULT OnChildWork(WPARAM, LPARAM) {
        Trace().push_back("child work");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CChildWnd, CWnd)
ON_MESSAGE(kChildWork, OnChildWork)
END_MESSAGE_MAP()

class CLoopApp : public CWinApp {
public:
    BOOL InitInstance() override {
        auto* frame = new CMainFrame;
        if (!frame->Create(nullptr, "Main", WS_OVERLAPPEDWINDOW, CRect(0, 0, 300, 200)))
            return FALSE;
        // Set before the child is made, so the application already knows its main window if the
        // next step fails.
        m_pMainWnd = frame;
        child = new CChildWnd;
        if (!child->CreateEx(0, nullptr, "child", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, frame->m_hWnd, nullptr))
            return FALSE;
        frame->ShowWindow(SW_SHOW);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        // Keeps the system's own messages out of the trace, as their number and order would make
        // it unpredictable.
        if (pMsg->message >= WM_USER && pMsg->message < WM_USER + 100)
            Trace().push_back("app pretranslate " + std::to_string(pMsg->message - WM_USER));
        // TRUE means the message is dealt with: the frame is not asked and no handler runs.
        if (pMsg->message == kSwallowed)
            return TRUE;
        return CWinApp::PreTranslateMessage(pMsg);
    }
    BOOL OnIdle(LONG lCount) override {
        idleCounts.push_back(lCount);
        const BOOL more = CWinApp::OnIdle(lCount);
        // The short circuit counts only calls that report no more idle work. The messages are
        // posted at the first of these; posting at each one would queue the work again and again.
        if (!more && ++idlePeriods == 1) {
            // The first quiet moment: some work, then the user closes the window.
            HWND main = m_pMainWnd->m_hWnd;
            ::PostMessageA(main, kWork, 0, 0);
            ::PostMessageA(main, kSwallowed, 0, 0);
            ::PostMessageA(child->m_hWnd, kChildWork, 0, 0);
            ::PostMessageA(main, WM_CLOSE, 0, 0);
        }
        return more;
    }
    // Adding 40 to the base class's code lets the test recognise this value when it comes out of
    // AfxWinMain.
    int ExitInstance() override {
        Trace().push_back("exit");
        // The child's window went with the frame; its object is the application's to delete.
        delete child;
        child = nullptr;
        return CWinApp::ExitInstance() + 40;
    }
    CChildWnd* child = nullptr;
    // The argument of each OnIdle call, which starts at 0 and rises while the loop stays idle.
    std::vector<LONG> idleCounts;
    int idlePeriods = 0;
};

} // namespace

TEST(CWinApp, RunOffersEveryMessageToPreTranslateFirstAndIdlesBetween) {
    Trace().clear();
    CLoopApp app;
    // Constructing the object is enough to make it the current application, which AfxWinMain then
    // runs.
    EXPECT_EQ(AfxGetApp(), &app);
    char commandLine[] = "one two";
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOW), 40);
    // Message 8 goes to the application, the child, then the frame, and only then to its handler.
    // WM_CLOSE leaves no line because it lies below WM_USER.
    const std::vector<std::string> expected = {"app pretranslate 5",
                                               "frame pretranslate 5",
                                               "work",
                                               "app pretranslate 6", // swallowed by the application: never dispatched
                                               "app pretranslate 8",
                                               "child pretranslate",
                                               "frame pretranslate 8",
                                               "child work",
                                               "exit"};
    EXPECT_EQ(Trace(), expected);
    // Checked before indexing, as the two lines below would otherwise read past the end of a short
    // list.
    ASSERT_GE(app.idleCounts.size(), 2u);
    EXPECT_EQ(app.idleCounts[0], 0);
    EXPECT_EQ(app.idleCounts[1], 1);
    EXPECT_EQ(app.m_pMainWnd, nullptr) << "the main window went with its frame";
    EXPECT_STREQ(app.m_lpCmdLine, "one two");
    EXPECT_NE(app.m_pszExeName, nullptr);
    EXPECT_STREQ(app.m_pszAppName, app.m_pszExeName);
    // Compares the last four characters only, because the rest of the path depends on the
    // program's own name.
    EXPECT_EQ(std::string(app.m_pszHelpFilePath).substr(std::string(app.m_pszHelpFilePath).size() - 4), ".HLP");
}

namespace {

// Builds a main window and then refuses to start, which leaves the window for AfxWinMain to clean
// up.
class CRefusingApp : public CWinApp {
public:
    CRefusingApp() : CWinApp("Refuser") {}
    BOOL InitInstance() override {
        m_pMainWnd = new CFrameWnd;
        static_cast<CFrameWnd*>(m_pMainWnd)->Create(nullptr, "doomed");
        // Kept as a plain handle because the frame object is gone by the time the test checks it.
        mainWindow = m_pMainWnd->m_hWnd;
        return FALSE;
    }
    int ExitInstance() override { return 3; }
    HWND mainWindow = nullptr;
};

} // namespace

TEST(CWinApp, FailedInitInstanceDestroysTheMainWindowAndExits) {
    CRefusingApp app;
    char commandLine[] = "";
    // The 3 comes from ExitInstance, so it runs even when InitInstance has returned FALSE.
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOW), 3);
    EXPECT_FALSE(IsWindow(app.mainWindow));
    EXPECT_STREQ(app.m_pszAppName, "Refuser");
}

TEST(CWinApp, IdleTimeFreesTemporaryWindowObjects) {
    CWinApp app;
    HWND desktop = GetDesktopWindow();
    CWnd* temporary = CWnd::FromHandle(desktop);
    ASSERT_NE(temporary, nullptr);
    // While the temporary object exists, asking for the same handle again returns the same object.
    EXPECT_EQ(CWnd::FromHandle(desktop), temporary);
    // The first idle call leaves temporary objects alone and asks for another; the second, with
    // count 1, frees them.
    EXPECT_TRUE(app.OnIdle(0)) << "more idle work after the first call";
    EXPECT_EQ(CWnd::FromHandle(desktop), temporary);
    // The pointer held in temporary must not be used after this call.
    EXPECT_FALSE(app.OnIdle(1));
    EXPECT_EQ(CWnd::FromHandlePermanent(desktop), nullptr);
    // Freeing the wrapper object must not destroy the window it stood for.
    EXPECT_TRUE(IsWindow(desktop));
}

namespace {

// One parsed word with the two flags that came with it, comparable so that whole lists can be
// checked at once.
struct Word {
    std::string text;
    bool flag;
    bool last;
    bool operator==(const Word& other) const { return text == other.text && flag == other.flag && last == other.last; }
};

class CRecordingCommandLine : public CCommandLineInfo {
public:
    // Does not call the base class, so words are recorded without being interpreted as commands or
    // file names.
    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) override {
        words.push_back({pszParam, bFlag != FALSE, bLast != FALSE});
    }
    std::vector<Word> words;
};

} // namespace

TEST(CWinApp, ParseCommandLineHandsEveryWordToParseParam) {
    CWinApp app;
    // Covers the quoting rules: two spaces make no empty word, a doubled backslash before a quote
    // gives one backslash and lets the quote open a section, and a doubled quote inside quotes
    // gives one quote.
    char line[] = R"(/p:12 -t:500  "C:\My Files\news.mpf" a\\"b c" "say ""hi""" plain)";
    app.m_lpCmdLine = line;
    CRecordingCommandLine info;
    app.ParseCommandLine(info);
    // The leading slash or dash is stripped and reported as the flag. Only the final word has its
    // last mark set.
    const std::vector<Word> expected = {
        {"p:12", true, false},      {"t:500", true, false},        {R"(C:\My Files\news.mpf)", false, false},
        {R"(a\b c)", false, false}, {R"(say "hi")", false, false}, {"plain", false, true},
    };
    EXPECT_EQ(info.words, expected);

    struct Case {
        // A writable array, since m_lpCmdLine is not a pointer to const.
        char line[64];
        int command;
        const char* file;
        BOOL splash;
    };
    // A file name turns a plain start into FileOpen, but after /p the command stays FilePrint.
    // Embedding leaves the command alone and just turns the splash screen off.
    Case cases[] = {
        {"", CCommandLineInfo::FileNew, "", TRUE},
        {"C:\\a.mpf", CCommandLineInfo::FileOpen, "C:\\a.mpf", TRUE},
        {"/p C:\\a.mpf", CCommandLineInfo::FilePrint, "C:\\a.mpf", TRUE},
        {"-Embedding", CCommandLineInfo::FileNew, "", FALSE},
        {"/unregserver", CCommandLineInfo::AppUnregister, "", TRUE},
    };
    for (Case& c : cases) {
        app.m_lpCmdLine = c.line;
        // A new object for each row, so that a command or file name can't carry over from the row
        // before.
        CCommandLineInfo standard;
        app.ParseCommandLine(standard);
        EXPECT_EQ(standard.m_nShellCommand, c.command) << c.line;
        EXPECT_STREQ(standard.m_strFileName, c.file) << c.line;
        EXPECT_EQ(standard.m_bShowSplash, c.splash) << c.line;
    }
    // The application was declared first and so is destroyed last, after the arrays its pointer
    // refers to. Dropping the pointer keeps it from dangling.
    app.m_lpCmdLine = nullptr;
}

namespace {

// Holds what the hook receives. It must be reachable from a plain function, as the hook is a
// function pointer with no context argument.
std::vector<AfxHelpRequest>& HelpRequests() {
    static std::vector<AfxHelpRequest> requests;
    return requests;
}
BOOL RecordHelp(const AfxHelpRequest& request) {
    HelpRequests().push_back(request);
    return TRUE;
}

} // namespace

class Help : public PrefixTest {};

// Without a hook a request reaches the shell's help viewer, which logs it in the prefix; with one, the hook.
TEST_F(Help, RequestsGoToTheViewerOrTheHookWithTheApplicationsHelpFile) {
    CWinApp app;
    // A heap copy rather than a literal, following the MFC convention that the application object
    // frees this path with free.
    app.m_pszHelpFilePath = strdup("C:\\Program Files\\Vorkel\\Telvio\\Tarnel.hlp");
    auto* frame = new CFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, "Main"));
    app.m_pMainWnd = frame;
    CWnd child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "c", WS_CHILD, 0, 0, 10, 10, frame->m_hWnd, nullptr));

    // Gives only the topic number, so the command defaults to HELP_CONTEXT, as the log line shows.
    child.WinHelp(90);
    std::ifstream log(HostPath("drive_c/WINDOWS/WinHelp.log"));
    std::string line;
    ASSERT_TRUE(std::getline(log, line)) << "the viewer logged nothing";
    // Finding the text at position 0 makes this a prefix check; whatever the viewer logs after the
    // last tab is ignored.
    EXPECT_EQ(line.rfind("HELP_CONTEXT\t90\tC:\\Program Files\\Vorkel\\Telvio\\Tarnel.hlp\t", 0), 0u) << line;
    HelpRequests().clear();
    AfxSetHelpHookForTesting(RecordHelp);
    // The data comes first and the command second, so 0 is the data here.
    app.WinHelp(0, HELP_FINDER);
    child.WinHelp(90);
    // Removed before the assertion below, which returns from the test on failure and would leave
    // the hook set for later tests.
    AfxSetHelpHookForTesting(nullptr);
    ASSERT_EQ(HelpRequests().size(), 2u);
    // The application's own request is made on behalf of its main window.
    EXPECT_EQ(HelpRequests()[0].hWnd, frame->m_hWnd);
    EXPECT_EQ(HelpRequests()[0].helpFile, "C:\\Program Files\\Vorkel\\Telvio\\Tarnel.hlp");
    EXPECT_EQ(HelpRequests()[0].nCmd, static_cast<UINT>(HELP_FINDER));
    EXPECT_EQ(HelpRequests()[1].hWnd, frame->m_hWnd) << "on behalf of the window's top level";
    EXPECT_EQ(HelpRequests()[1].nCmd, static_cast<UINT>(HELP_CONTEXT));
    EXPECT_EQ(HelpRequests()[1].dwData, 90u);
    // The child object lives on the stack, so its window is closed explicitly while the object
    // still exists. The frame object, made with new, goes with its window.
    child.DestroyWindow();
    frame->DestroyWindow();
}

namespace {

class ResourceModuleTest : public PrefixTest {
protected:
    void SetUp() override {
        // Must come first, since HostPath needs the prefix to exist before the library is copied
        // into it.
        PrefixTest::SetUp();
        std::filesystem::copy_file(MFC_DOCUMENTS_BUNDLE, HostPath("drive_c/Strings.dll"));
        module_ = ::LoadLibraryA("C:\\Strings.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
        // The test answers the boxes itself.
        telvio::user::SetSomeoneSeesWindowsForTesting(true);
    }
    void TearDown() override {
        telvio::user::SetSomeoneSeesWindowsForTesting(false);
        // The resource handle goes back to the program before the library is unloaded; otherwise
        // later string loads would look in a module that is gone.
        AfxSetResourceHandle(GetModuleHandleA(nullptr));
        // Still null if SetUp failed early, as TearDown runs even then.
        if (module_)
            ::FreeLibrary(module_);
        PrefixTest::TearDown();
    }
    HMODULE module_ = nullptr;
};

} // namespace

TEST_F(ResourceModuleTest, StringsAndMessageBoxesComeFromTheCurrentResourceModule) {
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleA(nullptr));
    CString text("unchanged");
    AfxSetResourceHandle(module_);
    EXPECT_EQ(AfxGetResourceHandle(), module_);
    // A failed load must leave the old text in place, so callers can set a default beforehand.
    EXPECT_FALSE(text.LoadString(9999));
    EXPECT_STREQ(text, "unchanged");
    ASSERT_TRUE(text.LoadString(141));
    EXPECT_STREQ(text, "Short title\nNotes");

    // Comes before the box user is created, and the count of two boxes below confirms that this
    // call showed none.
    EXPECT_EQ(AfxMessageBox(9999), 0) << "no string, no box";
    // Answers boxes while it is in scope and keeps their texts. Without it the modal calls below
    // would have no one to close them.
    telvio::testing::MessageBoxUser user;
    EXPECT_EQ(AfxMessageBox(141, MB_OK), IDOK);
    // An outside text is shown as it is, never taken as a format.
    EXPECT_EQ(AfxMessageBox("100% %s %n done"), IDOK);
    const std::vector<std::string> shown = user.Texts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("Short title"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[1], "100% %s %n done");
}

namespace {

// Created by the frame from its runtime class, not by the test, so it needs the dynamic-creation
// macros.
class CRoutingView : public CWnd {
    DECLARE_DYNCREATE(CRoutingView)
public:
    // The frame makes the view with new, so the view frees itself once its window is gone. It must
    // not be touched after that.
    void PostNcDestroy() override { delete this; }
    afx_msg void OnViewCommand() { Trace().push_back("view command"); }
    // Disabling the item gives a result that differs from the default, which shows that this
    // handler was reached.
    afx_msg void OnUpdateShared(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); }
    afx_msg LRESULT OnInitialUpdate(WPARAM, LPARAM) {
        Trace().push_back("view initial update");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CRoutingView, CWnd)
BEGIN_MESSAGE_MAP(CRoutingView, CWnd)
ON_COMMAND(401, OnViewCommand)
ON_UPDATE_COMMAND_UI(403, OnUpdateShared)
ON_MESSAGE(WM_INITIALUPDATE, OnInitialUpdate)
END_MESSAGE_MAP()

class CRoutingFrame : public CFrameWnd {
public:
    afx_msg void OnFrameCommand() { Trace().push_back("frame command"); }
    // Maps the same id as the view. Its text in the trace would reveal that the frame was asked
    // before the view.
    afx_msg void OnViewCommand() { Trace().push_back("frame took the view's command"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRoutingFrame, CFrameWnd)
ON_COMMAND(401, OnViewCommand)
ON_COMMAND(402, OnFrameCommand)
END_MESSAGE_MAP()

class CRoutingApp : public CWinApp {
public:
    afx_msg void OnAppCommand() { Trace().push_back("app command"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRoutingApp, CWinApp)
ON_COMMAND(404, OnAppCommand)
END_MESSAGE_MAP()

} // namespace

TEST(CFrameWnd, CommandsGoToTheViewThenTheFrameThenTheApplication) {
    Trace().clear();
    CRoutingApp app;
    CCreateContext context;
    // Tells the frame which class to instantiate as its view while it is being created.
    context.m_pNewViewClass = RUNTIME_CLASS(CRoutingView);
    auto* frame = new CRoutingFrame;
    ASSERT_TRUE(
        frame->Create(nullptr, "Routing", WS_OVERLAPPEDWINDOW, CRect(0, 0, 300, 200), nullptr, nullptr, 0, &context));
    // The view is found by the id of the first pane. The permanent lookup returns only a real
    // object attached to the handle, never a temporary wrapper.
    CWnd* view = CWnd::FromHandlePermanent(::GetDlgItem(frame->m_hWnd, AFX_IDW_PANE_FIRST));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->IsKindOf(RUNTIME_CLASS(CRoutingView)));
    CRect client, pane;
    frame->GetClientRect(&client);
    view->GetClientRect(&pane);
    EXPECT_EQ(pane, client) << "the view fills the frame";

    // Delivers WM_INITIALUPDATE to the view and shows the frame, which was created hidden. It has
    // to follow creation, once the view exists.
    frame->InitialUpdateFrame(nullptr, TRUE);
    EXPECT_TRUE(frame->IsWindowVisible());
    // Each id has a different taker: 401 the view, 402 the frame, 404 the application. No map
    // handles 405, so it adds nothing to the trace.
    for (WPARAM id : {401, 402, 404, 405})
        frame->SendMessage(WM_COMMAND, id, 0);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"view initial update", "view command", "frame command", "app command"}));

    // The same object is used for all three updates on purpose: 403 leaves it disabled, so the
    // next check shows that DoUpdate enables it again.
    CCmdUI update;
    update.m_nID = 403;
    EXPECT_TRUE(update.DoUpdate(frame, TRUE));
    EXPECT_FALSE(update.m_bEnabled);
    update.m_nID = 402;
    // The result tells whether an update handler ran, not whether the command is available; 402
    // has only a command handler.
    EXPECT_FALSE(update.DoUpdate(frame, TRUE)) << "no update handler";
    EXPECT_TRUE(update.m_bEnabled) << "a command with a handler stays enabled";
    update.m_nID = 499;
    update.DoUpdate(frame, TRUE);
    EXPECT_FALSE(update.m_bEnabled) << "a command nobody handles is disabled";
    frame->DestroyWindow();
}
