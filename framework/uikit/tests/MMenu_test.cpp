// The popup menu: items by id, the one- and two-item menus that choose at once, scroll states and keys as a
// table, the wheel, the chosen item dispatched, and how an open menu with arrows looks.
#include "uikit/MMenu.h"

#include "UikitTestSupport.h"

#include "core/Exceptions.h"
#include "messaging/Receiver.h"

#include <typeinfo>
#include <vector>

using uikittest::UikitTest;

namespace {

class Chosen : public CReceiver {
public:
    ~Chosen() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) == typeid(CMMenuSelectionMsg)) {
            auto* m = static_cast<CMMenuSelectionMsg*>(message);
            ids.push_back(m->GetItemID());
            texts.push_back(static_cast<LPCTSTR>(m->GetItemText()));
            menus.push_back(m->GetMenuID());
        }
    }
    std::vector<int> ids, menus;
    std::vector<std::string> texts;
};

void Key(CMMenu& menu, UINT key) {
    menu.SendMessage(WM_KEYDOWN, key, 0);
}

} // namespace

TEST_F(UikitTest, MenuItemsAreListedByIdAndTextsAreUnique) {
    CMMenu menu(nullptr, 1, 16, false, false, 0);
    EXPECT_EQ(menu.GetMaxVisible(), 10u);
    EXPECT_EQ(menu.AddItem("A", 1), 1);
    EXPECT_EQ(menu.AddItem("B", 1), 2); // the taken id moves on
    EXPECT_EQ(menu.AddItem("A", 7), 1); // a text already there gives its own item's id
    EXPECT_EQ(menu.AddItem("A"), 1);
    EXPECT_EQ(menu.GetNbrOfItems(), 2);
    EXPECT_EQ(menu.AddItem("C"), 2 + 1); // -1 takes the count (2), taken, so 3
    EXPECT_EQ(menu.GetItemString(3), CString("C"));
    EXPECT_EQ(menu.GetCurrentItemID(), 1);
    EXPECT_THROW(menu.DeleteItem(9), CMMenuException);
    EXPECT_EQ(menu.GetNbrOfItems(), 3);
    EXPECT_THROW(menu.SetSelection("nothing"), CMMenuException);
    menu.DeleteItem("B");
    EXPECT_EQ(menu.GetItemString(2), CString());
    EXPECT_TRUE(menu.GetItemRect(-1).IsRectEmpty());
    EXPECT_TRUE(menu.GetItemRect(2).IsRectEmpty());
    CMMenu few(nullptr, 1, 16, false, false, 1);
    EXPECT_EQ(few.GetMaxVisible(), 3u);
}

