// The pages on the real video-input filter over the simulated board: what the controls send, what the board
// receives, the baseline restored on close, and the capture format applied.
#include "PropTestSupport.h"

#include "dshow/amvideo.h"
#include "dshow/axextend.h"
#include "dshow/control.h"
#include "dshow/uuids.h"
#include "sim/display/Machine.h"
#include "user/commctrl.h"
#include "vtfilters/LinkType.h"
#include "win32/clock.h"
#include "win32/thread.h"

#include <atomic>
#include <functional>
#include <thread>

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

using proptest::ClickOn;
using proptest::PageHostTest;
using proptest::Text;
namespace tt = telvio::testing;

namespace {

constexpr int kIdApply = 0x3021; // the property frame's Apply button

// Fixture for a test that works a property page on a live filter. SetUp builds the filter on a
// simulated machine, OpenPage ties a page to it, and TearDown undoes both and checks that the
// reference counts come to zero. One page is open at a time, held in page_ and dialog_. Derived
// fixtures choose the machine and the clock by overriding the two virtual functions below, which
// SetUp calls.
class FilterPagesTest : public PageHostTest {
protected:
    // The simulated machine, chosen before the filter powers it on.
    virtual telvio::sim::MachineConfig Machine() { return telvio::sim::MachineConfig::MainRoad(); }

    // Virtual time from the start, for a test that runs the card's clock.
    virtual bool VirtualTime() { return false; }

    void SetUp() override {
        // The clock is switched before the base SetUp installs the system and starts COM, so
        // whatever starts from there on already sees virtual time.
        if (VirtualTime())
            telvio::win32::clock::EnableVirtualTimeForTesting();
        PageHostTest::SetUp();
        // A failed ASSERT in the base SetUp leaves that function alone and returns here as usual.
        // Without this check the code below would go on without COM or a host window.
        if (HasFatalFailure())
            return;
        // The configuration must be set before the filter is created, because creating the filter
        // powers the machine on.
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(Machine()));
        ASSERT_EQ(CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter_)),
                  S_OK);
        ASSERT_EQ(filter_->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&procAmp_)), S_OK);
        ASSERT_EQ(filter_->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&input_)), S_OK);
        // Machine::Get() can give null, which is carried into board_ and caught by the assertion
        // below instead of being dereferenced. The board belongs to the machine, so TearDown has
        // nothing to release for it.
        board_ = telvio::sim::Machine::Get() ? telvio::sim::Machine::Get()->GetBoard() : nullptr;
        ASSERT_NE(board_, nullptr);
    }
    void TearDown() override {
        // The order matters: the page goes first because it was given the filter as its object,
        // then the two extra interfaces, then the filter itself. After that the base class may
        // destroy the host window and shut COM down.
        ClosePage();
        for (IUnknown* held : {static_cast<IUnknown*>(input_), static_cast<IUnknown*>(procAmp_)})
            if (held)
                held->Release();
        if (filter_) {
            // The last release must bring the count to zero. A test that forgets to release an
            // interface it queried from the filter is caught here.
            EXPECT_EQ(filter_->Release(), 0u);
        }
        PageHostTest::TearDown();
    }

    // The page on the filter, shown in the host; its dialog.
    HWND OpenPage(REFCLSID clsid) {
        // Closing the previous page first lets a test call OpenPage repeatedly. The new page then
        // starts from the filter's state after the old one has let go, including whatever the old
        // one put back.
        ClosePage();
        page_ = CreatePage(clsid);
        if (!page_)
            return nullptr;
        // The page gets its object before it is activated, since its controls are filled from what
        // the filter reports.
        IUnknown* objects[] = {filter_};
        EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
        dialog_ = Show(page_);
        return dialog_;
    }
    void ClosePage() {
        if (!page_)
            return;
        // Deactivate is the counterpart of a successful Activate. When Show gave no dialog, that
        // step is skipped and the page is just detached and released.
        if (dialog_) {
            EXPECT_EQ(page_->Deactivate(), S_OK);
        }
        // Zero objects tells the page to drop the references it took in OpenPage. The filter's
        // final count in TearDown depends on it.
        EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(page_->Release(), 0u);
        page_ = nullptr;
        dialog_ = nullptr;
    }

    // Drags a slider's thumb past one end of its channel (upright: the top; across: the right end).
    static void DragToEnd(HWND slider, bool upright, bool towardsMinimum) {
        // Both rectangles come back in the slider's client coordinates, so the whole path is
        // worked out there and turned into screen coordinates at the end, which is what the
        // simulated mouse takes.
        RECT thumb{}, channel{};
        SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        SendMessageA(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
        POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
        // Starting from the thumb's centre, one coordinate changes and the other stays, so the
        // drag runs straight along the slider.
        POINT to = from;
        // The target lies 6 pixels beyond the channel's end. The thumb stops at the end of its
        // range, so the test gets the exact limit without having to hit an exact pixel.
        if (upright)
            to.y = towardsMinimum ? channel.top - 6 : channel.bottom + 6;
        else
            to.x = towardsMinimum ? channel.left - 6 : channel.right + 6;
        ClientToScreen(slider, &from);
        ClientToScreen(slider, &to);
        tt::Drag(from, to);
        tt::PumpMessages();
    }

    LONG Brightness() {
        // If the call fails without writing, the result stays -1, which is no value the tests
        // expect. A function that returns a value cannot use ASSERT, so the failure is recorded
        // and the test goes on.
        LONG v = -1;
        EXPECT_EQ(procAmp_->GetBrightness(&v), S_OK);
        return v;
    }

    // filter_, procAmp_ and input_ each hold a reference that TearDown gives back.
    IBaseFilter* filter_ = nullptr;
    IProcAmp* procAmp_ = nullptr;
    IInputChannel* input_ = nullptr;
    telvio::sim::Board* board_ = nullptr;
    // Non-null while a page is open; OpenPage sets it and ClosePage clears it.
    IPropertyPage* page_ = nullptr;
    // The page's dialog inside the host window, owned by the page and not destroyed here. Null
    // means that the page was not shown, and ClosePage reads it that way.
    HWND dialog_ = nullptr;
};

