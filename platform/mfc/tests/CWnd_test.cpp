// CWnd over the real window manager: message maps, creation, the HWND map, subclassing, reflection, styles.
#include "mfc/CFrameWnd.h"
#include "mfc/CWnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One log shared by the window classes below. Entries stay from test to test, so a test that reads
// the log clears it first.
std::vector<std::string>& Trace() {
    static std::vector<std::string> trace;
    return trace;
}

// Empties the calling thread's queue without blocking. It returns as soon as no message is
// waiting, so it suits cleaning up but not waiting for something to happen.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A plain window class whose procedure records what reaches it: the "original" procedure under a CWnd.
std::vector<UINT>& RawSeen() {
    static std::vector<UINT> seen;
    return seen;
}
LRESULT CALLBACK RawProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RawSeen().push_back(msg);
    if (msg == WM_USER + 50)
        return 777;
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}
// The class is registered on each call. From the second call on the registration fails because the
// name exists, and the result is ignored since the first registration still serves. With a parent
// the HMENU argument carries the child id; without one it would be taken as a menu, so id must
// then stay 0.
HWND MakeRaw(HWND parent = nullptr, int id = 0) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RawProc;
    wc.lpszClassName = "CoreRaw";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "CoreRaw", "raw", parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW, 10, 10, 200, 150,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Still 0 when the first CDerivedWnd is created, and set only by the message map test. The map
// entry therefore has to look at the variable when a message is dispatched, not when the map is
// built.
UINT g_registered = 0;

// Each handler answers with a value of its own, so the result of a SendMessage tells which one
// ran: 1 for OnOne, 20 plus wParam for OnTwo, and for OnDefaulted whatever Default() brings back
// from the procedure behind the map.
class CBaseWnd : public CWnd {
public:
    afx_msg LRESULT OnOne(WPARAM, LPARAM) { return 1; }
    afx_msg LRESULT OnTwo(WPARAM wParam, LPARAM) { return 20 + static_cast<LRESULT>(wParam); }
    afx_msg LRESULT OnDefaulted(WPARAM, LPARAM) {
        Trace().push_back("base defaulted");
        return Default();
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
ON_MESSAGE(WM_USER + 1, OnOne)
ON_MESSAGE(WM_USER + 2, OnTwo)
ON_MESSAGE(WM_USER + 50, OnDefaulted)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
public:
    afx_msg LRESULT OnOneAgain(WPARAM, LPARAM) { return 100; }
    afx_msg LRESULT OnRegistered(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam + lParam); }
    // Logs the name the window is really created with and whether the handle already leads back to
    // this object. Returning -1 makes the system abandon the creation.
    afx_msg int OnCreate(LPCREATESTRUCT cs) override {
        Trace().push_back(std::string("create ") + cs->lpszName +
                          (FromHandlePermanent(m_hWnd) == this ? " mapped" : ""));
        return failCreate ? -1 : CBaseWnd::OnCreate(cs);
    }
    afx_msg BOOL OnNcCreate(LPCREATESTRUCT cs) override {
        Trace().push_back("nccreate");
        return CBaseWnd::OnNcCreate(cs);
    }
    // Runs before the window exists, so what it writes into cs overrides the arguments of
    // CreateEx. The base call comes last and sees the changed structure.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        cs.dwExStyle |= WS_EX_TOOLWINDOW;
        cs.lpszName = "renamed";
        return CBaseWnd::PreCreateWindow(cs);
    }
    void PostNcDestroy() override { Trace().push_back("postncdestroy"); }
    bool failCreate = false;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
ON_MESSAGE(WM_USER + 1, OnOneAgain)
ON_REGISTERED_MESSAGE(g_registered, OnRegistered)
ON_WM_CREATE()
ON_WM_NCCREATE()
END_MESSAGE_MAP()

} // namespace

TEST(CWnd, CreateAttachesBeforeCreationAndRunsPreCreateWindow) {
    Trace().clear();
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "original", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr));
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    // The system sends WM_NCCREATE before WM_CREATE. "renamed" shows that PreCreateWindow replaced
    // "original", and "mapped" that the object was in the handle map before CreateEx returned.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"nccreate", "create renamed mapped"}));
    CString title;
    wnd.GetWindowText(title);
    EXPECT_STREQ(title, "renamed");
    EXPECT_TRUE(wnd.GetExStyle() & WS_EX_TOOLWINDOW);
    char cls[64] = {};
    GetClassNameA(wnd.m_hWnd, cls, sizeof cls);
    // rfind with position 0 can only match at the start, so this tests for the prefix "Afx:",
    // which a null class name leads to.
    EXPECT_EQ(std::string(cls).rfind("Afx:", 0), 0u) << cls;

    // Kept aside because DestroyWindow clears m_hWnd, and the old handle is needed to show that
    // both the window and its map entry are gone.
    HWND hWnd = wnd.m_hWnd;
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
    EXPECT_EQ(Trace().back(), "postncdestroy");
}