TEST_F(UikitTest, SmallMenusChooseAtOnce) {
    CMMenu menu(nullptr, 4, 16, false, false, 5);
    Chosen chosen;
    chosen.AddToDispatcher(&menu);
    EXPECT_EQ(menu.Activate(10, 10), 0);
    menu.AddItem("Antenna", 1);
    EXPECT_EQ(menu.Activate(10, 10), 1);
    EXPECT_FALSE(menu.IsWindowVisible());
    menu.AddItem("Cable", 2);
    // Two items toggle between them.
    menu.Activate(10, 10);
    menu.Activate(10, 10);
    menu.Activate(10, 10);
    EXPECT_EQ(chosen.ids, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(chosen.menus, (std::vector<int>{4, 4, 4, 4}));
    EXPECT_FALSE(menu.IsWindowVisible());
}

TEST_F(UikitTest, MenuScrollsAndChoosesWithTheKeys) {
    // Eight items on five rows.
    CMMenu menu(nullptr, 9, 16, false, true, 5);
    Chosen chosen;
    chosen.AddToDispatcher(&menu);
    for (int i = 1; i <= 8; ++i)
        menu.AddItem(CString("Channel ") + CString(static_cast<char>('0' + i)), i * 10);
    ASSERT_EQ(menu.Activate(50, 50), 1);
    EXPECT_TRUE(menu.IsWindowVisible());
    struct Step {
        UINT key;
        int firstVisible, arrowRows, highlighted;
    };
    const Step steps[] = {
        {VK_DOWN, 1, 1, 0}, {VK_DOWN, 1, 1, 1}, {VK_DOWN, 1, 1, 2},
        {VK_DOWN, 1, 1, 3}, {VK_DOWN, 3, 2, 3}, // the up arrow row appears: from the top the list skips two items
        {VK_DOWN, 4, 2, 3}, {VK_DOWN, 5, 1, 3}, // the bottom: the down arrow row goes
        {VK_DOWN, 5, 1, 4}, {VK_DOWN, 5, 1, 4}, // the last row stays
        {VK_UP, 5, 1, 3},   {VK_UP, 5, 1, 2},   {VK_UP, 5, 1, 1},
        {VK_UP, 4, 2, 1},   {VK_UP, 3, 2, 1},   {VK_UP, 1, 1, 1}, // from 3 the list lands on the top
        {VK_UP, 1, 1, 0},   {VK_UP, 1, 1, 0},
    };
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(index++);
        Key(menu, s.key);
        EXPECT_EQ(menu.GetFirstVisible(), s.firstVisible);
        EXPECT_EQ(menu.GetArrowRows(), s.arrowRows);
        EXPECT_EQ(menu.GetHighlighted(), s.highlighted);
    }
    Key(menu, VK_DOWN);
    Key(menu, VK_RETURN);
    EXPECT_FALSE(menu.IsWindowVisible());
    ASSERT_EQ(chosen.ids, (std::vector<int>{20}));
    EXPECT_EQ(chosen.texts[0], "Channel 2");
    EXPECT_EQ(menu.GetCurrentItemID(), 20);

    // Opened again, scrolled to the bottom: the last row is the last item.
    menu.Activate(50, 50);
    for (int i = 0; i < 10; ++i)
        Key(menu, VK_DOWN);
    Key(menu, VK_SPACE);
    EXPECT_EQ(chosen.ids.back(), 80);
    EXPECT_EQ(menu.GetFirstVisible(), 1);
}

TEST_F(UikitTest, EscapeClosesAnOpenMenuWithoutAChoice) {
    CMMenu menu(nullptr, 9, 16, false, true, 5);
    Chosen chosen;
    chosen.AddToDispatcher(&menu);
    for (const char* text : {"Composite", "S-Video", "TV Tuner"})
        menu.AddItem(text);
    ASSERT_EQ(menu.Activate(50, 50), 1);
    ASSERT_TRUE(uikittest::PumpUntil([&] { return ::GetFocus() == menu.m_hWnd; }));
    Key(menu, VK_DOWN);
    // The key as a person presses it, through the window manager to the focused menu.
    telvio::testing::PressKey(VK_ESCAPE);
    EXPECT_TRUE(uikittest::PumpUntil([&] { return !menu.IsWindowVisible(); }));
    EXPECT_FALSE(menu.IsShown());
    EXPECT_NE(::GetCapture(), menu.m_hWnd);
    EXPECT_TRUE(chosen.ids.empty());
    // It opens again and still chooses.
    ASSERT_EQ(menu.Activate(50, 50), 1);
    Key(menu, VK_DOWN);
    Key(menu, VK_RETURN);
    EXPECT_EQ(chosen.ids, (std::vector<int>{menu.GetCurrentItemID()}));
}

TEST_F(UikitTest, MenuWheelStopsAtBothEnds) {
    CMMenu menu(nullptr, 9, 16, false, true, 4);
    for (int i = 0; i < 9; ++i)
        menu.AddItem(CString("Item ") + CString(static_cast<char>('A' + i)));
    menu.Activate(20, 20);
    const struct {
        int notches, firstVisible, arrowRows;
    } steps[] = {{1, 1, 1}, {-1, 3, 2}, {-2, 5, 2}, {-5, 7, 1}, {-1, 7, 1}, {2, 5, 2}, {9, 1, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.notches);
        menu.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, s.notches * 120), MAKELPARAM(30, 30));
        EXPECT_EQ(menu.GetFirstVisible(), s.firstVisible);
        EXPECT_EQ(menu.GetArrowRows(), s.arrowRows);
    }
}

