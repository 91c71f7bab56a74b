// The channels' dialogs as a capture program opens them (DVM_DIALOG with its window as the owner), played by a
// user that acts each time a dialog waits for input: what they show, what OK stores in the registry and in
// "Corvane.ini", and what Cancel gives back to the card.
#include "VcapFixture.h"

#include "resource.h"
#include "testing/Probe.h"

#include "sim/board/BoardConfig.h"
#include "sim/display/Machine.h"
#include "testing/Screen.h"
#include "win32/prefix.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

namespace {

using namespace vcaptest;

// The user: the owner hears WM_ENTERIDLE whenever a modal dialog or message box of the driver waits; the next
// step then acts on the waiting window. Dialogs owned by a dialog (a size dialog, a message box) tell their
// owner, which passes it on here. Message boxes are read and answered with OK.
class DialogUser {
public:
    using Step = std::function<void(HWND waiting)>;

    // Registering the class again for a later test's user fails in the same process; the result is
    // ignored, since the window can be made from the class already there.
    DialogUser() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "VcapTestOwner";
        RegisterClassA(&wc);
        owner_ = CreateWindowExA(0, "VcapTestOwner", "Captura", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
        // The window procedures are static and reach the user only through this pointer, so one
        // user can be served at a time. It is set last: messages sent while the owner is being
        // created don't go to Idle for this user.
        current_ = this;
    }
    // The pointer is cleared before the window goes, so that messages sent during the destruction
    // find no user and fall through to the default procedure.
    ~DialogUser() {
        current_ = nullptr;
        DestroyWindow(owner_);
    }
    HWND Owner() const { return owner_; }
    // Steps run in the order queued, one for each wait of a dialog. They mostly capture the test's
    // locals by reference, so Run has to be called while those are still in scope.
    void Then(Step step) { steps_.push_back(std::move(step)); }
    // Clicks a control the way its own notification reaches the dialog.
    static void Click(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
    // At most 255 characters are returned; a longer text is cut.
    static std::string Text(HWND dialog, int id) {
        char text[256] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    static std::string Title(HWND window) {
        char text[256] = {};
        GetWindowTextA(window, text, sizeof text);
        return text;
    }
    std::vector<std::string> boxes; // "title: text" of each message box, in order
    bool ranOut = false;            // a dialog waited with no step left: cancelled

private:
    // A modal loop sends WM_ENTERIDLE to the owner once its queue is empty, with the waiting
    // window in lParam. Whatever the previous step posted has therefore been handled before the
    // next step looks at the dialog.
    static LRESULT CALLBACK OwnerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_ENTERIDLE && current_)
            current_->Idle(reinterpret_cast<HWND>(lParam));
        return DefWindowProcA(window, msg, wParam, lParam);
    }
    // Put over the procedure of each window that has waited. When that window owns a further
    // dialog or box, the idle message arrives here instead of at the test's owner window. All
    // messages then go on to the saved procedure, or to the default dialog procedure once the user
    // and its map are gone.
    static LRESULT CALLBACK ForwardProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_ENTERIDLE && current_)
            current_->Idle(reinterpret_cast<HWND>(lParam));
        return CallWindowProcA(current_ ? current_->procs_[window] : DefDlgProcA, window, msg, wParam, lParam);
    }
    // Hooks the waiting window first, so that windows it opens later are heard too: the size
    // dialog's idle message goes to the format dialog, whose ForwardProc brings it here. Then
    // either a message box is answered or one step is taken. A box uses up no step, so tests queue
    // none for it.
    void Idle(HWND waiting) {
        // A window is hooked once only. A second time would save ForwardProc as its own original,
        // and CallWindowProcA would then call itself without end.
        if (!procs_.count(waiting))
            procs_[waiting] = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(waiting, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForwardProc)));
        // A message box is no dialog of a template: it has no dialog procedure.
        if (!GetWindowLongPtrA(waiting, DWLP_DLGPROC)) {
            // The child with identifier 0xFFFF carries the box's text, and its window text is what
            // gets recorded. The box may report idle more than once before it closes; the insert
            // into answered_ succeeds only the first time, so each box is listed and answered
            // once.
            HWND label = GetDlgItem(waiting, 0xFFFF);
            if (label && answered_.insert(waiting).second) {
                boxes.push_back(Title(waiting) + ": " + Title(label));
                PostMessageA(waiting, WM_COMMAND, IDOK, 0);
            }
            return;
        }
        // Without an answer the modal loop would wait forever and hang the test. Cancelling lets
        // Run return, and the flag stays set for the rest of the test so that it can be checked
        // afterwards.
        if (steps_.empty()) {
            ranOut = true;
            PostMessageA(waiting, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        // The step is moved out and removed before it runs. Should it cause another idle message
        // itself, Idle finds the next step at the front and not the one in progress.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(waiting);
    }

    static inline DialogUser* current_ = nullptr;
    HWND owner_ = nullptr;
    std::deque<Step> steps_;
    // The procedure each hooked window had before ForwardProc, which still does the real work.
    std::map<HWND, WNDPROC> procs_;
    std::set<HWND> answered_;
};