// Opens the pages one after another; OpenPage closes the one before, and TearDown closes the last.
// The trace names the picture file, so a failure tells which page it belongs to.
TEST_F(FilterPagesTest, EachOfTheSixPagesOnTheFilterIsCapturedAsAPicture) {
    const struct {
        const CLSID* clsid;
        const char* file;
    } pages[] = {
        {&CLSID_VideoSourcePage, "video-source.png"},         {&CLSID_VideoAttributesPage, "video-attributes.png"},
        {&CLSID_AudioAttributesPage, "audio-attributes.png"}, {&CLSID_TvTunerPage, "tv-tuner.png"},
        {&CLSID_VideoOutputPage, "video-output.png"},         {&CLSID_CaptureAttributesPage, "capture-attributes.png"},
    };
    std::filesystem::create_directories(HostPath("screenshots"));
    for (const auto& p : pages) {
        SCOPED_TRACE(p.file);
        HWND dialog = OpenPage(*p.clsid);
        ASSERT_NE(dialog, nullptr);
        const std::string path = HostPath("screenshots/") + p.file;
        ASSERT_TRUE(tt::SaveWindowScreenshot(dialog, path));
        // 341x166 is the area that Show passes to Activate, so the picture's size also proves that
        // the page filled the rectangle it was given.
        EXPECT_EQ(proptest::Identify(path), "PNG 341x166");
        // Not an empty picture: the dialog's face and the controls' frames and texts differ.
        auto shot = tt::LoadPng(path);
        ASSERT_NE(shot, nullptr);
        // The area is 341 x 166 = 56606 pixels. A count of zero would mean that the dialog's
        // background was not painted, and a count of 56606 that nothing was drawn on it.
        const long face = tt::CountPixels(*shot, GetSysColor(COLOR_BTNFACE));
        EXPECT_GT(face, 0);
        EXPECT_LT(face, 341L * 166L);
    }
}

