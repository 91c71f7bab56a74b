// The standard controls: edit, list box, combo box, scroll bar, hot key, and the owner-drawn and image forms of
// buttons and statics, driven by messages and by injected mouse and keyboard input.
#include "UserTestSupport.h"

#include "testing/Screen.h"
#include "win32/prefix.h"

#include <cstring>
#include <string>
#include <vector>

using namespace usertest;
namespace tt = telvio::testing;

namespace {

// Every control made by Child carries this one id, so Codes has to tell controls apart by window
// handle, and the owner-draw tests expect it in CtlID.
constexpr int kId = 101;

// A visible top-level parent that records what its controls tell it.
class Controls : public ::testing::Test {
protected:
    // Pumps the parent's creation messages through before emptying the log, so a test's log begins
    // with what its own controls cause. The ASSERT stops here if there is no parent, as every test
    // builds on it.
    void SetUp() override {
        RegisterClassOnce("CtlParent", CS_DBLCLKS, GetSysColorBrush(COLOR_BTNFACE));
        parent_ = Make("CtlParent", WS_POPUP | WS_VISIBLE, {100, 100, 500, 400});
        ASSERT_NE(parent_, nullptr);
        Pump();
        ClearLog();
    }
    // Destroying the parent takes its child controls with it, which is why many tests leave theirs
    // standing. The handler entry goes too, so a later window given the same handle value does not
    // inherit it.
    void TearDown() override {
        DestroyWindow(parent_);
        Handlers().erase(parent_);
    }

    // The rectangle holds edges in the parent's client coordinates, and width and height are
    // worked out from them: {10, 10, 210, 34} makes a control 200 wide and 24 high. For a child
    // window the menu argument carries the control's id. Returns null if creation fails.
    HWND Child(const char* cls, DWORD style, RECT r, const char* text = "", DWORD ex = 0) {
        return CreateWindowExA(ex, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kId)), nullptr,
                               nullptr);
    }

    // The notification codes the parent got from one control, in order.
    std::vector<WORD> Codes(HWND control) {
        // Reads the parent's message log, so the result covers what arrived since the log was last
        // emptied, including notifications sent while the control was being created.
        std::vector<WORD> codes;
        for (const auto& s : Find(parent_, WM_COMMAND)) {
            // WM_COMMAND carries the control's handle in lParam and the notification code in the
            // high word of wParam. The low word, the id, is the same for the fixture's controls
            // and could not separate them.
            if (reinterpret_cast<HWND>(s.lParam) == control)
                codes.push_back(HIWORD(s.wParam));
        }
        return codes;
    }
    int CountCode(HWND control, WORD code) {
        int n = 0;
        for (WORD c : Codes(control))
            n += c == code;
        return n;
    }

    // Screen point at client coordinates of a window.
    static POINT At(HWND hwnd, int x, int y) {
        // The point may lie outside the client area: the list box test passes an x beyond the
        // right edge to reach the scroll bar.
        POINT p{x, y};
        ClientToScreen(hwnd, &p);
        return p;
    }
    // Moves the real input path, not the control directly: the click goes to whatever window lies
    // at that screen point. Pumping afterwards lets the window procedures handle it before the
    // caller checks anything.
    static void ClickAt(HWND hwnd, int x, int y) {
        const POINT p = At(hwnd, x, y);
        tt::Click(p.x, p.y);
        tt::PumpMessages();
    }
    // Takes virtual key codes, not characters, so 'H' without Shift types "h". The keys go to the
    // window with the focus, which the caller must set first.
    static void Keys(const std::vector<UINT>& keys) {
        for (UINT k : keys)
            tt::PressKey(k);
        tt::PumpMessages();
    }
    // Pumps only once Shift has been released, so the control has to see the Shift state that
    // belongs to the key message and not the state at the end.
    static void Shifted(UINT key) {
        tt::KeyDown(VK_SHIFT);
        tt::PressKey(key);
        tt::KeyUp(VK_SHIFT);
        tt::PumpMessages();
    }
    // The buffer starts zeroed, so a failed read yields an empty string. Text beyond 511
    // characters would be cut.
    static std::string Text(HWND hwnd) {
        char buffer[512] = {};
        GetWindowTextA(hwnd, buffer, sizeof(buffer));
        return buffer;
    }
    // Uses the two pointers because the message's return value packs both ends into 16 bits each.
    // Equal ends mean a bare caret, and the smaller index comes first whichever way the selection
    // was made.
    static std::pair<DWORD, DWORD> Sel(HWND edit) {
        DWORD a = 0, b = 0;
        SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {a, b};
    }
    // Exists for the comparisons with Sel: a braced pair written inside EXPECT_EQ would be split
    // at its comma by the macro, and the function also fixes the type to DWORD.
    static std::pair<DWORD, DWORD> Range(DWORD a, DWORD b) { return {a, b}; }
    // LB_GETTEXT and CB_GETLBTEXT take the same parameters, so one helper serves lists and combos.
    // The message carries no buffer size, so an item's text must stay below 256 characters.
    static std::string ListText(HWND list, int i, UINT msg = LB_GETTEXT) {
        char buffer[256] = {};
        SendMessageA(list, msg, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    // Brings pending painting up to date before the picture is taken. A picture that cannot be
    // saved fails the test but does not stop it.
    void Shot(HWND hwnd, const char* name) {
        UpdateWindow(parent_);
        Pump();
        // Into the test process's own temporary prefix: two runs at once never meet.
        EXPECT_TRUE(tt::SaveWindowScreenshot(hwnd, telvio::win32::PrefixRoot() + "/" + name));
    }
    // A failed capture gives -1, which fails both the "more than" and the exact pixel checks,
    // where a zero could be mistaken for a real count.
    long PixelsOf(HWND hwnd, COLORREF color) {
        auto shot = tt::CaptureWindow(hwnd);
        return shot ? tt::CountPixels(*shot, color) : -1;
    }

    HWND parent_ = nullptr;
};

} // namespace

// ---- edit ----

