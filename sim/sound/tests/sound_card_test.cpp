// The prefix's sound card: its layouts, control values shared by the processes of the prefix, listeners of
// ended processes dropped, and what the recording destination records.
#include "sim/display/Machine.h"
#include "sim/sound/SoundCard.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace telvio::sim {
namespace {

// The tests count on a card in its first state, with the full layout and default values, although
// they change both; each therefore needs a segment that no earlier test has used.
class SoundCardTest : public telvio::testing::PrefixTest {};

// Keeps the order of the lines, so the comparisons below also check that the destination comes
// first and its sources follow in order.
std::vector<std::string> Names(const std::vector<MixerLineInfo>& lines, std::uint32_t destination) {
    std::vector<std::string> names;
    for (const MixerLineInfo& l : lines) {
        if (l.destination == destination)
            names.push_back(l.name);
    }
    return names;
}

// The result points into lines, so the vector must outlive it; pass a named vector and not the
// temporary that Lines returns if the pointer is kept.
const MixerLineInfo* Line(const std::vector<MixerLineInfo>& lines, std::uint32_t destination, const char* name) {
    for (const MixerLineInfo& l : lines) {
        if (l.destination == destination && l.name == name)
            return &l;
    }
    return nullptr;
}

TEST_F(SoundCardTest, LayoutsGiveTheirLinesAndDefaults) {
    SoundCard* card = SoundCard::Current();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->Layout(), SoundLayout::Full);
    std::vector<MixerLineInfo> lines = card->Lines();
    EXPECT_EQ(Names(lines, 0),
              (std::vector<std::string>{"Master Out", "Wave Out", "Line In", "CD Audio", "Aux", "Microphone"}));
    EXPECT_EQ(Names(lines, 1),
              (std::vector<std::string>{"Recording Control", "Line In", "CD Audio", "Aux", "Microphone"}));
    // Control ids are unique over the mixer.
    std::vector<std::uint32_t> ids;
    for (const MixerLineInfo& l : lines)
        for (const MixerControlInfo& c : l.controls)
            ids.push_back(c.id);
    // Sorting puts equal ids side by side, where adjacent_find would see them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

    std::vector<std::int32_t> v;
    // On the playing lines controls[0] is the volume and controls[1] the mute.
    ASSERT_TRUE(card->GetValues(Line(lines, 0, "Microphone")->controls[1].id, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{1, 1})); // the microphone starts muted
    ASSERT_TRUE(card->GetValues(Line(lines, 0, "Line In")->controls[1].id, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{0, 0}));
    ASSERT_TRUE(card->GetValues(Line(lines, 1, "Recording Control")->controls[0].id, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{1, 0, 0, 0}));

    // The new layout renumbers the controls and resets their values, so the lines must be fetched
    // again before an id is used. Without line in the MUX has three values, and the first now
    // stands for CD Audio.
    card->SetLayoutForTesting(SoundLayout::NoLineIn);
    lines = card->Lines();
    EXPECT_EQ(Line(lines, 0, "Line In"), nullptr);
    EXPECT_EQ(Line(lines, 1, "Line In"), nullptr);
    ASSERT_TRUE(card->GetValues(Line(lines, 1, "Recording Control")->controls[0].id, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{1, 0, 0}));
    EXPECT_EQ(card->OutputLevel(SoundSource::LineIn), 0);

    card->SetLayoutForTesting(SoundLayout::NoCard);
    EXPECT_FALSE(card->Present());
    EXPECT_TRUE(card->Lines().empty());
    EXPECT_EQ(card->Destinations(), 0u);
}

TEST_F(SoundCardTest, ValuesAreClampedAndCheckedByShape) {
    SoundCard* card = SoundCard::Current();
    const std::vector<MixerLineInfo> lines = card->Lines();
    const std::uint32_t volume = Line(lines, 0, "Master Out")->controls[0].id;
    // Starts as true so that the refused call below shows that SetValues clears it.
    bool changed = true;
    EXPECT_FALSE(card->SetValues(volume, {1}, &changed)); // a stereo line takes two
    EXPECT_FALSE(changed);
    EXPECT_FALSE(card->SetValues(999, {1, 1}, &changed));
    ASSERT_TRUE(card->SetValues(volume, {70000, -5}, &changed));
    EXPECT_TRUE(changed);
    std::vector<std::int32_t> v;
    ASSERT_TRUE(card->GetValues(volume, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{65535, 0}));
    // The same values as the clamped ones already stored, so the call succeeds and reports no
    // change.
    ASSERT_TRUE(card->SetValues(volume, {65535, 0}, &changed));
    EXPECT_FALSE(changed);
    // A MUX with nothing chosen stays as it is.
    const std::uint32_t mux = Line(lines, 1, "Recording Control")->controls[0].id;
    ASSERT_TRUE(card->SetValues(mux, {0, 0, 0, 0}, &changed));
    EXPECT_FALSE(changed);
    // Two sources are asked for and the first of them wins.
    ASSERT_TRUE(card->SetValues(mux, {0, 0, 1, 1}, &changed));
    ASSERT_TRUE(card->GetValues(mux, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{0, 0, 1, 0}));
}

