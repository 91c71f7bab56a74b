// The open and save dialogs over a fresh prefix with a second drive and a read-only one: what they list, the
// names they give back, and the entries they refuse, scripted and typed by a user.
#include "shell/commdlg.h"

#include "testing/Drives.h"
#include "testing/FileDialogs.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "win32/file.h"
#include "win32/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace tt = telvio::testing;

// Pairs of label and pattern, each ended by a NUL, with an empty string closing the list.
// OPENFILENAMEA counts the pairs from 1: AVI is 1, MPG is 2.
const char kAviMpg[] = "AVI (*.avi)\0*.avi\0MPG (*.mpg)\0*.mpg\0\0";

class FileDialogTest : public tt::PrefixTest {
protected:
    // The base set-up comes first because the paths and drives below belong to its prefix. The
    // files mix upper and lower case and three extensions, so a listing shows both its sort order
    // and its filter.
    void SetUp() override {
        PrefixTest::SetUp();
        tt::ResetFileDialogs();
        std::filesystem::create_directories(HostPath("drive_c/Rec/Sub"));
        for (const char* f : {"drive_c/Rec/b.avi", "drive_c/Rec/A.avi", "drive_c/Rec/c.mpg", "drive_c/Rec/notes.txt"})
            std::ofstream(HostPath(f)) << "x";
        std::filesystem::create_directories(HostPath("hosts/e"));
        std::filesystem::create_directories(HostPath("hosts/r"));
        ASSERT_TRUE(tt::MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Data"));
        ASSERT_TRUE(tt::MapDriveForTesting('R', HostPath("hosts/r"), DRIVE_REMOVABLE, "Locked", true));
    }
    void TearDown() override {
        tt::ResetFileDialogs();
        PrefixTest::TearDown();
    }

    // The pointers inside ofn lead to the fixture's buffers, which the next Run refills; file is a
    // copy and stays.
    struct Result {
        BOOL ok = FALSE;
        DWORD error = 0;
        std::string file;
        OPENFILENAMEA ofn{};
    };
    // Runs one dialog from `start` with the filters above.
    Result Run(bool save, const char* start, DWORD flags, const char* defExt = "avi", DWORD filterIndex = 1,
               DWORD size = MAX_PATH, HWND owner = nullptr) {
        Result r;
        // The buffer is zeroed and strncpy copies at most size - 1 characters, so the start path
        // is always terminated, even when cut.
        buffer_.assign(size, 0);
        std::strncpy(buffer_.data(), start, size - 1);
        title_.assign(64, 0);
        r.ofn.lStructSize = sizeof r.ofn;
        r.ofn.hwndOwner = owner;
        r.ofn.lpstrFilter = kAviMpg;
        r.ofn.nFilterIndex = filterIndex;
        r.ofn.lpstrFile = buffer_.data();
        r.ofn.nMaxFile = size;
        r.ofn.lpstrFileTitle = title_.data();
        r.ofn.nMaxFileTitle = 64;
        r.ofn.lpstrDefExt = defExt;
        r.ofn.Flags = flags;
        r.ok = save ? GetSaveFileNameA(&r.ofn) : GetOpenFileNameA(&r.ofn);
        // Read straight after the dialog, since the next dialog call on this thread replaces it.
        r.error = CommDlgExtendedError();
        r.file = buffer_.data();
        return r;
    }
    // Gives an empty record when no dialog was shown, so a test fails on its expectations instead
    // of reading the back of an empty vector.
    static tt::FileDialogShown Last() {
        const auto shown = tt::FileDialogsShown();
        return shown.empty() ? tt::FileDialogShown{} : shown.back();
    }

    // Members rather than locals of Run: the tests read the title and the raw buffer after Run has
    // returned.
    std::vector<char> buffer_, title_;
};

TEST_F(FileDialogTest, SaveListsTheFilterAndGivesTheFullPathWithTheFiltersExtension) {
    struct Case {
        const char* typed;
        int filter;
        const char* path;
        // Zero-based positions in path. In "C:\Rec\clip.avi" the name starts at 7 and the
        // extension, after its dot, at 12.
        WORD offset, extension;
        // Measured against the default extension "avi", so "clip.mpg" counts as different even
        // though the chosen filter supplied it.
        bool different;
    } cases[] = {
        {"clip", 0, "C:\\Rec\\clip.avi", 7, 12, false},
        {"clip", 2, "C:\\Rec\\clip.mpg", 7, 12, true},       // the chosen filter's extension
        {"clip.MPG", 0, "C:\\Rec\\clip.MPG", 7, 12, true},   // an extension typed stays
        {"Sub\\..\\.\\x", 0, "C:\\Rec\\x.avi", 7, 9, false}, // relative parts resolved
        {"..\\..\\..\\top", 0, "C:\\top.avi", 3, 7, false},  // never above the root
        {"e:/video/../v", 0, "E:\\v.avi", 3, 5, false},      // another drive, slashes as backslashes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Resets on each round, so Last() after the loop describes the last case alone.
        tt::ResetFileDialogs();
        tt::ScriptFileDialog({true, c.typed, c.filter, true});
        const Result r = Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.file, c.path);
        EXPECT_EQ(r.ofn.nFileOffset, c.offset);
        EXPECT_EQ(r.ofn.nFileExtension, c.extension);
        EXPECT_EQ(std::string(title_.data()), std::string(c.path).substr(c.offset));
        EXPECT_EQ((r.ofn.Flags & OFN_EXTENSIONDIFFERENT) != 0, c.different);
        // A scripted filter of 0 leaves the caller's index, which is 1 here.
        EXPECT_EQ(r.ofn.nFilterIndex, static_cast<DWORD>(c.filter ? c.filter : 1));
        EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Rec/clip.avi"))) << "the test file is gone again";
    }
    const tt::FileDialogShown shown = Last();
    EXPECT_TRUE(shown.save);
    EXPECT_EQ(shown.title, "Save As");
    // The start path is split into folder and name for the opening state; the typed path on drive
    // E does not alter what is recorded here.
    EXPECT_EQ(shown.folder, "C:\\Rec");
    EXPECT_EQ(shown.name, "Recording");
    ASSERT_EQ(shown.filters.size(), 2u);
    EXPECT_EQ(shown.filters[1].first, "MPG (*.mpg)");
    // Folders come first in brackets, then files sorted without regard to case. The AVI filter
    // leaves out c.mpg and notes.txt.
    EXPECT_EQ(shown.listed, (std::vector<std::string>{"[..]", "[Sub]", "A.avi", "b.avi"}));
    EXPECT_TRUE(shown.messages.empty());
}

