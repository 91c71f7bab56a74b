// The playlist panel over an installed prefix with a real playlist and real settings: Add, files dropped from
// the shell, Move Up and Move Down, dragging a row above the list, double clicks, Load's extension check, Save
// through Save As, New, and the question before unsaved changes are lost, also when the program closes. A
// receiver that logs plays the controller; the system's file dialogs are answered by their script.
#include "panels/PlaylistToolbox.h"

#include "PanelsTestSupport.h"
#include "PlayList.h"
#include "PlaylistSettings.h"
#include "RecordingTestSupport.h"
#include "UikitTestSupport.h"

#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "shell/commdlg.h"
#include "testing/FileDialogs.h"
#include "user/testhooks_user.h"
#include "user/windowmanager.h"
#include "win32/debug.h"

#include "mfc/COleControlContainer.h"
#include "user/commctrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Ids of the panel's buttons, as passed to ClickButton and Enabled. Add (1198), shuffle (1010) and
// loop (1008) are written as plain numbers in the tests that click them.
constexpr UINT kRemoveButton = 1197, kUpButton = 1199, kDownButton = 1200, kSaveButton = 1203, kNewButton = 1209,
               kLoadButton = 1205, kPlayButton = 1225;
// Item ids inside the message boxes. A box with only OK keeps its text in kOkText, and a question
// keeps it in kQuestionText, which is why Reply looks for both.
constexpr int kOkText = 1029, kOk = 1028, kQuestionText = 1030, kYes = 1355, kNo = 1365, kCancel = 1356;

// The controller's part: shuffles on the shuffle setting, hands removal requests back to the panel, and logs.
class Controller : public CReceiver {
public:
    // Keeps a reference, so the playlist must outlive the controller; TearDown destroys them in
    // that order.
    explicit Controller(CPlayList& playlist) : m_playlist(playlist) {}
    ~Controller() override { RemoveFromAllDispatchers(); }
    // Tries one message type after another and logs the first that fits; a message of another type
    // is dropped without a trace. Setting 2 also shuffles the playlist before Receive returns, so
    // a panel that relists after its message went out finds the new order.
    void Receive(CMessage* message) override {
        if (auto* setting = dynamic_cast<CPlaylistSettingsMsg*>(message)) {
            settings.emplace_back(setting->GetSetting(), setting->GetValue());
            if (setting->GetSetting() == 2)
                m_playlist.Shuffle(setting->GetValue());
        } else if (auto* play = dynamic_cast<CCommandMediaControlMsg*>(message)) {
            plays.push_back(play->GetCommand());
        } else if (auto* show = dynamic_cast<CToolboxShowMsg*>(message)) {
            shows.push_back(show->GetToolboxID());
        } else if (dynamic_cast<CCommandMovePlaylistFilesMsg*>(message)) {
            ++moves;
        } else if (auto* remove = dynamic_cast<CCommandRemovePlaylistFileMsg*>(message)) {
            removals.emplace_back(remove->GetPath());
            // The panel, not the controller, takes the file out of the playlist and the list.
            // While no panel is set, the request is just logged.
            if (panel)
                panel->Receive(message);
        }
    }
    // Not owned. Open sets it; a test that builds the panel itself leaves it null.
    CPlaylistToolbox* panel = nullptr;
    // Pairs of setting and value in order of arrival: {2, 1} is shuffle switched on, {0, 0} is
    // loop switched off.
    std::vector<std::pair<int, int>> settings;
    std::vector<int> plays;
    std::vector<int> shows;
    std::vector<std::string> removals;
    int moves = 0;

private:
    CPlayList& m_playlist;
};

// A script step that keeps the box's text and clicks the button.
rectest::DialogScript::Step Reply(int button, std::vector<std::string>* texts) {
    // The first value is the button the step stands for, the second is what runs once the box is
    // up. The vector is captured as a bare pointer and must live longer than the script, so the
    // tests declare it first.
    return {button, [button, texts](HWND box) {
                CString text;
                if (COleControlContainer* container = COleControlContainer::FromWindow(box))
                    for (int id : {kOkText, kQuestionText})
                        if (COleControlSite* site = container->FindItem(static_cast<UINT>(id)))
                            site->GetProperty(-518, VT_BSTR, &text);
                // The text is read before the click, because the click closes the box. If neither
                // item is found an empty string is kept, so the vector still has one entry per box
                // answered.
                texts->emplace_back(static_cast<LPCSTR>(text));
                rectest::ClickItem(box, button);
            }};
}

