// The common controls: the list view in report view with its header, and the tool tip, driven by messages and
// by injected mouse input, with the notifications their parents get.
#include "UserTestSupport.h"

#include "testing/Screen.h"
#include "win32/clock.h"
#include "win32/prefix.h"

#include <string>
#include <vector>

using namespace usertest;
namespace tt = telvio::testing;

namespace {

// Passed in CreateWindowExA's menu parameter, which a child window takes as its id.
constexpr int kListId = 201;

// One WM_NOTIFY as the parent received it. item and sub stay -1 and the states stay 0 unless the
// code is one whose lParam the handler reads as NMLISTVIEW.
struct Notice {
    HWND from;
    UINT code;
    int item;
    int sub;
    UINT newState;
    UINT oldState;
};

// Gives each test a parent window whose handler records what the controls send it and replies with
// values the test can set. The records pile up over a test, so a step that checks them clears them
// first. The replies, refuseDelta and acceptEdit, have to be set before the action that makes the
// control ask.
class CommonControls : public ::testing::Test {
protected:
    // Creates the parent with a handler that returns true, with *result set, for the messages it
    // answers, and false for the others. The handler captures this, so it must not outlive the
    // fixture.
    void SetUp() override {
        RegisterClassOnce("CommonParent", CS_DBLCLKS, GetSysColorBrush(COLOR_BTNFACE));
        parent_ = Make(
            "CommonParent", WS_POPUP | WS_VISIBLE, {100, 100, 600, 400}, nullptr, 0,
            [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
                if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
                    // The position is the high word, read as signed so that a negative one does
                    // not turn into a large number.
                    scrolls.push_back({msg, LOWORD(wParam), static_cast<short>(HIWORD(wParam))});
                    *result = 0;
                    return true;
                }
                if (msg == WM_NOTIFY) {
                    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
                    // Answered before a Notice is built, so up-down steps show up in deltas and
                    // not in notices. A nonzero reply refuses the step.
                    if (hdr->code == UDN_DELTAPOS) {
                        auto* nm = reinterpret_cast<NMUPDOWN*>(lParam);
                        deltas.push_back(nm->iDelta);
                        *result = refuseDelta;
                        return true;
                    }
                    // NMHDR comes first in each of the larger structures, so the code can be read
                    // before choosing which structure lParam really points to.
                    Notice n{hdr->hwndFrom, hdr->code, -1, -1, 0, 0};
                    // The list is asked from inside its own notification, so editAtBegin holds the
                    // state at that moment, before LVM_EDITLABELA has returned to the test.
                    if (hdr->code == LVN_BEGINLABELEDITA) {
                        // The edit is there for the parent to take over, still hidden.
                        HWND edit = reinterpret_cast<HWND>(SendMessageA(hdr->hwndFrom, LVM_GETEDITCONTROL, 0, 0));
                        editAtBegin = edit ? (IsWindowVisible(edit) ? 2 : 1) : 0;
                    }
                    // The item fields are read just for these codes, because lParam points to
                    // other structures for other codes. NM_CLICK from a list view carries
                    // NMITEMACTIVATE, which begins with the same fields as NMLISTVIEW.
                    if (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_COLUMNCLICK || hdr->code == NM_CLICK ||
                        hdr->code == LVN_BEGINDRAG) {
                        auto* nm = reinterpret_cast<NMLISTVIEW*>(lParam);
                        n.item = nm->iItem, n.sub = nm->iSubItem, n.newState = nm->uNewState,
                        n.oldState = nm->uOldState;
                    }
                    // The text is written into the buffer inside the structure, so no pointer has
                    // to stay valid after the reply. A tool with id 7 gets "tool 7".
                    if (hdr->code == TTN_NEEDTEXTA) {
                        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
                        std::snprintf(info->szText, sizeof info->szText, "tool %u", static_cast<unsigned>(hdr->idFrom));
                    }
                    // A null pszText means that the edit was cancelled. The reply decides whether
                    // the list keeps the new text, so this branch returns before the common reply
                    // of 0 below could replace acceptEdit.
                    if (hdr->code == LVN_ENDLABELEDITA) {
                        auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
                        edited = info->item.pszText ? info->item.pszText : "<cancelled>";
                        *result = acceptEdit;
                        notices.push_back(n);
                        return true;
                    }
                    // The reply of 0 that follows also serves LVN_BEGINLABELEDITA, where it lets
                    // the edit go ahead.
                    notices.push_back(n);
                    *result = 0;
                    return true;
                }
                if (msg == WM_DRAWITEM) {
                    auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
                    // One entry per row drawn, in drawing order, so a test can see both which rows
                    // were asked for and how often.
                    drawn.push_back(static_cast<int>(dis->itemID));
                    // Plain fills, red for a selected row and blue for the others, let a test
                    // count a row's pixels by exact colour.
                    HBRUSH b = CreateSolidBrush(dis->itemState & ODS_SELECTED ? RGB(200, 0, 0) : RGB(0, 0, 200));
                    FillRect(dis->hDC, &dis->rcItem, b);
                    DeleteObject(b);
                    *result = TRUE;
                    return true;
                }
                return false;
            });
        ASSERT_NE(parent_, nullptr);
        Pump();
    }
    // Destroying the parent destroys its child controls too. The handler's entry is removed as
    // well, since it points into this fixture.
    void TearDown() override {
        DestroyWindow(parent_);
        Handlers().erase(parent_);
    }

