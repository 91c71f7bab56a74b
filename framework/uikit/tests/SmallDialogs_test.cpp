// The name dialog and the About box: the result of each button and of Esc, the name typed, the versions shown
// from the files' version records, the animation playing, and how both look.
#include "uikit/AboutBox.h"
#include "uikit/SaveDlg.h"

#include "UikitTestSupport.h"
#include "testing/DialogScript.h"
#include "testing/Install.h"

#include "win32/prefix.h"
#include "win32/version.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

using uikittest::UikitTest;
namespace tt = telvio::testing;

namespace {

// Once a modal dialog is the active window, runs `act` on it, as the user would.
class WhenShown {
public:
    explicit WhenShown(std::function<void(HWND)> act) {
        s_act = std::move(act);
        s_done = false;
        m_timer = SetTimer(nullptr, 0, 20, &Tick);
    }
    ~WhenShown() { KillTimer(nullptr, m_timer); }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        HWND box = GetActiveWindow();
        if (s_done || !box || !IsWindowVisible(box))
            return;
        s_done = true;
        s_act(box);
    }
    static inline bool s_done = false;
    static inline std::function<void(HWND)> s_act;
    UINT_PTR m_timer = 0;
};

using tt::ClickItem;
using tt::Type;

std::string WindowText(HWND window) {
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A file of the prefix (made empty when missing) with a version record of one string table.
void GiveVersion(const std::string& path, WORD language, WORD codePage, const std::string& productVersion) {
    // The installed program is a link to the build's own: the test changes a copy of it.
    std::string error;
    ASSERT_TRUE(telvio::testing::OwnFileInPrefix(path, &error)) << error;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
    telvio::win32::VersionRecord record;
    record.language = language;
    record.codePage = codePage;
    record.strings = {{"FileVersion", productVersion}, {"ProductVersion", productVersion}};
    ASSERT_TRUE(telvio::win32::SetFileVersionRecord(path, record)) << path;
}

constexpr int kName = 1025, kOk = 1024, kCancel = 1023;

} // namespace