class PlaylistToolboxTest : public uikittest::UikitTest {
protected:
    // Builds the objects the panel works on, but not the panel: a test first fills or names the
    // playlist and then calls Open. The return after a fatal failure is needed because an ASSERT
    // in the base SetUp leaves just that function.
    void SetUp() override {
        UikitTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_c/media/folder"));
        // Failed creation checks print the debug output; clearing it here keeps an earlier test's
        // lines out of that message.
        telvio::win32::ClearDebugOutputForTesting();
        playlist_ = std::make_unique<CPlayList>(CPlayList::kMovies | CPlayList::kStillImages, "");
        settings_ = std::make_unique<CPlaylistSettings>("C:\\Docs");
        controller_ = std::make_unique<Controller>(*playlist_);
        std::filesystem::create_directories(HostPath("drive_c/Docs"));
        // The tests count the dialogs shown and index them from 0, so the log and the scripted
        // answers must start empty.
        telvio::testing::ResetFileDialogs();
    }
    // The order matters: the panel holds bare pointers to the playlist and the settings, and the
    // controller a reference to the playlist, so the playlist goes last.
    void TearDown() override {
        telvio::testing::ResetFileDialogs();
        panel_.reset();
        controller_.reset();
        settings_.reset();
        playlist_.reset();
        UikitTest::TearDown();
    }
    // Writes a one-byte file on the host and returns its path as the program sees it: "one.avi"
    // gives "C:\media\one.avi". The temporary stream closes at the end of its statement, so the
    // file is complete before the path is used.
    std::string Media(const std::string& name) {
        std::ofstream(HostPath("drive_c/media/" + name)).put('x');
        return "C:\\media\\" + name;
    }
    // Names run through the alphabet: Fill(3) adds a.avi, b.avi and c.avi, so a count above 26
    // would leave the letters. Files go straight into the playlist; once the panel is open, the
    // tests call ResetFileList to bring them into the rows. A failed ASSERT ends Fill but not the
    // test that called it.
    void Fill(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(playlist_->AddFile(Media(std::string(1, static_cast<char>('a' + i)) + ".avi").c_str()));
    }
    // The controller is attached before the show message, so requests sent while the window is
    // being made are logged too. Files filled in before Open are listed when the window is
    // created.
    void Open() {
        panel_ = std::make_unique<CPlaylistToolbox>(nullptr, &dispatcher_, playlist_.get(), settings_.get());
        controller_->AddToDispatcher(panel_.get());
        controller_->panel = panel_.get();
        CToolboxShowMsg show(CPlaylistToolbox::kToolboxID, 1);
        panel_->Receive(&show);
        ASSERT_TRUE(panel_->IsCreated()) << telvio::win32::DebugOutputForTesting();
        telvio::testing::PumpMessages();
    }
    CPlayListEditor& List() { return panel_->GetListForTesting(); }
    // File names in the playlist's play order and in the list's rows.
    std::string Order() const {
        std::string names;
        for (int i = 0; i < playlist_->GetCount(); ++i) {
            const std::string path(playlist_->GetItem(static_cast<unsigned int>(i)));
            // A path without a backslash stays whole, since npos + 1 wraps to 0.
            names += (names.empty() ? "" : " ") + path.substr(path.rfind('\\') + 1);
        }
        return names;
    }
    // Reads what the rows display, not what the playlist holds. Shortened paths still work,
    // because the cut is made at the last backslash and the file name after it is shown whole.
    std::string Rows() {
        std::string names;
        for (int i = 0; i < List().GetItemCount(); ++i) {
            const std::string path(List().GetItemText(i, 0));
            names += (names.empty() ? "" : " ") + path.substr(path.rfind('\\') + 1);
        }
        return names;
    }
    // Row numbers in ascending order, such as "0 3", or an empty string when nothing is selected.
    // The search begins at -1 so that row 0 is looked at as well.
    std::string Selected() {
        std::string rows;
        for (int r = List().GetNextItem(-1, LVNI_SELECTED); r >= 0; r = List().GetNextItem(r, LVNI_SELECTED))
            rows += (rows.empty() ? "" : " ") + std::to_string(r);
        return rows;
    }
    // Clears every row first, so the selection is exactly the rows given and an empty list means
    // none. The focus mark is cleared too and not set again.
    void Select(std::initializer_list<int> rows) {
        for (int r = 0; r < List().GetItemCount(); ++r)
            List().SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
        for (int r : rows)
            List().SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    // A point in screen coordinates for injected mouse input. Only the height is the middle of the
    // row; across, it lies 20 pixels in from the left, where the row has text.
    POINT RowCentre(int row) {
        CRect r;
        List().GetItemRect(row, &r, LVIR_BOUNDS);
        POINT p{r.left + 20, (r.top + r.bottom) / 2};
        List().ClientToScreen(&p);
        return p;
    }
    bool Enabled(UINT id) { return panel_->GetButtonForTesting(id)->IsEnabled() != FALSE; }
    // Pumps after the click so that posted messages are handled before the test looks. A click
    // that brings up a box or a file dialog needs its DialogScript or Answer set up beforehand.
    void ClickButton(UINT id) {
        rectest::ClickItem(panel_->GetSafeHwnd(), static_cast<int>(id));
        telvio::testing::PumpMessages();
    }

    std::unique_ptr<CPlayList> playlist_;
    std::unique_ptr<CPlaylistSettings> settings_;
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<CPlaylistToolbox> panel_;
    CDispatcher dispatcher_;
    // The next file dialog's answer: a name typed, or (empty) cancelled.
    static void Answer(const std::string& typed) {
        // Must be called before the click that opens the dialog. An empty string stands for
        // Cancel, so an empty typed name cannot be expressed here.
        if (typed.empty())
            telvio::testing::ScriptFileDialogCancel();
        else
            telvio::testing::ScriptFileDialog({true, typed, 0, true});
    }
    // The dialogs shown since SetUp, oldest first; a test that opens two finds the second at index
    // 1.
    static std::vector<telvio::testing::FileDialogShown> Dialogs() { return telvio::testing::FileDialogsShown(); }
};

} // namespace

