// The channels editor in a window, driven as the user drives it: what the table shows in both modes (with a
// screenshot each), locks and favourites under the password, renaming and program numbers by label edit,
// deleting with yes to all, moving and dragging rows, double clicks, and the refusals without write access.
#include "channels/ChannelListNoMoreFavoriteMsg.h"
#include "channels/ChannelQueryIDMsg.h"
#include "channelui/ChannelsEditor.h"

#include "TvTestSupport.h"

#include "messaging/ChannelMessages.h"

#include "mfc/CClientDC.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"

#include <set>

using tvtest::ClickItem;
using tvtest::kChannelsKey;
using tvtest::kTVKey;
using tvtest::Script;
using tvtest::TvTest;
using tvtest::Type;

namespace {

// Identifiers of controls in the dialogs the editor opens. The first value of a script step names
// a control of the dialog expected next, and the handler then gets that dialog's window.
constexpr int kNewField = 1169, kConfirmField = 1170, kChangeOk = 1163, kChangeCancel = 1164;
constexpr int kPromptField = 1171, kPromptOk = 1173, kPromptCancel = 1174;
constexpr int kBoxOk = 1028;
// The buttons of the question asked before a channel is deleted.
constexpr int kYes = 1244, kYesToAll = 1547, kNo = 1548, kCancel = 1549;

// The TV panel's part: identifiers from the tuner (European codes or numbers), and what the editor tells it.
class TvPanel : public CReceiver {
public:
    // A test that calls Make twice joins the panel to two editors, so it leaves every dispatcher
    // at once.
    ~TvPanel() override { RemoveFromAllDispatchers(); }
    // Compares the exact dynamic type, which is what makes the static casts valid. Messages of
    // other types are ignored.
    void Receive(CMessage* message) override {
        if (typeid(*message) == typeid(CChannelQueryIDMsg)) {
            auto* query = static_cast<CChannelQueryIDMsg*>(message);
            const int n = query->GetChannelNumber();
            // For a number in the unknown set the query goes back without an identifier, and the
            // editor then leaves that channel out of the table.
            if (!unknown.count(n))
                query->SetID((european ? "E" : "") + CString(std::to_string(n).c_str()));
        } else if (typeid(*message) == typeid(CChannelListNoMoreFavoriteMsg)) {
            ++noMoreFavorite;
        } else if (typeid(*message) == typeid(CCommandChannelControlMsg)) {
            auto* go = static_cast<CCommandChannelControlMsg*>(message);
            // Packs a command into one number that a test can compare: command 3 for channel 4
            // gives 3004, and 103004 if the number were a program number.
            goTo.push_back(go->GetCommand() * 1000 + go->GetNumber() + (go->IsProgramNumber() ? 100000 : 0));
        }
    }
    bool european = false;
    // Set this before Make, because the editor asks for the identifiers while it fills the table.
    std::set<int> unknown;
    int noMoreFavorite = 0;
    std::vector<int> goTo;
};

// Builds a real editor in a visible window, with its own list and password, and gives the tests
// mouse, keyboard and table helpers. Tests change channels through the list or the row pointers
// and then read back what the table shows.
class Editor : public TvTest {
protected:
    // The windows and the list go first, while what the base fixture has set up still stands.
    void TearDown() override {
        TearDownEditor();
        TvTest::TearDown();
    }
    void TearDownEditor() {
        // The editor holds plain pointers to the list and the password, so it goes before them.
        // The null and window checks let this run twice or without a Make, as when a test tears
        // down by itself and TearDown follows. The last Pump takes the messages left over.
        editor_.reset();
        if (host_ && host_->m_hWnd)
            host_->DestroyWindow();
        host_.reset();
        list_.reset();
        password_.reset();
        Pump();
    }

