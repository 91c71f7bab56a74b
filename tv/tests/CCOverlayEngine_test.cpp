// The caption renderer's grid, tick by tick: the timer's messages are sent to the renderer's window one at a
// time, so a snapshot belongs to an exact tick.
#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCOverlayEngine.h"
#include "CCTextMsg.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// These tests feed text, font and command messages to a caption renderer built without a playback
// device, and move its time on by sending WM_TIMER to its window. Captions start on row 4, just
// below the four rows that Box reads; a line break moves the cursor down, and ten ticks then
// scroll the grid up by a row until the cursor is on row 3. After 75 idle ticks the text scrolls
// out, and after 75 more the timer stops. The expected numbers depend on the exact count of ticks
// since the last change.
class CCOverlayEngineTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        engine = std::make_unique<CCCOverlayEngine>(nullptr);
        // Ticks needs this window. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_NE(engine->GetSafeHwnd(), nullptr);
    }
    void TearDown() override {
        engine.reset();
        PrefixTest::TearDown();
    }
    void Text(const std::string& text) {
        // The length is passed explicitly so that a null inside the text, the solid block, doesn't
        // cut it short.
        CCCTextMsg m(CString(text.data(), static_cast<int>(text.size())));
        engine->Receive(&m);
    }
    void Command(int command) {
        CCCCommandMsg m(command, 15);
        engine->Receive(&m);
    }
    // SendMessage returns once the window has handled the message, so each tick is complete before
    // the grid is read. No message loop runs here, so the real timer's own messages don't add
    // ticks.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i)
            ::SendMessageA(engine->GetSafeHwnd(), WM_TIMER, 1, 0);
    }
    // A grid row as text: '.' for an empty cell.
    std::string Row(int row) {
        const CCCOverlayBuffer grid = engine->GetGridForTesting();
        std::string s;
        for (int c = 0; c < CCCOverlayBuffer::kColumns; ++c) {
            const BYTE ch = grid.GetChar(c, row);
            s += ch ? static_cast<char>(ch) : '.';
        }
        // Only empty cells are trimmed. A space that was really written stays, which is how " ONE
        // " shows its trailing one, and an untouched row becomes an empty string.
        while (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
    std::string Box() {
        std::string s;
        for (int r = 0; r < 4; ++r)
            s += Row(r) + "|";
        return s;
    }
    std::unique_ptr<CCCOverlayEngine> engine;
};

TEST_F(CCOverlayEngineTest, FirstTextGoesToRowFourFramedByASpaceAtColumnZero) {
    Text("HELLO");
    EXPECT_EQ(Row(4), " HELLO");
    EXPECT_EQ(Box(), "||||");
    EXPECT_TRUE(engine->IsTimerRunningForTesting());
    // Text changes the grid at once, but an item is posted only by the next tick.
    EXPECT_EQ(engine->GetItemsPostedForTesting(), 0);
    Ticks(1);
    EXPECT_EQ(engine->GetItemsPostedForTesting(), 1);
    Ticks(1);
    EXPECT_EQ(engine->GetItemsPostedForTesting(), 1) << "nothing changed";
}

TEST_F(CCOverlayEngineTest, ALineBreakScrollsUpUntilTheCursorIsOnRowThree) {
    Text("ONE");
    Command(CCCCommandMsg::kCarriageReturn);
    EXPECT_EQ(Row(4), " ONE ") << "the trailing space";
    EXPECT_EQ(engine->GetCursorRowForTesting(), 5);
    Ticks(9);
    EXPECT_EQ(engine->GetScrollStepForTesting(), 9);
    EXPECT_EQ(Row(4), " ONE ");
    // The tenth tick completes the row: the step returns to 0, and text and cursor both move up by
    // one.
    Ticks(1);
    EXPECT_EQ(engine->GetScrollStepForTesting(), 0);
    EXPECT_EQ(Row(3), " ONE ");
    EXPECT_EQ(engine->GetCursorRowForTesting(), 4);
    Ticks(10);
    EXPECT_EQ(engine->GetCursorRowForTesting(), 3);
    EXPECT_EQ(Box(), "|| ONE ||");
    EXPECT_EQ(engine->GetItemsPostedForTesting(), 20) << "one item a scroll step";
    // The cursor already rests on row 3, so TWO appears there without scrolling and costs one
    // item, the 21st.
    Text("TWO");
    Ticks(1);
    EXPECT_EQ(Box(), "|| ONE | TWO|");
    EXPECT_EQ(engine->GetItemsPostedForTesting(), 21);
}

TEST_F(CCOverlayEngineTest, IdleCaptionsScrollOutAfter75TicksAndTheTimerStopsAfter75More) {
    Text("GONE SOON");
    Command(CCCCommandMsg::kCarriageReturn);
    Ticks(20); // scrolled into place; idle from here
    EXPECT_EQ(Box(), "|| GONE SOON ||");
    Ticks(74);
    EXPECT_EQ(Box(), "|| GONE SOON ||");
    EXPECT_EQ(engine->GetScrollStepForTesting(), 0);
    // This tick moves the cursor down four rows, from 3 to 7, and also takes the first scroll
    // step. Four rows of ten steps make 40, so 39 ticks remain.
    Ticks(1); // the 75th idle tick
    EXPECT_EQ(engine->GetCursorRowForTesting(), 7);
    EXPECT_EQ(engine->GetScrollStepForTesting(), 1);
    Ticks(39);
    EXPECT_EQ(Box(), "||||");
    EXPECT_EQ(engine->GetCursorRowForTesting(), 3);
    EXPECT_TRUE(engine->IsTimerRunningForTesting());
    Ticks(74);
    EXPECT_TRUE(engine->IsTimerRunningForTesting());
    Ticks(1);
    EXPECT_FALSE(engine->IsTimerRunningForTesting());
    EXPECT_EQ(engine->GetCursorRowForTesting(), 4);
    EXPECT_EQ(engine->GetCursorColumnForTesting(), 1) << "the column stays";
    // What comes next continues on row 4 and ages as the first captions did.
    Text("AGAIN");
    EXPECT_TRUE(engine->IsTimerRunningForTesting());
    Ticks(1);
    EXPECT_EQ(Row(4), " AGAIN");
    // The tick that showed AGAIN doesn't count as idle, so 75 more are needed. The cursor then
    // goes from 4 to 8.
    Ticks(74);
    EXPECT_EQ(engine->GetCursorRowForTesting(), 4);
    Ticks(1);
    EXPECT_EQ(engine->GetCursorRowForTesting(), 8) << "scroll-out started";
}

TEST_F(CCOverlayEngineTest, TextThatComesDuringAnIdleScrollOutAgesAndScrollsOutInItsTurn) {
    Text("FIRST");
    Command(CCCCommandMsg::kCarriageReturn);
    // 20 ticks scroll the line into place, the 75th idle tick starts the scroll-out, and 5 more
    // leave it at step 6 of 40.
    Ticks(20 + 75 + 5); // into the first idle scroll-out
    Text("LATE");
    bool shown = false;
    for (int i = 0; i < 400; ++i) {
        Ticks(1);
        // Latched, because LATE is in the box for only part of the loop. Coming in, ageing,
        // leaving and stopping take about 225 ticks, well inside the 400.
        shown = shown || Box().find("LATE") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(Box().find("LATE"), std::string::npos) << "left on screen: " << Box();
    EXPECT_FALSE(engine->IsTimerRunningForTesting());
}

TEST_F(CCOverlayEngineTest, TextBeyondTheRowIsCutAtColumn31) {
    Text("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(Row(4), " 0123456789ABCDEFGHIJKLMNOPQRSTU");
    // The cursor counts all 36 characters from column 1, though only 31 fit after the framing
    // space.
    EXPECT_EQ(engine->GetCursorColumnForTesting(), 37);
}

TEST_F(CCOverlayEngineTest, ACarriageReturnAfterALineBreakAddsARowOnlyInRollUp) {
    Text("A");
    Command(CCCCommandMsg::kCarriageReturn);
    Command(CCCCommandMsg::kCarriageReturn);
    // The second carriage return directly after a line break is ignored, as roll-up is not on yet.
    EXPECT_EQ(engine->GetCursorRowForTesting(), 5);
    Command(CCCCommandMsg::kRollUp2);
    Command(CCCCommandMsg::kCarriageReturn);
    EXPECT_EQ(engine->GetCursorRowForTesting(), 6);
    Command(CCCCommandMsg::kPaintOn); // roll-up off, and a line break unless one just came
    Command(CCCCommandMsg::kCarriageReturn);
    EXPECT_EQ(engine->GetCursorRowForTesting(), 6);
    // Unlike the carriage return before it, this adds a row although a line break came just
    // before.
    Command(CCCCommandMsg::kTextMode);
    EXPECT_EQ(engine->GetCursorRowForTesting(), 7);
}

TEST_F(CCOverlayEngineTest, BackspaceClearsTheCellItMovesOntoAndStopsAtColumnZero) {
    Text("ABC");
    Command(CCCCommandMsg::kBackspace);
    EXPECT_EQ(Row(4), " AB");
    Text("X");
    EXPECT_EQ(Row(4), " ABX");
    // Four of the six bring the cursor from column 4 to 0, clearing the framing space too; the
    // other two do nothing. The space isn't put back, so NEW starts at column 0.
    for (int i = 0; i < 6; ++i)
        Command(CCCCommandMsg::kBackspace);
    EXPECT_EQ(engine->GetCursorColumnForTesting(), 0);
    EXPECT_EQ(Row(4), "");
    Text("NEW");
    EXPECT_EQ(Row(4), "NEW");
}

TEST_F(CCOverlayEngineTest, EraseAndRowAddressesLeaveTheTextAlone) {
    Text("STAYS");
    Command(CCCCommandMsg::kErase);
    Command(CCCCommandMsg::kPreamble);
    Command(CCCCommandMsg::kPopOn);
    EXPECT_EQ(Row(4), " STAYS");
    EXPECT_EQ(engine->GetCursorRowForTesting(), 4);
}

TEST_F(CCOverlayEngineTest, CellsTakeTheColoursAttributesAndSpecialCharacters) {
    CCCFontMsg red(1, 1, 1, 4, 7);
    engine->Receive(&red);
    // R, the music note, the solid block and Z take columns 1 to 4; the block leaves its cell
    // empty but still uses up a column.
    Text(std::string("R\xA7") + '\0' + "Z");
    const CCCOverlayBuffer grid = engine->GetGridForTesting();
    EXPECT_EQ(grid.GetChar(0, 4), ' ');
    EXPECT_EQ(grid.GetAttributes(0, 4), 0) << "the framing space is plain";
    EXPECT_EQ(grid.GetForegroundColor(1, 4), RGB(255, 0, 0));
    EXPECT_EQ(grid.GetBackgroundColor(1, 4), RGB(0, 0, 0));
    EXPECT_EQ(grid.GetAttributes(1, 4), 3) << "underline and italic; flash is not shown";
    EXPECT_EQ(grid.GetChar(2, 4), 0xAF) << "the music note";
    EXPECT_EQ(grid.GetChar(3, 4), 0) << "the solid block is an empty cell";
    EXPECT_EQ(grid.GetChar(4, 4), 'Z');
    // A new font replaces all the attributes, so C at column 5 has neither underline nor italics.
    CCCFontMsg cyan(0, 0, 0, 3, 7);
    engine->Receive(&cyan);
    Text("C");
    EXPECT_EQ(engine->GetGridForTesting().GetForegroundColor(5, 4), RGB(0, 128, 128));
    EXPECT_EQ(engine->GetGridForTesting().GetAttributes(5, 4), 0);
}

TEST_F(CCOverlayEngineTest, RowsBeyondTheGridAreNotDrawnAndTheCursorComesBack) {
    Text("A");
    for (int i = 0; i < 7; ++i) {
        Command(CCCCommandMsg::kRollUp2);
        Command(CCCCommandMsg::kCarriageReturn);
    }
    // Seven carriage returns in roll-up add a row each: 4 + 7 = 11.
    EXPECT_EQ(engine->GetCursorRowForTesting(), 11);
    Text("LOST");
    Ticks(1);
    // A single tick brings the cursor back from 11 to 9, where an ordinary scroll needs ten ticks
    // for one row. LOST was dropped when it came and doesn't reappear.
    EXPECT_EQ(engine->GetCursorRowForTesting(), 9);
    for (int r = 0; r < CCCOverlayBuffer::kRows; ++r)
        EXPECT_EQ(Row(r).find("LOST"), std::string::npos) << r;
}

} // namespace