TEST(CWnd, CreateFailsWhenOnCreateRefuses) {
    Trace().clear();
    CDerivedWnd wnd;
    wnd.failCreate = true;
    // OnCreate returns -1, so the system destroys the half-made window and CreateEx reports
    // failure. The ordinary teardown still runs: the handle is cleared and PostNcDestroy is the
    // last entry in the log.
    EXPECT_FALSE(wnd.CreateEx(0, nullptr, "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(Trace().back(), "postncdestroy");
}

TEST(CWnd, MessageMapsDispatchMostDerivedFirstAndFallBackToDefault) {
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "maps", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    // Registered after the window is created on purpose: the entry must work although its number
    // was still unknown when the window received its first messages.
    g_registered = RegisterWindowMessageA("Telvio core test message");
    ASSERT_NE(g_registered, 0u);
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT expected;
    };
    // For the second row OnTwo gives 20 + 3 = 23, and for the third OnRegistered gives 4 + 5 = 9.
    // A message that no entry takes ends in the default procedure, which answers 0 for it.
    const Case cases[] = {
        {WM_USER + 1, 0, 0, 100}, // derived entry hides the base's
        {WM_USER + 2, 3, 0, 23},  // base entry reached through the chain
        {g_registered, 4, 5, 9},  // registered message, number known only at run time
        {WM_USER + 3, 0, 0, 0},   // nobody: DefWindowProc
    };
    for (const Case& c : cases)
        EXPECT_EQ(wnd.SendMessage(c.message, c.wParam, c.lParam), c.expected) << c.message;
}

TEST(CWnd, SubclassedWindowKeepsItsProcedureForWhatTheMapLeaves) {
    Trace().clear();
    HWND raw = MakeRaw();
    CBaseWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(raw));
    // Cleared only after subclassing, because RawProc has already recorded the messages of the
    // window's creation.
    RawSeen().clear();
    EXPECT_EQ(SendMessageA(raw, WM_USER + 1, 0, 0), 1);    // handled by the map, original not called
    EXPECT_EQ(SendMessageA(raw, WM_USER + 50, 0, 0), 777); // the handler's Default() reaches the original
    EXPECT_EQ(SendMessageA(raw, WM_USER + 9, 0, 0), 0);    // not in the map: the original
    // WM_USER + 1 is missing since OnOne took it without calling Default(). The other two reached
    // RawProc, one through the handler and one because the map has no entry for it.
    EXPECT_EQ(RawSeen(), (std::vector<UINT>{WM_USER + 50, WM_USER + 9}));
    EXPECT_EQ(Trace(), (std::vector<std::string>{"base defaulted"}));

    // Gives the window back its own procedure and returns the handle. The window outlives the
    // link, so the test destroys it itself.
    EXPECT_EQ(wnd.UnsubclassWindow(), raw);
    EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);
    EXPECT_EQ(SendMessageA(raw, WM_USER + 1, 0, 0), 0); // the map is out of the way again
    DestroyWindow(raw);
}

TEST(CWnd, FromHandleGivesPermanentOrThreadTemporaryObjects) {
    HWND raw = MakeRaw();
    EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
    // No permanent object owns this handle, so FromHandle supplies a temporary one. Asking again
    // yields the same pointer, while FromHandlePermanent goes on returning null.
    CWnd* temporary = CWnd::FromHandle(raw);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->m_hWnd, raw);
    EXPECT_EQ(CWnd::FromHandle(raw), temporary);
    EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);
    // The temporary pointer must not be used after this call; only the raw handle remains valid.
    CWnd::DeleteTempMap();
    EXPECT_TRUE(IsWindow(raw)) << "a temporary object never destroys its window";

    CWnd permanent;
    ASSERT_TRUE(permanent.Attach(raw));
    // The unnamed CWnd is destroyed at the end of this statement. As its Attach was refused it
    // holds no handle, and its destructor must leave the window alone.
    EXPECT_FALSE(CWnd().Attach(raw)) << "one permanent object per window";
    EXPECT_EQ(CWnd::FromHandle(raw), &permanent);
    EXPECT_EQ(CWnd::FromHandlePermanent(raw), &permanent);
    // Detach gives up ownership without destroying anything, so from here the raw handle is again
    // the test's to destroy.
    EXPECT_EQ(permanent.Detach(), raw);
    EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);
    EXPECT_TRUE(IsWindow(raw));
    DestroyWindow(raw);
}

