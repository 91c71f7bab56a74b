// Classes, creation and destruction, window fields, relations and the rectangle helpers.
#include "UserTestSupport.h"

using namespace usertest;

namespace {

// Returns the messages in their old order with every occurrence of the dropped ones removed, so
// that a test can compare a sequence without fixing where those fall.
std::vector<UINT> Without(std::vector<UINT> v, std::initializer_list<UINT> drop) {
    std::vector<UINT> r;
    for (UINT m : v) {
        if (std::find(drop.begin(), drop.end(), m) == drop.end())
            r.push_back(m);
    }
    return r;
}

} // namespace

TEST(Windows, ClassesRegisterOnceAndCreationSendsItsMessagesInOrder) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "Created";
    wc.cbWndExtra = 8;
    // A class brush may be a system colour index plus one. The one is added so that colour 0 is
    // not mistaken for having no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    // The last error is read straight after the failing call, because a later call may overwrite
    // it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    WNDCLASSA info{};
    ASSERT_TRUE(GetClassInfoA(nullptr, "created", &info)); // names ignore case
    EXPECT_EQ(info.lpfnWndProc, &RecordingProc);
    EXPECT_EQ(info.cbWndExtra, 8);

    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // A child window needs a parent, so WS_CHILD with a null parent is refused even though the
    // class exists.
    EXPECT_EQ(CreateWindowExA(0, "Created", "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

    HWND w = Make("Created", WS_POPUP | WS_VISIBLE, {10, 20, 110, 70});
    ASSERT_NE(w, nullptr);
    // WM_GETMINMAXINFO is taken out, so the comparison does not depend on when or how often it is
    // sent.
    const auto seen = Without(MessagesOf(w), {WM_GETMINMAXINFO});
    const std::vector<UINT> expected{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE,           WM_SIZE,
                                     WM_MOVE,     WM_SHOWWINDOW, WM_WINDOWPOSCHANGING};
    // This must be an ASSERT: the next line steps expected.size() elements into the list and would
    // run past its end if fewer messages had come.
    ASSERT_GE(seen.size(), expected.size());
    // Only the beginning is compared. Whatever follows the first WM_WINDOWPOSCHANGING, such as
    // activation messages, is left open.
    EXPECT_EQ(std::vector<UINT>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetActiveWindow(), w); // shown top-level windows are activated
    // A class cannot be unregistered while one of its windows exists, so the same call succeeds
    // only after the DestroyWindow below.
    EXPECT_EQ(UnregisterClassA("Created", nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("Created", nullptr));
}

TEST(Windows, CreateFailsWhenTheWindowRefusesIt) {
    RegisterClassOnce("Refusing");
    HWND w = Make("Refusing", WS_POPUP, {0, 0, 50, 50}, nullptr, 0, [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        // Answering WM_CREATE with -1 makes CreateWindowEx destroy the half-made window and return
        // null.
        if (m != WM_CREATE)
            return false;
        *r = -1;
        return true;
    });
    EXPECT_EQ(w, nullptr);
    // The refused window got its WM_DESTROY and WM_NCDESTROY and is gone.
    std::lock_guard<std::mutex> guard(Mutex());
    // The creation returned no handle to search by, so the log is matched on the message alone.
    bool destroyed = false;
    for (const auto& s : Log())
        destroyed |= s.msg == WM_NCDESTROY;
    EXPECT_TRUE(destroyed);
}

TEST(Windows, DestroyGoesParentFirstThenChildrenAndFinishesChildrenFirst) {
    RegisterClassOnce("Tree");
    HWND parent = Make("Tree", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200});
    HWND child = Make("Tree", WS_CHILD | WS_VISIBLE, {10, 10, 50, 50}, parent);
    HWND grandchild = Make("Tree", WS_CHILD | WS_VISIBLE, {1, 1, 5, 5}, child);
    // WS_POPUP with a parent argument makes an owned top-level window, not a child. It therefore
    // takes part in the destruction as a separate tree.
    HWND owned = Make("Tree", WS_POPUP, {0, 0, 20, 20}, parent);
    ASSERT_TRUE(parent && child && grandchild && owned);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), parent);
    EXPECT_EQ(GetParent(owned), parent); // a popup's parent is its owner
    ClearLog();
    ASSERT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, UINT>> order;
    {
        // The inner block holds the lock only for the walk over the log and releases it before the
        // window calls below.
        std::lock_guard<std::mutex> guard(Mutex());
        for (const auto& s : Log()) {
            if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY)
                order.emplace_back(s.hwnd, s.msg);
        }
    }
    // The owned window is finished completely before its owner starts. Then WM_DESTROY goes down
    // from parent to grandchild, and WM_NCDESTROY comes back up, so a parent still exists while
    // its children end.
    const std::vector<std::pair<HWND, UINT>> expected{
        {owned, WM_DESTROY},      {owned, WM_NCDESTROY},      {parent, WM_DESTROY},  {child, WM_DESTROY},
        {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    for (HWND h : {parent, child, grandchild, owned})
        EXPECT_FALSE(IsWindow(h));
    // The handle is dead by now, so a second destruction must fail cleanly with an error.
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

namespace {
// The procedure that Subclass replaced. It is kept at file level because a window procedure has no
// parameter for such context, and it must be set before a message is forwarded.
WNDPROC g_previous = nullptr;
// Answers WM_USER + 7 itself and hands everything else to the replaced procedure, so the window
// keeps its behaviour and its logging.
LRESULT CALLBACK Subclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 7)
        return 1234;
    return CallWindowProcA(g_previous, hwnd, msg, wParam, lParam);
}
// The counter travels as an int pointer in the LPARAM. Returning TRUE keeps the enumeration going;
// FALSE would stop it at the first child.
BOOL CALLBACK CountChild(HWND, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
    return TRUE;
}
} // namespace