// Open is not used here because the file has to arrive while the panel has no window. The message
// must still change the playlist and the title, and the later show must build its rows and button
// states from the playlist as it then stands.
TEST_F(PlaylistToolboxTest, FilesAddedBeforeTheFirstShowAreListedWhenItOpens) {
    panel_ = std::make_unique<CPlaylistToolbox>(nullptr, &dispatcher_, playlist_.get(), settings_.get());
    controller_->AddToDispatcher(panel_.get());
    CCommandAddPlaylistFileMsg add(Media("early.avi").c_str());
    panel_->Receive(&add);
    EXPECT_EQ(Order(), "early.avi");
    // The first file added to an empty playlist becomes the current one.
    EXPECT_EQ(std::string(playlist_->GetCurrentFile()), "C:\\media\\early.avi");
    EXPECT_FALSE(panel_->IsCreated());
    EXPECT_EQ(std::string(panel_->GetTitleForTesting()), "Playlist - Untitled.vpf");

    CToolboxShowMsg show(CPlaylistToolbox::kToolboxID, 1);
    panel_->Receive(&show);
    ASSERT_TRUE(panel_->IsCreated()) << telvio::win32::DebugOutputForTesting();
    EXPECT_EQ(Rows(), "early.avi");
    EXPECT_TRUE(Enabled(kRemoveButton));
    EXPECT_TRUE(Enabled(kPlayButton));
    EXPECT_TRUE(Enabled(kSaveButton)); // an unnamed playlist can be saved
}

// First a video is taken and its folder remembered, then a text file is refused with a box. The
// second dialog shows that the remembered folder is used.
TEST_F(PlaylistToolboxTest, AddTakesTheChosenVideoAndRefusesAnotherTypeWithItsShortenedName) {
    Open();
    Answer(Media("one.avi"));
    ClickButton(1198);
    EXPECT_EQ(Order(), "one.avi");
    EXPECT_EQ(Rows(), "one.avi");
    EXPECT_EQ(std::string(settings_->GetAddPathName()), "C:\\media\\");
    EXPECT_TRUE(Enabled(kRemoveButton));
    EXPECT_TRUE(Enabled(kPlayButton));
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].defaultExtension, ".vpf");
    EXPECT_EQ(Dialogs()[0].folder, "C:\\Docs");
    // Masked, so that other flags of the dialog may change without touching this test.
    EXPECT_EQ(Dialogs()[0].flags & (OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST),
              OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
    ASSERT_FALSE(Dialogs()[0].filters.empty());
    EXPECT_EQ(Dialogs()[0].filters[0].second, "*.avi;*.mpg;*.bmp;*.jpg");

    std::vector<std::string> boxes;
    {
        rectest::DialogScript script({Reply(kOk, &boxes)});
        Answer(Media("recorded-at-night-from-the-second-tuner.txt"));
        ClickButton(1198);
        // Checked before the text: a box that never came would otherwise show up only as a missing
        // string.
        ASSERT_TRUE(script.Done());
    }
    // The name has 43 characters; the box shows its first 15, three dots and its last 15, which
    // keeps the extension in sight.
    EXPECT_EQ(boxes, std::vector<std::string>{
                         "recorded-at-nig...econd-tuner.txt\nThis file cannot be added to the playlist."});
    EXPECT_EQ(Order(), "one.avi");
    EXPECT_EQ(Dialogs()[1].folder, "C:\\media"); // where the last file was added from
}