TEST_F(FilterPagesTest, PictureSlidersSendTheirScaledValuesToTheDecoder) {
    // The slider runs from -1000 at the top to 0 at the bottom, because an upright trackbar has
    // its minimum at the top while the brightest value belongs there. A value is shown as value x
    // -1000/65535: 32768 gives -500.008, cut to -500.
    ASSERT_EQ(procAmp_->SetBrightness(32768), S_OK);
    HWND dialog = OpenPage(CLSID_VideoAttributesPage);
    ASSERT_NE(dialog, nullptr);
    HWND brightness = GetDlgItem(dialog, 1021);
    EXPECT_EQ(SendMessageA(brightness, TBM_GETRANGEMIN, 0, 0), -1000);
    EXPECT_EQ(SendMessageA(brightness, TBM_GETRANGEMAX, 0, 0), 0);
    EXPECT_EQ(SendMessageA(brightness, TBM_GETPOS, 0, 0), -500) << "32768 is shown at -500";
    // S_FALSE means clean: filling the controls on opening must not count as a change by the user.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    const std::uint8_t before = board_->DecoderRegisterForTesting(17);
    // Clearing the log drops the transfers made while the filter and the page were set up, so what
    // is found below was caused by the drag.
    board_->ClearI2cTransfersForTesting();
    DragToEnd(brightness, true, true);
    EXPECT_EQ(SendMessageA(brightness, TBM_GETPOS, 0, 0), -1000);
    EXPECT_EQ(Brightness(), 65535) << "the top sends 65535";
    EXPECT_NE(board_->DecoderRegisterForTesting(17), before);
    const auto& decoder = board_->Config().decoderAddresses;
    bool decoderWritten = false;
    // A transfer counts if it went to one of the decoder's addresses, was acknowledged, and
    // carried at least two bytes, the first being register 17 and the next its value. A mere
    // selection of the register, one byte long, does not count.
    for (const auto& t : board_->I2cTransfersForTesting())
        decoderWritten = decoderWritten || (std::find(decoder.begin(), decoder.end(), t.address) != decoder.end() &&
                                            t.written.size() >= 2 && t.written[0] == 17 && t.acknowledged);
    EXPECT_TRUE(decoderWritten) << "the decoder's brightness register was written over the bus";
    EXPECT_EQ(page_->IsPageDirty(), S_OK);

    DragToEnd(brightness, true, false);
    EXPECT_EQ(Brightness(), 0) << "the bottom sends 0";
    // Apply makes the present values the accepted ones, and the page reports itself clean again.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // The defaults button puts every slider back on the card's defaults.
    LONG defaultBrightness = -1;
    // The default is asked of the filter and not written down here, so the test holds whatever the
    // card's default is.
    ASSERT_EQ(procAmp_->GetBrightnessDefault(&defaultBrightness), S_OK);
    ClickOn(GetDlgItem(dialog, 1023));
    EXPECT_EQ(Brightness(), defaultBrightness);
    // The cast cuts the fraction off towards zero, and the position on the page must be rounded
    // the same way. A default of 32768, for example, would be expected at -500 and not at -501.
    EXPECT_EQ(SendMessageA(brightness, TBM_GETPOS, 0, 0),
              static_cast<LRESULT>(defaultBrightness * -0.015259021896696421));
    // The page was clean after Apply, so this shows that the defaults button alone makes it dirty.
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

TEST_F(FilterPagesTest, TheStandardButtonsSwitchTheFiltersStandard) {
    HWND dialog = OpenPage(CLSID_VideoAttributesPage);
    ASSERT_NE(dialog, nullptr);
    LONG standard = 0;
    ASSERT_EQ(procAmp_->GetStandard(&standard), S_OK);
    // The filter's starting standard is not assumed: 1 belongs to button 1024, 2 to button 1026,
    // and anything else to 1027.
    EXPECT_EQ(IsDlgButtonChecked(dialog, standard == 1 ? 1024 : standard == 2 ? 1026 : 1027), BST_CHECKED);
    ClickOn(GetDlgItem(dialog, 1026));
    ASSERT_EQ(procAmp_->GetStandard(&standard), S_OK);
    EXPECT_EQ(standard, 2);
    ClickOn(GetDlgItem(dialog, 1024));
    ASSERT_EQ(procAmp_->GetStandard(&standard), S_OK);
    EXPECT_EQ(standard, 1);
}

// Waits (the frame's thread does the work) until cond holds or about twenty seconds passed.
bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 10000; ++i) {
        if (cond())
            return true;
        // Sleep handles no window messages. The wait therefore suits a thread other than the one
        // whose windows have to react.
        Sleep(2);
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return cond();
}

// The focus of the thread that runs the frame.
HWND FocusOf(HWND frame) {
    // GetFocus would report the calling thread's own focus, which is of no use here because the
    // frame lives on another thread. GetGUIThreadInfo can ask for that thread, but fails unless
    // cbSize is filled in first.
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// The property frame runs its modal loop on this thread while `user` works it from another one, once the frame
// shows its page and has the focus.
HRESULT RunFrame(IUnknown* object, std::vector<CLSID> pages, const std::function<void(HWND frame)>& user) {
    // Written by the driver thread and read by this one after the join.
    std::atomic<bool> up{false};
    // The driver has to start before the frame is created, because OleCreatePropertyFrame does not
    // return until the frame is closed. It captures locals by reference, which is sound as long as
    // it is joined before this function returns.
    std::thread driver([&] {
        HWND frame = nullptr;
        up = WaitFor([&] {
            // The frame is found by its title, which the system forms from the caption "Video
            // Input" passed below and the word Properties. Changing the caption there means
            // changing the title here.
            frame = FindWindowA(nullptr, "Video Input Properties");
            HWND page = frame ? FindWindowExA(frame, nullptr, "#32770", nullptr) : nullptr;
            HWND focus = frame ? FocusOf(frame) : nullptr;
            // A visible page is not enough: keys and clicks sent before the frame or one of its
            // children has the focus could go astray.
            return page && IsWindowVisible(page) && focus && (focus == frame || IsChild(frame, focus));
        });
        // When the frame was found but never became ready, WM_CLOSE ends its modal loop. Otherwise
        // the call on the other thread would wait for ever, and the test would hang instead of
        // failing.
        if (up)
            user(frame);
        else if (frame)
            PostMessageA(frame, WM_CLOSE, 0, 0);
    });
    IUnknown* objects[] = {object};
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 10, 10, u"Video Input", 1, objects,
                                              static_cast<ULONG>(pages.size()), pages.data(), 0, 0, nullptr);
    driver.join();
    EXPECT_TRUE(up) << "the frame came up";
    return hr;
}