    int editAtBegin = -1; // 0 no edit, 1 a hidden one, 2 a visible one
    // Counts a code from whichever control sent it; Codes looks at one sender and keeps the order.
    int Count(UINT code) const {
        int n = 0;
        for (const Notice& notice : notices)
            n += notice.code == code ? 1 : 0;
        return n;
    }

    // Builds a report list with three columns of 100 pixels and three rows, and returns it with
    // notices empty, so that a test sees just what its own actions cause. drawn is not cleared
    // here.
    HWND List(DWORD style = 0) {
        HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 10, 10, 400, 200,
                                    parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), nullptr, nullptr);
        const char* titles[] = {"Time", "Title", "Channel"};
        for (int c = 0; c < 3; ++c) {
            LVCOLUMNA col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            // The structure's text field is not const because it also serves for reading texts
            // back. Inserting only reads it.
            col.pszText = const_cast<char*>(titles[c]);
            col.cx = 100;
            col.fmt = c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
            SendMessageA(list, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&col));
        }
        const char* rows[][3] = {{"20:15", "News", "1"}, {"18:00", "Weather", "2"}, {"21:00", "Film", "12"}};
        for (int r = 0; r < 3; ++r) {
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = r;
            item.pszText = const_cast<char*>(rows[r][0]);
            // The rows carry 0, 10 and 20 as their data, which gives the sort callback a key that
            // does not depend on the texts.
            item.lParam = r * 10;
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            // Starts at 1 because column 0's text came in with the item itself.
            for (int c = 1; c < 3; ++c) {
                LVITEMA sub{};
                sub.iSubItem = c;
                sub.pszText = const_cast<char*>(rows[r][c]);
                SendMessageA(list, LVM_SETITEMTEXTA, r, reinterpret_cast<LPARAM>(&sub));
            }
        }
        // Pending messages are handled before the clear; otherwise notices from building the list
        // could arrive in the middle of a test.
        Pump();
        notices.clear();
        return list;
    }

    // Reads one cell through LVM_GETITEMTEXTA, with the row in wParam and the column in iSubItem.
    // The buffer takes up to 63 characters and the ending zero, enough for the short texts used
    // here.
    static std::string Text(HWND list, int item, int sub) {
        char buffer[64] = {};
        LVITEMA lv{};
        lv.iSubItem = sub;
        lv.pszText = buffer;
        lv.cchTextMax = sizeof buffer;
        SendMessageA(list, LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(&lv));
        return buffer;
    }

    static POINT ScreenOf(HWND hwnd, POINT client) {
        ClientToScreen(hwnd, &client);
        return client;
    }

    // The codes one window sent, in order of arrival, so that a test can compare the whole
    // sequence or just its first entry.
    std::vector<UINT> Codes(HWND from) const {
        std::vector<UINT> codes;
        for (const Notice& n : notices)
            if (n.from == from)
                codes.push_back(n.code);
        return codes;
    }

    // One WM_HSCROLL or WM_VSCROLL sent to the parent. The defaulted comparison lets a test
    // compare a whole vector of them with the expected sequence.
    struct Scroll {
        UINT msg;
        WORD code;
        int pos;
        bool operator==(const Scroll&) const = default;
    };
    // Takes the place as edges in the parent's client area and turns them into a size: {20, 20,
    // 224, 40} makes a control of 204 by 20.
    HWND Child(const char* cls, DWORD style, RECT r, int id) {
        return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                               nullptr);
    }

    HWND parent_ = nullptr;
    std::vector<Scroll> scrolls;
    std::vector<int> deltas;
    // Reply to UDN_DELTAPOS: 0 lets the step happen, anything else stops it.
    LRESULT refuseDelta = 0;
    std::vector<Notice> notices;
    std::vector<int> drawn;
    // The text of the last finished label edit, or "<cancelled>" when the list reported no text.
    std::string edited;
    // Reply to LVN_ENDLABELEDITA: TRUE makes the list store the new text, FALSE keeps the old one.
    LRESULT acceptEdit = TRUE;
};

} // namespace