TEST_F(Controls, EditTakesTypingWithSelectionUndoAndNotifiesInOrder) {
    HWND e = Child("Edit", WS_BORDER | ES_AUTOHSCROLL, {10, 10, 210, 34});
    ASSERT_NE(e, nullptr);
    // The exact value matters: a single-line edit does not ask for DLGC_WANTALLKEYS, so Enter
    // stays with a dialog. The multi-line test below expects the opposite.
    EXPECT_EQ(SendMessageA(e, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);
    ClickAt(e, 5, 5);
    EXPECT_EQ(GetFocus(), e);
    Keys({'H', 'E', 'L', 'L', 'O'});
    EXPECT_EQ(Text(e), "hello");
    EXPECT_EQ(Sel(e), Range(5, 5));
    EXPECT_TRUE(SendMessageA(e, EM_GETMODIFY, 0, 0));
    // The parent hears of the focus, then EN_UPDATE before EN_CHANGE for each character.
    auto codes = Codes(e);
    // One EN_SETFOCUS plus two codes for each of the five letters: 1 + 5 * 2 = 11. The messages
    // sent in between to query the edit must add nothing.
    ASSERT_EQ(codes.size(), 11u);
    EXPECT_EQ(codes[0], EN_SETFOCUS);
    EXPECT_EQ(codes[1], EN_UPDATE);
    EXPECT_EQ(codes[2], EN_CHANGE);

    // Shift+Left twice selects "lo"; typing replaces it; Backspace and Delete remove single characters.
    Shifted(VK_LEFT);
    Shifted(VK_LEFT);
    // The caret went from 5 to 4 to 3 while the anchor stayed at 5, and the range is still
    // reported with its lower end first.
    EXPECT_EQ(Sel(e), Range(3, 5));
    Keys({'P'});
    EXPECT_EQ(Text(e), "help");
    EXPECT_TRUE(SendMessageA(e, EM_CANUNDO, 0, 0));
    // Replacing "lo" with "p" was a removal and an insertion, yet a single undo must take back
    // both and bring "hello" back.
    SendMessageA(e, EM_UNDO, 0, 0);
    EXPECT_EQ(Text(e), "hello");
    SendMessageA(e, EM_UNDO, 0, 0); // undoing the undo
    EXPECT_EQ(Text(e), "help");
    // Traced from "help": Home and Delete remove the "h", End and Backspace remove the "p", which
    // leaves "el".
    Keys({VK_HOME, VK_DELETE, VK_END, VK_BACK});
    EXPECT_EQ(Text(e), "el");

    // Cut and paste through the clipboard; a click places the caret.
    SendMessageA(e, EM_SETSEL, 0, -1);
    SendMessageA(e, WM_CUT, 0, 0);
    EXPECT_EQ(Text(e), "");
    SendMessageA(e, WM_PASTE, 0, 0);
    // The first paste leaves the caret behind the pasted "el", so the second appends and gives
    // "elel". Had the text stayed selected, the second paste would have replaced it.
    SendMessageA(e, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(e), "elel");
    // EM_POSFROMCHAR returns client coordinates with x in the low word. Clicking at the left edge
    // of character 2 must put the caret in front of it.
    const LRESULT pos = SendMessageA(e, EM_POSFROMCHAR, 2, 0);
    ClickAt(e, LOWORD(pos), 5);
    EXPECT_EQ(Sel(e), Range(2, 2));

    // Dragging over the text selects it, from where the button went down to where it came up.
    const LRESULT from = SendMessageA(e, EM_POSFROMCHAR, 1, 0);
    const LRESULT to = SendMessageA(e, EM_POSFROMCHAR, 3, 0);
    // Runs from the left edge of character 1 to the left edge of character 3, so characters 1 and
    // 2 of "elel" are selected and the range is 1 to 3.
    tt::Drag(At(e, LOWORD(from), 5), At(e, LOWORD(to), 5));
    tt::PumpMessages();
    EXPECT_EQ(Sel(e), Range(1, 3));

    // WM_SETTEXT resets the modified flag and the undo.
    SetWindowTextA(e, "fresh");
    EXPECT_FALSE(SendMessageA(e, EM_GETMODIFY, 0, 0));
    EXPECT_FALSE(SendMessageA(e, EM_CANUNDO, 0, 0));
    EXPECT_EQ(GetWindowTextLengthA(e), 5);
    // Sent straight to the control, so the notification is tested without moving the focus to
    // another window.
    SendMessageA(e, WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(Codes(e).back(), EN_KILLFOCUS);
}

// What the keyboard's layout types comes with the key and becomes the edit's characters; without it the
// platform's US layout decides; text of an input method arrives without a key.
TEST_F(Controls, EditTakesTheCharactersTheLayoutTyped) {
    HWND e = Child("Edit", WS_BORDER | ES_AUTOHSCROLL, {10, 10, 210, 34});
    ASSERT_NE(e, nullptr);
    ClickAt(e, 5, 5);
    ASSERT_EQ(GetFocus(), e);
    const auto press = [](UINT vk, const char* characters) {
        // The characters travel with the press alone; the release has none. A null pointer and an
        // empty string mean different things here: the first falls back to the US table, the
        // second types nothing.
        telvio::user::InjectKey(vk, true, characters);
        telvio::user::InjectKey(vk, false);
    };
    press('B', "b");
    press(VK_OEM_PERIOD, "."); // as the US table would type it
    press(VK_OEM_2, "-");      // a layout with the hyphen where the US one has the slash
    press('E', "\xE9");        // a key the US table types as "e"
    press(VK_OEM_7, "");       // a dead key: nothing yet
    press('A', nullptr);       // no text: the US table
    // PressKey supplies no characters of its own, so the US table turns these four into "-29.",
    // with the decimal key of the number pad giving a full stop.
    Keys({VK_OEM_MINUS, '2', '9', VK_DECIMAL});
    Pump();
    telvio::user::InjectCharacters("\xFCx");
    Pump();
    // The literal is split after \xE9 because a hex escape takes as many hex digits as follow, and
    // the "a" would be read as one of them. "\xFCx" needs no split, since x is not a hex digit.
    EXPECT_EQ(Text(e), "b.-\xE9"
                       "a-29.\xFCx");
}

TEST_F(Controls, EditFiltersLimitsAndGuardsPasswords) {
    struct Case {
        DWORD style;
        std::vector<UINT> keys;
        const char* expect;
    } cases[] = {
        {ES_NUMBER, {'1', 'A', '2'}, "12"}, {ES_UPPERCASE, {'A', 'B'}, "AB"}, {ES_LOWERCASE, {'A'}, "a"},
        {ES_READONLY, {'A'}, "ro"},         {ES_PASSWORD, {'S', 'E'}, "se"},
    };
    for (const auto& c : cases) {
        // The read-only case starts with text, so a wrongly accepted key would show as "roa"; the
        // others start empty so that the result is only what was typed.
        HWND e = Child("Edit", ES_AUTOHSCROLL | c.style, {10, 10, 210, 34}, c.style == ES_READONLY ? "ro" : "");
        // Keys are delivered to the focused window, so the focus has to move to the new edit in
        // each round.
        SetFocus(e);
        Keys(c.keys);
        EXPECT_EQ(Text(e), c.expect) << c.style;
        DestroyWindow(e);
    }

    // A password is shown as its character and never leaves through the clipboard.
    HWND pw = Child("Edit", ES_PASSWORD | ES_AUTOHSCROLL, {10, 10, 210, 34}, "secret");
    // No password character was set, so this is the one ES_PASSWORD brings by default.
    EXPECT_EQ(SendMessageA(pw, EM_GETPASSWORDCHAR, 0, 0), '*');
    HWND plain = Child("Edit", ES_AUTOHSCROLL, {10, 40, 210, 64}, "public");
    SendMessageA(plain, EM_SETSEL, 0, -1);
    // Puts "public" on the clipboard first, so that a copy from the password field would be
    // noticed: the paste further down would then bring "secret" into the plain field.
    SendMessageA(plain, WM_COPY, 0, 0);
    SendMessageA(pw, EM_SETSEL, 0, -1);
    SendMessageA(pw, WM_COPY, 0, 0);
    // Selected again so that the paste replaces the text. With a bare caret at the end,
    // "publicpublic" would come out.
    SendMessageA(plain, EM_SETSEL, 0, -1);
    SendMessageA(plain, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(plain), "public");

    telvio::user::WindowSnapshot seen;
    ASSERT_TRUE(telvio::user::QueryWindow(pw, &seen));
    EXPECT_EQ(seen.text, ""); // not in the window directory either
    // The directory hides the text, but WM_GETTEXT inside the program must still return it, or a
    // login form could not read its own field.
    EXPECT_EQ(Text(pw), "secret");

    // The limit cuts what is put and says EN_MAXTEXT; without ES_AUTOHSCROLL the field takes what it shows.
    SendMessageA(plain, EM_LIMITTEXT, 8, 0);
    EXPECT_EQ(SendMessageA(plain, EM_GETLIMITTEXT, 0, 0), 8);
    // The caret stands after the six characters of "public" and the limit is 8, so two characters
    // of "xyz" fit: "publicxy", with one EN_MAXTEXT for the part cut off.
    SendMessageA(plain, EM_SETSEL, 6, 6);
    ClearLog();
    SendMessageA(plain, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("xyz"));
    EXPECT_EQ(Text(plain), "publicxy");
    EXPECT_EQ(CountCode(plain, EN_MAXTEXT), 1);
    // Only 30 pixels wide and without ES_AUTOHSCROLL. Unlike the character limit, which keeps what
    // fits, text too wide for the field is refused as a whole.
    HWND narrow = Child("Edit", 0, {10, 70, 40, 94});
    SendMessageA(narrow, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("a much longer text than fits"));
    EXPECT_EQ(Text(narrow), "");
    EXPECT_EQ(CountCode(narrow, EN_MAXTEXT), 1);
    // Without ES_AUTOVSCROLL a multi-line field takes no more lines than it shows.
    HWND low = Child("Edit", ES_MULTILINE | ES_AUTOHSCROLL, {10, 100, 200, 120});
    SendMessageA(low, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("one\r\ntwo"));
    EXPECT_EQ(Text(low), "");
    EXPECT_EQ(CountCode(low, EN_MAXTEXT), 1);
    // The same field takes a single line, which shows that the refusal above came from the second
    // line and not from the height as such.
    SendMessageA(low, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("one"));
    EXPECT_EQ(Text(low), "one");
}

TEST_F(Controls, ControlsPaintWithTheColoursTheirParentGives) {
    const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200), RGB(200, 200, 0)};
    HBRUSH brushes[4];
    for (int i = 0; i < 4; ++i)
        brushes[i] = CreateSolidBrush(colours[i]);
    Handlers()[parent_] = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
        // The position in this array ties a message to its brush and its colour: asked[i] is
        // answered with brushes[i], made from colours[i]. The three lists must keep the same
        // order.
        const UINT asked[] = {WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC, WM_CTLCOLORLISTBOX, WM_CTLCOLORSCROLLBAR};
        for (int i = 0; i < 4; ++i) {
            if (msg == asked[i]) {
                *r = reinterpret_cast<LRESULT>(brushes[i]);
                return true;
            }
        }
        // Any other message is left to the parent's normal handling.
        return false;
    };
    struct Case {
        const char* cls;
        DWORD style;
        // Index into colours. A read-only edit asks with WM_CTLCOLORSTATIC rather than
        // WM_CTLCOLOREDIT, so it expects colour 1 although its class is the same as in the first
        // case.
        int colour;
    } cases[] = {{"Edit", ES_AUTOHSCROLL, 0}, {"Edit", ES_READONLY, 1}, {"ListBox", 0, 2}, {"ScrollBar", SBS_HORZ, 3}};
    for (const auto& c : cases) {
        HWND w = Child(c.cls, c.style, {10, 10, 210, 60});
        UpdateWindow(w);
        // The control is 200 by 50, some 10000 pixels. The low bound of 1000 leaves room for
        // borders and for the arrows and thumb of the scroll bar.
        EXPECT_GT(PixelsOf(w, colours[c.colour]), 1000) << c.cls << " " << c.style;
        DestroyWindow(w);
    }
    // Deleted only after the last control is gone, because the handler gives these brushes out
    // whenever a control paints.
    for (HBRUSH b : brushes)
        DeleteObject(b);
}