// The default text makes a key that was never written differ from one that holds an empty value;
// tests compare with "<missing>" to show that nothing was stored.
std::string Ini(const char* section, const char* name) {
    char text[64] = {};
    GetPrivateProfileStringA(section, name, "<missing>", text, sizeof text, "Corvane.ini");
    return text;
}

class DialogTest : public VcapTest {
protected:
    // The derived fixtures call this before adding their own settings, so their tests start on the
    // composite input too.
    void Configure() override { SetSetting("InputChannel", "ChanComposite"); }

    // The call returns only after the dialog has closed, so every step has to be queued
    // beforehand. The last parameter 0 shows the dialog; VIDEO_DLG_QUERY in its place only asks
    // whether there is one.
    LRESULT Run(HDRVR channel) { return Send(channel, DVM_DIALOG, reinterpret_cast<LPARAM>(user_->Owner()), 0); }
    // The waiting dialog on screen: a PNG in the prefix that ImageMagick reads at the dialog's size, and
    // painted (its texts are dark pixels on the face colour).
    void Shot(HWND dialog, const std::string& name) {
        // A failed ASSERT here leaves Shot only, and the calling step goes on. The command's error
        // output is joined to its result, so that a failing identify shows its message in the
        // comparison.
        const std::string path = HostPath(name + ".png");
        ASSERT_TRUE(telvio::testing::SaveWindowScreenshot(dialog, path));
        RECT r{};
        GetWindowRect(dialog, &r);
        EXPECT_EQ(telvio::testing::RunCommand("identify -format '%wx%h' '" + path + "' 2>&1"),
                  std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
        auto pixels = telvio::testing::CaptureWindow(dialog);
        ASSERT_NE(pixels, nullptr);
        EXPECT_GT(telvio::testing::CountPixels(*pixels, RGB(0, 0, 0)), 200) << name;
    }
    // Brings a setting of 0 to 1000 to the card's 16-bit scale, rounding down: 500 gives 32735 and
    // 1000 gives 65470. Dividing by 1001 keeps the top setting below 65536.
    LONG Scaled(DWORD value) { return static_cast<LONG>(static_cast<unsigned long long>(value) * 65536 / 1001); }

    // The user's window is made after the base fixture is up and destroyed before the base is
    // taken down, so it lives entirely inside the fixture's environment.
    void SetUp() override {
        VcapTest::SetUp();
        user_ = std::make_unique<DialogUser>();
    }
    void TearDown() override {
        user_.reset();
        VcapTest::TearDown();
    }

    std::unique_ptr<DialogUser> user_;
};

// Four waits in a row: the format dialog, the size dialog twice, then the format dialog again.
// Clicks are only posted, so their effect can't be read in the step that makes them; that is why
// the size dialog needs a second step.
TEST_F(DialogTest, FormatMjpegAtFullSizeStoresItAndRecordsTheSizeForTheOtherProgram) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    std::map<std::string, std::string> seen;
    user_->Then([&](HWND format) {
        seen["title"] = DialogUser::Title(format);
        RECT r{};
        GetWindowRect(format, &r);
        seen["x"] = std::to_string(r.left % 8);
        Shot(format, "dialog200");
        // The posted clicks are handled in order. MJPEG has to be chosen first, because the choice
        // decides which size dialog the configure button opens.
        DialogUser::Click(format, IDC_FORMAT_MJPEG);
        DialogUser::Click(format, IDC_FORMAT_CONFIGURE);
    });
    user_->Then([&](HWND size) {
        seen["size title"] = DialogUser::Title(size);
        DialogUser::Click(size, IDC_MJPEG_CIF);
        DialogUser::Click(size, IDC_MJPEG_MEDIUM);
    });
    // The texts belong to the half size and medium quality clicked one step earlier. 720 KB at 30
    // frames a second is 24 KB a frame; 352 x 240 at two bytes a pixel is 168960 bytes, and 168960
    // / 24576 = 6.875, shown as 6.9:1.
    user_->Then([&](HWND size) {
        seen["label"] = DialogUser::Text(size, IDC_MJPEG_SIZELABEL);
        seen["rate"] = DialogUser::Text(size, IDC_MJPEG_RATE);
        seen["ratio"] = DialogUser::Text(size, IDC_MJPEG_RATIO);
        seen["frames"] = DialogUser::Text(size, IDC_MJPEG_FRAMERATE);
        seen["results"] = std::to_string(SendDlgItemMessageA(size, IDC_MJPEG_DISKRESULTS, LB_GETCOUNT, 0, 0));
        Shot(size, "dialog240");
        // Full size replaces the choice whose texts were just read, so the stored values below
        // must be those of 704 x 480 and not of 352 x 240.
        DialogUser::Click(size, IDC_MJPEG_FULL);
        DialogUser::Click(size, IDOK);
    });
    user_->Then([&](HWND format) {
        seen["format shown"] = IsWindowVisible(format) ? "yes" : "no";
        DialogUser::Click(format, IDOK);
    });
    EXPECT_EQ(Run(capture), 0);
    EXPECT_FALSE(user_->ranOut);
    // The literal is split after \xED because a hex escape takes in every hex digit that follows:
    // the "de" of the next letters would become part of the number.
    EXPECT_EQ(seen["title"], "Vorkel VidCap - Formato de v\xED"
                             "deo");
    EXPECT_EQ(seen["x"], "0") << "centred on an eight-pixel step";
    EXPECT_EQ(seen["size title"], "Vorkel VidCap - Config. MJPEG");
    EXPECT_EQ(seen["label"], "352 x 240  (NTSC)");
    EXPECT_EQ(seen["rate"], "720.0 KB/seg");
    EXPECT_EQ(seen["ratio"], "6.9:1");
    EXPECT_EQ(seen["frames"], "@ 30 fotogramas/seg");
    EXPECT_EQ(seen["results"], "1") << "no disk results: one entry asking for the test";
    EXPECT_EQ(seen["format shown"], "yes");
    EXPECT_EQ(Setting("ColorFormat"), "Mjpeg");
    EXPECT_EQ(Setting("MjpegFormat"), "MjpegFullSize");
    EXPECT_EQ(Setting("MjpegQuality"), "30");
    EXPECT_EQ(Ini("Project File Setting", "ProjectWidth"), "704");
    EXPECT_EQ(Ini("Project File Setting", "ProjectHeight"), "480");
    EXPECT_EQ(Ini("Project File Setting", "PreviewWidth"), "704");
    EXPECT_EQ(Ini("Project File Setting", "PreviewHeight"), "480");
    // The open channel itself must have taken the new format, without being closed and opened
    // again.
    BITMAPINFOHEADER current{};
    ASSERT_EQ(GetFormat(capture, &current), 0);
    EXPECT_EQ(current.biCompression, static_cast<DWORD>(mmioFOURCC('d', 'm', 'b', '1')));
    EXPECT_EQ(current.biWidth, 704);
}