TEST_F(CommonControls, ListKeepsColumnsItemsAndTextsAndSortsByCallback) {
    HWND list = List();
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(Text(list, 2, 1), "Film");
    EXPECT_EQ(Text(list, 0, 2), "1");
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 100);

    // Sorted by the item data, descending.
    SendMessageA(list, LVM_SORTITEMS, 0,
                 reinterpret_cast<LPARAM>(+[](LPARAM a, LPARAM b, LPARAM) -> int { return static_cast<int>(b - a); }));
    // The callback gets the items' data, and b - a puts 20, 10, 0 in that order: "Film" at 21:00
    // first, "News" at 20:15 last. The times then read 21:00, 18:00, 20:15, which shows that the
    // data was sorted and not the text.
    EXPECT_EQ(Text(list, 0, 0), "21:00");
    EXPECT_EQ(Text(list, 2, 0), "20:15");

    // Auto-size takes the widest text; with the header, the title counts too.
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
    const int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0));
    // "Weather" is the widest text in column 1, and the list adds 12 pixels to it.
    EXPECT_EQ(width,
              static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("Weather"))) + 12);
    HDITEMA hd{};
    hd.mask = HDI_WIDTH;
    SendMessageA(header, HDM_GETITEMA, 1, reinterpret_cast<LPARAM>(&hd));
    // The header keeps widths of its own to draw with, so it has to follow a change made through
    // the list.
    EXPECT_EQ(hd.cxy, width);
    // With the header, a middle column takes its texts' width; the last one fills the rest of the list.
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), width);
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 2, LVSCW_AUTOSIZE_USEHEADER);
    RECT client{};
    GetClientRect(list, &client);
    // Column 0 is still 100 wide and column 1 has the measured width, so the last column gets what
    // is left of the client area.
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 2, 0), client.right - 100 - width);

    // Deleting: the count drops, the others move up.
    EXPECT_TRUE(SendMessageA(list, LVM_DELETEITEM, 0, 0));
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 2);
    // After the sort the rows were 21:00, 18:00, 20:15, so removing row 0 brings 18:00 to the top.
    EXPECT_EQ(Text(list, 0, 0), "18:00");
    // Two rows are left, so index 5 names none and the list reports failure.
    EXPECT_FALSE(SendMessageA(list, LVM_DELETEITEM, 5, 0));
}

