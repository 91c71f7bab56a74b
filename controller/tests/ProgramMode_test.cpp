// What each mode of the program allows: every question of the mode in every state, the stored input, and the
// controller's handlers answering as the mode says in states the real program is driven into.
#include "ProgramFixture.h"

#include "ProgramMode.h"
#include "VideoPlaybackDevice.h"
#include "registry/RegistryPersistence.h"
#include "testing/Prefix.h"

#include <functional>
#include <string>

namespace {

using namespace programtest;

// The registry key under HKEY_CURRENT_USER where the mode objects of both fixture tests keep their
// input. They share it, so a mode built later reads what an earlier one stored there.
constexpr char kKey[] = "Software\\Vorkel\\Telvio\\ModeTest";

// The questions, in the order of the columns of the table below.
struct Question {
    const char* name;
    // A pointer to a const member without parameters, so one loop can put every question to the
    // same mode object.
    bool (ProgramMode::*ask)() const;
};
// Position alone ties a question to its answer: kQuestions[q] is checked against character q of
// each row. A question added or moved here needs the same change in every row of kModes.
// CanStepFrame, for example, is at index 24, the last character, which is 'x' only for "file
// paused".
const Question kQuestions[] = {
    {"IsLiveTuner", &ProgramMode::IsLiveTuner},
    {"IsIdleLive", &ProgramMode::IsIdleLive},
    {"CanTune", &ProgramMode::CanTune},
    {"ShowsChannelNumber", &ProgramMode::ShowsChannelNumber},
    {"CanRecord", &ProgramMode::CanRecord},
    {"CanPause", &ProgramMode::CanPause},
    {"CanUseTransport", &ProgramMode::CanUseTransport},
    {"PlayKeyPauses", &ProgramMode::PlayKeyPauses},
    {"CanStepPlaylist", &ProgramMode::CanStepPlaylist},
    {"PlaysAddedFile", &ProgramMode::PlaysAddedFile},
    {"CanChangeInput", &ProgramMode::CanChangeInput},
    {"CanOfferInputs", &ProgramMode::CanOfferInputs},
    {"CanChangeStandard", &ProgramMode::CanChangeStandard},
    {"CanSnapshot", &ProgramMode::CanSnapshot},
    {"CanStartTimeShift", &ProgramMode::CanStartTimeShift},
    {"CanOpenTVPreview", &ProgramMode::CanOpenTVPreview},
    {"CanRecallInfo", &ProgramMode::CanRecallInfo},
    {"ShowsVolumeLevel", &ProgramMode::ShowsVolumeLevel},
    {"PlacesVideo", &ProgramMode::PlacesVideo},
    {"HasTVAudioMode", &ProgramMode::HasTVAudioMode},
    {"HasSomethingToStop", &ProgramMode::HasSomethingToStop},
    {"EndOfSessionInterrupts", &ProgramMode::EndOfSessionInterrupts},
    {"ShowsPIP", &ProgramMode::ShowsPIP},
    {"DelayedPictureHidesLive", &ProgramMode::DelayedPictureHidesLive},
    {"CanStepFrame", &ProgramMode::CanStepFrame},
};

// A state is entered from a new mode set to the tuner, so enter makes only the changes that lead
// away from that. "file paused" therefore sets playing and paused together; paused alone is the
// row "live tuner paused", whose answers equal those of "live tuner".
struct ModeCase {
    const char* state;
    std::function<void(ProgramMode&)> enter;
    // One column a question: 'x' yes, '.' no.
    const char* answers;
};

// clang-format off
const ModeCase kModes[] = {
    //                                                                                        IsLiveTuner   ...   CanStepFrame
    {"live tuner",          [](ProgramMode&) {},                                              "xxxxxxx.xxxxxxxxxxxx....."},
    {"live composite",      [](ProgramMode& m) { m.SetInput(VideoInput::Composite); },       ".x..xxx.xxxxxxxxxxxx....."},
    {"live S-Video",        [](ProgramMode& m) { m.SetInput(VideoInput::SVideo); },          ".x..xxx.xxxxxxxxxxxx....."},
    {"live tuner paused",   [](ProgramMode& m) { m.SetPaused(true); },                       "xxxxxxx.xxxxxxxxxxxx....."},
    {"file playing",        [](ProgramMode& m) { m.SetPlaying(true); },                      "...x.xxxxxxxxx..xxx.xx..."},
    {"file paused",         [](ProgramMode& m) { m.SetPlaying(true); m.SetPaused(true); },   "...x.xx.xxxxxx..xxx.xx..x"},
    {"recording",           [](ProgramMode& m) { m.SetRecording(true); },                    "x.....x.........xxxxxx..."},
    {"time shift",          [](ProgramMode& m) { m.SetTimeShifting(true); },                 "x.xxxxx.xxxxx.x.x.xx.x.x."},
    {"time shift with PIP", [](ProgramMode& m) { m.SetTimeShifting(true); m.SetPIP(true); }, "x.xxxxx.xxxxx.x.x.xx.xx.."},
    {"channel preview",     [](ProgramMode& m) { m.SetTVPreview(true); },                    "x.xxxxx.xxx.x..xx..x....."},
    {"adding a channel",    [](ProgramMode& m) { m.SetAddingChannel(true); },                "xx..xx..x.x....x.xxx....."},
};
// clang-format on

class ProgramModeTest : public telvio::testing::PrefixTest {};

TEST_F(ProgramModeTest, EachStateAllowsWhatItsRowOfTheTableSays) {
    for (const ModeCase& c : kModes) {
        // Stops the test on a row of the wrong length, because the loop below reads one character
        // for each question and would run past the end of a shorter row.
        ASSERT_EQ(std::strlen(c.answers), std::size(kQuestions)) << c.state;
        ProgramMode mode(HKEY_CURRENT_USER, nullptr, kKey);
        // The input outlives the mode object in the registry, so without this the S-Video row
        // would leave "live tuner paused" on S-Video. It has to come before enter, or it would
        // undo the input that a row chooses.
        mode.SetInput(VideoInput::Tuner);
        c.enter(mode);
        for (std::size_t q = 0; q < std::size(kQuestions); ++q)
            EXPECT_EQ((mode.*kQuestions[q].ask)(), c.answers[q] == 'x') << c.state << ": " << kQuestions[q].name;
    }
}

// Each mode lives in a block of its own, so the next one can learn the input only from the
// registry. The first check needs a key with nothing stored in it yet.
TEST_F(ProgramModeTest, TheInputIsStoredAndOneOutOfRangeReadsAsComposite) {
    {
        ProgramMode fresh(HKEY_CURRENT_USER, nullptr, kKey);
        EXPECT_EQ(fresh.Input(), VideoInput::Tuner) << "none stored: the tuner";
        fresh.SetInput(VideoInput::SVideo);
    }
    {
        ProgramMode again(HKEY_CURRENT_USER, nullptr, kKey);
        EXPECT_EQ(again.Input(), VideoInput::SVideo);
        EXPECT_EQ(again.StoredInput(), 1);
    }
    // The valid numbers are 0 to 2: -1 and 3 lie just outside them, 7 further off.
    for (int stored : {-1, 3, 7}) {
        {
            // Writes the raw number past SetInput, under the same key and value name the mode
            // reads. The block ends this object before the mode is built.
            CRegistryPersistence<int> value(HKEY_CURRENT_USER, kKey, "Video input", 0);
            value = stored;
        }
        ProgramMode mode(HKEY_CURRENT_USER, nullptr, kKey);
        EXPECT_FALSE(mode.IsStoredInputValid()) << stored;
        // The fallback does not touch the stored number: with 7 stored, StoredInput still gives 7
        // while Input gives Composite.
        EXPECT_EQ(mode.StoredInput(), stored);
        EXPECT_EQ(mode.Input(), VideoInput::Composite) << stored;
        EXPECT_FALSE(mode.IsTunerInput()) << stored;
    }
}

// These numbers are written to the registry, so renumbering an enumerator would give values
// already stored another meaning. The two conversions treat unknown numbers differently: InputOf
// returns no value, and RecordFormatOf falls back to Rgb.
TEST(ProgramModeNumbers, InputsAndFormatsKeepTheNumbersTheStoreAndTheCardUse) {
    EXPECT_EQ(InputOf(0), VideoInput::Composite);
    EXPECT_EQ(InputOf(1), VideoInput::SVideo);
    EXPECT_EQ(InputOf(2), VideoInput::Tuner);
    EXPECT_FALSE(InputOf(-1).has_value());
    EXPECT_FALSE(InputOf(3).has_value());
    EXPECT_EQ(ToNumber(RecordFormat::Mjpeg), 0);
    EXPECT_EQ(ToNumber(RecordFormat::Rgb), 1);
    EXPECT_EQ(ToNumber(RecordFormat::Mpeg), 2);
    EXPECT_EQ(RecordFormatOf(0), RecordFormat::Mjpeg);
    EXPECT_EQ(RecordFormatOf(2), RecordFormat::Mpeg);
    EXPECT_EQ(RecordFormatOf(1), RecordFormat::Rgb);
    EXPECT_EQ(RecordFormatOf(9), RecordFormat::Rgb) << "what the record settings read as uncompressed";
}

// The real program in a few of those states: the handlers that tune, offer the inputs and change the standard
// act exactly when the controller's mode says they may.
class ProgramModeInTheProgram : public ProgramTest {
protected:
    struct Answers {
        bool tuned, inputsOffered, standardChanged;
    };
    // Sends real requests to the controller and reports which were accepted, so asking has
    // effects: where tuning is allowed, the channel moves on by one. The standard requested is the
    // one the device already has, so acceptance is tested without asking for a different one.
    // Needs a started program, for command_ and its playback device.
    Answers Ask() {
        CCommandChannelControlMsg next(CCommandChannelControlMsg::kNext, 0, false);
        command_->Receive(&next);
        CCommandQueryCaptureSourcesMsg sources;
        command_->Receive(&sources);
        CCommandInputStandardMsg standard(command_->GetPlaybackDevice()->GetStandard());
        command_->Receive(&standard);
        return {next.IsAccepted() != 0, sources.IsAccepted() != 0, standard.IsAccepted() != 0};
    }
    // Checks each expectation twice, first on the mode and then on the handler, so a failure shows
    // which of the two is off. The mode is read before Ask, whose messages could change the state.
    void Expect(const char* state, bool tune, bool offer, bool standard) {
        const ProgramMode& mode = command_->GetMode();
        EXPECT_EQ(mode.CanTune(), tune) << state;
        EXPECT_EQ(mode.CanOfferInputs(), offer) << state;
        EXPECT_EQ(mode.CanChangeStandard(), standard) << state;
        const Answers answers = Ask();
        EXPECT_EQ(answers.tuned, tune) << state;
        EXPECT_EQ(answers.inputsOffered, offer) << state;
        EXPECT_EQ(answers.standardChanged, standard) << state;
    }
};

TEST_F(ProgramModeInTheProgram, TheHandlersActAsTheModeAllows) {
    // Set before the start, so the folder and the file name are in place when the program comes
    // up.
    RecordInto("C:\\Rec\\Mode.avi");
    ASSERT_TRUE(Start());
    Expect("live tuner", true, true, true);

    CCommandAddChannelStateMsg adding(0);
    command_->Receive(&adding);
    Expect("adding a channel", false, false, false);
    // State 1 ends what state 0 began; the recording below then starts from the plain live tuner.
    CCommandAddChannelStateMsg added(1);
    command_->Receive(&added);

    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    // A refused recording would leave the program in live mode, and the next Expect would then
    // test the wrong state.
    ASSERT_TRUE(record.IsAccepted());
    Show(500);
    Expect("recording", false, false, false);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 1);
    command_->Receive(&stop);
    ASSERT_TRUE(stop.IsAccepted());
    Show(100);

    // Comes after the stop because the mode allows no change of input during a recording. On
    // composite there is no channel to tune, but the inputs and the standard stay available.
    CCommandSetSourceMsg composite(ToNumber(VideoInput::Composite), 0);
    command_->Receive(&composite);
    ASSERT_TRUE(composite.IsAccepted());
    Expect("live composite", false, true, true);
    EXPECT_EQ(command_->GetVideoInput(), 0) << "stored as the registry numbers it";
}

} // namespace