TEST_F(DialogTest, SizeDialogsShowTheRateOfEachChoiceAndOkStoresIt) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    // The expected rates are width x height x bytes a pixel x 30 frames. 352 x 240 x 2 x 30 =
    // 5068800 bytes, or 4.834 MB; 160 x 120 x 3 x 30 = 1728000 bytes, or 1.648 MB; 80 x 60 x 1 x
    // 30 = 144000 bytes, or 140.6 KB, as rates below a megabyte are shown in KB.
    struct Case {
        int format;       // the format dialog's button
        int size;         // the size dialog's button
        const char* name; // of the screenshot
        int rateId, labelId;
        const char* rate;
        const char* label; // "" for the RGB dialog, which has none
        const char* setting;
        const char* value;
        const char* width;
        const char* height;
    } cases[] = {
        {IDC_FORMAT_YUY2, IDC_YUY2_CIF, "dialog270", IDC_YUY2_RATE, IDC_YUY2_SIZELABEL, "4.834 MB/seg",
         "352 x 240  (NTSC)", "YUY2Format", "YUY2HalfSize", "352", "240"},
        {IDC_FORMAT_YUY2, IDC_YUY2_320, "", IDC_YUY2_RATE, IDC_YUY2_SIZELABEL, "4.395 MB/seg", "320 x 240",
         "YUY2Format", "YUY2320x240", "320", "240"},
        {IDC_FORMAT_RGB24, IDC_RGB_QUARTER, "dialog220", IDC_RGB_RATE, 0, "1.648 MB/seg", "", "DisplayWidth", "160",
         "160", "120"},
        {IDC_FORMAT_RGB8, IDC_RGB_EIGHTH, "", IDC_RGB_RATE, 0, "140.6 KB/seg", "", "ColorFormat", "8bitsPalletized",
         "80", "60"},
    };
    // All cases run on one open channel, so each starts from the format the case before it stored
    // and has to replace it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string rate, label;
        user_->Then([&](HWND format) {
            DialogUser::Click(format, c.format);
            DialogUser::Click(format, IDC_FORMAT_CONFIGURE);
        });
        user_->Then([&](HWND size) { DialogUser::Click(size, c.size); });
        user_->Then([&](HWND size) {
            rate = DialogUser::Text(size, c.rateId);
            // With no label the string stays empty, which is what the RGB cases expect.
            if (c.labelId)
                label = DialogUser::Text(size, c.labelId);
            if (*c.name)
                Shot(size, c.name);
            DialogUser::Click(size, IDOK);
        });
        user_->Then([&](HWND format) { DialogUser::Click(format, IDOK); });
        EXPECT_EQ(Run(capture), 0);
        EXPECT_FALSE(user_->ranOut);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(Setting(c.setting), c.value);
        EXPECT_EQ(Ini("Project File Setting", "ProjectWidth"), c.width);
        EXPECT_EQ(Ini("Project File Setting", "ProjectHeight"), c.height);
    }
}