TEST_F(Controls, MultiLineEditCountsLinesAndScrolls) {
    HWND e =
        Child("Edit", ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | ES_WANTRETURN, {10, 10, 210, 60});
    // The line breaks count as two characters each, so the lines begin at 0, 5, 16 and 18, and the
    // third is empty. The index checks below follow from these offsets.
    SetWindowTextA(e, "one\r\ntwo words\r\n\r\nfour");
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 1, 0), 5);
    EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 9, 0), -1);
    // EM_LINELENGTH takes a character index, not a line number: character 6 lies in "two words",
    // which has 9 characters.
    EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, 6, 0), 9);
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, 18, 0), 3);
    // EM_GETLINE reads the buffer's size from its first word and writes no terminator. Zeroing the
    // buffer first is what lets the string comparison below work.
    char line[16] = {};
    *reinterpret_cast<WORD*>(line) = sizeof(line);
    EXPECT_EQ(SendMessageA(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 9);
    EXPECT_STREQ(line, "two words");
    const LRESULT code = SendMessageA(e, WM_GETDLGCODE, 0, 0);
    EXPECT_TRUE(code & DLGC_WANTALLKEYS);

    // Typing Enter breaks the line; the caret walks lines with the arrows and the view follows it.
    SetFocus(e);
    SendMessageA(e, EM_SETSEL, 3, 3);
    Keys({VK_RETURN});
    // Enter at position 3 ends "one" early and leaves the old break on an empty line of its own,
    // so four lines become five.
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 5);
    EXPECT_EQ(Text(e).substr(0, 7), "one\r\n\r\n");
    Keys({VK_DOWN, VK_DOWN, VK_DOWN, VK_END});
    EXPECT_EQ(Sel(e).first, static_cast<DWORD>(Text(e).size()));
    EXPECT_GT(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    // The bar counts in lines from zero, so five lines give a maximum of 4 and the position equals
    // the first visible line.
    EXPECT_EQ(si.nMax, 4);
    EXPECT_EQ(si.nPos, SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0));
    SendMessageA(e, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    Shot(e, "edit_multiline.png");
}

// ---- list box ----

