// The edit control with a character filter: allowed characters and backspace pass, every other character is
// dropped with a 440 Hz beep of 100 ms, and a paste keeps only the allowed characters of what it brings.
#include "captions/EditEx.h"

#include "mm/beep.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using telvio::mm::BeepRecord;

namespace {

const char kKeywordChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

class EditExTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        m_window =
            CreateWindowExA(0, "EDIT", "", WS_POPUP | WS_VISIBLE, 10, 10, 200, 24, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window);
        ASSERT_TRUE(m_edit.SubclassWindow(m_window));
        telvio::mm::ClearBeepsForTesting();
    }
    void TearDown() override {
        m_edit.UnsubclassWindow();
        DestroyWindow(m_window);
        PrefixTest::TearDown();
    }
    std::string Text() const {
        char text[256] = "";
        GetWindowTextA(m_window, text, sizeof text);
        return text;
    }
    void Send(const std::string& chars) {
        for (char c : chars)
            SendMessageA(m_window, WM_CHAR, static_cast<unsigned char>(c), 1);
    }
    // Every beep so far was the refusal tone; how many there were.
    static size_t RefusalBeeps() {
        const auto beeps = telvio::mm::BeepsForTesting();
        for (const BeepRecord& b : beeps) {
            EXPECT_EQ(b.kind, BeepRecord::Kind::Tone);
            EXPECT_EQ(b.frequency, 440u);
            EXPECT_EQ(b.duration, 100u);
        }
        return beeps.size();
    }

    HWND m_window = nullptr;
    CEditEx m_edit;
};

} // namespace

TEST_F(EditExTest, AllowedCharactersAndBackspacePassAndOthersBeepOncePerMessage) {
    m_edit.SetAllowedChars(kKeywordChars);
    struct Case {
        const char* what;
        std::string typed;
        std::string text;
        size_t beeps;
    } cases[] = {
        {"letters and digits", "News24", "News24", 0},
        {"blank, punctuation and a high character", std::string(" -$\xE9"), "News24", 4},
        {"backspace", "\b\b", "News", 0},
        {"control keys: copy, cut, paste, enter, tab", std::string("\x03\x18\x16\r\t"), "News", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        telvio::mm::ClearBeepsForTesting();
        Send(c.typed);
        EXPECT_EQ(Text(), c.text);
        EXPECT_EQ(RefusalBeeps(), c.beeps);
    }
    // A held key: each repeated message beeps once.
    telvio::mm::ClearBeepsForTesting();
    for (int i = 0; i < 3; ++i)
        SendMessageA(m_window, WM_CHAR, '#', 0x40000001);
    EXPECT_EQ(RefusalBeeps(), 3u);
    // Typed on the keyboard, through the queue.
    telvio::mm::ClearBeepsForTesting();
    SetFocus(m_window);
    telvio::testing::PressKey('X');
    telvio::testing::PressKey(VK_SPACE);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Text(), "Newsx");
    EXPECT_EQ(RefusalBeeps(), 1u);
}

TEST_F(EditExTest, WithAnEmptySetOnlyBackspaceGetsThrough) {
    SetWindowTextA(m_window, "ab");
    SendMessageA(m_window, EM_SETSEL, 2, 2);
    Send("a1 ");
    EXPECT_EQ(Text(), "ab");
    EXPECT_EQ(RefusalBeeps(), 3u);
    Send("\b");
    EXPECT_EQ(Text(), "a");
    EXPECT_EQ(RefusalBeeps(), 3u);
}

TEST_F(EditExTest, APasteKeepsOnlyTheAllowedCharactersItBrings) {
    m_edit.SetAllowedChars(kKeywordChars);
    HWND source = CreateWindowExA(0, "EDIT", "x$y 7", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(source);
    SendMessageA(source, EM_SETSEL, 0, -1);
    SendMessageA(source, WM_COPY, 0, 0);
    DestroyWindow(source);

    SetWindowTextA(m_window, "ab");
    SendMessageA(m_window, EM_SETSEL, 1, 1);
    SendMessageA(m_window, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(), "axy7b");
    EXPECT_EQ(RefusalBeeps(), 1u);
    // The caret stands after what was pasted.
    DWORD start = 0, end = 0;
    SendMessageA(m_window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 4u);
    // Ctrl+V is a refused character itself: nothing is pasted.
    Send("\x16");
    EXPECT_EQ(Text(), "axy7b");
    EXPECT_EQ(RefusalBeeps(), 2u);
    // Allowed text comes in whole, replacing the selection, without a beep.
    HWND clean = CreateWindowExA(0, "EDIT", "Q9", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    SendMessageA(clean, EM_SETSEL, 0, -1);
    SendMessageA(clean, WM_COPY, 0, 0);
    DestroyWindow(clean);
    SendMessageA(m_window, EM_SETSEL, 0, 2);
    SendMessageA(m_window, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(), "Q9y7b");
    EXPECT_EQ(RefusalBeeps(), 2u);
}
