// The keyword editor over a keyword list: adding, renaming, merging and deleting through label edits typed as
// the user types them, with the character filter of the buttons' edits and without it for the menu's.
#include "KeywordList.h"
#include "KeywordsEditor.h"
#include "LayoutCheck.h"
#include "TvTestSupport.h"

#include "mm/beep.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CEdit.h"
#include "mfc/CWnd.h"

#include <vector>

namespace {

// Drives the editor control in a real parent window and compares two views after an edit: the rows
// on screen and the words in the list behind them. An edit starts from a method call or a menu
// message, goes on as characters sent to the label's edit window, and ends with Enter or Esc. The
// beep record is shared between tests, so it is emptied during set-up, after both windows exist.
class KeywordsEditorTest : public tvtest::TvTest {
protected:
    void SetUp() override {
        TvTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked here before windows are built on it.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "keywords", WS_POPUP | WS_VISIBLE, 100, 100, 240, 200,
                                    nullptr, nullptr));
        ASSERT_TRUE(
            editor.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_EDITLABELS | LVS_SINGLESEL | LVS_NOCOLUMNHEADER,
                          CRect(10, 10, 230, 190), &parent, 1136));
        telvio::mm::ClearBeepsForTesting();
    }
    void TearDown() override {
        editor.DestroyWindow();
        parent.DestroyWindow();
        TvTest::TearDown();
    }
    std::vector<std::string> Items() {
        std::vector<std::string> items;
        for (int i = 0; i < editor.GetItemCount(); ++i)
            items.push_back(static_cast<LPCSTR>(editor.GetItemText(i, 0)));
        return items;
    }
    // Reads the list and not the control, moving the list's cursor to the end. Comparing it with
    // Items() shows whether the two are in step.
    std::vector<std::string> Words() {
        std::vector<std::string> words;
        list.GotoBeginning();
        for (int i = 0; i < list.GetCount(); ++i, list.GotoNextWord())
            words.push_back(static_cast<LPCSTR>(list.GetCurrentWord()));
        return words;
    }
    // Null when no label is being edited, so callers assert on it before sending anything.
    HWND Edit() {
        CEdit* edit = editor.GetEditControl();
        return edit ? edit->GetSafeHwnd() : nullptr;
    }
    // Typed into the label edit, then Enter (or Esc).
    void TypeAndEnd(const std::string& text, UINT end = VK_RETURN) {
        HWND edit = Edit();
        ASSERT_NE(edit, nullptr);
        // The cast keeps characters above 0x7F from being sign-extended into a huge WPARAM.
        for (char c : text)
            ::SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
        ::SendMessageA(edit, WM_KEYDOWN, end, 0);
    }
    // Clears the text directly, without a WM_CHAR, so the clearing itself cannot be refused by the
    // filter or beep. An empty argument ends the edit with an empty label.
    void Retype(const std::string& text) {
        HWND edit = Edit();
        ASSERT_NE(edit, nullptr);
        ::SetWindowTextA(edit, "");
        TypeAndEnd(text);
    }
    // The control is single-selection, so selecting a row drops the previous one.
    void Select(int item) { editor.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED); }
    // Delivers a menu choice straight to the editor without opening the menu. Items count from
    // zero: 0 adds, 1 deletes the selected keyword, 2 edits it.
    void Menu(int item) {
        CMMenuSelectionMsg m(CKeywordsEditor::kMenuID, item, "");
        editor.Receive(&m);
    }

    // Members are destroyed in reverse order, so the list outlives the editor that was given its
    // address.
    CWnd parent;
    CKeywordList list;
    CKeywordsEditor editor;
};

TEST_F(KeywordsEditorTest, TheListFillsTheControlAndTheMenuHasItsThreeItems) {
    list.AddWord("FIRE");
    list.AddWord("");
    list.AddWord("FLOOD");
    editor.SetCurrentList(&list);
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE", "", "FLOOD"}));
    ASSERT_NE(editor.GetMenuForTesting(), nullptr);
    EXPECT_EQ(editor.GetMenuForTesting()->GetNbrOfItems(), 3);
}