// Of four dropped paths two are videos, so with a.avi already there the list ends at three rows.
// z.avi comes before m.avi to tell drop order from sorted order.
TEST_F(PlaylistToolboxTest, DroppingAFolderATextFileAndTwoVideosAddsTheVideosInDropOrder) {
    Fill(1);
    Open();
    std::vector<std::string> boxes;
    // No box is expected. The script is there so that one would be answered and leave its text in
    // the vector, where the last check finds it.
    rectest::DialogScript script({Reply(kOk, &boxes)});
    CRect list;
    List().GetWindowRect(&list);
    const std::vector<std::string> dropped = {"C:\\media\\folder", Media("notes.txt"), Media("z.avi"), Media("m.avi")};
    ASSERT_TRUE(telvio::user::DropFilesForTesting(list.CenterPoint(), dropped));
    ASSERT_TRUE(uikittest::PumpUntil([&] { return List().GetItemCount() == 3; }));
    EXPECT_EQ(Order(), "a.avi z.avi m.avi");
    EXPECT_EQ(Rows(), Order());
    // One more round of messages gives a late box the chance to appear before the check.
    telvio::testing::PumpMessages();
    EXPECT_TRUE(boxes.empty()); // refused drops pass without a word
}

// The selection moves as a whole or not at all: {0, 3} cannot move up, since row 0 is at the top,
// and row 3 stays as well. With {2, 3}, c and d pass b and become rows 1 and 2. The controller
// gets one message per row moved, two in that case.
TEST_F(PlaylistToolboxTest, MoveUpAndMoveDownMoveTheSelectionOneRowWhenItCanMove) {
    struct Case {
        UINT button;
        std::initializer_list<int> selected;
        const char* order;
        const char* selectedAfter;
        int moves;
    };
    const Case cases[] = {
        {kUpButton, {0, 3}, "a.avi b.avi c.avi d.avi e.avi", "0 3", 0},
        {kUpButton, {2, 3}, "a.avi c.avi d.avi b.avi e.avi", "1 2", 2},
        {kDownButton, {1, 4}, "a.avi b.avi c.avi d.avi e.avi", "1 4", 0},
        {kDownButton, {0, 1}, "c.avi a.avi b.avi d.avi e.avi", "1 2", 2},
    };
    Fill(5);
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        // Each case starts from a to e again. The playlist is changed behind the panel's back, so
        // the list has to be reset before rows are selected.
        playlist_->NewPlaylist();
        Fill(5);
        List().ResetFileList();
        controller_->moves = 0;
        Select(c.selected);
        ClickButton(c.button);
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(Rows(), Order());
        EXPECT_EQ(Selected(), c.selectedAfter);
        EXPECT_EQ(controller_->moves, c.moves);
    }
}

// For three rows: Move Up needs a selection without row 0, Move Down a selection without row 2. So
// {1, 2} can only go up, and {0, 2} cannot move either way.
TEST_F(PlaylistToolboxTest, MoveUpAndMoveDownAreEnabledOnlyWhereTheyCanMoveTheSelection) {
    Open();
    EXPECT_FALSE(Enabled(kUpButton)) << "empty list";
    EXPECT_FALSE(Enabled(kDownButton)) << "empty list";
    struct Case {
        std::initializer_list<int> selected;
        bool up, down;
    };
    const Case cases[] = {
        {{}, false, false}, {{0}, false, true},     {{2}, true, false},
        {{1}, true, true},  {{0, 2}, false, false}, {{1, 2}, true, false},
    };
    Fill(3);
    List().ResetFileList();
    for (const Case& c : cases) {
        // No messages are pumped between selecting and checking, so the button states must follow
        // the selection at once.
        Select(c.selected);
        SCOPED_TRACE("selected: " + Selected());
        EXPECT_EQ(Enabled(kUpButton), c.up);
        EXPECT_EQ(Enabled(kDownButton), c.down);
    }
    // The selection moved to the top by Move Up: it cannot go further.
    Select({1});
    ClickButton(kUpButton);
    EXPECT_EQ(Selected(), "0");
    EXPECT_FALSE(Enabled(kUpButton));
    EXPECT_TRUE(Enabled(kDownButton));
    // Emptied: nothing to move.
    Select({0, 1, 2});
    ClickButton(kRemoveButton);
    EXPECT_FALSE(Enabled(kUpButton)) << "emptied";
    EXPECT_FALSE(Enabled(kDownButton)) << "emptied";
}