TEST_F(CommonControls, ClicksSelectRowsAndHeaderClicksBecomeColumnClicks) {
    HWND list = List(LVS_SINGLESEL);
    RECT row{};
    // The left field carries the wanted part of the row into the message, which then overwrites
    // the whole rectangle with the answer.
    row.left = LVIR_BOUNDS;
    SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    // With columns of 100 pixels, x = 150 lies in column 1, which is the sub-item the click must
    // report.
    const POINT onRow = ScreenOf(list, POINT{150, (row.top + row.bottom) / 2});
    tt::Click(onRow.x, onRow.y);
    Pump();
    // Starting from -1 searches from the first row on, so the answer is the first selected row.
    EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 1, LVIS_FOCUSED), LVIS_FOCUSED);
    EXPECT_EQ(GetFocus(), list);
    ASSERT_FALSE(notices.empty());
    // NM_CLICK comes last, after the notices about the row's changed state.
    EXPECT_EQ(notices.back().code, NM_CLICK);
    EXPECT_EQ(notices.back().item, 1);
    EXPECT_EQ(notices.back().sub, 1);

    // The arrow key moves the selection.
    notices.clear();
    // The key reaches the list because the click gave it the focus, as checked above.
    tt::PressKey(VK_DOWN);
    Pump();
    EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    // The key itself is told first; the changes of selection it causes follow.
    EXPECT_EQ(Codes(list).front(), LVN_KEYDOWN);

    // A click on the header's second item.
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    RECT item{};
    SendMessageA(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    const POINT onTitle = ScreenOf(header, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
    notices.clear();
    tt::Click(onTitle.x, onTitle.y);
    Pump();
    // The whole sequence is compared, so a header click that also changed a row's state would fail
    // here.
    ASSERT_EQ(Codes(list), std::vector<UINT>{LVN_COLUMNCLICK});
    EXPECT_EQ(notices.back().sub, 1);

    // Dragging the first divider widens the first column.
    const POINT divider = ScreenOf(header, POINT{item.left, (item.top + item.bottom) / 2});
    tt::Drag(divider, POINT{divider.x + 30, divider.y});
    Pump();
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 130);
}

TEST_F(CommonControls, OwnerDrawnRowsAreDrawnByTheParent) {
    // The list does not have the focus in this test, so the style asks for the selection to be
    // shown all the same.
    HWND list = List(LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS);
    LVITEMA state{};
    // The mask says which state bits the message may change; setting both fields alike turns on
    // selection and leaves the rest alone.
    state.state = state.stateMask = LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    // Drops what was drawn while the list was being built. UpdateWindow below then paints before
    // it returns, so drawn holds exactly one pass over the three rows.
    drawn.clear();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
    auto shot = tt::CaptureWindow(list);
    ASSERT_NE(shot, nullptr);
    RECT row{};
    row.left = LVIR_BOUNDS;
    SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    // The count must equal the row's full area, so the parent's fill covers the selected row
    // completely, nothing is painted over it, and no other place has that red.
    EXPECT_EQ(tt::CountPixels(*shot, RGB(200, 0, 0)), (row.right - row.left) * (row.bottom - row.top));
    // Into the test process's own temporary prefix: two runs at once never meet.
    EXPECT_TRUE(tt::SaveWindowScreenshot(list, telvio::win32::PrefixRoot() + "/listview_ownerdraw.png"));
}

TEST_F(CommonControls, LabelEditEndsWithTheParentsAnswer) {
    HWND list = List(LVS_EDITLABELS);
    HWND edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, 1, 0));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0)), edit);
    SetWindowTextA(edit, "19:30");
    // Sent straight to the edit and not posted, so the edit has ended and the parent has answered
    // by the time the call returns.
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(edited, "19:30");
    EXPECT_EQ(Text(list, 1, 0), "19:30");
    EXPECT_FALSE(IsWindow(edit));

    // Escape cancels; a refusing parent keeps the old text.
    edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, 0, 0));
    SetWindowTextA(edit, "x");
    SendMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(edited, "<cancelled>");
    EXPECT_EQ(Text(list, 0, 0), "20:15");
    acceptEdit = FALSE;
    edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, 0, 0));
    SetWindowTextA(edit, "y");
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
    // The parent did receive "y"; the row keeps "20:15" purely because of its FALSE reply.
    EXPECT_EQ(edited, "y");
    EXPECT_EQ(Text(list, 0, 0), "20:15");
}