TEST_F(KeywordsEditorTest, AddingTakesLettersAndDigitsOnlyAndNoDuplicates) {
    editor.SetCurrentList(&list);
    editor.InsertNewItem();
    // The hyphen, the blank and the exclamation mark are refused, which leaves "FIRE1" and makes
    // the three beeps.
    TypeAndEnd("FI-RE 1!");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE1"}));
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE1"}));
    EXPECT_EQ(telvio::mm::BeepsForTesting().size(), 3u) << "one beep for each refused character";

    editor.InsertNewItem();
    TypeAndEnd("FIRE1");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE1"})) << "an existing keyword adds nothing";
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE1"}));

    editor.InsertNewItem();
    // Differs from "FIRE1" only in case, so it is a new keyword and not a duplicate.
    TypeAndEnd("fire1");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE1", "fire1"}));

    // A cancelled or empty add leaves nothing behind.
    editor.InsertNewItem();
    // Text is typed before Esc, so this shows that cancelling drops it along with the new row.
    TypeAndEnd("GONE", VK_ESCAPE);
    editor.InsertNewItem();
    TypeAndEnd("");
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE1", "fire1"}));
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE1", "fire1"}));
}

// A keyword shows whole as soon as it is added or renamed, not shortened to its ellipsis until the list is
// clicked.
TEST_F(KeywordsEditorTest, AnAddedOrRenamedKeywordShowsWholeAtOnce) {
    editor.SetCurrentList(&list);
    editor.InsertNewItem();
    TypeAndEnd("WEATHER");
    telvio::testing::PumpMessages();
    EXPECT_EQ(layoutcheck::Describe("added", layoutcheck::CheckDialog(parent.GetSafeHwnd())), "");
    Select(0);
    editor.EditSelectedItem();
    // More than twice as long as "WEATHER", so a column still fitted to the old text would cut it
    // short.
    Retype("WEATHERWARNINGS");
    telvio::testing::PumpMessages();
    EXPECT_EQ(Items(), (std::vector<std::string>{"WEATHERWARNINGS"}));
    EXPECT_EQ(layoutcheck::Describe("renamed", layoutcheck::CheckDialog(parent.GetSafeHwnd())), "");
}

TEST_F(KeywordsEditorTest, RenamingMergingAndClearing) {
    for (const char* w : {"FIRE", "FLOOD", "STORM"})
        list.AddWord(w);
    editor.SetCurrentList(&list);
    Select(2);
    editor.EditSelectedItem();
    Retype("GALE");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE", "FLOOD", "GALE"}));
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE", "FLOOD", "GALE"}));

    // Row 1 is "FLOOD". Renaming it to "FIRE" removes that row, and "GALE" moves up from row 2 to
    // row 1, where the next step selects it.
    Select(1);
    editor.EditSelectedItem();
    Retype("FIRE");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE", "GALE"})) << "renamed to an existing one: merged";
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE", "GALE"}));

    Select(1);
    editor.EditSelectedItem();
    Retype("");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE"})) << "a cleared text deletes the keyword";
    EXPECT_EQ(Items(), (std::vector<std::string>{"FIRE"}));
}

TEST_F(KeywordsEditorTest, DeletingByButtonKeyAndMenu) {
    for (const char* w : {"A", "B", "C", "D"})
        list.AddWord(w);
    editor.SetCurrentList(&list);
    // "D" is the last row, so no row follows to take the selection and it goes to row 2, "C".
    Select(3);
    editor.DeleteSelectedItem();
    EXPECT_EQ(Words(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(editor.GetNextItem(-1, LVNI_SELECTED), 2) << "the one before it";
    Select(0);
    ::SendMessageA(editor.GetSafeHwnd(), WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(Words(), (std::vector<std::string>{"B", "C"}));
    // Rows have moved up after "A" was deleted: row 1 is now "C", and "B" is what remains.
    Select(1);
    Menu(1);
    EXPECT_EQ(Words(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(Items(), (std::vector<std::string>{"B"}));
}

TEST_F(KeywordsEditorTest, TheMenusEditDoesNotFilterAndItsAddDoes) {
    list.AddWord("FIRE");
    editor.SetCurrentList(&list);
    Select(0);
    Menu(2);
    HWND edit = Edit();
    // The caret is set after the four letters of "FIRE" with nothing selected, so the "!" is
    // appended and does not replace the label.
    ASSERT_NE(edit, nullptr);
    ::SendMessageA(edit, EM_SETSEL, 4, 4);
    ::SendMessageA(edit, WM_CHAR, '!', 0);
    ::SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE!"}));
    EXPECT_TRUE(telvio::mm::BeepsForTesting().empty());
    // Adding from the menu filters again, even right after an unfiltered edit: "W!" comes in as
    // "W".
    Menu(0);
    TypeAndEnd("W!");
    EXPECT_EQ(Words(), (std::vector<std::string>{"FIRE!", "W"}));
}

} // namespace