// After removing 0, 1 and 3 from a to e, the row before the last one removed is row 2, c.avi,
// which is now row 0. Without such a row the new first row is selected, and an emptied list has no
// selection.
TEST_F(PlaylistToolboxTest, RemoveTakesEverySelectedRowAndSelectsTheRowBeforeTheLast) {
    struct Case {
        std::initializer_list<int> selected;
        bool deleteKey;
        const char* order;
        const char* selectedAfter;
    };
    const Case cases[] = {
        {{0, 1, 3}, false, "c.avi e.avi", "0"},
        {{4}, true, "a.avi b.avi c.avi d.avi", "3"},
        {{0}, false, "b.avi c.avi d.avi e.avi", "0"},
        {{0, 1, 2, 3, 4}, true, "", ""},
    };
    Fill(5);
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        playlist_->NewPlaylist();
        Fill(5);
        List().ResetFileList();
        Select(c.selected);
        if (c.deleteKey) {
            // The Delete key goes to the window with the focus, so the list must have it first.
            List().SetFocus();
            telvio::testing::PressKey(VK_DELETE);
            telvio::testing::PumpMessages();
        } else {
            ClickButton(kRemoveButton);
        }
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(Rows(), Order());
        EXPECT_EQ(Selected(), c.selectedAfter);
        EXPECT_EQ(Enabled(kRemoveButton), playlist_->GetCount() > 0);
        EXPECT_EQ(Enabled(kPlayButton), playlist_->GetCount() > 0);
    }
}

// Drags d.avi from row 3 to the top: one row by the mouse, two by the timer. The limits of 100 and
// 150 ms allow for a tick handled a little late, but not for two steps in one tick.
TEST_F(PlaylistToolboxTest, DraggingARowAboveTheListMovesItUpARowEveryTenthOfASecond) {
    Fill(5);
    Open();
    const POINT from = RowCentre(3);
    telvio::user::InjectMouseMove(from);
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, from);
    telvio::testing::PumpMessages();
    // Past the drag distance onto row 2: the drag starts and the row follows the mouse.
    const POINT row2 = RowCentre(2);
    telvio::user::InjectMouseMove({from.x, from.y - 5});
    telvio::testing::PumpMessages();
    ASSERT_TRUE(List().IsDragging());
    // Starting the drag moves nothing yet; the row changes place when the mouse reaches another
    // row.
    EXPECT_EQ(Order(), "a.avi b.avi c.avi d.avi e.avi");
    telvio::user::InjectMouseMove(row2);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Order(), "a.avi b.avi d.avi c.avi e.avi");

    // Above the list: one row up per tick of the scroll timer.
    CRect list;
    List().GetWindowRect(&list);
    telvio::user::InjectMouseMove({row2.x, list.top - 10});
    std::vector<DWORD> steps;
    std::string last = Order();
    const DWORD start = GetTickCount();
    // Runs between rounds of messages and notes the time of each change of order. From row 2 the
    // file passes b and then a, hence two steps.
    ASSERT_TRUE(uikittest::PumpUntil([&] {
        if (Order() != last) {
            last = Order();
            steps.push_back(GetTickCount() - start);
        }
        return Order().rfind("d.avi", 0) == 0;
    }));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_GE(steps[0], 100u);
    EXPECT_LT(steps[0], 150u);
    EXPECT_GE(steps[1] - steps[0], 100u);
    EXPECT_LT(steps[1] - steps[0], 150u);
    // Long enough for further ticks while the button is still held; with the row at the top they
    // must change nothing.
    Sleep(300);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Order(), "d.avi a.avi b.avi c.avi e.avi"); // stays at the top

    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, {row2.x, list.top - 10});
    telvio::testing::PumpMessages();
    EXPECT_FALSE(List().IsDragging());
    EXPECT_EQ(Rows(), Order());
    EXPECT_EQ(Selected(), "0");
    // One move from the mouse and two from the timer.
    EXPECT_EQ(controller_->moves, 3);
    EXPECT_TRUE(Enabled(kSaveButton));
    ScreenShot(panel_->GetSafeHwnd(), "playlist-panel-after-drag");
}