// Cancel runs first and must restore 20000, 30000 and 1, which then serve as the starting values
// for the OK run. If Cancel fails to restore them, the second round starts from different values
// too.
TEST_F(FilterPagesTest, CancelWritesEveryBaselineBackAndOkKeepsTheValues) {
    ASSERT_EQ(procAmp_->SetBrightness(20000), S_OK);
    ASSERT_EQ(procAmp_->SetContrast(30000), S_OK);
    ASSERT_EQ(procAmp_->SetStandard(1), S_OK);
    LONG contrast = -1, standard = -1;
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        // Set on the driver thread while the frame is open and checked on this one afterwards.
        std::atomic<LONG> whileOpen{-1};
        const HRESULT hr = RunFrame(filter_, {CLSID_VideoAttributesPage}, [&](HWND frame) {
            HWND page = FindWindowExA(frame, nullptr, "#32770", nullptr);
            HWND slider = GetDlgItem(page, 1021);
            RECT thumb{}, channel{};
            SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            SendMessageA(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
            POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
            POINT to{from.x, channel.top - 6};
            ClientToScreen(slider, &from);
            ClientToScreen(slider, &to);
            // The drag merely puts mouse input in the queue, and the frame's own thread handles it
            // later. Hence no messages are pumped here, and each step is followed by a wait for
            // its effect on the filter.
            tt::Drag(from, to);
            HWND apply = GetDlgItem(frame, kIdApply);
            // Waits for two effects of the drag: the value has reached the filter, and the page
            // has told the frame that it is dirty, which enables Apply.
            WaitFor([&] {
                LONG b = 0;
                return IsWindowEnabled(apply) && SUCCEEDED(procAmp_->GetBrightness(&b)) && b == 65535;
            });
            proptest::ClickOn(GetDlgItem(page, 1003)); // a press on the contrast slider
            // Where the press lands decides the new contrast, so the test asks for a value other
            // than 30000 and not for a particular one.
            WaitFor([&] {
                LONG c = 0;
                return SUCCEEDED(procAmp_->GetContrast(&c)) && c != 30000;
            });
            proptest::ClickOn(GetDlgItem(page, 1026)); // PAL
            WaitFor([&] {
                LONG s = 0;
                return SUCCEEDED(procAmp_->GetStandard(&s)) && s == 2;
            });
            LONG b = -1;
            procAmp_->GetBrightness(&b);
            whileOpen = b;
            // The click on OK or Cancel ends the modal loop and destroys the windows, so it comes
            // last, after the brightness has been read.
            const POINT button = proptest::CentreOf(GetDlgItem(frame, ok ? IDOK : IDCANCEL));
            tt::Click(button.x, button.y);
        });
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(whileOpen.load(), 65535) << "the slider acts at once";
        ASSERT_EQ(procAmp_->GetContrast(&contrast), S_OK);
        ASSERT_EQ(procAmp_->GetStandard(&standard), S_OK);
        // Both outcomes are read through the filter's interfaces after the frame has gone, so they
        // show what stayed in the filter and not what the page displayed.
        if (!ok) {
            EXPECT_EQ(Brightness(), 20000);
            EXPECT_EQ(contrast, 30000);
            EXPECT_EQ(standard, 1);
        } else {
            EXPECT_EQ(Brightness(), 65535);
            EXPECT_NE(contrast, 30000);
            EXPECT_EQ(standard, 2);
        }
    }
}

TEST_F(FilterPagesTest, VideoSourceListsTheInputsAndSwitchesTheDecoderInput) {
    // Sets a known input before the page opens, because the input found at opening is what closing
    // without Apply brings back.
    ASSERT_EQ(input_->SetInput(0), S_OK);
    HWND dialog = OpenPage(CLSID_VideoSourcePage);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, 1007);
    ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 3);
    char name[32] = {};
    SendMessageA(list, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, "TV Tuner");
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(board_->SelectedInputForTesting(), telvio::sim::VideoSource::Composite);

    // The key goes to the window with the focus. From entry 0, one press of Down selects entry 1,
    // which switches filter and board at once, without Apply.
    SetFocus(list);
    tt::PressKey(VK_DOWN);
    tt::PumpMessages();
    LONG now = -1;
    ASSERT_EQ(input_->GetInput(&now), S_OK);
    EXPECT_EQ(now, 1);
    EXPECT_EQ(board_->SelectedInputForTesting(), telvio::sim::VideoSource::SVideo);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);

    ClosePage(); // without Apply: composite again
    ASSERT_EQ(input_->GetInput(&now), S_OK);
    EXPECT_EQ(now, 0);
    EXPECT_EQ(board_->SelectedInputForTesting(), telvio::sim::VideoSource::Composite);
}