TEST_F(FileDialogTest, EntriesOffTheDrivesOrUnwritableAreRefusedAndNothingIsGiven) {
    struct Case {
        const char* typed;
        // The first line of a refusal is the entry. It appears as typed when no path could be made
        // of it, and as the full path with its extension once it was resolved, as for
        // "C:\Missing\x.avi".
        const char* message; // the start of the refusal
    } cases[] = {
        {"Q:\\x", "Q:\\x\nThe path is on no drive"},
        {"\\\\server\\share\\x.avi", "\\\\server\\share\\x.avi\nThe path is on no drive"},
        {"C:\\Missing\\x", "C:\\Missing\\x.avi\nThe folder does not exist"},
        {"a<b", "a<b\nThe file name is not valid"},
        {"x:y", "x:y\nThe path is on no drive"},
        {"R:\\x", "R:\\x.avi\nThe file cannot be made here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tt::ResetFileDialogs();
        tt::ScriptFileDialog({true, c.typed, 0, true});
        // The one scripted entry is refused and nothing follows it, so the dialog ends as a
        // cancel: the error is 0 and the caller's buffer still holds the start path.
        const Result r = Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, 0u) << "a cancel, not an error";
        EXPECT_EQ(r.file, "C:\\Rec\\Recording");
        const tt::FileDialogShown shown = Last();
        // Must be an ASSERT, because the next line indexes the first message.
        ASSERT_EQ(shown.messages.size(), 1u);
        // rfind with position 0 can match only at the start, which makes this a "begins with"
        // test.
        EXPECT_EQ(shown.messages[0].rfind(c.message, 0), 0u) << shown.messages[0];
    }
    // A refused entry leaves the dialog open for the next one.
    tt::ResetFileDialogs();
    tt::ScriptFileDialog({true, "Q:\\x", 0, true});
    tt::ScriptFileDialog({true, "E:\\x", 0, true});
    EXPECT_EQ(Run(true, "", OFN_HIDEREADONLY).file, "E:\\x.avi");
    // Two entries but one dialog: the second was typed into the same window.
    EXPECT_EQ(tt::FileDialogsShown().size(), 1u);
}

