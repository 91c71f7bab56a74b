// The tuner in the program on the simulated card: the automatic scan over the world's stations, a change of
// input that refills the recording formats, and the add-channel panel's questions to the tuner.
#include "ProgramFixture.h"

#include "RecordSettings.h"
#include "TimerSettings.h"
#include "VideoPlaybackDevice.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"

namespace {

using namespace programtest;

class Channels : public ProgramTest {};

// The card receives the default world on the antenna band: its stations at 61.25, 77.25, 193.25, 211.25, 471.25,
// 543.25 and 591.25 MHz are the broadcast channels 3, 5, 10, 13, 14, 26 and 34 (319.25 MHz is no broadcast one).
TEST_F(Channels, TheAutomaticScanKeepsTheChannelsThatCarryAStation) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    CTVAutoScanMsg scan;
    command_->Receive(&scan);
    CChannelList* list = command_->GetTimerSettings()->GetChannelList();
    ASSERT_NE(list, nullptr);
    std::vector<int> kept;
    for (unsigned n = list->GetMinChannel(); n <= list->GetMaxChannel(); ++n)
        if (CChannel* channel = list->FindChannel(static_cast<int>(n)); channel && channel->IsInMemory())
            kept.push_back(static_cast<int>(n));
    EXPECT_EQ(kept, (std::vector<int>{3, 5, 10, 13, 14, 26, 34}));
    EXPECT_EQ(ui_.media, (std::vector<int>{10})) << "the Stop sent before the scan";
}

TEST_F(Channels, AChangeOfInputRefillsTheFormatsAndComesBackToTheTuner) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    CCommandSetSourceMsg composite(0, 0);
    command_->Receive(&composite);
    EXPECT_TRUE(composite.IsAccepted());
    EXPECT_EQ(command_->GetVideoInput(), 0);
    EXPECT_FALSE(command_->GetRecordSettings()->GetCaptureFormats().empty());
    EXPECT_EQ(ui_.Count<CCommandInputStandardMsg>(), 1);
    EXPECT_EQ(ui_.Count<CCommandSetSourceMsg>(), 1);
    // The same input again changes nothing and is only relayed.
    CCommandSetSourceMsg again(0, 0);
    command_->Receive(&again);
    EXPECT_FALSE(again.IsAccepted());
    EXPECT_EQ(ui_.Count<CCommandSetSourceMsg>(), 2);
    CCommandSetSourceMsg tuner(2, 0);
    command_->Receive(&tuner);
    EXPECT_TRUE(tuner.IsAccepted());
    EXPECT_EQ(command_->GetVideoInput(), 2);
    Show(1000);
}

TEST_F(Channels, TheAddChannelPanelsQuestionsGetTheTunersAnswers) {
    ASSERT_TRUE(Start());
    CCommandQueryBandMsg band;
    command_->Receive(&band);
    EXPECT_EQ(band.GetBand(), 1) << "antenna";
    CCommandQueryMinMaxChannel range(band.GetBand());
    command_->Receive(&range);
    EXPECT_LT(range.GetMinChannel(), range.GetMaxChannel());
    EXPECT_LE(range.GetMinChannel(), 3);

    // Channel 3 to its frequency and back.
    auto byChannel = CCommandQueryFrequencyMsg::ByChannelNumber(3, band.GetBand());
    command_->Receive(&byChannel);
    ASSERT_TRUE(byChannel.IsAccepted());
    EXPECT_GT(byChannel.GetFrequency(), 0);
    auto byFrequency = CCommandQueryFrequencyMsg::ByFrequency(byChannel.GetFrequency(), band.GetBand());
    command_->Receive(&byFrequency);
    ASSERT_TRUE(byFrequency.IsAccepted());
    EXPECT_EQ(byFrequency.GetChannelNumber(), 3);

    CCommandQueryFrequencyRangeMsg frequencies(band.GetBand());
    command_->Receive(&frequencies);
    EXPECT_TRUE(frequencies.IsAccepted());
    EXPECT_LT(frequencies.GetMinFrequency(), frequencies.GetMaxFrequency());

    // While the panel is busy transport keys are only relayed.
    CCommandAddChannelStateMsg busy(0);
    command_->Receive(&busy);
    ui_.Clear();
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_EQ(ui_.media, (std::vector<int>{50}));
    CCommandAddChannelStateMsg done(1);
    command_->Receive(&done);

    CRequestChannelsRangeMsg channels;
    command_->Receive(&channels);
    EXPECT_EQ(channels.GetFirstChannel(),
              static_cast<int>(command_->GetTimerSettings()->GetChannelList()->GetMinChannel()));
    CRequestChannelInfoMsg info(5);
    command_->Receive(&info);
    ASSERT_NE(info.GetChannel(), nullptr);
    EXPECT_EQ(info.GetChannel()->GetChannelNumber(), 5);
}

} // namespace
