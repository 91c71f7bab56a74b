// The process's clipboard: one opener at a time, blocks owned by the clipboard once given.
#include "user/clipboard.h"

#include "win32/globalmem.h"

#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Returns a movable block with the text and its ending zero, left unlocked for SetClipboardData.
// Once the clipboard has taken the block, the caller must not free it.
HGLOBAL Block(const char* text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
    std::strcpy(static_cast<char*>(GlobalLock(h)), text);
    GlobalUnlock(h);
    return h;
}

TEST(Clipboard, HoldsBlocksByFormatForOneOpenerAtATime) {
    EXPECT_EQ(SetClipboardData(CF_DIB, Block("x")), nullptr) << "not open";
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL first = Block("first");
    EXPECT_EQ(SetClipboardData(CF_DIB, first), first);
    EXPECT_EQ(SetClipboardData(CF_DIB, Block("second")) != nullptr, true) << "replaces (and frees) the first";
    // Only the handle's value is used here. Its memory went when "second" took its place under the
    // same format.
    EXPECT_EQ(GlobalSize(first), 0u) << "freed";
    BOOL otherOpened = TRUE;
    // The main thread still has the clipboard open during this attempt, and the immediate join
    // means otherOpened is written before it is read.
    std::thread([&] { otherOpened = OpenClipboard(nullptr); }).join();
    EXPECT_FALSE(otherOpened) << "another thread waits for the close";
    ASSERT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    // After the close a different thread can open the clipboard, read what the first one left and
    // empty it.
    std::thread([&] {
        ASSERT_TRUE(OpenClipboard(nullptr));
        HANDLE h = GetClipboardData(CF_DIB);
        ASSERT_TRUE(h);
        EXPECT_STREQ(static_cast<const char*>(GlobalLock(h)), "second");
        GlobalUnlock(h);
        EXPECT_TRUE(EmptyClipboard());
        EXPECT_TRUE(CloseClipboard());
    }).join();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_FALSE(CloseClipboard()) << "not open";
}

} // namespace
