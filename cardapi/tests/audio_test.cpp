// The audio processor through the card API on the simulated board: the watcher that follows a programme's sound,
// the sound exports and their refusals.
#include "CardApiFixture.h"

#include "sim/display/Machine.h"
#include "sim/signal/Sound.h"
#include "win32/clock.h"

#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;
using telvio::sim::Sound;
using telvio::sim::SoundChannel;
using telvio::sim::SoundMode;
using telvio::sim::SoundSystem;

constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kPoll = 2000 * kMillisecond;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;
constexpr DWORD kStepMilliseconds = 10, kLookMilliseconds = 50;

class Audio : public CardApi {
protected:
    void SetUp() override {
        CardApi::SetUp();
        Load();
        ASSERT_EQ(api_.Open(0, 0, &context_), VTAPI_OK);
        control_ = CreateFileA("\\\\.\\VOVIVA2", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(control_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (control_ != INVALID_HANDLE_VALUE)
            CloseHandle(control_);
        if (context_) {
            EXPECT_EQ(api_.Release(context_), VTAPI_OK);
        }
        CardApi::TearDown();
    }

    template <class... A> LONG Call(const char* name, A... args) { return api_.Get<LONG (*)(A...)>(name)(args...); }
    LONG Read(const char* name, LONG board = 0) {
        LONG value = -12345;
        EXPECT_EQ(Call(name, board, &value), VTAPI_OK) << name;
        return value;
    }

    // Puts the tuner on a picture carrier through the control driver, as the tuning exports do.
    void Tune(std::int64_t carrierHz) {
        DWORD request[8] = {api_.DeviceHandle(0), 0, 0, 0, static_cast<DWORD>(carrierHz / 100), 457500, 0xA1, 0};
        DWORD n = 0;
        ASSERT_TRUE(
            DeviceIoControl(control_, 0x93012B04, request, sizeof request, request, sizeof request, &n, nullptr));
    }

    static std::int64_t Now() { return telvio::win32::clock::MonotonicNanoseconds(); }
    // Lets virtual time run until the condition holds, looking every 50 ms; the virtual time that took, -1 when
    // it did not hold within the limit. Time moves only once every other thread of the process waits, and each
    // look comes 10 ms after the last wait, so it sees all that the time before asked of them.
    static std::int64_t AdvanceUntil(const std::function<bool()>& done, std::int64_t limit) {
        TimePump pump;
        const std::int64_t start = Now();
        for (;;) {
            Sleep(kStepMilliseconds);
            const std::int64_t passed = Now() - start;
            if (done())
                return passed;
            if (passed >= limit)
                return -1;
            Sleep(kLookMilliseconds - kStepMilliseconds);
        }
    }
    // Runs an export that waits in virtual time on a thread of its own, moving time on until it answers; the
    // virtual time the call took.
    static LONG Advancing(const std::function<LONG()>& call, std::int64_t* took = nullptr) {
        LONG result = -1;
        std::int64_t passed = 0;
        {
            TimePump pump;
            std::thread t([&] {
                const std::int64_t start = Now();
                result = call();
                passed = Now() - start;
            });
            t.join();
        }
        if (took)
            *took = passed;
        return result;
    }

    // The board's audio output now, against the channels the station's sound gives.
    std::vector<std::int16_t> Output() {
        std::vector<std::int16_t> stereo(2 * kFrames);
        Machine::Get()->GetBoard()->RenderAudioOutput(kRate, kRate, stereo.data(), kFrames);
        return stereo;
    }
    static std::vector<std::int16_t> Expected(const Sound& sound, SoundChannel left, SoundChannel right) {
        std::vector<std::int16_t> l(kFrames), r(kFrames), stereo(2 * kFrames);
        telvio::sim::RenderSound(sound, left, kRate, kRate, l.data(), kFrames);
        telvio::sim::RenderSound(sound, right, kRate, kRate, r.data(), kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            stereo[2 * i] = l[i];
            stereo[2 * i + 1] = r[i];
        }
        return stereo;
    }

    VTHANDLE context_ = 0;
    HANDLE control_ = INVALID_HANDLE_VALUE;
};

// A programme changes its sound; the watcher finds it at its next poll, every two seconds, and routes the output
// by what the user asked for (mode 1 stereo, mode 3 the second language).
TEST_F(Audio, TheWatcherFollowsAProgrammeFromMonoToStereoToTwoLanguagesWithinOnePoll) {
    struct Station {
        const char* name;
        std::int64_t carrierHz;
        SoundSystem system;
        LONG standard;
        SoundMode modes[3];
        LONG detected[3]; // VT_MSPGetCurrentAudioMode after each
    };
    const Station stations[] = {
        {"RHEIN 30",
         543'250'000,
         SoundSystem::A2,
         3,
         {SoundMode::Mono, SoundMode::Stereo, SoundMode::Bilingual},
         {0, 1, 3}},
        {"LINDEN 21",
         471'250'000,
         SoundSystem::Nicam,
         8,
         {SoundMode::Stereo, SoundMode::Bilingual, SoundMode::Mono},
         {1, 3, 4}},
    };
    telvio::sim::Board* board = Machine::Get()->GetBoard();
    ASSERT_EQ(Call("VT_MSPSetAttribute", 0, DWORD{122}, LONG{65535}), VTAPI_OK);
    for (const Station& s : stations) {
        SCOPED_TRACE(s.name);
        Tune(s.carrierHz);
        ASSERT_EQ(Call("VT_MSPSetSoundStandard", 0, s.standard), VTAPI_OK);
        ASSERT_EQ(Call("VT_MSPSetMode", 0, LONG{1}), VTAPI_OK);
        for (int step = 0; step < 3; ++step) {
            Sound sound{s.modes[step], s.system, 440, 660};
            ASSERT_TRUE(board->SetStationSoundForTesting(s.name, sound));
            // The user asked for stereo: a stereo programme plays left and right, the others their first sound.
            const bool stereo = s.modes[step] == SoundMode::Stereo;
            const SoundChannel first = s.modes[step] == SoundMode::Mono ? SoundChannel::Mono : SoundChannel::LanguageA;
            const std::vector<std::int16_t> heard =
                stereo ? Expected(sound, SoundChannel::Left, SoundChannel::Right) : Expected(sound, first, first);
            const LONG want = s.detected[step], type = s.system == SoundSystem::Nicam ? 4 : 2;
            const std::int64_t took = AdvanceUntil(
                [&] {
                    return Read("VT_MSPGetCurrentAudioMode") == want && Read("VT_MSPGetCurrentAudioType") == type &&
                           Output() == heard;
                },
                kPoll + 50 * kMillisecond);
            ASSERT_GE(took, 0) << "step " << step << ": not followed within one poll; the watcher found "
                               << Read("VT_MSPGetCurrentAudioMode");
        }
    }
    // The user asks for the second language of the bilingual A2 programme: not at once, at the next poll.
    Tune(stations[0].carrierHz);
    ASSERT_EQ(Call("VT_MSPSetSoundStandard", 0, LONG{3}), VTAPI_OK);
    const Sound bilingual{SoundMode::Bilingual, SoundSystem::A2, 440, 660};
    ASSERT_TRUE(board->SetStationSoundForTesting("RHEIN 30", bilingual));
    ASSERT_GE(AdvanceUntil([&] { return Read("VT_MSPGetCurrentAudioMode") == 3; }, 2 * kPoll), 0);
    ASSERT_GE(
        AdvanceUntil([&] { return Output() == Expected(bilingual, SoundChannel::LanguageA, SoundChannel::LanguageA); },
                     2 * kPoll),
        0);
    ASSERT_EQ(Call("VT_MSPSetMode", 0, LONG{3}), VTAPI_OK);
    EXPECT_EQ(Read("VT_MSPGetMode"), 3);
    EXPECT_EQ(Output(), Expected(bilingual, SoundChannel::LanguageA, SoundChannel::LanguageA)) << "not at once";
    EXPECT_GE(
        AdvanceUntil([&] { return Output() == Expected(bilingual, SoundChannel::LanguageB, SoundChannel::LanguageB); },
                     kPoll + 50 * kMillisecond),
        0)
        << "at the next poll";
}

// With the standard automatic (a country that names none), switching the tuner sound on detects it, keeps it and
// lets the watcher apply the outputs; switching it off takes the external input and pauses the watcher.
TEST_F(Audio, SoundOnDetectsTheStandardAndSoundOffTakesTheExternalInput) {
    const telvio::sim::Station& valley = *Machine::Get()->GetBoard()->GetWorld().Find("VALLEY 5");
    Tune(valley.frequencyHz);
    ASSERT_EQ(Call("VT_MSPSetAttribute", 0, DWORD{122}, LONG{65535}), VTAPI_OK);
    ASSERT_EQ(Call("VT_MSPSetMode", 0, LONG{1}), VTAPI_OK);
    ASSERT_EQ(Call("VT_MSPSetSoundStandard", 0, LONG{1}), VTAPI_OK);
    LONG standard = 0;
    std::int64_t took = 0;
    ASSERT_EQ(Advancing([&] { return Call("VTSetTVTSoundState", LONG{0}, LONG{1}); }, &took), VTAPI_OK);
    EXPECT_GE(took, 1500 * kMillisecond) << "the reset and the detection wait";
    ASSERT_EQ(Call("VT_MSPGetAttribute", 0, DWORD{119}, &standard), VTAPI_OK);
    EXPECT_EQ(standard, 12) << "the detected standard is kept";
    const std::vector<std::int16_t> stereo = Expected(valley.sound, SoundChannel::Left, SoundChannel::Right);
    ASSERT_GE(AdvanceUntil([&] { return Read("VT_MSPGetCurrentAudioMode") == 1 && Output() == stereo; }, kPoll * 2), 0);
    ASSERT_EQ(Advancing([&] { return Call("VTSetTVTSoundState", LONG{0}, LONG{0}); }), VTAPI_OK);
    EXPECT_EQ(Output(), std::vector<std::int16_t>(2 * kFrames)) << "the external input carries nothing here";
    // Paused: a programme that changes is not followed.
    ASSERT_TRUE(Machine::Get()->GetBoard()->SetStationSoundForTesting(
        "VALLEY 5", Sound{SoundMode::Mono, SoundSystem::Btsc, 600, 900}));
    EXPECT_EQ(AdvanceUntil([&] { return Read("VT_MSPGetCurrentAudioMode") != 1; }, kPoll * 2), -1);
}

TEST_F(Audio, TypesFollowTheSoundStandard) {
    struct Case {
        LONG standard;
        LONG am, fm, nicam; // VT_MSPSetAudioType with 1, 2, 4
        LONG mask;          // VT_MSPGetStandardTypes
    };
    const Case cases[] = {
        {2, 13, 0, 13, 2}, {3, 13, 0, 13, 2},  {8, 13, 0, 0, 6},   {9, 0, 13, 0, 5},
        {10, 13, 0, 0, 6}, {11, 13, 13, 0, 4}, {12, 13, 0, 13, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        ASSERT_EQ(Call("VT_MSPSetSoundStandard", 0, c.standard), VTAPI_OK);
        EXPECT_EQ(Call("VT_MSPSetAudioType", 0, LONG{1}), c.am);
        EXPECT_EQ(Call("VT_MSPSetAudioType", 0, LONG{2}), c.fm);
        EXPECT_EQ(Call("VT_MSPSetAudioType", 0, LONG{4}), c.nicam);
        EXPECT_EQ(Call("VT_MSPSetAudioType", 0, LONG{3}), VTAPI_OUT_OF_RANGE);
        EXPECT_EQ(Read("VT_MSPGetStandardTypes"), c.mask);
    }
    // Automatic: the standard is detected first and kept.
    Tune(543'250'000);
    ASSERT_EQ(Call("VT_MSPSetSoundStandard", 0, LONG{1}), VTAPI_OK);
    EXPECT_EQ(Read("VT_MSPGetStandardTypes"), 2);
    LONG standard = 0;
    ASSERT_EQ(Call("VT_MSPGetAttribute", 0, DWORD{119}, &standard), VTAPI_OK);
    EXPECT_EQ(standard, 3) << "A2 on PAL-B/G";
    EXPECT_EQ(Read("VT_MSPGetSoundStandard"), 3);
    // Nothing on the air: no standard.
    Tune(700'000'000);
    LONG none = -1;
    EXPECT_EQ(Call("VT_MSPGetSoundStandard", 0, &none), VTAPI_FAILED);
    EXPECT_EQ(none, 0);
}

TEST_F(Audio, AttributesAreSentAndStoredAndTheirIdentifiersChecked) {
    LONG installed = -1;
    ASSERT_EQ(Call("VT_MSPGetDefaultAttribute", 0, DWORD{122}, &installed), VTAPI_OK);
    for (DWORD id = 122; id <= 131; ++id) {
        EXPECT_EQ(Call("VT_MSPSetAttribute", 0, id, static_cast<LONG>(1000 + id)), VTAPI_OK) << id;
        LONG v = 0;
        EXPECT_EQ(Call("VT_MSPGetAttribute", 0, id, &v), VTAPI_OK);
        EXPECT_EQ(v, static_cast<LONG>(1000 + id));
    }
    for (DWORD id : {0u, 119u, 121u, 132u, 200u})
        EXPECT_EQ(Call("VT_MSPSetAttribute", 0, id, LONG{1}), VTAPI_OUT_OF_RANGE) << id;
    LONG v = 0;
    EXPECT_EQ(Call("VT_MSPGetAttribute", 0, DWORD{222}, &v), VTAPI_OK) << "slot = identifier modulo 100";
    EXPECT_EQ(v, 1122);
    EXPECT_EQ(Call("VT_MSPGetDefaultAttribute", 0, DWORD{122}, &v), VTAPI_OK);
    EXPECT_EQ(v, installed) << "the default stays";
    EXPECT_EQ(Call("VT_MSPGetAttribute", 0, DWORD{150}, &v), VTAPI_OUT_OF_RANGE) << "beyond the table";
    EXPECT_EQ(Call("VT_MSPGetDefaultAttribute", 0, DWORD{99}, &v), VTAPI_OUT_OF_RANGE);
    // The reset waits half a second for the processor.
    std::int64_t took = 0;
    EXPECT_EQ(Advancing([&] { return Call("VT_MSPReset", LONG{0}); }, &took), VTAPI_OK);
    EXPECT_GE(took, 500 * kMillisecond);
}

TEST_F(Audio, BadBoardsAndPointersAnswerStatusesNeverACrash) {
    LONG v = 0;
    for (LONG board : {LONG{-1}, LONG{1}, LONG{3}, LONG{4}, LONG{1000}}) {
        SCOPED_TRACE(board);
        EXPECT_EQ(Call("VT_MSPReset", board), VTAPI_NOT_INITIALIZED);
        EXPECT_EQ(Call("VT_MSPSetAttribute", board, DWORD{122}, LONG{1}), VTAPI_NOT_INITIALIZED);
        for (const char* get : {"VT_MSPGetSoundStandard", "VT_MSPGetAudioType", "VT_MSPGetCurrentAudioType",
                                "VT_MSPGetMode", "VT_MSPGetCurrentAudioMode", "VT_MSPGetStandardTypes"})
            EXPECT_EQ(Call(get, board, &v), VTAPI_NOT_INITIALIZED) << get;
        EXPECT_EQ(Call("VT_MSPGetAttribute", board, DWORD{122}, &v), VTAPI_NOT_INITIALIZED);
        EXPECT_EQ(Call("VT_MSPGetDefaultAttribute", board, DWORD{122}, &v), VTAPI_NOT_INITIALIZED);
        EXPECT_EQ(Call("VT_MSPSetSoundStandard", board, LONG{3}), VTAPI_NOT_INITIALIZED);
        EXPECT_EQ(Call("VT_MSPSetAudioType", board, LONG{2}), VTAPI_NOT_INITIALIZED);
        EXPECT_EQ(Call("VT_MSPSetMode", board, LONG{1}), VTAPI_NOT_INITIALIZED);
    }
    for (const char* get : {"VT_MSPGetAudioType", "VT_MSPGetCurrentAudioType", "VT_MSPGetMode",
                            "VT_MSPGetCurrentAudioMode", "VT_MSPGetStandardTypes"})
        EXPECT_EQ(Call(get, LONG{0}, static_cast<LONG*>(nullptr)), VTAPI_OUT_OF_RANGE) << get;
    EXPECT_EQ(Call("VT_MSPGetAttribute", LONG{0}, DWORD{122}, static_cast<LONG*>(nullptr)), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(Call("VT_MSPSetMode", LONG{0}, LONG{7}), VTAPI_OK) << "the mode is not checked";
}

} // namespace