TEST_F(PlaylistToolboxTest, DoubleClickOnARowPlaysItsFileAndBesideTheRowsNothing) {
    Fill(3);
    Open();
    const POINT row1 = RowCentre(1);
    telvio::testing::DoubleClick(row1.x, row1.y);
    telvio::testing::PumpMessages();
    EXPECT_EQ(controller_->plays, std::vector<int>{CCommandMediaControlMsg::kPlay});
    EXPECT_EQ(std::string(playlist_->GetCurrentFile()), "C:\\media\\b.avi");

    CRect list;
    List().GetWindowRect(&list);
    // Six pixels above the list's lower edge is inside the list but below its three rows.
    telvio::testing::DoubleClick(row1.x, list.bottom - 6);
    telvio::testing::PumpMessages();
    EXPECT_EQ(controller_->plays.size(), 1u);
    EXPECT_EQ(std::string(playlist_->GetCurrentFile()), "C:\\media\\b.avi");
}

// The extension check tells "VPF" from "vpf". A refused file must leave list, name and folder
// alone; an accepted one replaces the list rather than adding to it.
TEST_F(PlaylistToolboxTest, LoadTakesOnlyTheLowerCaseExtension) {
    Fill(2);
    playlist_->SetFileName("C:\\media\\first.vpf");
    // Saved first, so that Load has no unsaved changes to ask about and the refusal is the one box
    // of this test.
    playlist_->Save();
    {
        std::ofstream(HostPath("drive_c/media/other.vpf"), std::ios::binary) << "C:\\media\\b.avi\r\n";
        std::ofstream(HostPath("drive_c/media/CAPS.VPF"), std::ios::binary) << "C:\\media\\a.avi\r\n";
    }
    Open();
    std::vector<std::string> boxes;
    {
        rectest::DialogScript script({Reply(kOk, &boxes)});
        Answer("C:\\media\\CAPS.VPF");
        ClickButton(kLoadButton);
        ASSERT_TRUE(script.Done());
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "CAPS.VPF\nThis file cannot be added to the playlist.");
    EXPECT_EQ(Order(), "a.avi b.avi");
    EXPECT_EQ(std::string(playlist_->GetFileName()), "C:\\media\\first.vpf");

    Answer("C:\\media\\other.vpf");
    ClickButton(kLoadButton);
    EXPECT_EQ(Order(), "b.avi");
    EXPECT_EQ(Rows(), "b.avi");
    EXPECT_EQ(std::string(panel_->GetTitleForTesting()), "Playlist - other.vpf");
    EXPECT_EQ(std::string(settings_->GetFilename()), "C:\\media\\other.vpf");
    EXPECT_EQ(std::string(settings_->GetLoadPathName()), "C:\\media\\");
    // A playlist just loaded has a name and no changes, so there is nothing to save.
    EXPECT_FALSE(Enabled(kSaveButton));
    ASSERT_EQ(Dialogs().size(), 2u);
    EXPECT_FALSE(Dialogs()[0].save);
    EXPECT_EQ(Dialogs()[0].defaultExtension, "vpf");
    EXPECT_EQ(Dialogs()[0].folder, "C:\\Docs");
    EXPECT_EQ(Dialogs()[1].folder, "C:\\Docs"); // a refused load keeps the folder
}