TEST_F(DialogTest, CancelKeepsTheStoredFormatWhateverTheSizeDialogDid) {
    SetSetting("ColorFormat", "24bitsRGB");
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    // Both clicks are posted in one step and handled in order, so YUY2 is already chosen when
    // Cancel arrives.
    user_->Then([&](HWND format) {
        DialogUser::Click(format, IDC_FORMAT_YUY2);
        DialogUser::Click(format, IDCANCEL);
    });
    EXPECT_EQ(Run(capture), 0);
    EXPECT_EQ(Setting("ColorFormat"), "24bitsRGB");
    // The size is recorded only on OK: after Cancel the key doesn't exist at all, rather than
    // holding the old size.
    EXPECT_EQ(Ini("Project File Setting", "ProjectWidth"), "<missing>");
    BITMAPINFOHEADER current{};
    ASSERT_EQ(GetFormat(capture, &current), 0);
    EXPECT_EQ(current.biCompression, static_cast<DWORD>(BI_RGB));
}

// MJPEG chosen on a board without the codec is captured as YUY2 at the MJPEG size: the dialog has no MJPEG
// button then, but leads to the MJPEG sizes and keeps the choice.
class DialogWithoutCodec : public DialogTest {
protected:
    // The software codec is switched on in the machine's registry before the test opens its
    // channel, and MJPEG is stored as the format already chosen. RegCreateKeyA opens the key if it
    // exists.
    void Configure() override {
        DialogTest::Configure();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Veltrane", &key), ERROR_SUCCESS);
        const DWORD one = 1;
        RegSetValueExA(key, "UseSwCODEC", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
        SetSetting("ColorFormat", "Mjpeg");
    }
};

TEST_F(DialogWithoutCodec, SoftwareMjpegLeadsToTheMjpegSizesAndIsStoredAsMjpeg) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    // Starts as TRUE, the opposite of what is expected, so that a step that never ran makes the
    // test fail. Other tests here start their flags the same way.
    BOOL mjpegShown = TRUE;
    std::string sizeTitle;
    user_->Then([&](HWND format) {
        mjpegShown = IsWindowVisible(GetDlgItem(format, IDC_FORMAT_MJPEG));
        // No format button is clicked first: the stored choice alone has to lead to the MJPEG
        // sizes.
        DialogUser::Click(format, IDC_FORMAT_CONFIGURE);
    });
    user_->Then([&](HWND size) {
        sizeTitle = DialogUser::Title(size);
        DialogUser::Click(size, IDOK);
    });
    user_->Then([&](HWND format) { DialogUser::Click(format, IDOK); });
    EXPECT_EQ(Run(capture), 0);
    EXPECT_FALSE(mjpegShown);
    EXPECT_EQ(sizeTitle, "Vorkel VidCap - Config. MJPEG");
    // The stored choice and the captured format differ on purpose. The registry keeps Mjpeg with
    // the software flag set, while the channel reports YUY2.
    EXPECT_EQ(Setting("ColorFormat"), "Mjpeg");
    EXPECT_EQ(Setting("CompressBySoftware"), "1");
    BITMAPINFOHEADER current{};
    ASSERT_EQ(GetFormat(capture, &current), 0);
    EXPECT_EQ(current.biCompression, static_cast<DWORD>(mmioFOURCC('Y', 'U', 'Y', '2')));
}

// The format dialog offers YUY2 by the display chip the card sits on: chips of display kinds 3 to 6 cannot
// show it.
struct DisplayChipCase {
    std::uint16_t chip;
    // Also decides how Configure sets up the machine: 6 goes through the prefix's settings file,
    // any other value through a configuration built in code.
    int generation;
    bool yuy2Offered;
};