TEST_F(Controls, ListBoxSortsFindsAndAnswersErrors) {
    HWND l = Child("ListBox", LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER, {10, 10, 160, 100});
    for (const char* s : {"delta", "Alpha", "charlie", "bravo"})
        SendMessageA(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessageA(l, LB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(ListText(l, 0), "Alpha");
    EXPECT_EQ(ListText(l, 3), "delta");
    EXPECT_EQ(SendMessageA(l, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("zulu")), 1); // insert never sorts
    // A start index of -1 searches from the top. The search matches beginnings and ignores case,
    // and since "zulu" went in at 1, "charlie" now stands at 3.
    EXPECT_EQ(SendMessageA(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("CH")), 3);
    // The exact search wants the whole text, so a mere beginning finds nothing.
    EXPECT_EQ(SendMessageA(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ch")), LB_ERR);
    EXPECT_EQ(SendMessageA(l, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("br")), 2);
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageA(l, LB_SETITEMDATA, 2, 77), TRUE);
    EXPECT_EQ(SendMessageA(l, LB_GETITEMDATA, 2, 0), 77);
    EXPECT_EQ(SendMessageA(l, LB_GETTEXTLEN, 2, 0), 5);
    // Two kinds of refusal: index 9 lies beyond the five items, while LB_GETSELCOUNT and LB_SETSEL
    // belong to multiple-selection lists and fail here whatever the index.
    struct Bad {
        UINT msg;
        WPARAM w;
    } bad[] = {{LB_GETTEXTLEN, 9},   {LB_DELETESTRING, 9}, {LB_SETCURSEL, 9}, {LB_GETITEMDATA, 9},
               {LB_INSERTSTRING, 9}, {LB_GETSELCOUNT, 0},  {LB_SETSEL, 0},    {LB_SETTOPINDEX, 9}};
    for (const auto& b : bad)
        EXPECT_EQ(SendMessageA(l, b.msg, b.w, reinterpret_cast<LPARAM>("x")), LB_ERR) << b.msg;
    // Removes "zulu" and returns the number of items left, not the index.
    EXPECT_EQ(SendMessageA(l, LB_DELETESTRING, 1, 0), 4);
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 1); // the selection moved up with its item
    EXPECT_EQ(Codes(l).size(), 0u);                    // messages do not notify
    RECT r{};
    EXPECT_EQ(SendMessageA(l, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)), 0);
    const int h = static_cast<int>(SendMessageA(l, LB_GETITEMHEIGHT, 0, 0));
    // Item 1 begins exactly one item height down, as the list is not scrolled.
    EXPECT_EQ(r.top, h);
    // Only the low word is the index; the high word tells whether the point lay outside the list.
    EXPECT_EQ(LOWORD(SendMessageA(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, h + 1))), 1);
    SendMessageA(l, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Controls, ListBoxSelectsWithMouseAndKeysAndScrolls) {
    HWND l = Child("ListBox", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, {10, 10, 160, 100});
    char name[16];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(name, sizeof(name), "item %02d", i);
        SendMessageA(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    const int h = static_cast<int>(SendMessageA(l, LB_GETITEMHEIGHT, 0, 0));
    // Two pixels into the third row, which is item 2. The row height is asked from the list so
    // that the test does not depend on the font.
    ClickAt(l, 10, h * 2 + 2);
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(GetFocus(), l);
    EXPECT_EQ(CountCode(l, LBN_SETFOCUS), 1);
    EXPECT_EQ(CountCode(l, LBN_SELCHANGE), 1);
    const POINT p = At(l, 10, h * 3 + 2);
    // The first click of the pair selects item 3 and the second reports LBN_DBLCLK, so both the
    // selection and the code are checked.
    tt::DoubleClick(p.x, p.y);
    tt::PumpMessages();
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(CountCode(l, LBN_DBLCLK), 1);

    Keys({VK_DOWN});
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 4);
    Keys({VK_END});
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 19);
    EXPECT_GT(SendMessageA(l, LB_GETTOPINDEX, 0, 0), 0); // the selection was brought into view
    Keys({VK_HOME, 'I'});                                // typing a letter selects the next item that starts with it
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 1);
    Keys({'I'}); // and again the one after
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 2);

    // The wheel, the scroll bar arrow and WM_VSCROLL move the top index; the bar follows.
    SendMessageA(l, LB_SETTOPINDEX, 0, 0);
    const POINT mid = At(l, 20, 20);
    // One notch towards the user scrolls three lines, so the top index goes from 0 to 3.
    tt::Wheel(mid.x, mid.y, -1);
    tt::PumpMessages();
    EXPECT_EQ(SendMessageA(l, LB_GETTOPINDEX, 0, 0), 3);
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 3);
    RECT c{};
    GetClientRect(l, &c);
    // The bar lies outside the client area, so its arrow is reached by going 3 pixels past the
    // client's right edge.
    ClickAt(l, c.right + 3, c.bottom - 3); // the down arrow of the bar
    EXPECT_EQ(SendMessageA(l, LB_GETTOPINDEX, 0, 0), 4);
    SendMessageA(l, WM_VSCROLL, SB_BOTTOM, 0);
    // Scrolling stops when the last item fills the last full row: twenty items less the number of
    // whole rows in view.
    EXPECT_EQ(SendMessageA(l, LB_GETTOPINDEX, 0, 0), 20 - c.bottom / h);
    Shot(l, "listbox.png");
}