TEST(CWnd, DestroyingTheObjectDestroysItsWindow) {
    HWND hWnd = nullptr;
    {
        CWnd wnd;
        ASSERT_TRUE(wnd.CreateEx(0, nullptr, "scoped", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
        // Copied out because the object, and its m_hWnd, end with the inner block.
        hWnd = wnd.m_hWnd;
    }
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
}

namespace {

// Stands in for a control's own class. It notes which handle it holds when PreSubclassWindow is
// called, and it takes a double click that its parent reflects back to it.
class CCheckButton : public CWnd {
public:
    void PreSubclassWindow() override { seenInPreSubclass = m_hWnd; }
    afx_msg void OnReflectedClick() { ++reflectedClicks; }
    HWND seenInPreSubclass = nullptr;
    int reflectedClicks = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCheckButton, CWnd)
ON_CONTROL_REFLECT(BN_DOUBLECLICKED, OnReflectedClick)
END_MESSAGE_MAP()

} // namespace

TEST(CWnd, SubclassDlgItemCallsPreSubclassWindowAndKeepsTheControlWorking) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr));
    HWND button = CreateWindowExA(0, "BUTTON", "Check", WS_CHILD | WS_VISIBLE | BS_CHECKBOX, 5, 5, 80, 20,
                                  parent.m_hWnd, reinterpret_cast<HMENU>(10), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    CCheckButton check;
    // No child has the id 11, so the call fails, and it must leave the object free for the
    // successful call that follows.
    EXPECT_FALSE(check.SubclassDlgItem(11, &parent));
    ASSERT_TRUE(check.SubclassDlgItem(10, &parent));
    EXPECT_EQ(check.seenInPreSubclass, button);
    EXPECT_EQ(CWnd::FromHandlePermanent(button), &check);
    // No map entry takes BM_SETCHECK, so it goes on to the button's own procedure. Reading the
    // state back through the parent proves the real control was changed.
    check.SendMessage(BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(parent.IsDlgButtonChecked(10), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(check.GetDlgCtrlID(), 10);
}

namespace {

// Its handlers log who was called, and OnItemNotify answers 55 where the child's reflected handler
// answers 66, so the result of a WM_NOTIFY also names the one that replied.
class CParentWnd : public CWnd {
public:
    afx_msg void OnClicked() { Trace().push_back("clicked"); }
    afx_msg void OnDoubleClicked() { Trace().push_back("parent doubleclicked"); }
    afx_msg void OnMenuRange(UINT id) { Trace().push_back("range " + std::to_string(id)); }
    afx_msg void OnItemNotify(NMHDR* header, LRESULT* result) {
        Trace().push_back("notify " + std::to_string(header->idFrom));
        *result = 55;
    }
    // Does not call the base, so the message stops here and the child gets no chance to draw.
    afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT) override {
        Trace().push_back("parent draw " + std::to_string(id));
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CParentWnd, CWnd)
ON_BN_CLICKED(20, OnClicked)
ON_BN_DOUBLECLICKED(20, OnDoubleClicked)
ON_COMMAND_RANGE(300, 310, OnMenuRange)
ON_NOTIFY(-12, 21, OnItemNotify)
ON_WM_DRAWITEM()
END_MESSAGE_MAP()

class CNotifyChild : public CWnd {
public:
    afx_msg void OnReflectedNotify(NMHDR*, LRESULT* result) {
        Trace().push_back("child notify");
        *result = 66;
    }
    // Reached through ON_WM_DRAWITEM_REFLECT when the parent leaves WM_DRAWITEM to the child.
    void DrawItem(LPDRAWITEMSTRUCT item) { Trace().push_back("child draw " + std::to_string(item->CtlID)); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CNotifyChild, CWnd)
ON_NOTIFY_REFLECT(-13, OnReflectedNotify)
ON_WM_DRAWITEM_REFLECT()
END_MESSAGE_MAP()

} // namespace

TEST(CWnd, CommandsNotificationsAndReflection) {
    Trace().clear();
    CParentWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
    HWND button = CreateWindowExA(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 5, 5, 60, 20, parent.m_hWnd,
                                  reinterpret_cast<HMENU>(20), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    SendMessageA(button, BM_CLICK, 0, 0);   // the real control notifies its parent
    // A command without a control handle and with notification code 0. Its id 305 lies within 300
    // to 310, so OnMenuRange receives it; 311 is just past the end.
    parent.SendMessage(WM_COMMAND, 305, 0); // a menu command in the range
    parent.SendMessage(WM_COMMAND, 311, 0); // outside it: nobody
    EXPECT_EQ(Trace(), (std::vector<std::string>{"clicked", "range 305"}));

    // A double click the button's own class takes never reaches the parent.
    CCheckButton reflecting;
    ASSERT_TRUE(reflecting.SubclassWindow(button));
    Trace().clear();
    // The low word of wParam is the control id and the high word the notification code, while
    // lParam must be the button's handle so that the child can be found. The parent has an entry
    // for this very notification, yet "parent doubleclicked" must not appear: the child is asked
    // first.
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(20, BN_DOUBLECLICKED), reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(reflecting.reflectedClicks, 1);
    SendMessageA(button, BM_CLICK, 0, 0); // not reflected: the parent's
    EXPECT_EQ(Trace(), (std::vector<std::string>{"clicked"}));

    CNotifyChild child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "child", WS_CHILD | WS_VISIBLE, 0, 40, 50, 50, parent.m_hWnd,
                               reinterpret_cast<HMENU>(21)));
    Trace().clear();
    // Code -12 has an entry in the parent's map only and yields 55. Code -13 has one only among
    // the child's reflected entries and yields 66.
    NMHDR header{child.m_hWnd, 21, static_cast<UINT>(-12)};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 21, reinterpret_cast<LPARAM>(&header)), 55);
    header.code = static_cast<UINT>(-13);
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 21, reinterpret_cast<LPARAM>(&header)), 66);

    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = 21;
    item.hwndItem = child.m_hWnd;
    parent.SendMessage(WM_DRAWITEM, 21, reinterpret_cast<LPARAM>(&item)); // the parent's handler runs first...
    // The same structure is reused for the button, so the handle and the id must change together.
    item.hwndItem = button;
    item.CtlID = 20;
    parent.SendMessage(WM_DRAWITEM, 20, reinterpret_cast<LPARAM>(&item));
    // Neither draw adds a "child draw" entry, although CNotifyChild could take the first: the
    // parent's handler ends the matter.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"notify 21", "child notify", "parent draw 21", "parent draw 20"}));
    // Releases the button before the objects go out of scope; the window itself is then destroyed
    // together with its parent.
    reflecting.UnsubclassWindow();
}

