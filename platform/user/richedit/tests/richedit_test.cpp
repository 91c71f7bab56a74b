// The rich-edit library: its RTF reader on the forms the system writes and on broken text, and the control, loaded
// by name from the installed prefix, filled through a stream callback in small pieces and read back.
#include "rtf.h"

#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include "user/richedit.h"

#include "gdi/surface.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtf = telvio::user::rtf;

// The description the guide window writes, with its font and colour tables and a font it does not list.
const char kGuideDocument[] = "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss Arial;}}\n"
                              "{\\colortbl\\red0\\green0\\blue0;\\red200\\green0\\blue0;}\n"
                              "\\deflang1033\\pard\\tx360\\tx720\\plain\\f3\\fs16 \\fs30\\b Late Talk\\b0\\plain\\par "
                              "Entertainment; Talk Show\\par \\cf1 Caf\\'e9 \\{live\\}\\par }";

// The source ends each of its three lines with \par, yet three paragraphs are expected: the last
// \par closes its paragraph without opening an empty fourth one.
TEST(RtfReader, ReadsTheFormsTheSystemWrites) {
    const rtf::Document d = rtf::Parse(kGuideDocument);
    ASSERT_EQ(d.paragraphs.size(), 3u);
    EXPECT_EQ(d.PlainText(), "Late Talk\r\nEntertainment; Talk Show\r\nCaf\xe9 {live}");
    // The title is preceded by \fs16 and then \fs30, so the later size must win. The at(0) call
    // throws on an empty paragraph instead of reading past its end.
    const rtf::Run& title = d.paragraphs[0].runs.at(0);
    EXPECT_TRUE(title.format.bold);
    EXPECT_EQ(title.format.halfPoints, 30);
    EXPECT_EQ(title.format.face, "Arial") << "an unlisted font is the default font";
    const rtf::Run& genre = d.paragraphs[1].runs.at(0);
    EXPECT_FALSE(genre.format.bold) << "\\plain";
    // \plain drops the title's 30 and returns to the default of 24 half points.
    EXPECT_EQ(genre.format.halfPoints, 24);
    // Colour 1 is red 200, which is 0xC8. Red sits in the low byte of the 0x00BBGGRR value, hence
    // 0x0000C8.
    EXPECT_EQ(d.paragraphs[2].runs.at(0).format.color, 0x0000C8u);

    // The caption engine's export: an empty first colour entry, colours by index, underline and italic.
    const rtf::Document cc = rtf::Parse("{\\rtf1\\ansi {\\colortbl;\\red0\\green255\\blue0;}\\cf1 \\ul \\i GO\\ulnone "
                                        "\\i0 \\cf0 on\\par }");
    // The blank after a control word ends that word and is not text, so the runs hold "GO" and
    // "on" with no spaces around them.
    ASSERT_EQ(cc.paragraphs.size(), 1u);
    ASSERT_EQ(cc.paragraphs[0].runs.size(), 2u);
    // The lone semicolon fills entry 0, so green is entry 1. Its 255 lands in the middle byte.
    EXPECT_EQ(cc.paragraphs[0].runs[0].format.color, 0x00FF00u);
    EXPECT_TRUE(cc.paragraphs[0].runs[0].format.underline && cc.paragraphs[0].runs[0].format.italic);
    EXPECT_EQ(cc.paragraphs[0].runs[1].text, "on");
    // \cf0 picks the empty entry, which reads as colour 0.
    EXPECT_EQ(cc.paragraphs[0].runs[1].format.color, 0u);
}

TEST(RtfReader, BrokenOrHostileTextReadsWithinBounds) {
    struct Case {
        std::string input;
        std::string text;
    } cases[] = {
        {"{\\rtf1 unclosed {group \\b bold", "unclosed group bold"},
        {"{\\rtf1 a}} b", "a"},
        {"{\\rtf1 \\'4", "\x04"},
        {"{\\rtf1 x\\", "x"},
        {"{\\rtf1 {\\*\\unknowndest hidden}shown}", "shown"},
        {"{\\rtf1 \\u8364?\\u233e}", "?\xe9"},
        {"{\\rtf1 \\fs99999999999999999 big\\cf-5 x}", "bigx"},
        {"plain\r\ntext", "plain\r\ntext"},
        {"{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + " after}", "deep after"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtf::Parse(c.input).PlainText(), c.text) << c.input.substr(0, 60);
    // The input holds 1000 characters more than the bound. The result must be exactly kMaxText
    // long, so the surplus is cut and the text before it is kept.
    const std::string huge = "{\\rtf1 " + std::string(rtf::kMaxText + 1000, 'x') + "}";
    EXPECT_EQ(rtf::Parse(huge).PlainText().size(), rtf::kMaxText);
}

// The state behind the stream cookie: at is the offset of the next unread byte, and largest
// records the biggest request the control made.
struct Pieces {
    std::string text;
    std::size_t at = 0;
    LONG largest = 0;
};

// Once the text is used up, the third limit is 0, so the callback reports zero bytes with a zero
// return, which ends the stream without an error.
DWORD CALLBACK Feed(DWORD_PTR cookie, LPBYTE buffer, LONG cb, LONG* pcb) {
    auto* p = reinterpret_cast<Pieces*>(cookie);
    // Seven bytes at a time: the control must join the pieces.
    const LONG n = static_cast<LONG>(std::min<std::size_t>({7, static_cast<std::size_t>(cb), p->text.size() - p->at}));
    std::memcpy(buffer, p->text.data() + p->at, static_cast<std::size_t>(n));
    p->at += static_cast<std::size_t>(n);
    p->largest = std::max(p->largest, cb);
    *pcb = n;
    return 0;
}

class RichEditControl : public telvio::testing::PrefixTest {
protected:
    // The base class sets up first. A failed ASSERT here keeps the test body from running without
    // an installed prefix.
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
    }
};