// Sets the master volume to the value given and exits.
TELVIO_CHILD_MAIN(sound_setter) {
    SoundCard* card = SoundCard::Current();
    if (!card || argc < 1)
        return 1;
    // Here argv[0] is the first argument, the "1234" that the parent passes, and not a program
    // name.
    const std::int32_t value = std::atoi(argv[0]);
    bool changed = false;
    // The value must differ from the default of 49152, or changed stays false and the child exits
    // with 2. The separate exit codes tell the parent which step failed.
    if (!card->SetValues(card->Lines()[0].controls[0].id, {value, value}, &changed) || !changed)
        return 2;
    // The listener is left in place on purpose of the parent's check: its record has to outlive
    // this process.
    return card->AddListener({static_cast<std::uint32_t>(::GetCurrentProcessId()), 0x1234, 1}) >= 0 ? 0 : 3;
}

TEST_F(SoundCardTest, ProcessesOfThePrefixShareOneMixer) {
    SoundCard* card = SoundCard::Current();
    const std::uint32_t volume = card->Lines()[0].controls[0].id;
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = telvio::testing::ChildCommandLine("sound_setter", "1234");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The child must have ended before the parent goes on, as AddListener frees a slot only when
    // its process is gone.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // A starting value other than 0, so that a failed GetExitCodeProcess cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u);
    std::vector<std::int32_t> v;
    ASSERT_TRUE(card->GetValues(volume, &v));
    EXPECT_EQ(v, (std::vector<std::int32_t>{1234, 1234}));

    // The child's listener stays until a new one is added after its end.
    ASSERT_EQ(card->Listeners().size(), 1u);
    // This call clears the ended child's record and takes a free slot in one go, so the count
    // stays at one and the window is the new one.
    const int mine = card->AddListener({static_cast<std::uint32_t>(::GetCurrentProcessId()), 0x5678, 2});
    ASSERT_GE(mine, 0);
    ASSERT_EQ(card->Listeners().size(), 1u);
    EXPECT_EQ(card->Listeners()[0].window, 0x5678u);
    card->RemoveListener(mine);
    EXPECT_TRUE(card->Listeners().empty());
}

TEST_F(SoundCardTest, RecordingTakesTheMuxSourceAtItsVolumes) {
    Board* board = Machine::PowerOn().GetBoard();
    ASSERT_NE(board, nullptr);
    const Station* metro = board->GetWorld().Find("METRO 3");
    // The divider counts steps of 62,500 Hz and is sent as two bytes, the high one first.
    const auto d = static_cast<std::uint32_t>((metro->frequencyHz + 45'750'000) / 62'500);
    ASSERT_TRUE(board->I2cWrite(
        0xC2, std::vector<std::uint8_t>{static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d), 0x8E, 0x01},
        {}));
    ASSERT_TRUE(board->I2cWrite(0x84, std::vector<std::uint8_t>{0x10, 0x00, 0x20, 0x00, 0x01}, {}));
    ASSERT_TRUE(board->I2cWrite(0x84, std::vector<std::uint8_t>{0x12, 0x00, 0x07, 0x7F, 0x00}, {}));

    SoundCard* card = SoundCard::Current();
    const std::vector<MixerLineInfo> lines = card->Lines();
    // Measures the loudest of 4800 mono samples, a tenth of a second. Starting at sample 0 each
    // time keeps the stretch the same, so differences between calls come from the mixer's
    // settings.
    auto peak = [&] {
        std::vector<std::int16_t> s(4800);
        card->RenderRecording(0, 48000, 1, s.data(), s.size());
        int p = 0;
        for (std::int16_t x : s)
            p = std::max(p, std::abs(int{x}));
        return p;
    };
    const int recorded = peak();
    EXPECT_NEAR(recorded, kToneAmplitude, 3); // the recording volumes start at full scale
    bool changed = false;
    ASSERT_TRUE(card->SetValues(Line(lines, 1, "Line In")->controls[0].id, {32768, 32768}, &changed)); // half the scale
    // 32768 of 65535 is just over half, and the tolerance of 3 takes up the rounding of the
    // integer divisions.
    EXPECT_NEAR(peak(), recorded / 2, 3);
    // The speakers' mute does not touch the recording; the MUX does.
    ASSERT_TRUE(card->SetValues(Line(lines, 0, "Line In")->controls[1].id, {1, 1}, &changed));
    // Muting line in at the speakers brings OutputLevel to 0 while the recorded peak stays where
    // it was, as RenderRecording reads the recording side's controls alone.
    EXPECT_NEAR(peak(), recorded / 2, 3);
    EXPECT_EQ(card->OutputLevel(SoundSource::LineIn), 0);
    // The fourth source is the microphone, for which RenderInput gives silence, so a peak of 0
    // shows that line in is no longer recorded.
    ASSERT_TRUE(card->SetValues(Line(lines, 1, "Recording Control")->controls[0].id, {0, 0, 0, 1}, &changed));
    EXPECT_EQ(peak(), 0);
}

} // namespace
} // namespace telvio::sim
