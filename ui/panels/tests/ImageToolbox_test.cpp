// The picture panel and its settings over the playback device on the simulated card: a slider's request is
// carried out on the device by a receiver in the controller's place (the value set, read back and stored), so
// the board's decoder registers show what each slider did.
#include "PanelsTestSupport.h"
#include "panels/ImageSettings.h"
#include "panels/ImageToolbox.h"

#include "core/Exceptions.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "resources/PictureHolderMgr.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <typeinfo>
#include <vector>

namespace {

// The controller's part for picture requests: applies the value on the playback device, answers with what the
// device took and stores that; a device failure leaves the request unanswered.
class PictureController : public CReceiver {
public:
    PictureController(CVideoPlaybackDevice* device, CImageSettings* settings) : device_(device), settings_(settings) {}
    ~PictureController() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) != typeid(CCommandProcAmpControlMsg))
            return;
        auto* request = static_cast<CCommandProcAmpControlMsg*>(message);
        requests.push_back({request->GetControl(), request->GetValue()});
        try {
            device_->SetVideoProcAmp(request->GetControl(), request->GetValue());
            request->SetValue(device_->GetVideoProcAmp(request->GetControl()));
            settings_->SetProcAmp(request->GetControl(), request->GetValue());
            request->SetAccepted();
        } catch (...) {
        }
    }
    struct Request {
        int control;
        float value;
    };
    std::vector<Request> requests;

private:
    CVideoPlaybackDevice* device_;
    CImageSettings* settings_;
};

class ImageToolboxTest : public panelstest::DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        if (HasFatalFailure())
            return;
        Live(4);
        settings_ = std::make_unique<CImageSettings>();
        controller_ = std::make_unique<PictureController>(pb_.get(), settings_.get());
    }
    void TearDown() override {
        panel_.reset();
        controller_.reset();
        settings_.reset();
        DevicePanelTest::TearDown();
    }
    void Open() {
        panel_ = std::make_unique<CImageToolbox>(nullptr, &dispatcher_, settings_.get());
        controller_->AddToDispatcher(panel_.get());
        CToolboxShowMsg show(CImageToolbox::kToolboxID, 1);
        panel_->Receive(&show);
        ASSERT_TRUE(panel_->IsCreated());
    }
    CRaxen& Slider(int id) { return panel_->GetSliderForTesting(id); }

    CDispatcher dispatcher_;
    std::unique_ptr<CImageSettings> settings_;
    std::unique_ptr<PictureController> controller_;
    std::unique_ptr<CImageToolbox> panel_;
};

// The decoder's registers of the four controls; each holds the top byte of the card's 16-bit value (the share
// rounded to the nearest), offset by 128, so that 0.5 is 0.
constexpr int kRegisters[4] = {0x11, 0x10, 0x16, 0x15};
std::uint8_t RegisterFor(float value) {
    return static_cast<std::uint8_t>((static_cast<int>(std::lround(value * 65535.0)) >> 8) ^ 0x80);
}

float StoredValue(const char* name) {
    HKEY key = nullptr;
    float value = -1.0f;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Image", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD type = 0, size = sizeof(value);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof(value))
        value = -1.0f;
    RegCloseKey(key);
    return value;
}

void Move(CImageToolbox& panel, int id, short position) {
    switch (id) {
    case 0:
        panel.OnBrightnessSliderChange(position);
        break;
    case 1:
        panel.OnContrastSliderChange(position);
        break;
    case 2:
        panel.OnHueSliderChange(position);
        break;
    default:
        panel.OnSaturationSliderChange(position);
        break;
    }
}

} // namespace

TEST_F(ImageToolboxTest, SlidersMoveTheDecoderAndTheSettingsKeepWhatTheDeviceTook) {
    Open();
    const char* names[4] = {"Brightness", "Contrast", "Hue", "Saturation"};
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(Slider(id).GetSteps(), 50) << id;
        EXPECT_EQ(Slider(id).GetCurrentPosition(), 25) << "a fresh installation starts in the middle";
    }
    ScreenShot(panel_->GetSafeHwnd(), "picture-panel");
    const struct {
        int id;
        short position;
    } moves[] = {{0, 40}, {1, 10}, {2, 49}, {3, 0}, {0, 1}};
    for (const auto& m : moves) {
        Move(*panel_, m.id, m.position);
        const float asked = static_cast<float>(m.position) / 50.0f;
        EXPECT_EQ(Board().DecoderRegisterForTesting(kRegisters[m.id]), RegisterFor(asked)) << m.id << " " << m.position;
        // The settings hold the device's answer, in steps of the card's range.
        EXPECT_FLOAT_EQ(settings_->GetProcAmp(m.id), pb_->GetVideoProcAmp(m.id));
        EXPECT_NEAR(settings_->GetProcAmp(m.id), asked, 1.0f / 65535.0f);
        EXPECT_FLOAT_EQ(StoredValue(names[m.id]), settings_->GetProcAmp(m.id));
        EXPECT_TRUE(Slider(m.id).IsWindowEnabled());
    }
    ASSERT_EQ(controller_->requests.size(), std::size(moves));
}