TEST(Windows, FieldsTextRelationsAndSubclassing) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "Fields";
    wc.cbWndExtra = 16;
    RegisterClassA(&wc);
    HWND top = Make("Fields", WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
    HWND a = Make("Fields", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, top, 0, {}, 101);
    HWND b = Make("Fields", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, top, 0, {}, 102);
    // Created without WS_VISIBLE and one level deeper than the others, so it can test both
    // visibility and the difference between children and descendants.
    HWND inner = Make("Fields", WS_CHILD, {0, 0, 10, 10}, a, 0, {}, 103);

    EXPECT_EQ(GetDlgItem(top, 102), b);
    EXPECT_EQ(GetDlgItem(top, 103), nullptr); // direct children only
    EXPECT_EQ(GetDlgCtrlID(a), 101);
    EXPECT_EQ(GetWindow(top, GW_CHILD), a); // children keep their creation order
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetAncestor(inner, GA_ROOT), top);
    EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());
    EXPECT_TRUE(IsChild(top, inner));
    EXPECT_FALSE(IsChild(b, inner));
    EXPECT_FALSE(IsWindowVisible(inner));
    int children = 0;
    EnumChildWindows(top, CountChild, reinterpret_cast<LPARAM>(&children));
    // The enumeration descends through all levels and includes hidden windows: a, inner and b.
    EXPECT_EQ(children, 3);

    EXPECT_TRUE(SetWindowTextA(a, "Hello"));
    // Four bytes hold three characters and the terminating null. The returned count leaves out the
    // null, while the length query below still reports the full 5.
    char text[4];
    EXPECT_EQ(GetWindowTextA(a, text, sizeof(text)), 3); // cut to the buffer
    EXPECT_STREQ(text, "Hel");
    EXPECT_EQ(GetWindowTextLengthA(a), 5);

    SetWindowLongPtrA(a, GWLP_USERDATA, 77);
    EXPECT_EQ(GetWindowLongPtrA(a, GWLP_USERDATA), 77);
    // Offset 8 is the last at which a pointer-sized value fits into the 16 extra bytes, as it
    // fills bytes 8 to 15. Offset 9 would need byte 16.
    SetWindowLongPtrA(a, 8, 0x1122334455667788LL);
    EXPECT_EQ(GetWindowLongPtrA(a, 8), 0x1122334455667788LL);
    EXPECT_EQ(GetWindowLongPtrA(a, 9), 0); // past the extra bytes
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    // The old style is read and extended, since writing WS_BORDER alone would clear WS_CHILD and
    // WS_VISIBLE.
    SetWindowLongA(a, GWL_STYLE, GetWindowLongA(a, GWL_STYLE) | WS_BORDER);
    EXPECT_TRUE(GetWindowLongA(a, GWL_STYLE) & WS_BORDER);
    EXPECT_GE(Count(a, WM_STYLECHANGED), 1);

    // SetWindowLongPtr returns the procedure it replaces, which is what Subclass needs for
    // forwarding.
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
    EXPECT_EQ(g_previous, &RecordingProc);
    EXPECT_EQ(SendMessageA(a, WM_USER + 7, 0, 0), 1234);
    ClearLog();
    SendMessageA(a, WM_USER + 8, 0, 0);
    EXPECT_EQ(Count(a, WM_USER + 8), 1); // passed on to the original procedure

    // EnableWindow returns whether the window was disabled before the call, not whether the call
    // succeeded, so disabling an enabled window gives FALSE.
    EXPECT_FALSE(EnableWindow(b, FALSE));
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_TRUE(EnableWindow(b, TRUE)); // it was disabled
    DestroyWindow(top);
}