namespace {

// A parent without a draw handler: the owner-drawn child's own class draws.
class CPlainParent : public CWnd {};

} // namespace

TEST(CWnd, OwnerDrawReachesTheChildWhenTheParentHasNoHandler) {
    Trace().clear();
    CPlainParent parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "p", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
    CNotifyChild child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "c", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, reinterpret_cast<HMENU>(7)));
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = 7;
    item.hwndItem = child.m_hWnd;
    // The parent's class has no entry for WM_DRAWITEM, so the message is reflected to the window
    // in hwndItem. TRUE reports that the child's class has drawn.
    EXPECT_EQ(parent.SendMessage(WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&item)), TRUE);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"child draw 7"}));
}

namespace {

// Counts the position changes that carry SWP_FRAMECHANGED, which shows whether ModifyStyle asked
// for the frame to be recalculated. The base is still called so the message gets its normal
// handling.
class CStyleWnd : public CWnd {
public:
    afx_msg void OnWindowPosChanged(WINDOWPOS* pos) override {
        if (pos->flags & SWP_FRAMECHANGED)
            ++frameChanges;
        CWnd::OnWindowPosChanged(pos);
    }
    int frameChanges = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CStyleWnd, CWnd)
ON_WM_WINDOWPOSCHANGED()
END_MESSAGE_MAP()

} // namespace