TEST_F(CommonControls, LabelEditIsOfferedHiddenAndStartsOnASecondClickAndDragsAreTold) {
    // Time now moves on when the test advances it, so the waits below do not depend on how fast
    // the machine is.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    HWND list = List(LVS_EDITLABELS);
    HWND edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, 1, 0));
    ASSERT_NE(edit, nullptr);
    // The edit existed but was hidden while the parent was being told, and is visible once the
    // message has returned.
    EXPECT_EQ(editAtBegin, 1);
    EXPECT_TRUE(IsWindowVisible(edit));
    RECT label{}, placed{};
    label.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&label));
    GetWindowRect(edit, &placed);
    // The label's rectangle is in the list's client coordinates and the edit's is in screen
    // coordinates, so one is converted before they are compared.
    POINT origin{label.left, label.top};
    ClientToScreen(list, &origin);
    EXPECT_EQ(placed.left, origin.x);
    EXPECT_EQ(placed.top, origin.y);
    SendMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(IsWindow(edit));

    // A second click on the focused row starts an edit once the double-click time passed without a press.
    RECT row{};
    row.left = LVIR_BOUNDS;
    SendMessageA(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
    POINT at{row.left + 20, (row.top + row.bottom) / 2};
    ClientToScreen(list, &at);
    tt::Click(at.x, at.y);
    Pump();
    // No virtual time passes between the two clicks, so the second lands 10 pixels away; on the
    // same spot it could pair with the first as a double click.
    tt::Click(at.x + 10, at.y);
    Pump();
    // Not started yet: the list still has to wait, in case another press follows.
    EXPECT_EQ(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0), 0);
    telvio::win32::clock::AdvanceVirtualTimeForTesting(600'000'000);
    Pump();
    edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    SendMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0);

    // A press that moves past the drag distance tells the start of a drag, once.
    notices.clear();
    telvio::user::InjectMouseMove(at);
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, at);
    Pump();
    // Five moves of 4 pixels, each pumped by itself, go on well after the drag has begun. A list
    // that told the start on each further move would be caught by the count below.
    for (int dy = 4; dy <= 20; dy += 4) {
        telvio::user::InjectMouseMove(POINT{at.x, at.y - dy});
        Pump();
    }
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, POINT{at.x, at.y - 20});
    Pump();
    EXPECT_EQ(Count(LVN_BEGINDRAG), 1);
    for (const Notice& n : notices) {
        if (n.code == LVN_BEGINDRAG) {
            // The drag belongs to the row that was pressed, even though the pointer has moved up
            // since.
            EXPECT_EQ(n.item, 2);
        }
    }
    // This step is as long as the one that opened the edit above, so an edit still waiting from
    // the press would appear now.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(600'000'000);
    Pump();
    EXPECT_EQ(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0), 0) << "a drag starts no edit";
}