TEST_F(UikitTest, SaveDialogAnswersItsButtonsEnterAndEscAndKeepsWhatWasTyped) {
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        INT_PTR result;
        const char* name;
    } cases[] = {
        {"typing and OK",
         [](HWND d) {
             Type("news");
             ClickItem(d, kOk);
         },
         IDOK, "news"},
        {"typing and Enter",
         [](HWND) {
             Type("sport");
             tt::PressKey(VK_RETURN);
         },
         IDOK, "sport"},
        {"typing and Cancel",
         [](HWND d) {
             Type("film");
             ClickItem(d, kCancel);
         },
         IDCANCEL, "film"},
        {"Esc", [](HWND) { tt::PressKey(VK_ESCAPE); }, IDCANCEL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSaveDlg dlg(nullptr);
        bool focusInName = false;
        std::string title;
        WhenShown answer([&](HWND d) {
            HWND focus = GetFocus();
            focusInName = focus && (focus == GetDlgItem(d, kName) || IsChild(GetDlgItem(d, kName), focus));
            title = WindowText(d);
            c.act(d);
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_STREQ(dlg.GetDlgString(), c.name);
        EXPECT_TRUE(focusInName);
        EXPECT_EQ(dlg.GetTitle(), CString("Save As"));
    }
}

// The name box lies on the look's dark edit picture: what the user types must stand out from it.
TEST_F(UikitTest, SaveDialogsTypedNameIsReadableOnItsBox) {
    const auto luminance = [](std::uint32_t p) {
        const auto channel = [](std::uint32_t c) {
            const double v = c / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel((p >> 16) & 0xFF) + 0.7152 * channel((p >> 8) & 0xFF) + 0.0722 * channel(p & 0xFF);
    };
    CSaveDlg dlg(nullptr);
    double contrast = 0;
    WhenShown answer([&](HWND d) {
        Type("WWWW");
        tt::PumpMessages();
        auto shot = tt::CaptureWindow(GetDlgItem(d, kName));
        ASSERT_NE(shot, nullptr);
        // The box's own colour is its commonest pixel; the typed text is what differs most from it.
        std::map<std::uint32_t, int> counts;
        for (int y = 0; y < shot->Height(); ++y)
            for (int x = 0; x < shot->Width(); ++x)
                ++counts[shot->Pixel(x, y) & 0xFFFFFF];
        const std::uint32_t box =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        for (const auto& [pixel, n] : counts) {
            const double a = luminance(pixel), b = luminance(box);
            contrast = std::max(contrast, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
        tt::PressKey(VK_ESCAPE);
    });
    dlg.DoModal();
    EXPECT_GE(contrast, 4.5);
}

TEST_F(UikitTest, AboutBoxEndsOnOkCloseAndEscAndShowsTheExtraButtonOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool extra;
        std::function<void(HWND)> act;
        INT_PTR result;
    } cases[] = {
        {"OK", false, [](HWND d) { ClickItem(d, 1386); }, IDOK},
        {"close", true, [](HWND d) { ClickItem(d, CDialogEx::kCloseButtonId); }, IDCANCEL},
        {"Esc", false, [](HWND) { tt::PressKey(VK_ESCAPE); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool extraShown = !c.extra, logoShown = false, playing = false;
        WhenShown answer([&](HWND d) {
            extraShown = IsWindowVisible(GetDlgItem(d, 1588)) != FALSE;
            logoShown = IsWindowVisible(GetDlgItem(d, 1244)) != FALSE;
            playing = Animate_IsPlaying(GetDlgItem(d, 1382));
            ClickItem(d, 1244); // the logo does nothing
            c.act(d);
        });
        CAboutBox box(c.extra);
        EXPECT_EQ(box.GetResult(), c.result);
        EXPECT_EQ(extraShown, c.extra);
        EXPECT_TRUE(logoShown);
        EXPECT_TRUE(playing);
    }
}

TEST_F(UikitTest, AboutBoxShowsTheVersionsOfTheVersionRecords) {
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, sizeof system);
    GiveVersion(std::string(system) + "\\VTAPI.dll", 0x0409, 0x04b0, "3.2.1.7");
    // The program is found by the search for its name: here the current directory.
    {
        // The build's own program stays as it was built: the prefix's program became a copy before the change.
        std::string host;
        unsigned failure = 0;
        ASSERT_TRUE(telvio::win32::HostPathFromWindows((std::string(uikittest::kProgramFolder) + "Telvio.exe").c_str(),
                                                       host, failure));
        const bool linked = std::filesystem::is_symlink(host);
        const std::filesystem::path target = linked ? std::filesystem::canonical(host) : std::filesystem::path();
        const auto built = linked ? std::filesystem::last_write_time(target) : std::filesystem::file_time_type();
        GiveVersion(std::string(uikittest::kProgramFolder) + "Telvio.exe", 0x0407, 0x04e4, "1.4.0.12");
        EXPECT_FALSE(std::filesystem::is_symlink(host));
        if (linked) {
            EXPECT_EQ(std::filesystem::last_write_time(target), built) << target;
        }
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    ASSERT_TRUE(SetCurrentDirectoryA(uikittest::kProgramFolder));
    std::string shown;
    WhenShown answer([&](HWND d) {
        shown = WindowText(GetDlgItem(d, 1387));
        tt::PressKey(VK_ESCAPE);
    });
    CAboutBox box(false);
    std::filesystem::current_path(previous);
    EXPECT_EQ(shown, "Card API version 3.2.1.7\r\nProgram version 1.4.0.12");
}

TEST_F(UikitTest, ProductVersionTakesTheFirstTableOfTheListCutTo24Characters) {
    struct Case {
        const char* what;
        WORD language, codePage;
        const char* version;
        const char* expected;
    } cases[] = {
        {"U.S. English, Unicode", 0x0409, 0x04b0, "1.0.0.0", "1.0.0.0"},
        {"German, Western", 0x0407, 0x04e4, "2.0", "2.0"},
        {"Russian, Cyrillic", 0x0419, 0x04e3, "3.0", "3.0"},
        {"a table the list does not name", 0x0409, 0x0000, "4.0", ""},
        {"a long version", 0x0409, 0x04e4, "1.2.3.4 built on a long winter night", "1.2.3.4 built on a long "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GiveVersion("C:\\versioned.dll", c.language, c.codePage, c.version);
        EXPECT_EQ(CAboutBox::GetProductVersion("C:\\versioned.dll"), CString(c.expected));
    }
    HANDLE file =
        CreateFileA("C:\\plain.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(CAboutBox::GetProductVersion("C:\\plain.dll"), CString());
    EXPECT_EQ(CAboutBox::GetProductVersion("C:\\missing.dll"), CString());
}

TEST_F(UikitTest, TheNameDialogAndTheAboutBoxOnTheScreen) {
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, sizeof system);
    GiveVersion(std::string(system) + "\\VTAPI.dll", 0x0409, 0x04b0, "1.0.0.0");
    GiveVersion(std::string(uikittest::kProgramFolder) + "Telvio.exe", 0x0409, 0x04b0, "1.0.0.0");
    const std::filesystem::path previous = std::filesystem::current_path();
    ASSERT_TRUE(SetCurrentDirectoryA(uikittest::kProgramFolder));
    {
        CSaveDlg dlg(nullptr);
        WhenShown answer([&](HWND d) {
            SetWindowPos(d, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            Type("evening news");
            uikittest::PumpUntil([] { return false; });
            ScreenShot(d, "save_dialog");
            ClickItem(d, kOk);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    {
        // Frames of the animation follow each other: two shots apart in time differ where it plays. A quarter
        // second of pumping apart: three frames on, never a whole loop of the movie (two seconds).
        std::shared_ptr<telvio::gdi::Surface> first, later;
        RECT animation{};
        WhenShown answer([&](HWND d) {
            SetWindowPos(d, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            uikittest::PumpUntil([] { return false; });
            GetWindowRect(GetDlgItem(d, 1382), &animation);
            first = tt::CaptureScreen();
            ScreenShot(d, "about_box");
            const DWORD shot = GetTickCount();
            uikittest::PumpUntil([shot] { return GetTickCount() - shot >= 250; });
            later = tt::CaptureScreen();
            ClickItem(d, 1386);
        });
        CAboutBox box(true);
        std::filesystem::current_path(previous);
        EXPECT_EQ(box.GetResult(), IDOK);
        ASSERT_TRUE(first && later);
        auto a = tt::CopySurface(*first, &animation), b = tt::CopySurface(*later, &animation);
        ASSERT_TRUE(a && b);
        EXPECT_GT(tt::CountDifferingPixels(*a, *b), 50);
    }
}

// The picture buttons lie on the dialog's skin: around their picture the screen shows what it shows with the
// button hidden, and no edge pixel carries the transparent magenta.
TEST_F(UikitTest, AboutBoxPictureButtonsShowTheSkinAroundTheirPicture) {
    for (int id : {1244, 1588}) {
        SCOPED_TRACE(id);
        std::shared_ptr<telvio::gdi::Surface> shown, hidden;
        WhenShown answer([&](HWND d) {
            SetWindowPos(d, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            uikittest::PumpUntil([] { return false; });
            RECT r{};
            HWND button = GetDlgItem(d, id);
            GetWindowRect(button, &r);
            if (auto screen = tt::CaptureScreen())
                shown = tt::CopySurface(*screen, &r);
            ShowWindow(button, SW_HIDE);
            uikittest::PumpUntil([] { return false; });
            if (auto screen = tt::CaptureScreen())
                hidden = tt::CopySurface(*screen, &r);
            ClickItem(d, 1386);
        });
        CAboutBox box(true);
        ASSERT_TRUE(shown && hidden);
        ASSERT_GE(shown->Width(), 64);
        ASSERT_GE(shown->Height(), 64);
        long outsideOff = 0, magenta = 0;
        for (int y = 0; y < shown->Height(); ++y)
            for (int x = 0; x < shown->Width(); ++x) {
                const COLORREF on = telvio::gdi::ColorFromPixel(shown->Pixel(x, y));
                const COLORREF under = telvio::gdi::ColorFromPixel(hidden->Pixel(x, y));
                // The picture is a disc of radius 30 and its shadow at the top left of the button.
                const bool outside = std::hypot(x + 0.5 - 32, y + 0.5 - 32.5) > 32;
                if (outside && on != under)
                    ++outsideOff;
                if (GetRValue(on) > GetGValue(on) + 60 && GetBValue(on) > GetGValue(on) + 60 && on != under)
                    ++magenta;
            }
        EXPECT_EQ(outsideOff, 0);
        EXPECT_EQ(magenta, 0);
    }
}