TEST_F(FilterPagesTest, VideoOutputSwitchesTheEncoder) {
    IVideoOutput* output = nullptr;
    ASSERT_EQ(filter_->QueryInterface(IID_IVideoOutput, reinterpret_cast<void**>(&output)), S_OK);
    LONG state = -1;
    ASSERT_EQ(output->GetEncoderState(&state), S_OK);
    ASSERT_EQ(state, 0);
    HWND dialog = OpenPage(CLSID_VideoOutputPage);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1012), BST_UNCHECKED);
    ClickOn(GetDlgItem(dialog, 1012));
    ASSERT_EQ(output->GetEncoderState(&state), S_OK);
    EXPECT_EQ(state, 1);
    // Apply moves the baseline: from here on, closing the page restores 1 and no longer the 0 that
    // the test began with.
    EXPECT_EQ(page_->Apply(), S_OK);
    ClosePage(); // applied: stays on
    ASSERT_EQ(output->GetEncoderState(&state), S_OK);
    EXPECT_EQ(state, 1);

    // A newly created page must read the encoder's state from the filter. Its baseline is 1, so
    // the unapplied switch to 0 below is undone on closing.
    dialog = OpenPage(CLSID_VideoOutputPage);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1012), BST_CHECKED);
    ClickOn(GetDlgItem(dialog, 1012));
    ASSERT_EQ(output->GetEncoderState(&state), S_OK);
    EXPECT_EQ(state, 0);
    ClosePage(); // not applied: on again
    ASSERT_EQ(output->GetEncoderState(&state), S_OK);
    EXPECT_EQ(state, 1);
    // This reference has to go before TearDown, which expects the filter's count to reach zero.
    output->Release();
}

// Adds the capture pin's format interface to the filter fixture, with helpers to read the pin's
// format and to work the page's drop-down lists. The tests compare what the page shows with what
// the pin itself reports.
class CaptureAttributesTest : public FilterPagesTest {
protected:
    void SetUp() override {
        FilterPagesTest::SetUp();
        if (HasFatalFailure())
            return;
        IPin* pin = nullptr;
        ASSERT_EQ(filter_->FindPin(u"Capture", &pin), S_OK);
        ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config_)), S_OK);
        // The interface from QueryInterface has its own reference, so the pin pointer is no longer
        // needed.
        pin->Release();
    }
    void TearDown() override {
        // Released before the base TearDown, which checks that nothing still holds the filter.
        if (config_)
            config_->Release();
        FilterPagesTest::TearDown();
    }
    // The capture pin's format now: its compression, width and height.
    void Format(DWORD* compression, LONG* width, LONG* height) {
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(config_->GetFormat(&type), S_OK);
        // The format block is read as a VIDEOINFOHEADER below, so it must be at least that long. A
        // failed assertion leaves the outputs untouched, which is why callers start them with
        // values that would not pass.
        ASSERT_GE(type->cbFormat, sizeof(VIDEOINFOHEADER));
        const auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        *compression = bmi.biCompression;
        *width = bmi.biWidth;
        *height = bmi.biHeight;
        // The header read above lies in memory that this call frees, so the three values are
        // copied out first.
        DeleteMediaType(type);
    }
    // Picks an item of a drop-down list by its text, with the keyboard as a user would.
    static void Pick(HWND list, const char* text) {
        // The -1 starts the search at the top of the list, and the match must be exact, so
        // "320x240" cannot find a longer entry that begins with it.
        const LRESULT index =
            SendMessageA(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
        ASSERT_GE(index, 0) << text;
        SetFocus(list);
        // Home makes the start independent of the present selection, and then Down is pressed once
        // per step. "Uncompressed YUY2" at index 1 takes Home and one Down; "704x480 NTSC" at
        // index 3 takes three.
        tt::PressKey(VK_HOME);
        for (LRESULT i = 0; i < index; ++i)
            tt::PressKey(VK_DOWN);
        tt::PumpMessages();
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), index) << text;
    }
    static std::vector<std::string> Items(HWND list) {
        std::vector<std::string> items;
        for (LRESULT i = 0, n = SendMessageA(list, CB_GETCOUNT, 0, 0); i < n; ++i) {
            // CB_GETLBTEXT is given no buffer size, so an entry must fit in 63 characters and the
            // closing null.
            char text[64] = {};
            SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            items.emplace_back(text);
        }
        return items;
    }

    IAMStreamConfig* config_ = nullptr;
};

TEST_F(CaptureAttributesTest, UncompressedYuy2At704x480IsAppliedToTheCapturePin) {
    // The standard is fixed before the page opens because the list of sizes depends on it: the
    // entries expected below are marked NTSC.
    ASSERT_EQ(procAmp_->SetStandard(1), S_OK);
    HWND dialog = OpenPage(CLSID_CaptureAttributesPage);
    ASSERT_NE(dialog, nullptr);
    HWND formats = GetDlgItem(dialog, 1042), sizes = GetDlgItem(dialog, 1043);
    EXPECT_EQ(Items(formats), (std::vector<std::string>{"Motion JPEG", "Uncompressed YUY2", "Uncompressed RGB"}));
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // Picking a format refills the list of sizes, so the size has to be picked after it.
    Pick(formats, "Uncompressed YUY2");
    EXPECT_EQ(Items(sizes), (std::vector<std::string>{"176x120 NTSC", "352x240 NTSC", "352x480 NTSC", "704x480 NTSC",
                                                      "160x120", "320x240", "480x480", "640x480"}));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1044))) << "no quality for uncompressed video";
    Pick(sizes, "704x480 NTSC");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    DWORD compression = 0;
    LONG width = 0, height = 0;
    Format(&compression, &width, &height);
    EXPECT_EQ(compression, FOURCC_YUY2);
    EXPECT_EQ(width, 704);
    EXPECT_EQ(height, 480);

    // Opened again, the page shows what the pin has.
    dialog = OpenPage(CLSID_CaptureAttributesPage);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1042), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1043), CB_GETCURSEL, 0, 0), 3);
}