// GoogleTest prints the parameter of a failing case with this function. It finds it by the
// argument's type, so it has to stay in the same namespace as DisplayChipCase.
void PrintTo(const DisplayChipCase& c, std::ostream* out) {
    *out << "chip " << std::hex << c.chip;
}

// Runs the dialog test once for each display chip, with the machine replaced before the channel is
// opened.
class DialogOnDisplayChip : public DialogTest, public ::testing::WithParamInterface<DisplayChipCase> {
protected:
    void Configure() override {
        DialogTest::Configure();
        if (GetParam().generation != 6) {
            telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
            config.display.generation = GetParam().generation;
            config.display.chip = GetParam().chip;
            if (GetParam().generation == 4)
                config.display.bitsPerPixel = 16; // the card opens on these chips only at 16 bits a pixel
            ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
            return;
        }
        // The prefix's machine names the chip beside its other settings.
        const std::string ini = telvio::win32::PrefixRoot() + "/signal/machine.ini";
        char line[40];
        std::snprintf(line, sizeof line, "Display Chip = 0x%04X\n", GetParam().chip);
        // Appending keeps the settings already in the file. The stream is a temporary, closed at
        // the end of the statement, so the line is on disk when Load reads it next.
        std::ofstream(ini, std::ios::app) << line;
        // Shows that the line was understood. Otherwise a misread key would leave another chip in
        // place, and the dialog would be judged for the wrong one.
        ASSERT_EQ(telvio::sim::MachineConfig::Load().display.chip, GetParam().chip);
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::Load()));
    }
};

// The RGB button serves as the control: IsWindowVisible is false for any child of a hidden dialog,
// so a hidden YUY2 button means something only while the RGB one is seen.
TEST_P(DialogOnDisplayChip, OffersYuy2UnlessTheChipCannotShowIt) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    BOOL yuy2Shown = FALSE, rgbShown = FALSE;
    user_->Then([&](HWND format) {
        yuy2Shown = IsWindowVisible(GetDlgItem(format, IDC_FORMAT_YUY2));
        rgbShown = IsWindowVisible(GetDlgItem(format, IDC_FORMAT_RGB24));
        DialogUser::Click(format, IDCANCEL);
    });
    EXPECT_EQ(Run(capture), 0);
    EXPECT_TRUE(rgbShown);
    EXPECT_EQ(yuy2Shown != FALSE, GetParam().yuy2Offered);
}

// One chip of each kind 2 to 9 and an identifier not in the maker's list (kind 0). The oldest family's chips
// (kinds 8 and 9) take no YUY2 capture at all, so the dialog does not offer it there either.
INSTANTIATE_TEST_SUITE_P(Kinds, DialogOnDisplayChip,
                         ::testing::Values(DisplayChipCase{0x0D06, 6, true}, DisplayChipCase{0x0D16, 6, false},
                                           DisplayChipCase{0x0D15, 5, false}, DisplayChipCase{0x0D26, 6, false},
                                           DisplayChipCase{0x0D25, 5, false}, DisplayChipCase{0x0D05, 5, true},
                                           DisplayChipCase{0x1234, 6, true}, DisplayChipCase{0x0D04, 4, false},
                                           DisplayChipCase{0x0D14, 4, false}),
                         [](const ::testing::TestParamInfo<DisplayChipCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants each to be unique; the chip's four hex digits give
                             // both.
                             char name[16];
                             std::snprintf(name, sizeof name, "Chip%04X", info.param.chip);
                             return std::string(name);
                         });