TEST_F(RichEditControl, TheLibraryRegistersTheClassAndTheControlShowsStreamedRtf) {
    // Probing before LoadLibraryA shows that the class comes from the library and was not there
    // already.
    WNDCLASSA probe{};
    EXPECT_FALSE(GetClassInfoA(nullptr, RICHEDIT_CLASSA, &probe)) << "no class before the library loads";
    HMODULE library = LoadLibraryA("RichEd32.dll");
    ASSERT_NE(library, nullptr);
    HWND top =
        CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 40, 40, 320, 140, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExA(0, RICHEDIT_CLASSA, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 320, 140, top,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);

    Pieces pieces{kGuideDocument};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&pieces), 0, Feed};
    // The control returns the number of characters read, which the WM_GETTEXT count below must
    // equal.
    const LRESULT read = SendMessageA(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    EXPECT_EQ(pieces.at, pieces.text.size());
    EXPECT_EQ(stream.dwError, 0u);
    char text[200] = {};
    ASSERT_EQ(SendMessageA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), read);
    EXPECT_STREQ(text, "Late Talk\r\nEntertainment; Talk Show\r\nCaf\xe9 {live}");

    // The title is bold 15 points; the range over title and genre is not all bold.
    CHARFORMATA cf{};
    cf.cbSize = sizeof cf;
    // "Late Talk" is nine characters, so the range 0 to 9 covers the title and nothing after it.
    CHARRANGE title{0, 9};
    SendMessageA(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&title));
    SendMessageA(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    EXPECT_TRUE(cf.dwMask & CFM_BOLD);
    EXPECT_TRUE(cf.dwEffects & CFE_BOLD);
    // yHeight is in twips, twenty to a point: 30 half points are 15 points, or 300 twips.
    EXPECT_EQ(cf.yHeight, 300);
    EXPECT_STREQ(cf.szFaceName, "Arial");
    CHARRANGE both{0, 20};
    SendMessageA(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&both));
    SendMessageA(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    // A cleared mask bit means the attribute differs within the selection, so dwEffects says
    // nothing about bold here.
    EXPECT_FALSE(cf.dwMask & CFM_BOLD);

    // What shows: dark text on white, the last line red.
    UpdateWindow(top);
    const std::string shot = prefix_ + "/richedit.png";
    // The screen area of the top window: origin 40,40 plus its size of 320 by 140.
    RECT r{40, 40, 360, 180};
    ASSERT_TRUE(telvio::testing::SaveScreenshot(shot, &r));
    const auto picture = telvio::testing::LoadPng(shot);
    ASSERT_NE(picture, nullptr);
    int red = 0, dark = 0;
    for (int y = 0; y < picture->Height(); ++y)
        for (int x = 0; x < picture->Width(); ++x) {
            // Pixels carry red in bits 16 to 23, the reverse of the colour order in the character
            // format.
            const std::uint32_t c = picture->Row(y)[x];
            const int cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF;
            red += cr > 150 && cg < 80 && cb < 80;
            dark += cr < 60 && cg < 60 && cb < 60;
        }
    EXPECT_GT(red, 10);
    EXPECT_GT(dark, 100);

    // A callback's error ends the stream; plain text through WM_SETTEXT replaces the document.
    struct Failing {
        // It delivers no bytes and returns a nonzero code, which the control must hand back in
        // dwError.
        static DWORD CALLBACK Feed(DWORD_PTR, LPBYTE, LONG, LONG* pcb) {
            *pcb = 0;
            return 5;
        }
    };
    EDITSTREAM failing{0, 0, &Failing::Feed};
    SendMessageA(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&failing));
    EXPECT_EQ(failing.dwError, 5u);
    SetWindowTextA(edit, "one\ntwo");
    // The single "\n" is reported as "\r\n", so the length is 3 + 2 + 3 = 8.
    EXPECT_EQ(GetWindowTextLengthA(edit), 8);

    // A document longer than the window scrolls by pages and stops at its end.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "line " + std::to_string(i) + "\n";
    SetWindowTextA(edit, many.c_str());
    UpdateWindow(top);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &si));
    EXPECT_EQ(si.nMax, 40) << "41 lines, the last one empty";
    // With a page of a few lines at least, the paging checks below have a distance to measure.
    ASSERT_GT(si.nPage, 3u);
    SendMessageA(edit, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(top);
    GetScrollInfo(edit, SB_VERT, &si);
    EXPECT_EQ(si.nPos, static_cast<int>(si.nPage));
    SendMessageA(edit, WM_VSCROLL, SB_BOTTOM, 0);
    UpdateWindow(top);
    GetScrollInfo(edit, SB_VERT, &si);
    // The last position still fills the window: 41 lines less one page.
    EXPECT_EQ(si.nPos, 41 - static_cast<int>(si.nPage));

    // The window goes before the library, because its window procedure is code inside that
    // library.
    DestroyWindow(top);
    EXPECT_TRUE(FreeLibrary(library));
}

} // namespace