// Files put in by Fill count as unsaved changes, so New asks each time. The first Yes ends in a
// cancelled Save As and must keep the list; the second saves and then empties it.
TEST_F(PlaylistToolboxTest, NewOnAnUnsavedPlaylistAsksAndCancellingSaveAsKeepsTheList) {
    Fill(2);
    Open();
    std::vector<std::string> boxes;
    {
        // Yes, then the Save As dialog is cancelled: the playlist is still unsaved, so New does not go on.
        rectest::DialogScript script({Reply(kYes, &boxes)});
        Answer("");
        ClickButton(kNewButton);
        ASSERT_TRUE(script.Done());
    }
    EXPECT_EQ(boxes, std::vector<std::string>{"Do you want to save the changes to Untitled.vpf?"});
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_TRUE(Dialogs()[0].save);
    EXPECT_EQ(Dialogs()[0].name, "Untitled");
    EXPECT_EQ(Order(), "a.avi b.avi");

    // Yes, and the file is saved under the name chosen; then the list is emptied and Save stays enabled. Yes is
    // the box's focus and Enter answers it, so the mouse stays on New: a box closing with the mouse over the list
    // gives the list a move, and every move over the list sets the states again by the modified rule.
    {
        rectest::DialogScript script({{kYes, [](HWND) { telvio::testing::PressKey(VK_RETURN); }}});
        Answer("C:\\media\\kept.vpf");
        ClickButton(kNewButton);
        ASSERT_TRUE(script.Done());
    }
    // Read as binary to see the line ends: one whole path per line, each closed by CR LF.
    std::ifstream saved(HostPath("drive_c/media/kept.vpf"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "C:\\media\\a.avi\r\nC:\\media\\b.avi\r\n");
    EXPECT_EQ(std::string(settings_->GetSaveAsPathName()), "C:\\media\\");
    EXPECT_EQ(Order(), "");
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_TRUE(Enabled(kSaveButton));
    EXPECT_FALSE(Enabled(kRemoveButton));
    EXPECT_FALSE(Enabled(kPlayButton));
    EXPECT_EQ(std::string(panel_->GetTitleForTesting()), "Playlist - Untitled.vpf");
    EXPECT_EQ(std::string(settings_->GetFilename()), "Untitled.vpf");
}

// A playlist file that cannot be written, by Save, by Save As over it and by Yes to the close question: a box
// over the panel names the file, the file keeps what it held, the list stays as it was and unsaved (Save enabled,
// the close vetoed), and the playlist and "FileName" keep the name they had.
TEST_F(PlaylistToolboxTest, AFileThatCannotBeWrittenIsSaidAndNothingIsLost) {
    const std::string locked = "C:\\media\\locked.vpf";
    std::ofstream(HostPath("drive_c/media/locked.vpf"), std::ios::binary) << "C:\\media\\old.avi\r\n";
    // Made read-only after its content is written; the other way round the line could not be put
    // in.
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    enum Way { kClickSave, kClickSaveAs, kAnswerClose };
    struct Case {
        const char* what;
        Way way;
        std::string name; // the playlist's name before
    };
    // Both of the first two click Save: with a name the file is written directly, while an empty
    // name makes the panel ask for one through Save As.
    const Case cases[] = {{"Save", kClickSave, locked},
                          {"Save As over the read-only file", kClickSaveAs, ""},
                          {"Yes to the close question", kAnswerClose, locked}};
    Fill(1);
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        playlist_->SetFileName(c.name.c_str());
        settings_->SetFilename(c.name.c_str());
        // Read back from the settings instead of taken from the case, so the later comparison does
        // not depend on how an empty name is stored.
        const std::string storedName(settings_->GetFilename());
        ASSERT_TRUE(playlist_->GetModifiedFlag());
        const std::string order = Order();
        std::vector<std::string> boxes;
        bool vetoed = false;
        {
            std::vector<rectest::DialogScript::Step> steps;
            if (c.way == kAnswerClose)
                steps.push_back(Reply(kYes, &boxes));
            // The close case meets two boxes, the question and then the message about the file.
            // The others meet just the message, so it is the last text in all three.
            steps.push_back(Reply(kOk, &boxes));
            rectest::DialogScript script(steps);
            if (c.way == kClickSaveAs)
                telvio::testing::ScriptFileDialog({true, locked, 0, true}); // and yes to replacing it
            if (c.way == kAnswerClose) {
                CCommandCloseMsg close(false);
                panel_->Receive(&close);
                vetoed = close.IsVetoed();
            } else {
                ClickButton(kSaveButton);
            }
            ASSERT_TRUE(script.Done());
        }
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(),
                  "locked.vpf\nThis file cannot be written, so the playlist was not saved in it. Save it under another "
                  "name or in another folder.");
        std::ifstream file(HostPath("drive_c/media/locked.vpf"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "C:\\media\\old.avi\r\n");
        EXPECT_EQ(Order(), order);
        EXPECT_TRUE(playlist_->GetModifiedFlag());
        EXPECT_TRUE(Enabled(kSaveButton));
        EXPECT_EQ(std::string(playlist_->GetFileName()), c.name);
        EXPECT_EQ(std::string(settings_->GetFilename()), storedName);
        EXPECT_EQ(vetoed, c.way == kAnswerClose);
    }
    EXPECT_EQ(std::string(settings_->GetSaveAsPathName()), "C:\\Docs") << "no folder taken from a failed Save As";
}

