// The skinned message boxes: the result of each button, of Esc and of Enter, and how the three look.
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageYesAllNoCancelDlg.h"
#include "uikit/MessageYesNoCancelDlg.h"
#include "uikit/WaitDialog.h"

#include "UikitBoxes.h"
#include "UikitTestSupport.h"

#include "core/Exceptions.h"
#include "user/testhooks_user.h"

#include <functional>

using uikittest::UikitTest;

namespace {

// Passed as the title of every box built here to be shown or answered; the stderr test below
// expects it to come out as "Error".
constexpr UINT kErrorTitle = 17;
// Stand in the id field for a key instead of a button, so they mean something only when isKey is
// true. Answer turns kEsc into VK_ESCAPE and any other value into VK_RETURN.
constexpr UINT kEsc = 0, kEnter = 1;

// Once one of the kit's boxes shows: runs `look` on it, then clicks its button `id` (or presses Esc or Enter), as
// the user would; the first box only.
class Answer : public telvio::testing::BoxAnswerer {
public:
    // Sets up the answer before the box opens: a modal box blocks its caller, so the Answer must
    // already exist when DoModal, or a constructor that runs the box itself, is entered.
    Answer(UINT id, bool isKey, std::function<void(HWND)> look = {})
        : BoxAnswerer({uikittest::AnyBox()}, isKey ? telvio::testing::PressKeyOn(id == kEsc ? VK_ESCAPE : VK_RETURN)
                                                   : telvio::testing::ClickButton(id)) {
        OnlyTheFirst();
        // An empty look registers nothing, since calling an empty std::function would throw. The
        // lambda keeps its own copy, because the parameter is gone once the constructor returns.
        if (look)
            OnFirstSight([look](const telvio::testing::SeenBox& box) {
                look(box.hwnd);
                return false;
            });
    }
};

// One way to answer a box and what DoModal must then return. With isKey false, id is the control
// id of the button to click; with isKey true it is kEsc or kEnter.
struct Case {
    const char* what;
    UINT id;
    bool isKey;
    INT_PTR result;
};

} // namespace