TEST_F(CommonControls, ToolTipShowsAfterTheDelayWithTheTextItsToolAsksFor) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent_,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    TTTOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent_;
    ti.uId = 7;
    // In the client coordinates of the tool's window. The relayed point (20, 20) lies inside it.
    ti.rect = RECT{0, 0, 100, 50};
    ti.lpszText = LPSTR_TEXTCALLBACKA;
    ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);

    // The mouse is where the relayed move says: the control looks at the cursor before it shows the tip.
    telvio::user::InjectMouseMove(POINT{120, 120});
    Pump();
    MSG move{parent_, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20), 0, {}};
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));
    telvio::win32::clock::AdvanceVirtualTimeForTesting(600'000'000);
    Pump();
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_NE(std::find_if(notices.begin(), notices.end(), [](const Notice& n) { return n.code == TTN_NEEDTEXTA; }),
              notices.end());
    // A click takes it away.
    MSG press{parent_, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20), 0, {}};
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&press));
    EXPECT_FALSE(IsWindowVisible(tip));

    // A tracking tool shows where its owner puts it, at once.
    TTTOOLINFOA track{};
    track.cbSize = sizeof track;
    track.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    track.hwnd = parent_;
    track.uId = 8;
    track.lpszText = const_cast<char*>("Channel 12");
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&track));
    // The position is set before the tool is activated, so the tip already has its place when it
    // first shows.
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 200));
    SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&track));
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(WindowRect(tip).left, 300);
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(320, 210));
    EXPECT_EQ(WindowRect(tip).left, 320);
    EXPECT_EQ(WindowRect(tip).top, 210);

    // Near the monitor's right and bottom edges it stays whole on the monitor: moved there, shown there, and
    // when its text grows; it goes back to the asked point once its text fits there again.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{300, 200}, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT m = monitor.rcMonitor;
    // Checks that the tip lies entirely on the monitor. Right and bottom edges are exclusive, so
    // touching the monitor's edge is allowed.
    auto whole = [&](const char* when) {
        const RECT r = WindowRect(tip);
        EXPECT_TRUE(r.left >= m.left && r.top >= m.top && r.right <= m.right && r.bottom <= m.bottom)
            << when << ": the tip at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
    };
    // The width of "Channel 12" on one line, used below to tell a tip that was moved from one that
    // was resized.
    const int width = WindowRect(tip).right - WindowRect(tip).left;
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(m.right - 10, m.bottom - 5));
    whole("moved to the corner");
    EXPECT_EQ(WindowRect(tip).right - WindowRect(tip).left, width);
    SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&track));
    // Moved while hidden, to a point where half the tip would stick out on the right, so the
    // correction has to happen on showing. The top fits and must stay as asked.
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(m.right - width / 2, m.top + 40));
    SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&track));
    whole("shown at the right edge");
    EXPECT_EQ(WindowRect(tip).top, m.top + 40);
    // Leaves 20 pixels to spare for the short text, while a text more than three times as wide has
    // to push the tip to the left.
    const LONG asked = m.right - width - 20;
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(asked, m.top + 40));
    EXPECT_EQ(WindowRect(tip).left, asked);
    track.lpszText = const_cast<char*>("C:\\My Documents\\A recording of channel 12 with a long name.avi");
    SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&track));
    whole("its text grown");
    EXPECT_GT(WindowRect(tip).right - WindowRect(tip).left, 3 * width);
    track.lpszText = const_cast<char*>("Channel 12");
    SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&track));
    // The tip returns to the asked point, so the control must remember that point and not the
    // corrected one it had moved to.
    EXPECT_EQ(WindowRect(tip).left, asked);
    EXPECT_EQ(WindowRect(tip).right - WindowRect(tip).left, width);
    const int height = WindowRect(tip).bottom - WindowRect(tip).top;

    // Text wider than the whole monitor is wrapped to it, words and a path without a space alike, and painted
    // on every line.
    std::string words, path = "C:";
    // Both strings grow in each pass, but the length of words ends the loop. It gains 26
    // characters a pass, so 16 passes give 416 characters, and a path of 178 without a space.
    while (words.size() < 400)
        words += "a recording of channel 12 ", path += "\\Recordings";
    for (const std::string& text : {words, path}) {
        track.lpszText = const_cast<char*>(text.c_str());
        SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&track));
        whole(text.substr(0, 12).c_str());
        const RECT r = WindowRect(tip);
        // A tip of one line is its text plus 4 pixels above and 4 below. Two lines need 2 *
        // (height - 8) + 8, which is 2 * height - 8; a height of 21 would give 34.
        EXPECT_GE(r.bottom - r.top, 2 * height - 8) << text.substr(0, 12);
        UpdateWindow(tip);
        const auto bits = tt::CaptureWindow(tip);
        ASSERT_NE(bits, nullptr);
        // The strip of the last line in the tip's own coordinates: 4 pixels in from the sides and
        // the bottom, and height - 8 high.
        const RECT lastLine{4, r.bottom - r.top - (height - 4), r.right - r.left - 4, r.bottom - r.top - 4};
        const long area = (lastLine.right - lastLine.left) * (lastLine.bottom - lastLine.top);
        // Pixels that are not in the background colour are taken as text; more than 20 of them
        // show that the last line was really painted.
        EXPECT_GT(area - tt::CountPixels(*bits, GetSysColor(COLOR_INFOBK), &lastLine), 20)
            << text.substr(0, 12) << ": no text on the last line";
    }

    SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&track));
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(tip);
}