TEST_F(Controls, MultipleAndExtendedSelection) {
    HWND m = Child("ListBox", LBS_MULTIPLESEL | LBS_NOTIFY, {10, 10, 160, 100});
    HWND x = Child("ListBox", LBS_EXTENDEDSEL | LBS_NOTIFY, {200, 10, 350, 100});
    for (HWND l : {m, x})
        for (const char* s : {"a", "b", "c", "d", "e"})
            SendMessageA(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    const int h = static_cast<int>(SendMessageA(m, LB_GETITEMHEIGHT, 0, 0));
    ClickAt(m, 5, 1 * h + 2);
    ClickAt(m, 5, 3 * h + 2);
    ClickAt(m, 5, 1 * h + 2); // toggles off
    EXPECT_EQ(SendMessageA(m, LB_GETSELCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(m, LB_GETSEL, 3, 0), 1);
    // The caret follows the last click even when that click cleared the item, so it is on 1 while
    // the selection is on 3.
    EXPECT_EQ(SendMessageA(m, LB_GETCARETINDEX, 0, 0), 1);

    // A plain click selects item 1 and makes it the anchor; the Shift click on item 3 then selects
    // from the anchor, items 1 to 3.
    ClickAt(x, 5, 1 * h + 2);
    const POINT p = At(x, 5, 3 * h + 2);
    tt::KeyDown(VK_SHIFT);
    tt::Click(p.x, p.y);
    tt::KeyUp(VK_SHIFT);
    tt::PumpMessages();
    int items[8] = {};
    // An ASSERT, because the array entries below mean something only when three indexes were
    // written.
    ASSERT_EQ(SendMessageA(x, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(items)), 3);
    EXPECT_EQ(items[0], 1);
    EXPECT_EQ(items[2], 3);
    // An arrow or Home key without Shift drops the extended selection and leaves just the item it
    // lands on.
    Keys({VK_HOME});
    EXPECT_EQ(SendMessageA(x, LB_GETSELCOUNT, 0, 0), 1);
    // An index of -1 applies the change to all items.
    SendMessageA(x, LB_SETSEL, TRUE, -1);
    EXPECT_EQ(SendMessageA(x, LB_GETSELCOUNT, 0, 0), 5);
    SendMessageA(x, LB_SELITEMRANGEEX, 3, 1); // inverted: clears
    // Five items were selected and the inverted range cleared 1, 2 and 3, so 0 and 4 remain.
    EXPECT_EQ(SendMessageA(x, LB_GETSELCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(x, LB_SETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Controls, OwnerDrawnListAsksItsParentToMeasureDrawCompareAndDelete) {
    std::vector<MEASUREITEMSTRUCT> measured;
    std::vector<DRAWITEMSTRUCT> drawn;
    std::vector<ULONG_PTR> deleted;
    int compares = 0;
    // Installed before the list is made, so that no request goes unanswered. The structures are
    // copied because the pointers in lParam hold only while the message is handled.
    Handlers()[parent_] = [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* r) {
        if (msg == WM_MEASUREITEM) {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // The heights become 15, 22 and 30 for the data 5, 12 and 20, which the checks on item
            // height and position rely on.
            mis->itemHeight = static_cast<UINT>(10 + mis->itemData); // the data is the extra height
            measured.push_back(*mis);
            *r = TRUE;
            return true;
        }
        if (msg == WM_DRAWITEM) {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            drawn.push_back(*dis);
            HBRUSH b = CreateSolidBrush((dis->itemState & ODS_SELECTED) ? RGB(255, 0, 0) : RGB(0, 0, 255));
            FillRect(dis->hDC, &dis->rcItem, b);
            DeleteObject(b);
            *r = TRUE;
            return true;
        }
        if (msg == WM_COMPAREITEM) {
            auto* cis = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
            ++compares;
            *r = cis->itemData1 < cis->itemData2 ? -1 : cis->itemData1 > cis->itemData2 ? 1 : 0;
            return true;
        }
        if (msg == WM_DELETEITEM) {
            deleted.push_back(reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->itemData);
            *r = TRUE;
            return true;
        }
        return false;
    };
    HWND l = Child("ListBox", LBS_OWNERDRAWVARIABLE | LBS_SORT | LBS_NOTIFY, {10, 10, 160, 150});
    // Without LBS_HASSTRINGS the list stores the lParam itself as item data and never reads it as
    // text, so plain numbers can be added. The comparisons sort them to 5, 12, 20.
    for (ULONG_PTR d : {20u, 5u, 12u})
        SendMessageA(l, LB_ADDSTRING, 0, static_cast<LPARAM>(d));
    EXPECT_GT(compares, 0);
    EXPECT_EQ(SendMessageA(l, LB_GETITEMDATA, 0, 0), 5);
    EXPECT_EQ(SendMessageA(l, LB_GETITEMDATA, 2, 0), 20);
    // With variable heights the parent is asked once for each item added, not once for the list.
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_EQ(measured[0].CtlType, static_cast<UINT>(ODT_LISTBOX));
    EXPECT_EQ(measured[0].CtlID, static_cast<UINT>(kId));
    EXPECT_EQ(SendMessageA(l, LB_GETITEMHEIGHT, 1, 0), 22);
    RECT r{};
    SendMessageA(l, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.top, 15 + 22);                                                 // heights of the items above
    EXPECT_EQ(SendMessageA(l, LB_FINDSTRING, static_cast<WPARAM>(-1), 12), 1); // data lists search by data

    SendMessageA(l, LB_SETCURSEL, 1, 0);
    // Forgets earlier drawing so that the next paint alone is counted. The items need 15 + 22 + 30
    // = 67 pixels, so all three are in view and drawn from the top.
    drawn.clear();
    UpdateWindow(l);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1].itemID, 1u);
    EXPECT_TRUE(drawn[1].itemState & ODS_SELECTED);
    EXPECT_FALSE(drawn[0].itemState & ODS_SELECTED);
    EXPECT_EQ(drawn[1].itemData, 12u);
    EXPECT_EQ(drawn[1].hwndItem, l);
    EXPECT_GT(PixelsOf(l, RGB(255, 0, 0)), 100);
    Shot(l, "listbox_ownerdraw.png");

    SendMessageA(l, LB_DELETESTRING, 0, 0);
    DestroyWindow(l);
    // The 5 was reported when its item was deleted, the 12 and 20 when the window went, so each
    // item's data is given back exactly once.
    EXPECT_EQ(deleted, (std::vector<ULONG_PTR>{5, 12, 20}));
}

// ---- combo box ----

TEST_F(Controls, DropDownListOpensAPopupAndTakesAClickedItem) {
    HWND c = Child("ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, {10, 10, 160, 160});
    ASSERT_NE(c, nullptr);
    RECT w{};
    GetWindowRect(c, &w);
    EXPECT_LT(w.bottom - w.top, 40); // the field's height; the rest is for the list
    // The scroll bar asked for is the list's: the field shows its drop button alone, no arrows beside it.
    EXPECT_EQ(GetWindowLongA(c, GWL_STYLE) & WS_VSCROLL, 0);
    RECT field{};
    GetClientRect(c, &field);
    EXPECT_GE(field.right, w.right - w.left - 4) << "no scroll bar takes the field's width";
    RECT dropped{};
    SendMessageA(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    // The rectangle given at creation, 150 high, is the size with the list open, while the window
    // itself is only as high as the field.
    EXPECT_EQ(dropped.bottom - dropped.top, 150);
    for (const char* s : {"red", "green", "blue"})
        SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(Text(c), "green");
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXTLEN, 2, 0), 4);
    EXPECT_EQ(ListText(c, 2, CB_GETLBTEXT), "blue");
    EXPECT_EQ(SendMessageA(c, CB_LIMITTEXT, 5, 0), CB_ERR); // no edit to limit

    // This hits the text part and not the button: a drop-down list has no edit, so a click
    // anywhere in the field opens it.
    ClickAt(c, 20, 8);
    EXPECT_TRUE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    HWND popup = nullptr;
    // The dropped list is a top-level window, not a child of the combo, so it has to be looked up
    // by class. Only a visible one counts, as a closed combo keeps its list hidden.
    for (const auto& top : telvio::user::TopLevelWindowsInZOrder()) {
        if (top.className == "ComboLBox" && top.visible)
            popup = top.hwnd;
    }
    ASSERT_NE(popup, nullptr);
    RECT pr{};
    GetWindowRect(popup, &pr);
    EXPECT_EQ(pr.top, w.bottom);
    const int h = static_cast<int>(SendMessageA(popup, LB_GETITEMHEIGHT, 0, 0));
    Shot(popup, "combo_dropped.png");
    ClickAt(popup, 10, 2 * h + 2);
    EXPECT_FALSE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_FALSE(IsWindowVisible(popup));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Text(c), "blue");
    // The log reaches back to the combo's creation, so this also shows that adding strings and
    // CB_SETCURSEL notify nothing. The selection is reported before the list closes.
    EXPECT_EQ(Codes(c), (std::vector<WORD>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));

    // Keys in the closed list move the selection; F4 drops it, Esc cancels and keeps the old one.
    ClearLog();
    Keys({VK_UP});
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    Keys({VK_F4, VK_DOWN});
    EXPECT_TRUE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    Keys({VK_ESCAPE});
    EXPECT_FALSE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    // Traced: Up gives the first CBN_SELCHANGE, F4 the CBN_DROPDOWN, Down the second
    // CBN_SELCHANGE, and Esc the last two. A cancelled list sends no CBN_SELENDOK.
    EXPECT_EQ(Codes(c), (std::vector<WORD>{CBN_SELCHANGE, CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_CLOSEUP}));
    // Alt+Down is the other key that opens the list, and Enter then accepts. The log was cleared
    // after the mouse part and Esc only cancelled, so one CBN_SELENDOK is expected.
    tt::KeyDown(VK_MENU);
    tt::PressKey(VK_DOWN);
    tt::KeyUp(VK_MENU);
    tt::PumpMessages();
    EXPECT_TRUE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    Keys({VK_RETURN});
    EXPECT_FALSE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(CountCode(c, CBN_SELENDOK), 1);
    Shot(c, "combo_dropdownlist.png");
    DestroyWindow(c);
    // The list lives as long as its combo and must go with it, even though it is a top-level
    // window.
    EXPECT_FALSE(IsWindow(popup));
}

TEST_F(Controls, DropDownAndSimpleCombosEditTheirText) {
    HWND c = Child("ComboBox", CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_SORT, {10, 10, 160, 120});
    for (const char* s : {"pear", "apple", "plum"})
        SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(ListText(c, 0, CB_GETLBTEXT), "apple");
    // The combo gives its edit the id 1001 and, as the simple combo below shows, its list the id
    // 1000.
    HWND edit = GetDlgItem(c, 1001);
    ASSERT_NE(edit, nullptr);
    // The combo hands the focus on to its edit. The parent must still hear a single CBN_SETFOCUS,
    // not one for each of the two windows.
    SetFocus(c);
    EXPECT_EQ(GetFocus(), edit);
    Keys({'K', 'I', 'W', 'I'});
    EXPECT_EQ(Text(c), "kiwi");
    EXPECT_EQ(CountCode(c, CBN_EDITCHANGE), 4);
    EXPECT_EQ(CountCode(c, CBN_EDITUPDATE), 4);
    EXPECT_EQ(CountCode(c, CBN_SETFOCUS), 1);
    DWORD a = 0, b = 0;
    SendMessageA(c, CB_SETEDITSEL, 0, MAKELPARAM(1, 3));
    SendMessageA(c, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 3u);
    Keys({VK_DOWN}); // the arrow in the edit moves the list
    // "kiwi" is not in the list and nothing was selected, so the arrow begins at the first item.
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(c), "apple");
    EXPECT_EQ(SendMessageA(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("pl")), 2);
    EXPECT_EQ(Text(c), "plum");
    Shot(c, "combo_dropdown.png");

    HWND simple = Child("ComboBox", CBS_SIMPLE, {200, 10, 350, 150});
    for (const char* s : {"one", "two"})
        SendMessageA(simple, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    HWND list = GetDlgItem(simple, 1000);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    const int h = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    // The list of a simple combo is a visible child, so it is clicked directly; its second row is
    // "two".
    ClickAt(list, 5, h + 2);
    EXPECT_EQ(Text(simple), "two");
    EXPECT_EQ(CountCode(simple, CBN_SELCHANGE), 1);
    // Clicking into the other combo took the focus out of this one, which is reported once
    // although the focus was in its edit.
    EXPECT_EQ(CountCode(c, CBN_KILLFOCUS), 1);
    Shot(simple, "combo_simple.png");
}

TEST_F(Controls, OwnerDrawnComboMeasuresAndDrawsItsFieldAndItems) {
    std::vector<MEASUREITEMSTRUCT> measured;
    std::vector<DRAWITEMSTRUCT> drawn;
    Handlers()[parent_] = [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* r) {
        if (msg == WM_MEASUREITEM) {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // An item id of -1 asks for the height of the field; other ids ask for the list's
            // items. Two different answers show that the combo keeps them apart.
            mis->itemHeight = mis->itemID == static_cast<UINT>(-1) ? 30 : 18;
            measured.push_back(*mis);
        } else if (msg == WM_DRAWITEM) {
            drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        } else {
            return false;
        }
        *r = TRUE;
        return true;
    };
    HWND c = Child("ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, {10, 10, 160, 160});
    // The fixed heights are asked for while the window is being created, so the handler has to be
    // in place before Child is called.
    ASSERT_GE(measured.size(), 2u); // the field, then the list's items
    EXPECT_EQ(measured[0].CtlType, static_cast<UINT>(ODT_COMBOBOX));
    EXPECT_EQ(measured[0].itemID, static_cast<UINT>(-1));
    EXPECT_EQ(SendMessageA(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 30);
    EXPECT_EQ(SendMessageA(c, CB_GETITEMHEIGHT, 0, 0), 18);
    SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));
    SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second"));
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(Text(c), "second");
    drawn.clear();
    UpdateWindow(c);
    // While closed, the combo draws only its field, showing the selected item 1 and marked with
    // ODS_COMBOBOXEDIT.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(drawn[0].itemState & ODS_COMBOBOXEDIT);
    EXPECT_EQ(drawn[0].itemID, 1u);
    EXPECT_EQ(drawn[0].hwndItem, c);
    drawn.clear();
    SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
    tt::PumpMessages();
    ASSERT_GE(drawn.size(), 2u); // the items of the dropped list come to the combo's parent
    // The request must name the combo's type and id, not those of the inner list, because the
    // parent knows only the combo.
    EXPECT_EQ(drawn[0].CtlType, static_cast<UINT>(ODT_COMBOBOX));
    EXPECT_EQ(drawn[0].CtlID, static_cast<UINT>(kId));
    EXPECT_FALSE(drawn[0].itemState & ODS_COMBOBOXEDIT);
    SendMessageA(c, CB_SHOWDROPDOWN, FALSE, 0);
}

// ---- scroll bars ----

TEST_F(Controls, ScrollBarKeepsItsRangeAndReportsTheMouseToItsParent) {
    HWND s = Child("ScrollBar", SBS_HORZ, {10, 10, 210, 27});
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 500, 0};
    // The position 500 is pulled back to 100 - 10 + 1 = 91, and the call returns the position that
    // was set.
    EXPECT_EQ(SetScrollInfo(s, SB_CTL, &si, TRUE), 91); // the last position a full page allows
    // SetScrollPos returns the position before the change, hence 91 and not 40.
    EXPECT_EQ(SetScrollPos(s, SB_CTL, 40, TRUE), 91);
    EXPECT_EQ(GetScrollPos(s, SB_CTL), 40);
    int lo = -1, hi = -1;
    EXPECT_TRUE(GetScrollRange(s, SB_CTL, &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(SendMessageA(s, SBM_SETRANGE, 0, 50), 40);
    // With a range of 0 to 50 and a page of 10 the last position is 41, so 40 still fits and is
    // kept.
    EXPECT_EQ(SendMessageA(s, SBM_GETPOS, 0, 0), 40);
    // Back to the full range, because the thumb's place in the drag below is worked out for it.
    SendMessageA(s, SBM_SETRANGE, 0, 100);

    // The parent moves the bar itself, as a parent does.
    std::vector<std::pair<WORD, int>> seen;
    Handlers()[parent_] = [&](HWND, UINT msg, WPARAM w, LPARAM l, LRESULT* r) {
        if (msg != WM_HSCROLL || reinterpret_cast<HWND>(l) != s)
            return false;
        // The position is a signed 16-bit number in the high word, so it goes through short before
        // it is widened.
        seen.push_back({LOWORD(w), static_cast<short>(HIWORD(w))});
        // The bar only reports and does not move itself; without this call it would stay at 40
        // after the drag. Line and page codes are left without effect, so the clicks below do not
        // shift the thumb either.
        if (LOWORD(w) == SB_THUMBPOSITION)
            SetScrollPos(s, SB_CTL, static_cast<short>(HIWORD(w)), TRUE);
        *r = 0;
        return true;
    };
    ClickAt(s, 3, 8);
    // The arrows are 17 pixels wide, so on a bar of 200 the right one covers 183 to 199 and x =
    // 196 falls in it.
    ClickAt(s, 196, 8);
    ClickAt(s, 170, 8); // the track after the thumb
    using P = std::pair<WORD, int>;
    EXPECT_EQ(seen, (std::vector<P>{{SB_LINELEFT, 0},
                                    {SB_ENDSCROLL, 0},
                                    {SB_LINERIGHT, 0},
                                    {SB_ENDSCROLL, 0},
                                    {SB_PAGERIGHT, 0},
                                    {SB_ENDSCROLL, 0}}));
    // Dragging the thumb tracks and ends on the position it was let go at.
    seen.clear();
    const int arrow = 17; // the bar's height: square arrows
    // The numbers run: track 200 - 34 = 166, thumb 1660 / 101 = 16, its left edge 17 + 150 * 40 /
    // 91 = 82, and its middle 90, where the drag takes hold.
    const int track = 200 - 2 * arrow;
    const int thumb = track * 10 / 101;
    const int thumbX = arrow + (track - thumb) * 40 / 91 + thumb / 2;
    tt::Drag(At(s, thumbX, 8), At(s, 196 - arrow, 8), 4);
    tt::PumpMessages();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().first, SB_THUMBTRACK);
    // The last code but one carries the final position, since SB_ENDSCROLL closes the sequence.
    // The drag goes past the end of the thumb's way, so the position stops at 91.
    EXPECT_EQ(seen[seen.size() - 2], (P{SB_THUMBPOSITION, 91}));
    EXPECT_EQ(seen.back().first, SB_ENDSCROLL);
    EXPECT_EQ(GetScrollPos(s, SB_CTL), 91);
    SetFocus(s);
    seen.clear();
    Keys({VK_LEFT});
    EXPECT_EQ(seen, (std::vector<P>{{SB_LINELEFT, 0}, {SB_ENDSCROLL, 0}}));
    Shot(s, "scrollbar.png");
}

TEST_F(Controls, WindowScrollBarsKeepStatePerWindowAndShowWhenNeeded) {
    HWND w = Make("CtlParent", WS_CHILD | WS_VISIBLE, {10, 10, 200, 150}, parent_);
    SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, 0, 0};
    SetLastError(0);
    // The window has no scroll bar state yet, so the query fails with its own error code rather
    // than returning zeros.
    EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &si));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SCROLLBARS));
    si = {sizeof(si), SIF_RANGE | SIF_PAGE, 0, 49, 10, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL); // needed: shown
    RECT c{};
    GetClientRect(w, &c);
    // The window is 190 wide, and the bar that has just appeared takes its width from the client
    // area.
    EXPECT_EQ(c.right, 190 - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(SetScrollPos(w, SB_VERT, 45, FALSE), 0);
    // The 45 asked for is cut to the last full page: 49 - 10 + 1 = 40.
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 40);
    // Only the range is set, so the page of 10 stays. The range 0 to 5 has six units, which is
    // less than a page.
    si = {sizeof(si), SIF_RANGE, 0, 5, 0, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL); // all of it fits: hidden
    EXPECT_FALSE(SetScrollInfo(nullptr, SB_VERT, &si, TRUE));
    // 7 names none of the scroll bars, so the call fails.
    EXPECT_FALSE(GetScrollInfo(w, 7, &si));
    EXPECT_TRUE(ShowScrollBar(w, SB_HORZ, TRUE));
    EXPECT_TRUE(EnableScrollBar(w, SB_HORZ, ESB_DISABLE_BOTH));
    EXPECT_FALSE(EnableScrollBar(w, SB_HORZ, ESB_DISABLE_BOTH)); // already so
}