TEST_F(FileDialogTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    // The last field answers the replace question. The No sends the user back to the dialog, where
    // the second entry says Yes, so one dialog records the question twice.
    tt::ScriptFileDialog({true, "b", 0, false});
    tt::ScriptFileDialog({true, "b", 0, true});
    Result r = Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.file, "C:\\Rec\\b.avi");
    EXPECT_EQ(Last().messages,
              (std::vector<std::string>{"C:\\Rec\\b.avi already exists.\nDo you want to replace it?",
                                        "C:\\Rec\\b.avi already exists.\nDo you want to replace it?"}));
    // Without the flag nothing is asked; a cancel gives nothing.
    tt::ResetFileDialogs();
    // The No is never used, as no question comes up without OFN_OVERWRITEPROMPT, and the existing
    // file is accepted.
    tt::ScriptFileDialog({true, "b", 0, false});
    EXPECT_TRUE(Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY).ok);
    EXPECT_TRUE(Last().messages.empty());
    tt::ScriptFileDialogCancel();
    r = Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 0u);
}

TEST_F(FileDialogTest, OpenTakesOnlyExistingFilesEntersFoldersAndReportsTheReadOnlyBox) {
    std::ofstream(HostPath("drive_c/Rec/Sub/inner.mpg")) << "x";
    // Three entries go to one dialog. The first is refused and leaves a message, the second
    // changes the folder without ending the dialog, and the third is resolved in that new folder.
    tt::ScriptFileDialog({true, "missing", 0, true});
    tt::ScriptFileDialog({true, "Sub", 0, true});   // opens the folder
    tt::ScriptFileDialog({true, "inner", 2, true}); // the MPG filter's extension
    // The trailing backslash gives a start folder with no file name.
    Result r = Run(false, "C:\\Rec\\", OFN_FILEMUSTEXIST);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.file, "C:\\Rec\\Sub\\inner.mpg");
    EXPECT_EQ(r.ofn.nFilterIndex, 2u);
    EXPECT_EQ(Last().title, "Open");
    // Entering the folder adds no message, so the refusal stands alone. It shows the name with the
    // filter's extension but without the folder.
    EXPECT_EQ(Last().messages, (std::vector<std::string>{"missing.avi\nFile not found. Check the file name and try "
                                                         "again."}));
    // The read-only box is offered unless hidden, and its state comes back.
    tt::ResetFileDialogs();
    tt::ScriptFileDialog({true, "A.avi", 0, true});
    // OFN_HIDEREADONLY is left out, so the box is offered, and it starts ticked through
    // OFN_READONLY.
    r = Run(false, "C:\\Rec\\", OFN_FILEMUSTEXIST | OFN_READONLY);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.ofn.Flags & OFN_READONLY);
}

TEST_F(FileDialogTest, BadCallsAndAShortBufferAreErrors) {
    OPENFILENAMEA ofn{};
    // Any size but the exact one is refused, and this is checked ahead of the other fields, which
    // are all zero here.
    ofn.lStructSize = sizeof ofn - 4;
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
    // Now only the size is right: there is no file buffer, which is an initialization error rather
    // than a cancel.
    ofn.lStructSize = sizeof ofn;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
    EXPECT_TRUE(tt::FileDialogsShown().empty()) << "nothing was shown";

    tt::ScriptFileDialog({true, "a-long-name", 0, true});
    // The start path takes 9 bytes with its NUL and fits into 12. The result
    // "C:\Rec\a-long-name.avi" has 22 characters and does not.
    const Result r = Run(true, "C:\\Rec\\x", OFN_HIDEREADONLY, "avi", 1, 12);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    WORD needed = 0;
    // On this error the first two bytes of the buffer hold the needed size, here 22 + 1 = 23, in
    // place of text. memcpy reads them without relying on the alignment of a char buffer.
    std::memcpy(&needed, buffer_.data(), sizeof needed);
    EXPECT_EQ(needed, std::strlen("C:\\Rec\\a-long-name.avi") + 1);
}