    // Each list of a test under its own key, so that one list's stored values do not reach the next.
    void Make(bool european, unsigned first = 2, unsigned last = 7) {
        // The default band 2 to 7 gives six channels whose program number is one less than the
        // channel number, so a test that confused the two would fail.
        panel_.european = european;
        // The program's settings key, as the first run leaves it.
        HKEY settings = nullptr;
        // The ASSERT macros return from the function on failure, which is why Make has to stay
        // void.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &settings, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(settings);
        // The counter goes up with every call, so a second Make in one test starts from default
        // channels.
        const std::string key = std::string(kChannelsKey) + std::to_string(++lists_);
        list_ = std::make_unique<CChannelList>(key.c_str(), first, last, european, 0);
        password_ = std::make_unique<CPassword>(kTVKey);
        host_ = std::make_unique<CWnd>();
        ASSERT_TRUE(host_->CreateEx(0, AfxRegisterWndClass(0), "TV", WS_POPUP | WS_VISIBLE, 100, 100, 440, 300, nullptr,
                                    nullptr));
        editor_ = std::make_unique<CChannelsEditor>(nullptr, european, password_.get());
        // LVS_EDITLABELS is what allows label edits, and LVS_SHOWSELALWAYS keeps the selection
        // drawn when the list loses the focus.
        ASSERT_TRUE(editor_->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_OWNERDRAWFIXED |
                                        LVS_EDITLABELS | LVS_SHOWSELALWAYS,
                                    CRect(10, 10, 430, 290), host_.get(), 1076));
        // The panel joins before the list is set, since SetCurrentList fills the table and needs
        // the identifiers the panel supplies.
        panel_.AddToDispatcher(editor_.get());
        editor_->SetCurrentList(list_.get());
        Pump();
    }
    // Runs more than once because handling a message can post further ones.
    static void Pump() {
        for (int i = 0; i < 3; ++i)
            telvio::testing::PumpMessages();
    }
    // The centre of a cell on the screen (column by role).
    POINT Cell(int row, int role) {
        CRect r;
        editor_->GetSubItemRect(row, editor_->ColumnOf(role), LVIR_BOUNDS, r);
        // For the first column the list view returns the rectangle of the whole row, so its right
        // edge is brought back to the column's width. Otherwise the centre would fall in another
        // column.
        if (editor_->ColumnOf(role) == 0) {
            r.right = r.left + editor_->GetColumnWidth(0);
        }
        editor_->ClientToScreen(&r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // dx moves the click off the centre, so that two clicks of one cell do not make a double click.
    void ClickCell(int row, int role, int dx = 0) {
        const POINT p = Cell(row, role);
        telvio::testing::Click(p.x + dx, p.y);
        Pump();
    }
    // A drag with the windows pumped after every step, as a hand moves.
    void DragCell(int fromRow, int toRow, int steps = 6) {
        // The points lie on a straight vertical line. From row 0 to row 3 in six steps each move
        // covers half a row, and the last one ends exactly on the target because the product is
        // formed before the division.
        const POINT from = Cell(fromRow, CChannelsEditor::kName), to = Cell(toRow, CChannelsEditor::kName);
        telvio::user::InjectMouseMove(from);
        telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, from);
        Pump();
        for (int i = 1; i <= steps; ++i) {
            telvio::user::InjectMouseMove(POINT{from.x, from.y + (to.y - from.y) * i / steps});
            Pump();
        }
        telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, to);
        Pump();
    }
    // The item data of a row is the channel itself, not a copy, so a test can change it directly.
    // The pointer is good as long as list_ lives.
    CChannel* Row(int row) { return reinterpret_cast<CChannel*>(editor_->GetItemData(row)); }
    std::vector<int> RowChannels() {
        std::vector<int> numbers;
        for (int i = 0; i < editor_->GetItemCount(); ++i)
            numbers.push_back(Row(i)->GetChannelNumber());
        return numbers;
    }
    // Reads the cell texts as displayed, which can differ from the channel's values until the
    // table is refreshed. The role must have a column in the current mode.
    std::vector<std::string> Column(int role) {
        std::vector<std::string> cells;
        for (int i = 0; i < editor_->GetItemCount(); ++i)
            cells.push_back(static_cast<LPCSTR>(editor_->GetItemText(i, editor_->ColumnOf(role))));
        return cells;
    }
    // Starts a label edit on the cell, the mouse over it as after the user's second click.
    HWND EditCell(int row, int role) {
        // EditLabel takes only a row, so the column to edit follows from where the mouse is, and
        // the mouse has to be on the cell first. Returns null when the editor refuses the edit.
        const POINT p = Cell(row, role);
        telvio::testing::MoveMouse(p.x, p.y);
        Pump();
        CEdit* edit = editor_->EditLabel(row);
        return edit ? edit->m_hWnd : nullptr;
    }
    void TypeAndEnter(const std::string& text) {
        // Empties the field first, so that Enter commits just the new text and nothing of the old.
        telvio::testing::PressHotKey(MOD_CONTROL, 'A');
        for (int i = 0; i < 8; ++i)
            telvio::testing::PressKey(VK_BACK);
        Type(text);
        telvio::testing::PressKey(VK_RETURN);
        Pump();
    }
    void SelectRows(std::initializer_list<int> rows) {
        // Clears selection and focus everywhere first. An empty list therefore leaves nothing
        // selected, and the rows given are selected without taking the focus.
        for (int i = 0; i < editor_->GetItemCount(); ++i)
            editor_->SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
        for (int r : rows)
            editor_->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    void Lock(int row) {
        // Locks without the password dialog, raising the channel's flag and the list's count
        // together, as both are needed for a consistent list.
        Row(row)->SetLocked(1);
        list_->IncrementLockedCount();
    }

    // Members are destroyed in reverse order, so the panel, declared first, outlives the editor it
    // listens to, and the list and the password outlive it as well.
    TvPanel panel_;
    int lists_ = 0;
    std::unique_ptr<CChannelList> list_;
    std::unique_ptr<CPassword> password_;
    std::unique_ptr<CWnd> host_;
    std::unique_ptr<CChannelsEditor> editor_;
};

TEST_F(Editor, ShowsTunedChannelsWithAnIdentifierInBothModesWithIconsAndCutTexts) {
    for (bool european : {false, true}) {
        SCOPED_TRACE(european ? "European" : "not European");
        panel_.unknown = {4};
        // Both modes get the same channels and the same changes, so differences between the two
        // tables come from the mode.
        Make(european);
        // Channel 4 has no identifier, channel 6 is not tuned: neither shows.
        list_->FindChannel(6)->SetInMemory(0);
        list_->FindChannel(3)->SetName("A channel with a long name");
        list_->FindChannel(2)->SetFavorite(1);
        list_->FindChannel(5)->SetLocked(1);
        list_->IncrementLockedCount();
        // The changes above went straight to the channels, so the table has to be filled again to
        // show them.
        editor_->RefreshListBox();
        EXPECT_EQ(RowChannels(), (std::vector<int>{2, 3, 5, 7}));
        if (european) {
            // Hidden channels keep their program numbers, which leaves gaps: channels 2, 3, 5 and
            // 7 show 1, 2, 4 and 6, while 3 and 5 belong to the hidden channels 4 and 6.
            EXPECT_EQ(Column(CChannelsEditor::kProgram), (std::vector<std::string>{"1", "2", "4", "6"}));
            EXPECT_EQ(Column(CChannelsEditor::kChannel), (std::vector<std::string>{"E2", "E3", "E5", "E7"}));
            // A default name follows the identifier, in the channel too.
            EXPECT_EQ(Column(CChannelsEditor::kName)[0], "Channel E2");
            EXPECT_STREQ(list_->FindChannel(2)->GetName(), "Channel E2");
            EXPECT_STREQ(list_->FindChannel(2)->GetChannelID(), "E2");
        } else {
            EXPECT_EQ(Column(CChannelsEditor::kChannel), (std::vector<std::string>{"2", "3", "5", "7"}));
            EXPECT_EQ(Column(CChannelsEditor::kName)[0], "Channel 2");
            // A role without a column in this mode gives -1.
            EXPECT_EQ(editor_->ColumnOf(CChannelsEditor::kProgram), -1);
        }
        // The first row is the current one; the name column is made narrow to show the cut.
        EXPECT_EQ(editor_->GetNextItem(-1, LVNI_SELECTED | LVNI_FOCUSED), 0);
        const int nameColumn = editor_->ColumnOf(CChannelsEditor::kName);
        editor_->SetColumnWidth(nameColumn, 90);
        {
            CClientDC dc(editor_.get());
            // Measures with the list's own font, as the result depends on it. The old font goes
            // back before the device context is released.
            CFont* old = dc.SelectObject(editor_->GetFont());
            const CString cut = editor_->FitText(&dc, "A channel with a long name", 90);
            EXPECT_EQ(cut.Right(3), "...");
            // The text must be narrower than the column by at least four pixels: 86 for a column
            // of 90. A text that fits comes back unchanged.
            EXPECT_LE(dc.GetTextExtent(cut).cx, 86);
            EXPECT_EQ(editor_->FitText(&dc, "Short", 90), "Short");
            dc.SelectObject(old);
        }
        // The narrow column has to be painted before the picture is taken, hence the Invalidate
        // and the Pump.
        editor_->Invalidate();
        Pump();
        auto shot = telvio::testing::CaptureWindow(editor_->m_hWnd);
        ASSERT_NE(shot, nullptr);
        // The four rows have one favourite and one locked channel, so three rows show the open
        // padlock and three the outlined star. The limits are lower bounds on the pixels of each
        // icon's colour.
        EXPECT_GT(telvio::testing::CountPixels(*shot, RGB(255, 204, 0)), 50) << "the favourite's star";
        EXPECT_GT(telvio::testing::CountPixels(*shot, RGB(200, 40, 40)), 50) << "the closed padlock";
        EXPECT_GT(telvio::testing::CountPixels(*shot, RGB(150, 150, 150)), 3 * 50) << "the open padlocks";
        EXPECT_GT(telvio::testing::CountPixels(*shot, RGB(160, 160, 160)), 3 * 20) << "the outlined stars";
        ScreenShot(editor_->m_hWnd, european ? "editor_european" : "editor_not_european");
        TearDownEditor();
    }
}

TEST_F(Editor, LockingAsksForANewPasswordAndUnlockingTheLastOneClearsIt) {
    // Three channels allow two locks, so the limit is reached within this test.
    Make(true, 2, 4);
    const std::string shots = prefix_;
    // No password: the change dialog; Cancel leaves the channel unlocked.
    {
        Script script({{kNewField, [](HWND d) { ClickItem(d, kChangeCancel); }}});
        ClickCell(0, CChannelsEditor::kLocked);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_FALSE(Row(0)->IsLocked());
    EXPECT_FALSE(password_->PasswordExists());
    // Setting one locks it.
    {
        // The first text is typed without a click, so this also relies on the new password field
        // having the focus when the dialog opens.
        Script script({{kNewField, [](HWND d) {
                            Type("pw");
                            ClickItem(d, kConfirmField);
                            Type("pw");
                            ClickItem(d, kChangeOk);
                        }}});
        ClickCell(0, CChannelsEditor::kLocked);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(Row(0)->IsLocked());
    EXPECT_EQ(list_->GetNumberOfLockedChannels(), 1);
    EXPECT_TRUE(password_->PasswordExists());
    // With a password, locking asks nothing; the last unlocked channel cannot be locked.
    ClickCell(1, CChannelsEditor::kLocked);
    EXPECT_TRUE(Row(1)->IsLocked());
    {
        // Two of the three channels are locked by now. The click brings up a message box in place
        // of a third lock.
        int boxes = 0;
        Script script({{kBoxOk, [&](HWND b) {
                            ++boxes;
                            ClickItem(b, kBoxOk);
                        }}});
        ClickCell(2, CChannelsEditor::kLocked);
        EXPECT_EQ(boxes, 1);
    }
    EXPECT_FALSE(Row(2)->IsLocked());
    EXPECT_EQ(list_->GetNumberOfLockedChannels(), 2);
    // Unlocking asks for the password: Cancel keeps the lock, the right one opens it.
    {
        // The right password is typed but not confirmed, which shows that Cancel decides and not
        // the text.
        Script script({{kPromptField, [](HWND d) {
                            Type("pw");
                            ClickItem(d, kPromptCancel);
                        }}});
        ClickCell(0, CChannelsEditor::kLocked);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(Row(0)->IsLocked());
    // The password is asked for in both rounds, because the verified mark is dropped after every
    // unlock. The lock count goes from 2 to 0, and the password itself goes with the last lock.
    for (int row : {0, 1}) {
        Script script({{kPromptField, [](HWND d) {
                            Type("pw");
                            ClickItem(d, kPromptOk);
                        }}});
        ClickCell(row, CChannelsEditor::kLocked);
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(Row(row)->IsLocked());
        EXPECT_FALSE(password_->IsVerified()) << "the mark is cleared after acting";
    }
    EXPECT_EQ(list_->GetNumberOfLockedChannels(), 0);
    EXPECT_FALSE(password_->PasswordExists()) << "the last unlock clears the password";
}

TEST_F(Editor, FavouriteClicksToggleAndTheLastOneClearedIsTold) {
    Make(false);
    ClickCell(1, CChannelsEditor::kFavorite);
    EXPECT_TRUE(Row(1)->IsFavorite());
    EXPECT_EQ(panel_.noMoreFavorite, 0);
    // Six pixels beside the first click, still on the star, so that it counts as a second single
    // click. As this was the only favourite, the panel is told once.
    ClickCell(1, CChannelsEditor::kFavorite, 6);
    EXPECT_FALSE(Row(1)->IsFavorite());
    EXPECT_EQ(panel_.noMoreFavorite, 1);
    // A click on an icon also makes its row the current one.
    EXPECT_EQ(editor_->GetCurrentItem(), 1);
    // A double click on a text column tunes that channel.
    const POINT p = Cell(2, CChannelsEditor::kName);
    telvio::testing::DoubleClick(p.x, p.y);
    Pump();
    ASSERT_FALSE(panel_.goTo.empty());
    // Command 3 with the channel number, without the 100000 that would mark a program number.
    EXPECT_EQ(panel_.goTo.back(), 3 * 1000 + Row(2)->GetChannelNumber());
}

TEST_F(Editor, WithoutWriteAccessClicksDragsAndEditsAreRefused) {
    Make(true);
    // Begins after Make, so the setup can still write and the refusals met are those of the user's
    // actions.
    telvio::testing::ScopedMachineWritesRefused refused;
    int boxes = 0;
    {
        // Two steps, because each of the two clicks brings its own message box and changes
        // nothing.
        Script script({{kBoxOk,
                        [&](HWND b) {
                            ++boxes;
                            ClickItem(b, kBoxOk);
                        }},
                       {kBoxOk, [&](HWND b) {
                            ++boxes;
                            ClickItem(b, kBoxOk);
                        }}});
        ClickCell(0, CChannelsEditor::kFavorite);
        ClickCell(0, CChannelsEditor::kLocked);
    }
    EXPECT_EQ(boxes, 2);
    EXPECT_FALSE(Row(0)->IsFavorite());
    EXPECT_FALSE(Row(0)->IsLocked());
    // An edit is refused without a message box: EditLabel simply gives no control.
    EXPECT_EQ(EditCell(1, CChannelsEditor::kName), nullptr);
    const std::vector<int> before = RowChannels();
    DragCell(0, 3);
    EXPECT_FALSE(editor_->IsDragging());
    EXPECT_EQ(RowChannels(), before);
}

TEST_F(Editor, NamesAreEditedOverTheirColumnAndProgramNumbersMoveTheRow) {
    Make(true);
    // The name column is the second: the label editor stands over it, not over the first.
    HWND edit = EditCell(1, CChannelsEditor::kName);
    ASSERT_NE(edit, nullptr);
    RECT editRect, cell;
    GetWindowRect(edit, &editRect);
    CRect sub;
    editor_->GetSubItemRect(1, editor_->ColumnOf(CChannelsEditor::kName), LVIR_BOUNDS, sub);
    editor_->ClientToScreen(&sub);
    cell = sub;
    // The edit box starts at the left edge of the name column and one pixel above the cell.
    EXPECT_EQ(editRect.left, cell.left);
    EXPECT_EQ(editRect.top, cell.top - 1);
    EXPECT_EQ(editor_->GetLabelEditColumn(), editor_->ColumnOf(CChannelsEditor::kName));
    TypeAndEnter("News 24 and a name longer than twenty-one");
    // The name is cut to 21 characters, and the cell shows the cut name and not the text typed.
    EXPECT_STREQ(Row(1)->GetName(), "News 24 and a name lo");
    EXPECT_EQ(Column(CChannelsEditor::kName)[1], "News 24 and a name lo");
    // Once the edit has ended there is no edited column, and -1 says so.
    EXPECT_EQ(editor_->GetLabelEditColumn(), -1);
    // The channel column is not edited.
    EXPECT_EQ(EditCell(1, CChannelsEditor::kChannel), nullptr);

    // Program numbers: 0 and letters change nothing; 4 moves the first row down; above the count goes last.
    struct Case {
        int row;
        const char* typed;
        std::vector<int> channels;
    } cases[] = {
        {0, "0", {2, 3, 4, 5, 6, 7}}, {0, "abc", {2, 3, 4, 5, 6, 7}}, {0, "4", {3, 4, 5, 2, 6, 7}},
        {4, "1", {6, 3, 4, 5, 2, 7}}, {0, "99", {3, 4, 5, 2, 7, 6}},
    };
    // The cases build on each other. Typing 4 in row 0 puts channel 2 fourth, typing 1 in row 4
    // brings channel 6 to the top, and 99 sends that same channel to the last of six places.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_NE(EditCell(c.row, CChannelsEditor::kProgram), nullptr);
        TypeAndEnter(c.typed);
        EXPECT_EQ(RowChannels(), c.channels);
        // After each move the numbers still run from 1 to 6 without a gap, both in the table and
        // in the channels.
        EXPECT_EQ(Column(CChannelsEditor::kProgram), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
        for (int i = 0; i < editor_->GetItemCount(); ++i)
            EXPECT_EQ(Row(i)->GetProgram(), i + 1) << i;
    }
}

TEST_F(Editor, ASecondClickOnTheCurrentRowStartsTheLabelEditOnceTheDoubleClickTimePassed) {
    // Virtual time is switched on before the windows are made, so that the timers of this test run
    // on it from the start.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    telvio::testing::VirtualTimeDriver time;
    time.Start();
    Make(false);
    ClickCell(2, CChannelsEditor::kName);
    // The first click only makes the row current. It takes a click on a row that is already
    // current to start an edit.
    EXPECT_EQ(editor_->GetEditControl(), nullptr);
    ClickCell(2, CChannelsEditor::kName, 8);
    // The edit starts when the list view's timer fires; the wait lets virtual time reach it.
    MSG msg;
    // GetMessageA waits until something arrives, so the loop ends when the edit control exists, or
    // on a quit message or an error, and the assertion after it tells these apart.
    while (!editor_->GetEditControl() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ASSERT_NE(editor_->GetEditControl(), nullptr);
    TypeAndEnter("Metro");
    EXPECT_STREQ(Row(2)->GetName(), "Metro");
    // A double click on the current row tunes and starts no edit (virtual time passes in the sleeps).
    const POINT p = Cell(1, CChannelsEditor::kName);
    telvio::testing::Click(p.x, p.y);
    Pump();
    // Lets the double click time pass, so that the single click before and the double click after
    // are not joined.
    Sleep(1000);
    telvio::testing::DoubleClick(p.x, p.y);
    Pump();
    // Gives a label edit that was wrongly left pending the time to appear before the check.
    Sleep(1000);
    Pump();
    EXPECT_EQ(editor_->GetEditControl(), nullptr);
    // Exactly one command: the single click before the double click tunes nothing.
    EXPECT_EQ(panel_.goTo, (std::vector<int>{3 * 1000 + Row(1)->GetChannelNumber()}));
    time.Stop();
}

TEST_F(Editor, DeletingThreeRowsOffersYesToAllTwiceAndAsksThePasswordOnce) {
    Make(true);
    password_->ChangePassword("pw");
    // Rows 1 and 3 are channels 3 and 5.
    Lock(1);
    Lock(3);
    int prompts = 0;
    auto password = [&](HWND d) {
        ++prompts;
        Type("pw");
        ClickItem(d, kPromptOk);
    };
    // Makes a script handler that clicks one button, with the identifier copied into it.
    auto click = [](int id) { return [id](HWND b) { ClickItem(b, id); }; };
    // Yes, then yes to all on the second question: the password once, when the locked row comes.
    SelectRows({0, 1, 4});
    {
        // The rows are channels 2, 3 and 6. Yes deletes 2, yes to all covers 3 and 6, and the
        // password is asked for once because 3 is locked.
        Script script({{kYes, click(kYes)}, {kYesToAll, click(kYesToAll)}, {kPromptField, password}});
        editor_->DeleteChannels();
        EXPECT_TRUE(script.Done()) << script.StepsRun();
    }
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(RowChannels(), (std::vector<int>{4, 5, 7}));
    EXPECT_EQ(Column(CChannelsEditor::kProgram), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(password_->PasswordExists()) << "channel 5 stays locked";
    EXPECT_FALSE(password_->IsVerified());

    // On the last question yes to all is not offered: its button does nothing, Yes answers; No skips a row.
    SelectRows({0, 1, 2});
    {
        // The rows are now channels 4, 5 and 7. Yes deletes 4 and No skips 5. The third question
        // stays open after the click on yes to all, so the fourth step answers that same question
        // and deletes 7.
        Script script({{kYes, click(kYes)}, {kYes, click(kNo)}, {kYesToAll, click(kYesToAll)}, {kYes, click(kYes)}});
        editor_->DeleteChannels();
        EXPECT_TRUE(script.Done()) << script.StepsRun();
    }
    // The locked channel 5 was skipped, so there was no reason to ask for the password again.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(RowChannels(), (std::vector<int>{5})) << "the locked channel 5 was skipped";
    EXPECT_TRUE(password_->PasswordExists());
    TearDownEditor();

    // Yes to all at once over three rows, two of them locked: the password once.
    Make(true);
    password_->ChangePassword("pw");
    Lock(1);
    Lock(2);
    SelectRows({0, 1, 2});
    {
        Script script({{kYesToAll, click(kYesToAll)}, {kPromptField, password}});
        editor_->DeleteChannels();
        EXPECT_TRUE(script.Done()) << script.StepsRun();
    }
    // The counter runs on from the first part, so 2 means one more prompt for two locked channels:
    // the password given for the first serves for the second.
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(RowChannels(), (std::vector<int>{5, 6, 7}));
    EXPECT_FALSE(password_->PasswordExists()) << "no channel stays locked";
    // Cancel keeps this row and the ones after it.
    SelectRows({0, 2});
    {
        // The rows are channels 5 and 7. Channel 5 is already gone when Cancel comes, and it is
        // not brought back.
        Script script({{kYes, click(kYes)}, {kYes, click(kCancel)}});
        editor_->DeleteChannels();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(RowChannels(), (std::vector<int>{6, 7}));
}

TEST_F(Editor, MovingAndDraggingRowsExchangesProgramNumbers) {
    Make(true);
    SelectRows({0});
    editor_->MoveChannelUp();
    EXPECT_EQ(RowChannels(), (std::vector<int>{2, 3, 4, 5, 6, 7})) << "the top row moves nothing";
    // Row 2 could move up by itself, but with the top row in the selection the whole command does
    // nothing.
    SelectRows({0, 2});
    editor_->MoveChannelUp();
    EXPECT_EQ(RowChannels(), (std::vector<int>{2, 3, 4, 5, 6, 7})) << "nor do the other selected rows";
    // Each selected row changes places with the one above it: channel 3 with 2, and channel 5 with
    // 4.
    SelectRows({1, 3});
    editor_->MoveChannelUp();
    EXPECT_EQ(RowChannels(), (std::vector<int>{3, 2, 5, 4, 6, 7}));
    // The selection went along with the moved channels and is now on rows 0 and 2, so moving down
    // without selecting again restores the first order.
    editor_->MoveChannelDown();
    EXPECT_EQ(RowChannels(), (std::vector<int>{2, 3, 4, 5, 6, 7}));
    for (int i = 0; i < editor_->GetItemCount(); ++i)
        EXPECT_EQ(Row(i)->GetProgram(), i + 1);
    // Dragging the first row onto the fourth.
    DragCell(0, 3);
    EXPECT_FALSE(editor_->IsDragging());
    // The dragged channel 2 lands on the fourth place, and 3, 4 and 5 each move up one.
    EXPECT_EQ(RowChannels(), (std::vector<int>{3, 4, 5, 2, 6, 7}));
    for (int i = 0; i < editor_->GetItemCount(); ++i)
        EXPECT_EQ(Row(i)->GetProgram(), i + 1);
    // The mouse capture must be released when the drag ends, or later mouse input would still go
    // to the editor.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Editor, DraggingDoesNotStartOutsideEuropeanMode) {
    Make(false);
    // The same drag that moves a row in European mode, so the mode alone makes the difference.
    DragCell(0, 3);
    EXPECT_FALSE(editor_->IsDragging());
    EXPECT_EQ(RowChannels(), (std::vector<int>{2, 3, 4, 5, 6, 7}));
}

TEST_F(Editor, AddedChannelsTakeTheirProgramNumberAndTheRestMoveOn) {
    Make(true);
    list_->FindChannel(4)->SetInMemory(0);
    // Deleting moves channel 4 to the last program number and closes the gap, so the rows left are
    // numbered from 1 without a break.
    list_->DeleteChannel(list_->FindChannel(4));
    editor_->RefreshListBox();
    EXPECT_EQ(RowChannels(), (std::vector<int>{2, 3, 5, 6, 7}));
    // Channel 4 returns as program 2, and the channels from 3 onwards move down one.
    editor_->AddChannel(4, 2);
    EXPECT_EQ(RowChannels(), (std::vector<int>{2, 4, 3, 5, 6, 7}));
    EXPECT_EQ(Column(CChannelsEditor::kProgram), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    // Beyond the band: the list grows by the channel.
    editor_->AddChannel(8, 50);
    // Channel 8 lies just past the end of the band 2 to 7. The program number 50 is beyond the
    // number of channels, so the new channel goes last.
    EXPECT_EQ(list_->GetMaxChannel(), 8u);
    EXPECT_EQ(RowChannels().back(), 8);
    EXPECT_EQ(Column(CChannelsEditor::kChannel).back(), "E8");
    // A tuned channel moves.
    editor_->AddChannel(8, 1);
    EXPECT_EQ(RowChannels().front(), 8);
    for (int i = 0; i < editor_->GetItemCount(); ++i)
        EXPECT_EQ(Row(i)->GetProgram(), i + 1) << i;
    // Starts at -1, so that the zeros below prove that both values are written even when nothing
    // is selected.
    int channel = -1, program = -1;
    SelectRows({});
    editor_->GetSelectedChannel(channel, program);
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(program, 0);
    SelectRows({2});
    editor_->GetSelectedChannel(channel, program);
    EXPECT_EQ(channel, Row(2)->GetChannelNumber());
    // Row 2 is the third row, hence program 3.
    EXPECT_EQ(program, 3);
}

TEST_F(Editor, StationNamesFromTheTunersListRenameByRightClick) {
    // The names are found in three steps: the country, the name of that country's list, and the
    // key of that list with its values numbered from 0. The sizes include the closing null, so
    // "USA" takes 4 bytes. All are written before Make, so that the editor finds them when it
    // starts.
    tvtest::Write(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\TVTFreq", "Country", REG_SZ, "USA", 4);
    tvtest::Write(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\ChannelNames\\CountryList", "USA", REG_SZ,
                  "US Stations", 12);
    const std::string names = "Software\\Vorkel\\Veltrane\\0\\ChannelNames\\US Stations";
    tvtest::Write(HKEY_LOCAL_MACHINE, names, "0", REG_SZ, "Metro Three", 12);
    tvtest::Write(HKEY_LOCAL_MACHINE, names, "1", REG_SZ, "Harbour TV", 11);
    Make(false);
    ASSERT_TRUE(editor_->AreStationNamesLoaded());
    ASSERT_EQ(editor_->GetStationMenu()->GetNbrOfItems(), 2);
    const POINT p = Cell(1, CChannelsEditor::kName);
    // A right click on the name opens the station menu for that row.
    telvio::testing::Click(p.x, p.y, telvio::user::MouseButton::Right);
    Pump();
    ASSERT_TRUE(editor_->GetStationMenu()->IsShown());
    // Choosing the second name.
    const CRect item = editor_->GetStationMenu()->GetItemRect(1);
    // The item rectangle is relative to the menu window, while the click needs screen coordinates.
    CPoint at = item.CenterPoint();
    editor_->GetStationMenu()->ClientToScreen(&at);
    telvio::testing::Click(at.x, at.y);
    Pump();
    // The chosen name goes to the channel of the row that was right-clicked, and its cell shows it
    // without a call to refresh the table.
    EXPECT_STREQ(Row(1)->GetName(), "Harbour TV");
    EXPECT_EQ(Column(CChannelsEditor::kName)[1], "Harbour TV");
}

} // namespace