// ---- hot-key control ----

TEST_F(Controls, HotKeyControlBuildsCodesFromTheKeyboardAndItsRules) {
    HWND k = Child(HOTKEY_CLASSA, WS_BORDER, {10, 10, 200, 32});
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(Text(k), "None");
    SetFocus(k);
    tt::PressHotKey(MOD_CONTROL | MOD_SHIFT, VK_F5);
    tt::PumpMessages();
    const LRESULT code = SendMessageA(k, HKM_GETHOTKEY, 0, 0);
    // The low byte is the key, the high byte the modifiers. Those are the control's own HOTKEYF
    // flags, not the MOD values used to press the key.
    EXPECT_EQ(LOBYTE(code), VK_F5);
    EXPECT_EQ(HIBYTE(code), HOTKEYF_CONTROL | HOTKEYF_SHIFT);
    EXPECT_EQ(Text(k), "Ctrl + Shift + F5");
    EXPECT_GE(CountCode(k, EN_CHANGE), 1);
    Shot(k, "hotkey.png");

    // A combination the rules forbid takes the replacement modifiers; Backspace clears.
    SendMessageA(k, HKM_SETRULES, HKCOMB_NONE | HKCOMB_S, MAKELPARAM(HOTKEYF_ALT, 0));
    Keys({'Q'});
    // Q alone breaks the HKCOMB_NONE rule, so Alt is put in and the code becomes Alt+Q.
    EXPECT_EQ(SendMessageA(k, HKM_GETHOTKEY, 0, 0), MAKEWORD('Q', HOTKEYF_ALT));
    Keys({VK_BACK});
    EXPECT_EQ(SendMessageA(k, HKM_GETHOTKEY, 0, 0), 0);
    SendMessageA(k, HKM_SETHOTKEY, MAKEWORD('T', HOTKEYF_ALT | HOTKEYF_EXT), 0);
    EXPECT_EQ(SendMessageA(k, HKM_GETHOTKEY, 0, 0), MAKEWORD('T', HOTKEYF_ALT | HOTKEYF_EXT));
    // The extended-key flag is kept in the code but does not appear in the text.
    EXPECT_EQ(Text(k), "Alt + T");
}