TEST_F(FilterPagesTest, OnTheCompositeInputTheTunerControlsAreDisabled) {
    ASSERT_EQ(input_->SetInput(0), S_OK);
    HWND dialog = OpenPage(CLSID_TvTunerPage);
    ASSERT_NE(dialog, nullptr);
    for (int id : {1012, 1013, 1036, 1000, 1041})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    ClickOn(GetDlgItem(dialog, 1013)); // a disabled button does nothing
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(FilterPagesTest, TheVolumeSliderReachesTheAudioProcessor) {
    IExtendedAudio* audio = nullptr;
    ASSERT_EQ(filter_->QueryInterface(IID_IExtendedAudio, reinterpret_cast<void**>(&audio)), S_OK);
    IMSPAudio* msp = nullptr;
    ASSERT_EQ(filter_->QueryInterface(IID_IMSPAudio, reinterpret_cast<void**>(&msp)), S_OK);
    LONG volume = -1, mode = -1;
    // Read before the page opens, to be compared after it has closed without Apply.
    ASSERT_EQ(audio->GetVolume(&volume), S_OK);
    ASSERT_EQ(msp->SetMode(1), S_OK);
    HWND dialog = OpenPage(CLSID_AudioAttributesPage);
    ASSERT_NE(dialog, nullptr);
    HWND slider = GetDlgItem(dialog, 1000);
    ASSERT_TRUE(IsWindowVisible(slider));
    EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 1000);
    // The volume is scaled by 1000/65535 and cut to a whole number: 32768 would stand at 500.
    // Unlike the upright picture sliders, this one lies across and grows to the right, so the
    // factor is positive.
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), static_cast<LRESULT>(volume * 0.015259021896696421));

    board_->ClearI2cTransfersForTesting();
    DragToEnd(slider, false, false);
    LONG now = -1;
    ASSERT_EQ(audio->GetVolume(&now), S_OK);
    EXPECT_EQ(now, 65535) << "the right end sends 65535";
    bool processorWritten = false;
    // Here any acknowledged write with at least one byte to the audio processor's address will do;
    // no particular register is asked for.
    for (const auto& t : board_->I2cTransfersForTesting())
        processorWritten = processorWritten || (t.address == board_->Config().audioProcessorAddress &&
                                                !t.written.empty() && t.acknowledged);
    EXPECT_TRUE(processorWritten) << "the audio processor was written over the bus";
    EXPECT_EQ(page_->IsPageDirty(), S_OK);

    // The stored mode shows on its button (Stereo is outside the id run of Mono to "Idioma 3"); Mono sets 0.
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), BST_CHECKED);
    ClickOn(GetDlgItem(dialog, 1011));
    ASSERT_EQ(msp->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), BST_UNCHECKED);

    ClosePage(); // without Apply: the values read when the page opened
    ASSERT_EQ(audio->GetVolume(&now), S_OK);
    EXPECT_EQ(now, volume);
    ASSERT_EQ(msp->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, 1);
    msp->Release();
    audio->Release();
}