TEST_F(UikitTest, YesNoCancelAnswersEachButtonAndEsc) {
    const Case cases[] = {{"Yes", 1355, false, IDYES},
                          {"No", 1365, false, IDNO},
                          {"Cancel", 1356, false, IDCANCEL},
                          {"Esc", kEsc, true, IDCANCEL},
                          {"Enter on Yes", kEnter, true, IDYES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMessageYesNoCancelDlg box(nullptr, kErrorTitle, CString("Stop the recording in progress?"));
        // Declared inside the loop, so each case has its own answerer, which is gone before the
        // next box is built.
        Answer answer(c.id, c.isKey);
        EXPECT_EQ(box.DoModal(), c.result);
    }
}

TEST_F(UikitTest, YesAllNoCancelAnswersEachButtonAndEsc) {
    const Case cases[] = {{"Yes", 1244, false, IDYES},
                          {"Yes to all", 1547, false, CMessageYesAllNoCancelDlg::kYesToAll},
                          {"No", 1548, false, IDNO},
                          {"Cancel", 1549, false, IDCANCEL},
                          {"Esc", kEsc, true, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMessageYesAllNoCancelDlg box(nullptr, kErrorTitle, CString("Overwrite the file \"news.avi\"?"), true);
        Answer answer(c.id, c.isKey);
        EXPECT_EQ(box.DoModal(), c.result);
    }
    // Without "all", Yes to all is disabled: clicking it does nothing, and Esc still answers.
    CMessageYesAllNoCancelDlg box(nullptr, kErrorTitle, CString("Overwrite the file \"news.avi\"?"), false);
    // Set by the callback to prove that the click was really tried. Without it the test would also
    // pass if the callback never ran, since Esc alone gives IDCANCEL.
    bool clickedDisabled = false;
    Answer answer(kEsc, true, [&](HWND dialog) {
        RECT r;
        GetWindowRect(GetDlgItem(dialog, 1547), &r);
        // Clicks the middle of the button in screen coordinates. If the disabled button took the
        // click, the box would end with another result than the IDCANCEL expected from the Esc
        // that follows.
        telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        clickedDisabled = true;
    });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    EXPECT_TRUE(clickedDisabled);
}

TEST_F(UikitTest, OkBoxAnswersItsButtonsAndRunsAtOnceWithOneButton) {
    {
        CMessageOkDlg box(nullptr, kErrorTitle, CString("Save the changes?"), false, true);
        Answer answer(1028, false);
        EXPECT_EQ(box.DoModal(), IDOK);
    }
    {
        CMessageOkDlg box(nullptr, kErrorTitle, CString("Save the changes?"), false, false);
        // 1175 is the second button; the next block expects Esc to give the same result as
        // clicking it.
        Answer answer(1175, false);
        EXPECT_EQ(box.DoModal(), IDCANCEL);
    }
    {
        CMessageOkDlg box(nullptr, kErrorTitle, CString("Save the changes?"), false, false);
        Answer answer(kEsc, true);
        EXPECT_EQ(box.DoModal(), IDCANCEL);
    }
    // One button with the normal caption: modal inside the constructor, the second button hidden and the first
    // centred.
    int centreOffset = 1000;
    // Starts at the failing value, as centreOffset does with 1000, so the checks below pass only
    // if the callback has measured the box.
    bool secondVisible = true;
    // Must stand before the box here: the constructor below does not return until the box is
    // answered.
    Answer answer(1028, false, [&](HWND dialog) {
        RECT window, button;
        GetWindowRect(dialog, &window);
        GetWindowRect(GetDlgItem(dialog, 1028), &button);
        // The gap left of the button minus half the width the button leaves free. In a window 300
        // wide with a button 80 wide, a centred button starts at 110, and 110 - (300 - 80) / 2 is
        // 0.
        centreOffset = (button.left - window.left) - ((window.right - window.left) - (button.right - button.left)) / 2;
        secondVisible = IsWindowVisible(GetDlgItem(dialog, 1175)) != FALSE;
    });
    CMessageOkDlg box(nullptr, kErrorTitle, CString("The disk is full."));
    EXPECT_EQ(box.GetResult(), IDOK);
    EXPECT_EQ(centreOffset, 0);
    EXPECT_FALSE(secondVisible);
}

// No one sees the windows: no box is made or waits. Each says itself on stderr and answers with the button that
// has the focus, the first: OK or Yes.
TEST_F(UikitTest, UnseenBoxesAnswerAtOnceWithTheirFirstButtonAndSaySoOnStderr) {
    // Comes before any box is built, because the first case already runs its box in the
    // constructor.
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    struct Unseen {
        const char* what;
        // A function rather than a finished result, so that each box is built and run inside the
        // loop, while stderr is being captured, and not when the table is filled.
        std::function<INT_PTR()> show;
        INT_PTR result;
        const char* button;
    };
    const Unseen cases[] = {
        {"OK, run by its constructor",
         [] { return CMessageOkDlg(nullptr, kErrorTitle, CString("The disk is full.")).GetResult(); }, IDOK, "OK"},
        {"OK and Cancel",
         [] { return CMessageOkDlg(nullptr, kErrorTitle, CString("The disk is full."), false).DoModal(); }, IDOK, "OK"},
        {"Yes and No",
         [] { return CMessageOkDlg(nullptr, kErrorTitle, CString("The disk is full."), true, true).DoModal(); }, IDOK,
         "Yes"},
        {"Yes, No and Cancel",
         [] { return CMessageYesNoCancelDlg(nullptr, kErrorTitle, CString("The disk is full.")).DoModal(); }, IDYES,
         "Yes"},
        {"Yes, Yes to all, No and Cancel",
         [] { return CMessageYesAllNoCancelDlg(nullptr, kErrorTitle, CString("The disk is full."), true).DoModal(); },
         IDYES, "Yes"},
    };
    for (const Unseen& c : cases) {
        SCOPED_TRACE(c.what);
        // Were the box to wait after all, Esc answers it and the case fails instead of hanging.
        Answer failsafe(kEsc, true);
        ::testing::internal::CaptureStderr();
        const INT_PTR result = c.show();
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        // Compares the whole output, so any extra line fails too. For "OK and Cancel" it must be
        // "Error: The disk is full. [no display: answered OK]" and a line end.
        EXPECT_EQ(told, std::string("Error: The disk is full. [no display: answered ") + c.button + "]\n");
    }
}

TEST_F(UikitTest, MessageBoxesRefuseMissingAndEmptyTexts) {
    // The refusal comes from the constructor, before anything is shown, so these cases need no
    // Answer.
    EXPECT_THROW(CMessageYesNoCancelDlg(nullptr, kErrorTitle, CString()), CResourceManagerException);
    EXPECT_THROW(CMessageYesNoCancelDlg(nullptr, 9999, CString("text")), CResourceManagerException);
    // Here the text is given by number instead of as a CString, and a number without a text is
    // refused like an unknown title.
    EXPECT_THROW(CMessageYesAllNoCancelDlg(nullptr, kErrorTitle, 9998u, true), CResourceManagerException);
    EXPECT_THROW(CMessageOkDlg(nullptr, kErrorTitle, CString(), false, true), CResourceManagerException);
}

TEST_F(UikitTest, TheThreeMessageBoxesOnTheScreen) {
    auto shoot = [this](const std::string& name) {
        // Captures name by value, because the returned callback runs after shoot has returned.
        return [this, name](HWND dialog) {
            SetWindowPos(dialog, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            // The condition never holds, so this pumps messages for as long as PumpUntil waits,
            // letting the moved box paint before the picture is taken.
            uikittest::PumpUntil([] { return false; });
            ScreenShot(dialog, name);
        };
    };
    {
        Answer answer(1028, false, shoot("message_ok"));
        CMessageOkDlg box(nullptr, kErrorTitle, CString("The recording could not be started: the disk is full."));
    }
    {
        // This box and the next open only in DoModal, so their Answer may follow the constructor,
        // unlike the one-button box above.
        CMessageYesNoCancelDlg box(nullptr, kErrorTitle,
                                   CString("A recording is in progress. Do you want to stop it and quit?"));
        Answer answer(1365, false, shoot("message_yes_no_cancel"));
        EXPECT_EQ(box.DoModal(), IDNO);
    }
    {
        CMessageYesAllNoCancelDlg box(nullptr, kErrorTitle,
                                      CString("The file \"news.avi\" already exists. Replace it?"), true);
        Answer answer(1549, false, shoot("message_yes_all_no_cancel"));
        EXPECT_EQ(box.DoModal(), IDCANCEL);
    }
}

TEST_F(UikitTest, WaitNoticeIsCentredOnItsPointAndShownAtOnce) {
    CWaitDialog wait(400, 300);
    ASSERT_NE(wait.m_hWnd, nullptr);
    EXPECT_TRUE(wait.IsWindowVisible());
    CRect r;
    wait.GetWindowRect(&r);
    // Halves in whole numbers: a notice 201 wide must start at 400 - 100 = 300.
    EXPECT_EQ(r.left, 400 - r.Width() / 2);
    EXPECT_EQ(r.top, 300 - r.Height() / 2);
}

// The box is as high as its text needs: a longer text grows the box and moves the buttons down by as much as
// the text grew.
TEST_F(UikitTest, MessageBoxFitsItsText) {
    // Heights in pixels. buttonTop counts from the top of the window, so where the box stands on
    // the screen does not matter.
    struct Measured {
        int box = 0, text = 0, buttonTop = 0;
    };
    auto measure = [](const CString& text) {
        Measured m;
        CMessageYesNoCancelDlg box(nullptr, kErrorTitle, text);
        // The callback fills m while DoModal runs, before Cancel is clicked. If it never ran, both
        // measurements would stay 0 and the first check below would fail.
        Answer answer(1356, false, [&m](HWND dialog) {
            RECT window, label, button;
            GetWindowRect(dialog, &window);
            GetWindowRect(GetDlgItem(dialog, 1030), &label);
            GetWindowRect(GetDlgItem(dialog, 1355), &button);
            m.box = window.bottom - window.top;
            m.text = label.bottom - label.top;
            m.buttonTop = button.top - window.top;
        });
        box.DoModal();
        return m;
    };
    const Measured shortText = measure("Stop?");
    const Measured longText = measure("The recording in progress will be stopped and the file closed. Everything "
                                      "recorded so far is kept. Do you want to stop the recording now and quit?");
    // Needed for the two equalities to mean anything: with no growth they could hold as 0 = 0. If
    // the text grows by 26 pixels, the box and the button's top must each grow by exactly 26.
    EXPECT_GT(longText.text, shortText.text);
    EXPECT_EQ(longText.box - shortText.box, longText.text - shortText.text);
    EXPECT_EQ(longText.buttonTop - shortText.buttonTop, longText.text - shortText.text);
}