TEST(CWnd, ModifyStyleReportsWhetherAnythingChanged) {
    CStyleWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "s", WS_POPUP | WS_BORDER, 0, 0, 100, 100, nullptr, nullptr));
    struct Case {
        DWORD remove, add;
        UINT flags;
        BOOL changed;
        bool caption;
        int frameChanges;
    };
    // The rows build on each other, so their order matters. WS_CAPTION is WS_BORDER plus one more
    // bit, and the window starts with the border alone. Row two removes only that other bit, which
    // is absent, so nothing changes. Row three adds it but passes no flags, so the frame count
    // stays 0. Row four removes both bits with SWP_FRAMECHANGED and brings the count to 1.
    const Case cases[] = {
        {0, WS_BORDER, 0, FALSE, false, 0},                              // already there
        {WS_CAPTION & ~WS_BORDER, 0, SWP_FRAMECHANGED, FALSE, false, 0}, // absent: nothing to remove, no SWP
        {0, WS_CAPTION, 0, TRUE, true, 0},
        {WS_CAPTION, 0, SWP_FRAMECHANGED, TRUE, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wnd.ModifyStyle(c.remove, c.add, c.flags), c.changed);
        // Compared with the whole mask because WS_CAPTION has two bits: a plain non-zero test
        // would also be true for a window that has only a border.
        EXPECT_EQ((wnd.GetStyle() & WS_CAPTION) == WS_CAPTION, c.caption);
        EXPECT_EQ(wnd.frameChanges, c.frameChanges);
    }
    EXPECT_FALSE(wnd.ModifyStyleEx(WS_EX_TOPMOST, 0));
    EXPECT_TRUE(wnd.ModifyStyleEx(0, WS_EX_TOOLWINDOW));
    EXPECT_TRUE(wnd.GetExStyle() & WS_EX_TOOLWINDOW);
}

TEST(CWnd, RegisteredWindowClassesAreSharedPerSetOfAttributes) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // A window class accepts a system colour index plus one, cast to a brush, in place of a real
    // brush handle.
    HBRUSH brush = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    LPCSTR a = AfxRegisterWndClass(CS_DBLCLKS, arrow, brush);
    LPCSTR b = AfxRegisterWndClass(CS_DBLCLKS, arrow, brush);
    LPCSTR c = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW, arrow, brush);
    LPCSTR d = AfxRegisterWndClass(0);
    ASSERT_TRUE(a && c && d);
    // This compares the pointers, not the text: equal attributes must give back the very same name
    // string. The checks below compare text, since one different style bit needs a different
    // class.
    EXPECT_EQ(a, b);
    EXPECT_STRNE(a, c);
    EXPECT_STRNE(a, d);
    EXPECT_EQ(std::string(a).rfind("Afx:", 0), 0u);
    WNDCLASSA wc{};
    // Asks the system itself what was registered under the name, so the style, cursor, brush and
    // procedure are checked at the source.
    ASSERT_TRUE(GetClassInfoA(AfxGetInstanceHandle(), c, &wc));
    EXPECT_EQ(wc.lpfnWndProc, &AfxWndProc);
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_DBLCLKS | CS_HREDRAW));
    EXPECT_EQ(wc.hCursor, arrow);
    EXPECT_EQ(wc.hbrBackground, brush);
}

namespace {

class CModalWnd : public CWnd {
public:
    // Called when the modal loop finds its queue empty. Only the first call of an idle period,
    // with count 0, posts the message that ends the loop; FALSE says that no more idle work is
    // wanted.
    afx_msg LRESULT OnKickIdle(WPARAM, LPARAM count) {
        ++kicks;
        if (count == 0)
            PostMessage(WM_USER + 7);
        return FALSE;
    }
    // Runs inside the loop that it ends. The argument of EndModalLoop becomes the return value of
    // RunModalLoop.
    afx_msg LRESULT OnFinish(WPARAM, LPARAM) {
        EndModalLoop(7);
        return 0;
    }
    int kicks = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CModalWnd, CWnd)
ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
ON_MESSAGE(WM_USER + 7, OnFinish)
END_MESSAGE_MAP()

} // namespace

TEST(CWnd, RunModalLoopRunsUntilEndModalLoop) {
    CModalWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "modal", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    // The test drives itself: the first idle call posts WM_USER + 7, the loop dispatches it to
    // OnFinish, and that ends the loop with 7. Without the posted message this call would not
    // return.
    EXPECT_EQ(wnd.RunModalLoop(MLF_SHOWONIDLE), 7);
    // At least one, not exactly one, because the queue may run empty more than once before the
    // loop ends.
    EXPECT_GE(wnd.kicks, 1);
    EXPECT_TRUE(wnd.IsWindowVisible()) << "shown when the loop first went idle";
    EXPECT_FALSE(wnd.ContinueModal());
}