// Runs the same steps on an upright and a level bar of 200 by 30 pixels. The parent must get
// WM_VSCROLL from the one and WM_HSCROLL from the other, with the same codes and positions.
TEST_F(CommonControls, TrackbarsMoveByPageLineAndThumbInBothOrientations) {
    for (DWORD orientation : {static_cast<DWORD>(TBS_HORZ), static_cast<DWORD>(TBS_VERT)}) {
        SCOPED_TRACE(orientation == TBS_VERT ? "upright" : "across");
        const bool vertical = orientation == TBS_VERT;
        const RECT r = vertical ? RECT{20, 20, 50, 220} : RECT{20, 20, 220, 50};
        HWND bar = Child(TRACKBAR_CLASSA, orientation | TBS_AUTOTICKS, r, 301);
        SendMessageA(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
        SendMessageA(bar, TBM_SETPAGESIZE, 0, 10);
        SendMessageA(bar, TBM_SETPOS, TRUE, 20);
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 20);
        SendMessageA(bar, TBM_SETPOS, TRUE, 99); // held to the range
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 50);
        SendMessageA(bar, TBM_SETPOS, TRUE, 20);
        scrolls.clear();
        const UINT expected = vertical ? WM_VSCROLL : WM_HSCROLL;

        // A press on the channel beyond the thumb: one page on.
        RECT channel, thumb;
        SendMessageA(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
        // Three pixels inside the channel's far end, clear of the thumb, which stands at 20 of 50.
        // For an upright bar the channel's length runs from top to bottom.
        const POINT nearEnd = vertical ? POINT{(channel.left + channel.right) / 2, channel.bottom - 3}
                                       : POINT{channel.right - 3, (channel.top + channel.bottom) / 2};
        const POINT screenEnd = ScreenOf(bar, nearEnd);
        tt::Click(screenEnd.x, screenEnd.y);
        Pump();
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 30);
        // The page code carries position 0 although the bar is now at 30: a handler has to ask for
        // the position with TBM_GETPOS.
        EXPECT_EQ(scrolls, (std::vector<Scroll>{{expected, TB_PAGEDOWN, 0}, {expected, TB_ENDTRACK, 0}}));

        // Dragging the thumb to the channel's start: tracked moves, then the final position.
        SendMessageA(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        const POINT from = ScreenOf(bar, POINT{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2});
        // Just one coordinate of this point is used, y for the upright bar and x for the level
        // one; the drag keeps the other from its start. The target lies 5 pixels before the
        // channel, so the position must be held at 0.
        const POINT to = ScreenOf(bar, vertical ? POINT{from.x - r.left, channel.top - 5} : POINT{channel.left - 5, 0});
        scrolls.clear();
        tt::Drag(from, vertical ? POINT{from.x, to.y} : POINT{to.x, from.y});
        Pump();
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 0);
        // At least one tracked move, then the final position and the end. The number of tracked
        // moves depends on the drag, so just the first entry and the last two are checked.
        ASSERT_GE(scrolls.size(), 3u);
        EXPECT_EQ(scrolls.front().code, TB_THUMBTRACK);
        EXPECT_EQ(scrolls[scrolls.size() - 2], (Scroll{expected, TB_THUMBPOSITION, 0}));
        EXPECT_EQ(scrolls.back().code, TB_ENDTRACK);

        // Keys step by a line and jump to the ends.
        tt::PressKey(VK_RIGHT);
        Pump();
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 1);
        tt::PressKey(VK_END);
        Pump();
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 50);
        DestroyWindow(bar);
    }
}