// The check of a typed name, without a window, from C:\Rec with the filters above: each kind of answer, with
// the messages the dialog shows.
TEST_F(FileDialogTest, TheCheckOfATypedNameAnswersEachKind) {
    using V = telvio::shell::FileNameVerdict;
    std::ofstream(HostPath("drive_c/Rec/locked.avi")) << "x";
    ASSERT_TRUE(SetFileAttributesA("C:\\Rec\\locked.avi", FILE_ATTRIBUTE_READONLY));
    // 300 characters are more than a file system usually takes for one name. The last two rows use
    // it both ways: an open without OFN_FILEMUSTEXIST accepts it, while a save, which has to be
    // able to make the file, refuses it.
    const std::string longName(300, 'n');
    constexpr DWORD kAsk = OFN_OVERWRITEPROMPT, kMustExist = OFN_FILEMUSTEXIST, kNoReadOnly = OFN_NOREADONLYRETURN;
    struct Case {
        bool save;
        DWORD flags;
        // Counts from 0 into check.filters, unlike the filter of a scripted entry: 1 is MPG here,
        // where a script needs 2.
        int filter;
        const char* defExt;
        std::string typed;
        V::Kind kind;
        // What it holds depends on the kind: the patterns, the folder's path, the refusal message
        // or the chosen path. It is compared whole, so the full wording of a refusal is fixed
        // here.
        std::string text;
        // Defaults to false, so a row names it only for an existing file saved with
        // OFN_OVERWRITEPROMPT. The row for "b" with flags 0 shows that the flag is needed.
        bool askReplace = false;
    } cases[] = {
        {true, kAsk, 0, "avi", "   ", V::kNothing, ""},
        {true, kAsk, 0, "avi", " *.mpg;*.txt ", V::kPatterns, "*.mpg;*.txt"},
        {true, kAsk, 0, "avi", "Sub", V::kFolder, "C:\\Rec\\Sub"},
        {false, kMustExist, 0, "avi", "Sub\\..\\..", V::kFolder, "C:\\"},
        {true, kAsk, 0, "avi", "a<b", V::kRefused, "a<b\nThe file name is not valid."},
        {true, kAsk, 0, "avi", "Q:\\x", V::kRefused,
         "Q:\\x\nThe path is on no drive of this computer. Check the path and try again."},
        {true, kAsk, 0, "avi", "C:\\Missing\\x", V::kRefused,
         "C:\\Missing\\x.avi\nThe folder does not exist. Check the path and try again."},
        {false, kMustExist, 0, "avi", "missing", V::kRefused,
         "missing.avi\nFile not found. Check the file name and try again."},
        {false, kNoReadOnly, 0, "avi", "locked", V::kRefused,
         "C:\\Rec\\locked.avi\nThis file is set to read-only. Try again with a different file name."},
        {true, kAsk, 0, "avi", "R:\\x", V::kRefused,
         "R:\\x.avi\nThe file cannot be made here. Check that the drive is writable."},
        {true, kAsk, 0, "avi", "new", V::kChosen, "C:\\Rec\\new.avi"},
        {true, kAsk, 1, "avi", "new", V::kChosen, "C:\\Rec\\new.mpg"}, // the chosen filter's extension
        {true, kAsk, 0, "", "new", V::kChosen, "C:\\Rec\\new"},
        {true, kAsk, 0, "avi", " Sub/../notes.txt ", V::kChosen, "C:\\Rec\\notes.txt", true},
        {true, kAsk, 0, "avi", "b", V::kChosen, "C:\\Rec\\b.avi", true},
        {true, 0, 0, "avi", "b", V::kChosen, "C:\\Rec\\b.avi"},
        {false, kMustExist | kNoReadOnly, 0, "avi", "A", V::kChosen, "C:\\Rec\\A.avi"},
        // The path is given whole whatever the caller's buffer holds; a name too long to make is refused.
        {false, 0, 0, "avi", "a-long-name", V::kChosen, "C:\\Rec\\a-long-name.avi"},
        {false, 0, 0, "", longName, V::kChosen, "C:\\Rec\\" + longName},
        {true, 0, 0, "", longName, V::kRefused,
         "C:\\Rec\\" + longName + "\nThe file cannot be made here. Check that the drive is writable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        telvio::shell::FileNameCheck check;
        check.save = c.save;
        check.flags = c.flags;
        // The same two filters as kAviMpg, already split into label and pattern.
        check.filters = {{"AVI (*.avi)", "*.avi"}, {"MPG (*.mpg)", "*.mpg"}};
        check.filter = c.filter;
        check.defaultExtension = c.defExt;
        // Relative entries start here: "Sub\..\.." goes down one level and up two, which ends at
        // "C:\".
        check.folder = "C:\\Rec";
        const V verdict = telvio::shell::CheckFileNameForTesting(c.typed, check);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.text, c.text);
        EXPECT_EQ(verdict.askReplace, c.askReplace);
    }
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Rec/new.avi"))) << "the test file is removed again";
    EXPECT_TRUE(tt::FileDialogsShown().empty()) << "no dialog was shown";
}