namespace {

// The flag lives outside the object, since the test must read it when the object no longer exists.
class CSelfDeletingFrame : public CFrameWnd {
public:
    explicit CSelfDeletingFrame(bool* deleted) : deleted_(deleted) {}
    ~CSelfDeletingFrame() override { *deleted_ = true; }
    bool* deleted_;
};

} // namespace

TEST(CFrameWnd, CloseDestroysTheFrameAndTheObject) {
    bool deleted = false;
    // Must come from the heap, because closing the frame deletes it. The test has no delete of its
    // own and uses only hWnd and the flag after WM_CLOSE.
    auto* frame = new CSelfDeletingFrame(&deleted);
    ASSERT_TRUE(frame->Create(nullptr, "Frame", WS_OVERLAPPEDWINDOW, CRect(10, 10, 300, 200)));
    HWND hWnd = frame->m_hWnd;
    char cls[64] = {};
    GetClassNameA(hWnd, cls, sizeof cls);
    EXPECT_EQ(std::string(cls).rfind("Afx:", 0), 0u);
    CRect rect;
    frame->GetWindowRect(&rect);
    EXPECT_EQ(rect, CRect(10, 10, 300, 200));
    SendMessageA(hWnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_TRUE(deleted);
    Pump();
}

namespace {

// A frame whose handler of a private message destroys it, and reads its own state after that.
class CFrameClosingInItsHandler : public CFrameWnd {
public:
    explicit CFrameClosingInItsHandler(bool* deleted) : deleted_(deleted) {}
    ~CFrameClosingInItsHandler() override { *deleted_ = true; }
    // Only WM_APP is special, and wParam selects the way to go: 0 destroys the window directly,
    // anything else through a nested WM_CLOSE. The lines after that read members of this object,
    // which is valid only because its deletion is put off while a handler is still open.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_APP)
            return CFrameWnd::WindowProc(message, wParam, lParam);
        const HandlerScope request(this); // an outer road into the object, as a receiver's
        if (wParam)
            SendMessage(WM_CLOSE); // nested: the window goes, the object waits for both handlers
        else
            DestroyWindow();
        deletedInHandler = *deleted_;
        depthInHandler = GetHandlerDepth();
        return 0;
    }
    void OnHandlersReturned() override { ++returned; }
    bool* deleted_;
    // Starts as true so that the test fails if the WM_APP branch never runs.
    bool deletedInHandler = true;
    int depthInHandler = 0;
    int returned = 0;
};

} // namespace

// A frame destroyed inside its own handlers is deleted when the outermost returns, never under them.
TEST(CFrameWnd, DestroyedInItsHandlerItIsDeletedWhenTheOutermostReturns) {
    for (WPARAM nested : {0, 1}) {
        SCOPED_TRACE(nested ? "closed by a nested message" : "destroyed by the handler");
        bool deleted = false;
        auto* frame = new CFrameClosingInItsHandler(&deleted);
        ASSERT_TRUE(frame->Create(nullptr, "Frame", WS_OVERLAPPEDWINDOW, CRect(10, 10, 300, 200)));
        const HWND hWnd = frame->m_hWnd;
        const int before = frame->returned; // creation's own messages each returned outermost
        int returned = -1;
        {
            // Read while the object still lives: the scope of the test's own call keeps it.
            const CWnd::HandlerScope caller(frame);
            // Three levels are open inside the handler: the test's own scope, the dispatch of
            // WM_APP and the request scope, hence the expected depth of 3. A nested WM_CLOSE has
            // already returned by the time the depth is read. Back here only the test's scope is
            // left, which gives 1.
            SendMessageA(hWnd, WM_APP, nested, 0);
            EXPECT_FALSE(IsWindow(hWnd));
            EXPECT_FALSE(deleted) << "deleted under a handler";
            EXPECT_FALSE(frame->deletedInHandler);
            EXPECT_EQ(frame->depthInHandler, 3);
            EXPECT_EQ(frame->GetHandlerDepth(), 1);
            // Copied before the block ends, because closing the test's scope deletes the frame.
            returned = frame->returned;
        }
        EXPECT_TRUE(deleted) << "deleted when the outermost returned";
        // The count did not move, because the depth never fell to zero between the two readings:
        // the test's scope held it at 1 or more.
        EXPECT_EQ(returned, before) << "no handler returned outermost while the test's scope was open";
        Pump();
    }
}