// GoogleTest compiles a test whose name begins with DISABLED_ but leaves it out of a normal run.
TEST_F(FilterPagesTest, DISABLED_TheTunerPageTunesTheTunerAndAntennaTakesChannel100To2) {
    ITvTuner* tuner = nullptr;
    ASSERT_EQ(filter_->QueryInterface(IID_ITvTuner, reinterpret_cast<void**>(&tuner)), S_OK);
    ASSERT_EQ(input_->SetInput(2), S_OK);
    LONG band = -1, channel = -1;
    // Band and channel as they were before the page opened; closing without Apply must bring back
    // both.
    ASSERT_EQ(tuner->GetBand(&band), S_OK);
    ASSERT_EQ(tuner->GetChannel(&channel), S_OK);
    HWND dialog = OpenPage(CLSID_TvTunerPage);
    ASSERT_NE(dialog, nullptr);
    for (int id : {1012, 1013, 1036, 1000})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1041)));
    EXPECT_EQ(Text(dialog, 1036), std::to_string(channel));

    ClickOn(GetDlgItem(dialog, 1013)); // cable
    LONG now = -1;
    ASSERT_EQ(tuner->GetBand(&now), S_OK);
    EXPECT_EQ(now, 2);

    // Channel 100 typed and tuned with the button.
    const std::int64_t before = board_->TunedFrequencyForTesting();
    HWND edit = GetDlgItem(dialog, 1036);
    SetFocus(edit);
    // Selects the whole text so that the first digit replaces it. Without this, the digits would
    // be added to the old channel number.
    SendMessageA(edit, EM_SETSEL, 0, -1);
    for (UINT key : {'1', '0', '0'})
        tt::PressKey(key);
    tt::PumpMessages();
    EXPECT_EQ(Text(dialog, 1036), "100");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1041)));
    ClickOn(GetDlgItem(dialog, 1041));
    ASSERT_EQ(tuner->GetChannel(&now), S_OK);
    EXPECT_EQ(now, 100);
    EXPECT_NE(board_->TunedFrequencyForTesting(), before) << "the tuner was tuned";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1041)));

    ClickOn(GetDlgItem(dialog, 1012)); // antenna: channel 100 is beyond its 69
    ASSERT_EQ(tuner->GetChannel(&now), S_OK);
    EXPECT_EQ(now, 2);
    ASSERT_EQ(tuner->GetBand(&now), S_OK);
    EXPECT_EQ(now, 1);
    EXPECT_EQ(Text(dialog, 1036), "2");

    // The up arrow steps to the next channel.
    RECT spin{};
    GetWindowRect(GetDlgItem(dialog, 1000), &spin);
    // Two pixels below the top edge is within the upper arrow. The centre, which ClickOn would
    // use, lies on the border between the two arrows.
    tt::Click((spin.left + spin.right) / 2, spin.top + 2);
    tt::PumpMessages();
    ASSERT_EQ(tuner->GetChannel(&now), S_OK);
    EXPECT_EQ(now, 3);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);

    ClosePage(); // without Apply: the band and channel of the start
    ASSERT_EQ(tuner->GetBand(&now), S_OK);
    EXPECT_EQ(now, band);
    ASSERT_EQ(tuner->GetChannel(&now), S_OK);
    EXPECT_EQ(now, channel);
    tuner->Release();
}

// The pin's format before the page opens, and what the page shows and applies of it.
TEST_F(CaptureAttributesTest, AnRgbSizeIsShownAndAppliedAsOneOfTheTwoRgbSizes) {
    // shown is the index expected in the list of sizes, and appliedWidth the width the pin has
    // after Apply. 160x120 and 320x240 are in the list and stay as they are; 640x480 and 176x144
    // are not, and both end up as 320x240 at index 1.
    const struct {
        LONG width, height;
        LRESULT shown;
        LONG appliedWidth;
    } cases[] = {{160, 120, 0, 160}, {320, 240, 1, 320}, {640, 480, 1, 320}, {176, 144, 1, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(config_->GetFormat(&type), S_OK);
        // A reference into the format block, so the assignments below change the very type that is
        // handed back to the pin.
        auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        type->subtype = MEDIASUBTYPE_RGB565;
        bmi.biCompression = BI_RGB;
        bmi.biBitCount = 16;
        bmi.biWidth = c.width;
        bmi.biHeight = c.height;
        ASSERT_EQ(config_->SetFormat(type), S_OK);
        DeleteMediaType(type);

        HWND dialog = OpenPage(CLSID_CaptureAttributesPage);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1042), CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(Items(GetDlgItem(dialog, 1043)), (std::vector<std::string>{"160x120", "320x240"}));
        EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1043), CB_GETCURSEL, 0, 0), c.shown);
        // The test has picked nothing on the page, yet Apply writes the entry shown. That is how a
        // pin set to 640 comes out at 320.
        EXPECT_EQ(page_->Apply(), S_OK);
        // BI_RGB is 0, so starting at 1 keeps a value that was never written from passing as a
        // match.
        DWORD compression = 1;
        LONG width = 0, height = 0;
        Format(&compression, &width, &height);
        EXPECT_EQ(compression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(width, c.appliedWidth);
    }
}

// The number ffprobe counts in a file's video stream (-1 when it reads none).
long ProbeFrames(const std::string& path) {
    // The -count_frames option makes ffprobe read the stream through instead of trusting the
    // header, and the output options leave the bare number. The path stands between single quotes
    // and so must not contain one.
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                                path + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    // No output gives -1. Output that does not begin with a number would give 0, as atol does.
    return out.empty() ? -1 : std::atol(out.c_str());
}

// Captures with the clock under the test's control. Virtual time has to be chosen in SetUp, before
// the filter exists, which is why it is an override and not a call in the test.
class CaptureStatisticsTest : public CaptureAttributesTest {
protected:
    bool VirtualTime() override { return true; }
};