TEST_F(ImageToolboxTest, ARefusedChangeDisablesItsSliderUntilStopAndResetAsksInOrder) {
    Open();
    Move(*panel_, 2, 40);
    const float before = settings_->GetProcAmp(2);
    // A file loaded: the device has no picture controls and refuses the change.
    const CString file = Record("one.avi", 1);
    pb_->Load(file);
    ASSERT_TRUE(pb_->IsPlaybackMode());
    Board().ClearI2cTransfersForTesting();
    Move(*panel_, 2, 10);
    EXPECT_FALSE(Slider(2).IsWindowEnabled());
    EXPECT_EQ(Slider(2).GetCurrentPosition(), 40) << "the stored value is shown again";
    EXPECT_FLOAT_EQ(settings_->GetProcAmp(2), before);
    for (const auto& transfer : Board().I2cTransfersForTesting())
        EXPECT_FALSE(transfer.address == 0xD8 && !transfer.written.empty() && transfer.written[0] == kRegisters[2])
            << "nothing refused reaches the decoder";
    EXPECT_TRUE(Slider(1).IsWindowEnabled());

    // A refused reset leaves every slider where it was.
    controller_->requests.clear();
    panel_->OnClickReset();
    ASSERT_EQ(controller_->requests.size(), 4u);
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(controller_->requests[id].control, id);
        EXPECT_FLOAT_EQ(controller_->requests[id].value, 0.5f);
    }
    EXPECT_EQ(Slider(2).GetCurrentPosition(), 40);

    // Live again, reset moves each slider to what the device reports; the refused one stays disabled until Stop.
    pb_->SwitchToVideoMode(2);
    Show(300);
    ASSERT_FALSE(pb_->IsPlaybackMode());
    Move(*panel_, 0, 5);
    panel_->OnClickReset();
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(Slider(id).GetCurrentPosition(), CImageToolbox::PositionOf(50, pb_->GetVideoProcAmp(id))) << id;
        EXPECT_EQ(Board().DecoderRegisterForTesting(kRegisters[id]), RegisterFor(0.5f)) << id;
    }
    EXPECT_FALSE(Slider(2).IsWindowEnabled());
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 0, 0);
    panel_->Receive(&play);
    for (int id = 0; id < 4; ++id)
        EXPECT_FALSE(Slider(id).IsWindowEnabled()) << "a playing file has no picture controls";
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 0, 0);
    panel_->Receive(&stop);
    for (int id = 0; id < 4; ++id)
        EXPECT_TRUE(Slider(id).IsWindowEnabled()) << id;
    // Played on inside the time-shift buffer: the live picture's controls come back when time shift ends.
    CTimeshiftStartMsg started(1), stopped(0);
    panel_->Receive(&started);
    panel_->Receive(&play);
    panel_->Receive(&stopped);
    for (int id = 0; id < 4; ++id)
        EXPECT_TRUE(Slider(id).IsWindowEnabled()) << "after time shift " << id;
}

TEST_F(ImageToolboxTest, TheTopValueShowsOnTheLastStepAndOddStoredValuesReadAsDefaults) {
    settings_.reset();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Image", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const float top = 1.0f;
    RegSetValueExA(key, "Brightness", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&top), sizeof(top));
    const DWORD dword = 7;
    RegSetValueExA(key, "Contrast", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
    const double wide = 0.9;
    RegSetValueExA(key, "Hue", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&wide), sizeof(wide));
    RegCloseKey(key);
    settings_ = std::make_unique<CImageSettings>();
    controller_ = std::make_unique<PictureController>(pb_.get(), settings_.get());
    EXPECT_FLOAT_EQ(settings_->GetProcAmp(0), 1.0f);
    EXPECT_FLOAT_EQ(settings_->GetProcAmp(1), 0.5f) << "a value of another type counts as absent";
    EXPECT_FLOAT_EQ(settings_->GetProcAmp(2), 0.5f) << "a value of another size counts as absent";
    Open();
    EXPECT_EQ(Slider(0).GetCurrentPosition(), 49) << "1.0 is the last of 50 positions, not one past it";
    EXPECT_EQ(Slider(1).GetCurrentPosition(), 25);

    const size_t mark = LogMark();
    for (int bad : {-1, 4}) {
        EXPECT_THROW(settings_->SetProcAmp(bad, 0.5f), CImageSettingsException);
        EXPECT_THROW(settings_->GetProcAmp(bad), CImageSettingsException);
    }
    EXPECT_TRUE(Traced(mark, "CImageSettings::SetProcAmp -> Invalid Proc Amp identifier\n")) << LogSince(mark);
}

// The new look repaints the panel in its pictures; the sliders keep their places and stay usable.
TEST_F(ImageToolboxTest, BothLooks) {
    Open();
    // The contrast slider dragged as the user drags it: the control moves, then tells the panel.
    Slider(1).SetCurrentPosition(10);
    Move(*panel_, 1, 10);
    const auto vorkel = telvio::testing::LoadPng(ScreenShot(panel_->GetSafeHwnd(), "picture-panel-vorkel"));
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "picture panel, Vorkel"), "");
    SwitchLook("KestoBmpNoctis.dll");
    CPictureHolderMgr::RemoveAll();
    CCommandNewLookMsg look("Noctis");
    panel_->Receive(&look);
    const auto noctis = telvio::testing::LoadPng(ScreenShot(panel_->GetSafeHwnd(), "picture-panel-noctis"));
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "picture panel, Noctis"), "");
    ASSERT_NE(vorkel, nullptr);
    ASSERT_NE(noctis, nullptr);
    ASSERT_EQ(noctis->Width(), vorkel->Width()) << "a look changes the pictures, not the panel's size";
    ASSERT_EQ(noctis->Height(), vorkel->Height());
    const long area = static_cast<long>(vorkel->Width()) * vorkel->Height();
    EXPECT_GT(telvio::testing::CountDifferingPixels(*vorkel, *noctis), area / 2) << "the panel wears the new look";
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(Slider(id).GetCurrentPosition(), id == 1 ? 10 : 25) << id;
        EXPECT_TRUE(Slider(id).IsWindowEnabled()) << id;
    }
}