// Cancel vetoes the close, and No lets it go on. With the flag true the panel neither asks nor
// shows itself, even with unsaved changes.
TEST_F(PlaylistToolboxTest, ClosingWithUnsavedChangesShowsThePanelAndAsks) {
    struct Case {
        bool closeMode;
        int answer; // 0: no question expected
        bool vetoed;
    };
    const Case cases[] = {{false, kCancel, true}, {false, kNo, false}, {true, 0, false}};
    Fill(1);
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        controller_->shows.clear();
        std::vector<std::string> boxes;
        CCommandCloseMsg close(c.closeMode);
        {
            rectest::DialogScript script(c.answer ? std::vector<rectest::DialogScript::Step>{Reply(c.answer, &boxes)}
                                                  : std::vector<rectest::DialogScript::Step>{});
            panel_->Receive(&close);
        }
        EXPECT_EQ(close.IsVetoed(), c.vetoed);
        EXPECT_EQ(boxes.size(), c.answer ? 1u : 0u);
        EXPECT_EQ(controller_->shows, c.answer ? std::vector<int>{CPlaylistToolbox::kToolboxID} : std::vector<int>{});
    }
    EXPECT_EQ(Order(), "a.avi");
}

// The file is deleted after the panel has listed it. The play button then shows a box and sends a
// removal request, which the controller passes back to the panel; only then does the row go.
TEST_F(PlaylistToolboxTest, PreviewOfAFileThatIsGoneAsksTheControllerToRemoveIt) {
    Fill(2);
    Open();
    std::filesystem::remove(HostPath("drive_c/media/a.avi"));
    Select({0});
    std::vector<std::string> boxes;
    {
        rectest::DialogScript script({Reply(kOk, &boxes)});
        ClickButton(kPlayButton);
        ASSERT_TRUE(script.Done());
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "C:\\media\\a.avi is missing or is not a video or picture file.");
    EXPECT_EQ(controller_->removals, std::vector<std::string>{"C:\\media\\a.avi"});
    EXPECT_EQ(Order(), "b.avi");
    EXPECT_EQ(Rows(), "b.avi");
}

TEST_F(PlaylistToolboxTest, ShuffleAsksTheControllerAndRelistsInTheNewOrder) {
    Fill(5);
    // A fixed seed makes the order the same in every run, so the check for a changed order cannot
    // fail by chance.
    playlist_->SeedShuffle(7);
    Open();
    ClickButton(1010);
    ASSERT_EQ(controller_->settings, (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_NE(Order(), "a.avi b.avi c.avi d.avi e.avi");
    EXPECT_EQ(Rows(), Order());
    ClickButton(1008);
    EXPECT_EQ(controller_->settings.back(), (std::pair<int, int>{0, 0})); // loop was on by default
}

// The rows show a shortened path while the playlist keeps the full one. The dots must fall between
// the start of the path and the file name.
TEST_F(PlaylistToolboxTest, LongPathsShowTheirFileNamesWholeAndTheirStartsShortened) {
    const std::string folder = "media/Documents and Settings/User/My Documents/Telvio recordings";
    std::filesystem::create_directories(HostPath("drive_c/" + folder));
    for (const char* name : {"news at nine.avi", "film.avi"}) {
        std::ofstream(HostPath("drive_c/" + folder + "/" + name)).put('x');
        const std::string path =
            "C:\\media\\Documents and Settings\\User\\My Documents\\Telvio recordings\\" + std::string(name);
        ASSERT_TRUE(playlist_->AddFile(path.c_str()));
    }
    Open();
    ScreenShot(panel_->GetSafeHwnd(), "playlist-panel-long-paths");
    CRect client;
    List().GetClientRect(&client);
    for (int row = 0; row < 2; ++row) {
        const std::string shown(List().GetItemText(row, 0));
        EXPECT_NE(shown.find("..."), std::string::npos) << shown;
        EXPECT_EQ(shown.rfind("C:\\media", 0), 0u) << shown;
        // Measured in the list's own font; the 10 pixels leave room beside the text.
        EXPECT_LE(List().GetStringWidth(shown.c_str()) + 10, client.Width()) << shown;
    }
    EXPECT_EQ(Rows(), "news at nine.avi film.avi") << "the names stay whole";
    EXPECT_EQ(Order(), "news at nine.avi film.avi") << "the playlist keeps the whole paths";
}

TEST_F(PlaylistToolboxTest, ThePanelIsReadableInBothLooks) {
    Fill(3);
    Open();
    for (const char* look : {"Vorkel", "Noctis"}) {
        // The library is switched before the message, since the message carries just the look's
        // name and makes the panel take what is in place.
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        panel_->Receive(&change);
        const std::string name = std::string("playlist panel, ") + look;
        ScreenShot(panel_->GetSafeHwnd(), name);
        EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), name), "");
    }
}