TEST_F(CaptureStatisticsTest, TheStatisticsCountTheFramesWhileTheFilterCaptures) {
    // Uncompressed frames through the card's capture surfaces.
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config_->GetFormat(&type), S_OK);
    auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    type->subtype = MEDIASUBTYPE_YUY2;
    bmi.biCompression = FOURCC_YUY2;
    bmi.biBitCount = 16;
    bmi.biWidth = 320;
    bmi.biHeight = 240;
    ASSERT_EQ(config_->SetFormat(type), S_OK);
    DeleteMediaType(type);
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* mux = nullptr;
    IFileSinkFilter* sink = nullptr;
    IMediaControl* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    // The builder needs its graph before it can add the file writer, and the filter must be in the
    // graph before its stream is rendered.
    ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
    ASSERT_EQ(graph->AddFilter(filter_, u"Video Input"), S_OK);
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\statistics.avi", &mux, &sink), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter_, nullptr, mux), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);

    HWND dialog = OpenPage(CLSID_CaptureAttributesPage);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, 1046), "0");
    EXPECT_EQ(Text(dialog, 1047), "0");

    // The card's fields come on the virtual clock, which another thread moves on while this one shows the page.
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop) {
            telvio::win32::clock::AdvanceVirtualTimeForTesting(1000000);
            // This pause runs on real time and so does not depend on the clock that the loop is
            // moving. It gives the other threads a chance to work between steps.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    ASSERT_EQ(control->Run(), S_OK);
    long shown = 0;
    // The count on the page changes through a timer message, so messages must be pumped here. The
    // limit of 20000 rounds makes a capture that delivers no frames fail at the check below
    // instead of hanging.
    for (int i = 0; i < 20000 && shown < 30; ++i) {
        Sleep(5);
        tt::PumpMessages();
        shown = std::atol(Text(dialog, 1046).c_str());
    }
    EXPECT_GE(shown, 30) << "the captured frames count up on the page";
    // The clock runs on until Stop has returned. Once the thread is joined, virtual time stands
    // still until this test moves it, so the page and the pin can be compared at rest.
    control->Stop();
    stop = true;
    clock.join();

    // Stopped, the next tick of the page's timer shows the pin's final counts.
    LONG delivered = -1, lost = -1;
    IPin* pin = nullptr;
    ASSERT_EQ(filter_->FindPin(u"Capture", &pin), S_OK);
    IAMDroppedFrames* dropped = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped)), S_OK);
    EXPECT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);
    EXPECT_EQ(dropped->GetNumDropped(&lost), S_OK);
    dropped->Release();
    pin->Release();
    // The page may lag behind the pin, since its text is as old as its last timer tick.
    EXPECT_GE(delivered, shown);
    // One step of the clock, long enough for the page's timer to fall due; pumping then delivers
    // the message that refreshes the two texts.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(100000000);
    tt::PumpMessages();
    EXPECT_EQ(Text(dialog, 1046), std::to_string(delivered));
    EXPECT_EQ(Text(dialog, 1047), std::to_string(lost));
    ClosePage();
    // The graph and its parts must be released before the file is examined and before TearDown
    // checks the filter's count, because the graph holds the filter added to it.
    for (IUnknown* held : {static_cast<IUnknown*>(control), static_cast<IUnknown*>(sink), static_cast<IUnknown*>(mux),
                           static_cast<IUnknown*>(builder), static_cast<IUnknown*>(graph)})
        held->Release();
    // The file holds the frames delivered, but for one that the stop may have caught on its way to the writer.
    const long inFile = ProbeFrames(HostPath("drive_c/statistics.avi"));
    // With 40 frames delivered, the file may hold 40 or 39. The -1 for an unreadable file falls
    // below the lower limit.
    EXPECT_LE(inFile, delivered);
    EXPECT_GE(inFile, delivered - 1);
}

// The main machine with bit 0x10 cleared in both feature words of its display. The pin then starts
// on YUY2 and refuses Motion JPEG, which gives the test a format that Apply cannot set.
class WithoutMjpegTest : public CaptureAttributesTest {
protected:
    telvio::sim::MachineConfig Machine() override {
        telvio::sim::MachineConfig m = telvio::sim::MachineConfig::MainRoad();
        m.display.featureWord0 &= ~0x10u;
        m.display.featureWord1 &= ~0x10u;
        return m;
    }
};

TEST_F(WithoutMjpegTest, AFormatThePinRefusesFailsApplyAndThePageStaysDirty) {
    HWND dialog = OpenPage(CLSID_CaptureAttributesPage);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1042), CB_GETCURSEL, 0, 0), 1) << "the pin starts on YUY2";
    // The page still offers Motion JPEG, so the refusal comes from the pin at Apply and not from
    // the list.
    Pick(GetDlgItem(dialog, 1042), "Motion JPEG");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1044))) << "quality for Motion JPEG";
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    // A refused format must leave both sides alone: the page keeps its unsaved choice and stays
    // dirty, and the pin keeps YUY2.
    EXPECT_EQ(page_->Apply(), E_FAIL);
    EXPECT_EQ(page_->IsPageDirty(), S_OK) << "nothing was applied";
    DWORD compression = 0;
    LONG width = 0, height = 0;
    Format(&compression, &width, &height);
    EXPECT_EQ(compression, FOURCC_YUY2);

    // Back on a format the pin takes, Apply works and the page is clean.
    Pick(GetDlgItem(dialog, 1042), "Uncompressed YUY2");
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

} // namespace

#pragma pop_macro("TranslateAccelerator")