TEST_F(CommonControls, AProgressBarFillsItsShareAndStepsRoundTheRange) {
    HWND bar = Child(PROGRESS_CLASSA, PBS_SMOOTH, RECT{20, 20, 224, 40}, 302);
    SendMessageA(bar, PBM_SETRANGE32, 0, 200);
    SendMessageA(bar, PBM_SETBARCOLOR, 0, RGB(0, 160, 0));
    // PBM_SETPOS returns the position before the change, here the initial 0.
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 50, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50);
    // Beyond the range, so the position is held at 200.
    SendMessageA(bar, PBM_SETPOS, 500, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 200);
    SendMessageA(bar, PBM_SETPOS, 100, 0);
    UpdateWindow(bar);
    auto shot = tt::CaptureWindow(bar);
    ASSERT_NE(shot, nullptr);
    // Half of the 200 pixels inside the frame are filled.
    EXPECT_EQ(tt::CountPixels(*shot, RGB(0, 160, 0)), 100 * 16);
    SendMessageA(bar, PBM_SETSTEP, 60, 0);
    SendMessageA(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 160);
    SendMessageA(bar, PBM_STEPIT, 0, 0); // past the end: round again
    // 160 + 60 is 220, which is 20 past the end of 200, so the step goes on from the start and
    // stops at 20.
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 20);
    PBRANGE range{};
    SendMessageA(bar, PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iHigh, 200);
}

TEST_F(CommonControls, AnUpDownStepsItsBuddyEditWithinTheRange) {
    // The edit has to be created before the up-down: UDS_AUTOBUDDY takes the window just before it
    // in the z-order as its buddy.
    HWND edit = Child("Edit", WS_BORDER, RECT{20, 20, 100, 42}, 303);
    HWND spin =
        Child(UPDOWN_CLASSA, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, RECT{0, 0, 16, 22}, 304);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(spin, UDM_GETBUDDY, 0, 0)), edit);
    // The up-down takes its 16 pixels from the right side of the edit, so the pair covers the
    // place the edit had alone.
    EXPECT_EQ(WindowRect(spin).right, WindowRect(edit).right + 16); // beside the narrowed buddy
    SendMessageA(spin, UDM_SETRANGE32, 0, 23);
    SendMessageA(spin, UDM_SETPOS32, 0, 22);
    char text[16] = {};
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "22");

    const RECT r = WindowRect(spin);
    tt::Click((r.left + r.right) / 2, r.top + 3); // the up arrow
    Pump();
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "23");
    tt::Click((r.left + r.right) / 2, r.top + 3); // at the top without wrapping: stays
    Pump();
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "23");
    // The second click was told to the parent as well, although the position was already at its
    // limit of 23 and stayed there.
    EXPECT_EQ(deltas, (std::vector<int>{1, 1}));
    ASSERT_FALSE(scrolls.empty());
    // The parent gets the closing scroll message with the position after the step.
    EXPECT_EQ(scrolls.back(), (Scroll{WM_VSCROLL, SB_ENDSCROLL, 23}));

    // A number typed into the buddy is where the next step starts; a refused step changes nothing.
    SetWindowTextA(edit, "5");
    tt::Click((r.left + r.right) / 2, r.bottom - 3);
    Pump();
    GetWindowTextA(edit, text, sizeof text);
    // Counting from the typed 5 gives 4; counting from the control's own last position of 23 would
    // have given 22.
    EXPECT_STREQ(text, "4");
    refuseDelta = TRUE;
    tt::Click((r.left + r.right) / 2, r.bottom - 3);
    Pump();
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "4");
    SetWindowTextA(edit, "none");
    // UDM_GETPOS puts the position in the low word and an error flag in the high word, which is
    // set because "none" cannot be read as a number.
    EXPECT_EQ(HIWORD(SendMessageA(spin, UDM_GETPOS, 0, 0)), 1); // not a number
}