TEST_F(UikitTest, MenuWithScrollArrowsOnTheScreen) {
    CMMenu menu(nullptr, 9, 16, false, true, 6);
    const char* names[] = {"Composite",       "S-Video",         "TV Tuner",
                           "Channel 2 - ABC", "Channel 4 - NBC", "Channel 5 - FOX",
                           "Channel 7 - CBS", "Channel 9 - PBS", "Channel 11 - WB"};
    for (const char* name : names)
        menu.AddItem(name);
    menu.Activate(200, 150);
    Key(menu, VK_DOWN);
    for (int i = 0; i < 5; ++i)
        Key(menu, VK_DOWN);
    uikittest::PumpUntil([] { return false; });
    EXPECT_EQ(menu.GetArrowRows(), 2);
    ScreenShot(menu.m_hWnd, "popup_menu");
    // The highlighted row is filled with the selection colour.
    CRect window;
    menu.GetWindowRect(&window);
    const int row = menu.GetHighlighted();
    EXPECT_EQ(telvio::testing::ScreenPixel(window.left + 12, window.top + 10 + row * CMMenu::GetItemHeight() + 2),
              CMMenu::s_crSelectionBack);
}

TEST_F(UikitTest, MenuShowsArrowsOnlyWhenItemsOutnumberRows) {
    CMMenu exact(nullptr, 1, 16, false, true, 4);
    for (int i = 0; i < 4; ++i)
        exact.AddItem(CString("Preset ") + CString(static_cast<char>('1' + i)));
    exact.Activate(10, 10);
    EXPECT_EQ(exact.GetArrowRows(), 0);
    CRect window;
    exact.GetWindowRect(&window);
    EXPECT_EQ(window.Height(), 4 * CMMenu::GetItemHeight() + 20);
    exact.AddItem("Preset 5");
    exact.Activate(10, 10);
    EXPECT_EQ(exact.GetArrowRows(), 1);
    exact.GetWindowRect(&window);
    EXPECT_EQ(window.Height(), 4 * CMMenu::GetItemHeight() + 20);
    // Down to the last item row, which is the fourth item; the row after it is the down arrow.
    for (int i = 0; i < 3; ++i)
        exact.SendMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(exact.GetHighlighted(), 2);
    EXPECT_EQ(exact.GetFirstVisible(), 1);
}

// With the current item hidden and more items than rows, every row of the window takes clicks: the down arrow
// row scrolls until the bottom, where that row is the last item.
TEST_F(UikitTest, HiddenCurrentMenuScrollsFromItsDownArrowRow) {
    CMMenu menu(nullptr, 9, 16, true, true, 5);
    Chosen chosen;
    chosen.AddToDispatcher(&menu);
    for (int i = 1; i <= 8; ++i)
        menu.AddItem(CString("Input ") + CString(static_cast<char>('0' + i)), i);
    ASSERT_EQ(menu.Activate(40, 40), 1);
    CRect window;
    menu.GetWindowRect(&window);
    ASSERT_EQ(window.Height(), 5 * CMMenu::GetItemHeight() + 20);
    const LPARAM lastRow = MAKELPARAM(30, 10 + 4 * CMMenu::GetItemHeight() + CMMenu::GetItemHeight() / 2);
    const struct { int firstVisible, arrowRows; } clicks[] = {{3, 2}, {4, 2}, {5, 1}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.firstVisible);
        menu.SendMessage(WM_MOUSEMOVE, 0, lastRow);
        EXPECT_EQ(menu.GetHighlighted(), 4);
        menu.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, lastRow);
        menu.SendMessage(WM_LBUTTONUP, 0, lastRow);
        EXPECT_EQ(menu.GetFirstVisible(), c.firstVisible);
        EXPECT_EQ(menu.GetArrowRows(), c.arrowRows);
        EXPECT_TRUE(menu.IsShown());
    }
    menu.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, lastRow);
    EXPECT_FALSE(menu.IsShown());
    EXPECT_EQ(chosen.ids, (std::vector<int>{8}));
}