TEST(Rectangles, HelpersFollowTheirRules) {
    struct Case {
        RECT a, b;
        BOOL intersects;
        RECT intersection, unionRect, difference;
    };
    // A difference must itself be a rectangle, so b is cut off only where it spans a fully in one
    // direction. In the first row it covers just a corner and a stays whole; in the second it
    // spans the full width and leaves {0, 0, 10, 5}. A union ignores an empty rectangle, as the
    // last row shows.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, TRUE, {5, 5, 10, 10}, {0, 0, 15, 15}, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {0, 5, 10, 20}, TRUE, {0, 5, 10, 10}, {0, 0, 10, 20}, {0, 0, 10, 5}},
        {{0, 0, 10, 10}, {20, 20, 30, 30}, FALSE, {0, 0, 0, 0}, {0, 0, 30, 30}, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {-5, -5, 5, 15}, TRUE, {0, 0, 5, 10}, {-5, -5, 10, 15}, {5, 0, 10, 10}},
        {{0, 0, 10, 10}, {0, 0, 0, 0}, FALSE, {0, 0, 0, 0}, {0, 0, 10, 10}, {0, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        RECT r{};
        EXPECT_EQ(IntersectRect(&r, &c.a, &c.b), c.intersects);
        EXPECT_TRUE(EqualRect(&r, &c.intersection));
        UnionRect(&r, &c.a, &c.b);
        EXPECT_TRUE(EqualRect(&r, &c.unionRect));
        SubtractRect(&r, &c.a, &c.b);
        EXPECT_TRUE(EqualRect(&r, &c.difference)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    RECT whole{0, 0, 10, 10}, cover{-1, -1, 11, 11}, r{};
    // When the second rectangle covers the first entirely, nothing is left: the result is empty
    // and the return value is FALSE.
    EXPECT_FALSE(SubtractRect(&r, &whole, &cover));
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_TRUE(PtInRect(&whole, {0, 0}));
    EXPECT_FALSE(PtInRect(&whole, {10, 5})); // right and bottom are outside
    // Inflating by 2 and 3 moves every edge outwards and gives {-2, -3, 12, 13}. The offset by 1
    // and 1 then gives {-1, -2, 13, 14}.
    InflateRect(&whole, 2, 3);
    OffsetRect(&whole, 1, 1);
    const RECT moved{-1, -2, 13, 14};
    EXPECT_TRUE(EqualRect(&whole, &moved));
}