// A user at the real dialog: picks a file from the list, saves over it after the question.
TEST_F(FileDialogTest, AUserPicksFromTheListAndConfirmsTheQuestion) {
    // The timer callback must be a plain function pointer, so its lambda cannot capture and shares
    // data through statics. They outlive the test, hence the clear below for a repeated run.
    static std::vector<std::string> steps;
    static std::string shot;
    steps.clear();
    shot = HostPath("file-dialog.png");
    // Run blocks until the dialog closes, so the user's part is played from this timer, which
    // fires inside the dialog's own message loop. The number of steps done is the state: each tick
    // does at most one action and leaves, giving the window time to handle the input.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND active = GetActiveWindow();
        if (!active || !IsWindowVisible(active))
            return;
        // Control 1120 is the file list. Having it tells the file dialog from the question box,
        // which has none.
        if (HWND list = GetDlgItem(active, 1120); list && steps.empty()) {
            tt::SaveWindowScreenshot(active, shot);
            RECT r;
            GetWindowRect(list, &r);
            // The third line of the list: "[..]", "[Sub]", then "A.avi".
            const int line = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
            // Two full lines down plus half a line hits the middle of the third. With a height of
            // 16 that is 2 + 32 + 8 = 42 pixels below the list's top edge.
            tt::Click(r.left + 20, r.top + 2 + line * 2 + line / 2);
            steps.push_back("picked");
            return;
        }
        // The click has put A.avi in place of "Recording", and Return now presses Save.
        if (GetDlgItem(active, 1120) && steps.size() == 1) {
            tt::PressKey(VK_RETURN);
            steps.push_back("saved");
            return;
        }
        if (!GetDlgItem(active, 1120) && steps.size() == 2) {
            tt::PressKey(VK_RETURN); // Yes on the question
            steps.push_back("replaced");
        }
    });
    const Result r = Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    // The timer has no window, so it is stopped by the id SetTimer returned.
    KillTimer(nullptr, timer);
    // Checks that all three actions happened, and in this order; a result alone would not show
    // that the question came up.
    EXPECT_EQ(steps, (std::vector<std::string>{"picked", "saved", "replaced"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.file, "C:\\Rec\\A.avi");
    EXPECT_TRUE(std::filesystem::exists(shot));
}

// The dialog opens centred over its owner, which takes no click while it is up; without one, on the work area.
TEST_F(FileDialogTest, TheDialogOpensCentredOverItsOwnerWhichItKeepsDisabled) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "FileDialogOwner";
    RegisterClassA(&wc);
    // The rectangle runs from 300 to 760 across and from 200 to 600 down, so its centre is (530,
    // 400).
    HWND owner = CreateWindowExA(0, "FileDialogOwner", "Record", WS_POPUP | WS_CAPTION | WS_VISIBLE, 300, 200, 460, 400,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // Static for the same reason as in the test above: the callback captures nothing.
    static RECT seen;
    static bool ownerDisabled;
    static HWND s_owner;
    for (bool owned : {true, false}) {
        SCOPED_TRACE(owned);
        // Zeroed for each round because a nonzero seen.right means "already measured" to the
        // callback. Left over from the owned round, it would keep the second dialog from being
        // measured or closed.
        seen = RECT{};
        ownerDisabled = false;
        s_owner = owner;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
            HWND active = GetActiveWindow();
            if (!active || !IsWindowVisible(active) || !GetDlgItem(active, 1120) || seen.right)
                return;
            GetWindowRect(active, &seen);
            // Sampled while the dialog is up and before Escape, since the owner is enabled again
            // once the dialog has closed.
            ownerDisabled = !IsWindowEnabled(s_owner);
            tt::PressKey(VK_ESCAPE);
        });
        const Result r = Run(true, "C:\\Rec\\Recording", OFN_HIDEREADONLY, "avi", 1, MAX_PATH, owned ? owner : nullptr);
        KillTimer(nullptr, timer);
        // Escape is a cancel.
        EXPECT_FALSE(r.ok);
        ASSERT_GT(seen.right, seen.left) << "the dialog did not show";
        RECT around{};
        if (owned) {
            GetWindowRect(owner, &around);
            EXPECT_TRUE(ownerDisabled);
        } else {
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &around, 0);
        }
        // One pixel of tolerance, as halving an odd width or height drops a half.
        EXPECT_NEAR((seen.left + seen.right) / 2, (around.left + around.right) / 2, 1);
        EXPECT_NEAR((seen.top + seen.bottom) / 2, (around.top + around.bottom) / 2, 1);
        // Holds in both rounds: the owner is enabled again after its dialog, and the ownerless
        // dialog leaves it enabled.
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    DestroyWindow(owner);
}

} // namespace