// On a 640 x 480 screen the RGB size dialog leaves out the largest entry and disables its
// full-size button, and the MJPEG dialog disables both full and half size. Cancelling a size
// dialog leads back to the format dialog, so one run visits both.
TEST_F(DialogTest, OnASmallScreenTheFullSizesAreOffered) {
    ASSERT_TRUE(telvio::testing::SetScreenLayoutForTesting({{RECT{0, 0, 640, 480}}}));
    SetSetting("ColorFormat", "24bitsRGB");
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    LRESULT entries = 0;
    BOOL fullEnabled = TRUE, mjpegFull = TRUE, mjpegHalf = TRUE;
    user_->Then([&](HWND format) { DialogUser::Click(format, IDC_FORMAT_CONFIGURE); });
    user_->Then([&](HWND size) {
        entries = SendDlgItemMessageA(size, IDC_RGB_SIZES, CB_GETCOUNT, 0, 0);
        fullEnabled = IsWindowEnabled(GetDlgItem(size, IDC_RGB_FULL));
        DialogUser::Click(size, IDCANCEL);
    });
    user_->Then([&](HWND format) {
        DialogUser::Click(format, IDC_FORMAT_MJPEG);
        DialogUser::Click(format, IDC_FORMAT_CONFIGURE);
    });
    user_->Then([&](HWND size) {
        mjpegFull = IsWindowEnabled(GetDlgItem(size, IDC_MJPEG_FULL));
        mjpegHalf = IsWindowEnabled(GetDlgItem(size, IDC_MJPEG_HALF));
        DialogUser::Click(size, IDCANCEL);
    });
    user_->Then([&](HWND format) { DialogUser::Click(format, IDCANCEL); });
    EXPECT_EQ(Run(capture), 0);
    // The layout is reset as soon as the dialogs are closed, ahead of the checks, which use only
    // the values the steps collected.
    telvio::testing::ResetScreenLayoutForTesting();
    EXPECT_EQ(entries, 17) << "no 640 x 480";
    EXPECT_FALSE(fullEnabled);
    EXPECT_FALSE(mjpegFull);
    EXPECT_FALSE(mjpegHalf);
}