// ---- buttons and statics ----

TEST_F(Controls, OwnerDrawnButtonsRadioGroupsAndDoubleClicks) {
    std::vector<DRAWITEMSTRUCT> drawn;
    Handlers()[parent_] = [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* r) {
        if (msg != WM_DRAWITEM)
            return false;
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        drawn.push_back(*dis);
        HBRUSH b = CreateSolidBrush(RGB(0, 128, 0));
        FillRect(dis->hDC, &dis->rcItem, b);
        DeleteObject(b);
        *r = TRUE;
        return true;
    };
    HWND od = Child("BUTTON", BS_OWNERDRAW, {10, 10, 90, 40}, "draw");
    UpdateWindow(od);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().CtlType, static_cast<UINT>(ODT_BUTTON));
    EXPECT_EQ(drawn.back().hwndItem, od);
    // The button is 80 by 30, and the exact count shows that the parent's fill covers it wholly:
    // the control adds no border or text of its own.
    EXPECT_EQ(PixelsOf(od, RGB(0, 128, 0)), 80 * 30);
    const POINT p = At(od, 10, 10);
    SetFocus(od);
    SendMessageA(od, WM_KEYDOWN, VK_SPACE, 0);
    // Checked without pumping, so the button has to redraw inside the key message and not at some
    // later paint.
    EXPECT_TRUE(drawn.back().itemState & ODS_SELECTED);
    EXPECT_TRUE(drawn.back().itemState & ODS_FOCUS);
    SendMessageA(od, WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(CountCode(od, BN_CLICKED), 1);
    tt::DoubleClick(p.x, p.y);
    tt::PumpMessages();
    EXPECT_EQ(CountCode(od, BN_DOUBLECLICKED), 1);
    EXPECT_EQ(CountCode(od, BN_CLICKED), 2); // the first click of the two
    Shot(od, "button_ownerdraw.png");

    // Automatic radio buttons clear only their own group.
    HWND a1 = Child("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, {100, 10, 200, 30}, "a1");
    // Has no WS_GROUP and so belongs to the group a1 opened; b1 carries the style and begins a new
    // one.
    HWND a2 = Child("BUTTON", BS_AUTORADIOBUTTON, {100, 30, 200, 50}, "a2");
    HWND b1 = Child("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, {100, 60, 200, 80}, "b1");
    SendMessageA(b1, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(a1, BM_CLICK, 0, 0);
    SendMessageA(a2, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageA(a1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(a2, BM_GETCHECK, 0, 0), BST_CHECKED);
    // Clicking a1 and a2 walked through their group, but the check set on b1 must survive it.
    EXPECT_EQ(SendMessageA(b1, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(Controls, AGroupBoxLetsTheMouseThroughToTheControlsItFrames) {
    // The frame is made first, so it lies above the check box it encloses.
    HWND group = Child("BUTTON", BS_GROUPBOX, {10, 10, 210, 110}, "Group");
    HWND check = Child("BUTTON", BS_AUTOCHECKBOX, {30, 40, 150, 60}, "inside");
    // GW_CHILD returns the topmost child, so this confirms that the frame really covers the check
    // box; otherwise the click below would prove nothing.
    ASSERT_EQ(GetWindow(parent_, GW_CHILD), group);
    ClickAt(check, 20, 10);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(CountCode(check, BN_CLICKED), 1);
    // On the frame's own text there is nothing beneath but the parent.
    EXPECT_EQ(WindowFromPoint(At(group, 20, 3)), parent_);
}

TEST_F(Controls, BitmapStaticFitsItsPictureAndNotifiesClicks) {
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 24, 16);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bmp);
    RECT all{0, 0, 24, 16};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(mem, &all, red);
    // Taken out of the memory DC before the static gets it, because a bitmap can be selected into
    // only one DC at a time.
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);

    HWND s = Child("STATIC", SS_BITMAP | SS_NOTIFY, {10, 10, 110, 110});
    // Returns the image that was there before, and there was none.
    EXPECT_EQ(SendMessageA(s, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp)), 0);
    EXPECT_EQ(SendMessageA(s, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(bmp));
    RECT c{};
    GetClientRect(s, &c);
    // The control was made 100 by 100 and shrinks to the 24 by 16 of its picture.
    EXPECT_EQ(c.right, 24);
    EXPECT_EQ(c.bottom, 16);
    UpdateWindow(s);
    EXPECT_EQ(PixelsOf(s, RGB(255, 0, 0)), 24 * 16);
    // The parent hears of clicks only because of SS_NOTIFY.
    ClickAt(s, 5, 5);
    EXPECT_EQ(CountCode(s, STN_CLICKED), 1);
    Shot(s, "static_bitmap.png");

    HWND centred = Child("STATIC", SS_BITMAP | SS_CENTERIMAGE, {150, 10, 250, 110});
    SendMessageA(centred, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp));
    GetClientRect(centred, &c);
    // With SS_CENTERIMAGE the control keeps its size and the picture moves instead.
    EXPECT_EQ(c.right, 100);
    UpdateWindow(centred);
    auto shot = tt::CaptureWindow(centred);
    ASSERT_NE(shot, nullptr);
    // The centred place: (100 - 24) / 2 = 38 across and (100 - 16) / 2 = 42 down, plus the
    // picture's size. Finding all 384 red pixels inside leaves no room for an offset.
    RECT middle{38, 42, 62, 58};
    EXPECT_EQ(tt::CountPixels(*shot, RGB(255, 0, 0), &middle), 24 * 16);
    HWND etched = Child("STATIC", SS_ETCHEDHORZ, {10, 150, 200, 152});
    UpdateWindow(etched);
    EXPECT_GT(PixelsOf(etched, GetSysColor(COLOR_BTNSHADOW)), 100);
    // Both statics show the same bitmap, which stays the test's own, so they are destroyed before
    // it is deleted.
    DestroyWindow(s);
    DestroyWindow(centred);
    DeleteObject(red);
    DeleteObject(bmp);
}