// Two runs on one channel. In the first, choosing the S-video socket alone has to switch the
// standard to PAL; in the second, PAL is asked for on the NTSC socket and refused.
TEST_F(DialogTest, SourceDialogTakesTheDetectedStandardAndRecordsItsFrameRate) {
    HDRVR input = OpenChannel(VIDEO_EXTERNALIN);
    ASSERT_NE(input, nullptr);
    // A PAL camera on the S-video socket; the NTSC one stays on the composite socket.
    ASSERT_NE(telvio::sim::Machine::Get(), nullptr);
    telvio::sim::Machine::Get()->GetBoard()->SetSocketForTesting(
        telvio::sim::VideoSource::SVideo, telvio::sim::LocalSource("CAM", telvio::sim::VideoStandard::PalBG));
    std::string title;
    BOOL palChecked = FALSE;
    RECT client{}, text{};
    user_->Then([&](HWND source) {
        title = DialogUser::Title(source);
        Shot(source, "dialog300");
        HWND channel = GetDlgItem(source, IDC_SOURCE_CHANNEL);
        GetClientRect(channel, &client);
        // The rectangle in which the edit control lays out its text, in client coordinates, so it
        // can be compared directly with the client area.
        SendMessageA(channel, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
        DialogUser::Click(source, IDC_SOURCE_SVIDEO);
    });
    user_->Then([&](HWND source) {
        palChecked = IsDlgButtonChecked(source, IDC_SOURCE_PAL);
        DialogUser::Click(source, IDOK);
    });
    EXPECT_EQ(Run(input), 0);
    EXPECT_EQ(title, "Vorkel VidCap - Se\xF1"
                     "al origen del v\xED"
                     "deo");
    EXPECT_TRUE(palChecked);
    EXPECT_TRUE(user_->boxes.empty());
    // The channel's line stands in the middle of its field, not at its top.
    EXPECT_GT(text.top, client.top);
    // One pixel of difference is allowed, since an odd amount of free height can't be halved
    // evenly.
    EXPECT_NEAR(text.top - client.top, client.bottom - text.bottom, 1);
    EXPECT_EQ(Setting("InputChannel"), "ChanSVHS");
    EXPECT_EQ(Setting("VideoStandard"), "PAL");
    EXPECT_EQ(Attribute(VTATTR_STANDARD), 1);
    // The rate is kept in hundredths of a frame: 25 frames a second for PAL is 2500, and 30 for
    // NTSC is 3000.
    EXPECT_EQ(Ini("Wizard Capture", "VideoFrameRate"), "2500");

    // Back to the NTSC camera: asking for PAL there is refused with the standard's message.
    user_->Then([&](HWND source) { DialogUser::Click(source, IDC_SOURCE_COMPOSITE); });
    user_->Then([&](HWND source) { DialogUser::Click(source, IDC_SOURCE_PAL); });
    // The refusal's message box comes between the PAL click and this step. Idle answers it without
    // using a step, so this one sees the source dialog again, with PAL no longer checked.
    user_->Then([&](HWND source) {
        palChecked = IsDlgButtonChecked(source, IDC_SOURCE_PAL);
        DialogUser::Click(source, IDOK);
    });
    EXPECT_EQ(Run(input), 0);
    ASSERT_EQ(user_->boxes.size(), 1u);
    EXPECT_EQ(user_->boxes[0], "Est\xE1ndar de v\xED"
                               "deo: O no se detecta PAL en la se\xF1"
                               "al de entrada de v\xED"
                               "deo, o la se\xF1"
                               "al es inestable.");
    EXPECT_FALSE(palChecked);
    EXPECT_EQ(Setting("InputChannel"), "ChanComposite");
    EXPECT_EQ(Setting("VideoStandard"), "NTSC");
    EXPECT_EQ(Ini("Wizard Capture", "VideoFrameRate"), "3000");
    EXPECT_EQ(Ini("Wizard Capture", "PreviewFrameRate"), "3000");
}

// The channel starts at 69, the end of the range, so that one step up gives 70 and the message
// about the range. A valid number is then typed and defined, and only that one may be stored.
TEST_F(DialogTest, SourceDialogTunesChannelsAndTellsTheRangeOfAWrongOne) {
    SetSetting("InputChannel", "ChanTvTuner");
    SetSetting("TVTunerChannel", "69");
    HDRVR input = OpenChannel(VIDEO_EXTERNALIN);
    ASSERT_NE(input, nullptr);
    std::string field;
    BOOL defineAfterTyping = FALSE;
    user_->Then([&](HWND source) {
        HWND spin = GetDlgItem(source, IDC_SOURCE_SPIN);
        // The scroll message carries the spin control's handle, as the control itself would send
        // it to its parent.
        PostMessageA(source, WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(spin));
    });
    user_->Then([&](HWND source) {
        field = DialogUser::Text(source, IDC_SOURCE_CHANNEL);
        SetDlgItemTextA(source, IDC_SOURCE_CHANNEL, "3"); // as typing does: the field tells of its change
        defineAfterTyping = IsWindowEnabled(GetDlgItem(source, IDC_SOURCE_DEFINE));
        DialogUser::Click(source, IDC_SOURCE_DEFINE);
    });
    user_->Then([&](HWND source) { DialogUser::Click(source, IDOK); });
    EXPECT_EQ(Run(input), 0);
    EXPECT_EQ(field, "70");
    // Only the first box is compared; further ones are allowed.
    ASSERT_GE(user_->boxes.size(), 1u);
    EXPECT_EQ(user_->boxes[0], "Sintonizador de TV: No es v\xE1lido el n\xFAmero del canal.\nLos n\xFAmeros de los "
                               "canales van de 2..69");
    EXPECT_TRUE(defineAfterTyping);
    EXPECT_EQ(Setting("TVTunerChannel"), "3");
    EXPECT_EQ(Setting("InputChannel"), "ChanTvTuner");
}

// The first run changes values and cancels, the second takes the card's defaults and stores them.
// Brightness and contrast start at different values, so that a mix-up of the two would show.
TEST_F(DialogTest, PictureChangesReachTheCardLiveAndCancelRestoresTheStoredValues) {
    SetSetting("Brightness", "500");
    SetSetting("Contrast", "400");
    HDRVR output = OpenChannel(VIDEO_EXTERNALOUT);
    ASSERT_NE(output, nullptr);
    LONG live = 0, typedLive = 0;
    std::string typedShown;
    long trackLight = 0, trackFace = 0, trackArea = 0;
    user_->Then([&](HWND picture) {
        Shot(picture, "dialog400");
        // The track between the arrows is seen: lighter than the face around it, in the system's checker.
        HWND hue = GetDlgItem(picture, IDC_PICTURE_HUEBAR);
        RECT bar{}, dialog{};
        GetWindowRect(hue, &bar);
        GetWindowRect(picture, &dialog);
        // The captured picture starts at the dialog's corner, so the bar's screen position is made
        // relative to it. The arrows are taken to be as wide as the bar is high, and a strip of 12
        // pixels just after the left one is counted.
        OffsetRect(&bar, -dialog.left, -dialog.top);
        const int arrow = bar.bottom - bar.top;
        RECT track{bar.left + arrow, bar.top, bar.left + arrow + 12, bar.bottom};
        trackArea = (track.right - track.left) * (track.bottom - track.top);
        // If the capture fails both counts stay 0 and the checks on them fail, as the strip's area
        // is not zero.
        if (auto pixels = telvio::testing::CaptureWindow(picture)) {
            trackLight = telvio::testing::CountPixels(*pixels, GetSysColor(COLOR_3DHILIGHT), &track);
            trackFace = telvio::testing::CountPixels(*pixels, GetSysColor(COLOR_BTNFACE), &track);
        }
        HWND bar2 = GetDlgItem(picture, IDC_PICTURE_BRIGHTNESSBAR);
        // One page and one line to the right take the brightness from 500 to the expected 551.
        PostMessageA(picture, WM_HSCROLL, SB_PAGERIGHT, reinterpret_cast<LPARAM>(bar2));
        PostMessageA(picture, WM_HSCROLL, SB_LINERIGHT, reinterpret_cast<LPARAM>(bar2));
        PostMessageA(picture, WM_HSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(bar2));
    });
    user_->Then([&](HWND picture) {
        live = Attribute(VTATTR_BRIGHTNESS);
        // A number past the scale's end typed into the contrast field.
        HWND edit = GetDlgItem(picture, IDC_PICTURE_CONTRAST);
        SetFocus(edit);
        SetWindowTextA(edit, "5000");
        // Moving the focus to another control ends the typing; the field then shows 1000 in place
        // of 5000, and the card has the limited value too.
        SetFocus(GetDlgItem(picture, IDOK));
    });
    user_->Then([&](HWND picture) {
        typedShown = DialogUser::Text(picture, IDC_PICTURE_CONTRAST);
        typedLive = Attribute(VTATTR_CONTRAST);
        DialogUser::Click(picture, IDCANCEL);
    });
    EXPECT_EQ(Run(output), 0);
    // A checker of two colours would give each about half of the strip; a third leaves room for
    // its edges.
    EXPECT_GE(trackLight, trackArea / 3) << "the track is not seen";
    EXPECT_GE(trackFace, trackArea / 3);
    EXPECT_EQ(live, Scaled(551));
    EXPECT_EQ(typedShown, "1000");
    EXPECT_EQ(typedLive, Scaled(1000));
    EXPECT_EQ(Attribute(VTATTR_BRIGHTNESS), Scaled(500)) << "Cancel gives the card the stored values again";
    EXPECT_EQ(Attribute(VTATTR_CONTRAST), Scaled(400));
    EXPECT_EQ(Setting("Brightness"), "500");

    // The card's own values, then OK: stored.
    user_->Then([&](HWND picture) { DialogUser::Click(picture, IDC_PICTURE_DEFAULTS); });
    user_->Then([&](HWND picture) { DialogUser::Click(picture, IDOK); });
    EXPECT_EQ(Run(output), 0);
    // The inverse of Scaled, also rounded down: a card value of 32768 becomes 500. Going back
    // gives 32735, not 32768, so the check below compares with the scaled setting and not with the
    // card's default itself.
    const DWORD brightness = static_cast<DWORD>(DefaultAttribute(VTATTR_BRIGHTNESS)) * 1001ull / 65536;
    EXPECT_EQ(Setting("Brightness"), std::to_string(brightness));
    EXPECT_EQ(Attribute(VTATTR_BRIGHTNESS), Scaled(brightness));
}

// The 900 is typed but not yet taken over when Cancel is handled. The field's loss of focus while
// the dialog closes must not send it to the card after the stored 500 has been restored.
TEST_F(DialogTest, EscapeFromAnEditedFieldStillRestoresTheCard) {
    SetSetting("Brightness", "500");
    HDRVR output = OpenChannel(VIDEO_EXTERNALOUT);
    ASSERT_NE(output, nullptr);
    user_->Then([&](HWND picture) {
        HWND edit = GetDlgItem(picture, IDC_PICTURE_BRIGHTNESS);
        SetFocus(edit);
        SetWindowTextA(edit, "900");
        // Esc while the field has the focus: Cancel comes first, the field loses the focus as the dialog goes.
        PostMessageA(picture, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Run(output), 0);
    EXPECT_EQ(Attribute(VTATTR_BRIGHTNESS), Scaled(500));
    EXPECT_EQ(Setting("Brightness"), "500");
}

TEST_F(DialogTest, TheEndOfTheSessionCancelsAndAQueryShowsNothing) {
    HDRVR output = OpenChannel(VIDEO_EXTERNALOUT);
    ASSERT_NE(output, nullptr);
    // No step is queued yet, so a dialog opened by the query would set ranOut, which is checked
    // after the run below.
    EXPECT_EQ(Send(output, DVM_DIALOG, reinterpret_cast<LPARAM>(user_->Owner()), VIDEO_DLG_QUERY), 0);
    user_->Then([&](HWND picture) {
        HWND bar = GetDlgItem(picture, IDC_PICTURE_SATURATIONBAR);
        PostMessageA(picture, WM_HSCROLL, SB_PAGELEFT, reinterpret_cast<LPARAM>(bar));
        // Posted after the scroll, so the saturation has already been moved when the session's end
        // closes the dialog; the stored value must still be the one read before the run.
        PostMessageA(picture, WM_ENDSESSION, TRUE, 0);
    });
    const std::string before = Setting("Saturation");
    EXPECT_EQ(Run(output), 0);
    EXPECT_FALSE(user_->ranOut);
    EXPECT_EQ(Setting("Saturation"), before);
}

} // namespace
