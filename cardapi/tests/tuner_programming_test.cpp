// Tuning through the control driver: the divider and band-switch byte each tuner type receives, the results of
// tuning a channel or a frequency, and the volume kept across every way out.
#include "TunerApi.h"

#include "sim/display/Machine.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace cardapi_test;
using telvio::sim::MachineConfig;

constexpr DWORD MHz(double m) {
    return static_cast<DWORD>(m * 10000 + 0.5);
}

// A tuner type on the simulated card: where the tuner answers and which sound processor the driver finds.
struct Fitting {
    const char* kind;
    int type;
    const char* country;
    std::uint8_t address;
};
const Fitting kFittings[] = {
    {"type1", 1, "USA", 0xC2},
    {"type2", 2, "United Kingdom", 0xC4},
    {"type3fr", 3, "France", 0xC6},
    {"type3de", 3, "Germany", 0xC6},
    {"type4", 4, "USA", 0xC6},
    {"type6de", 6, "Germany", 0xC2},
    {"type6fr", 6, "France", 0xC2},
    {"type7de", 7, "Germany", 0xC0},
    {"type7uk", 7, "United Kingdom", 0xC0},
    {"type7fr", 7, "France", 0xC0},
    {"none", 0, "USA", 0},
};

MachineConfig ConfigOf(const std::string& kind) {
    MachineConfig c = MachineConfig::MainRoad();
    if (kind == "type2") {
        c.board.tunerAddress = 0xC4;
        c.board.audioProcessorVersion = 10;
    } else if (kind.rfind("type3", 0) == 0) {
        c = MachineConfig::Secam();
    } else if (kind == "type4") {
        c.board.tunerAddress = 0xC6;
    } else if (kind.rfind("type6", 0) == 0) {
        c = MachineConfig::Pal();
    } else if (kind.rfind("type7", 0) == 0) {
        c.board.tunerAddress = 0xC0;
        c.board.audioProcessorVersion = 10;
    } else if (kind == "none") {
        c = MachineConfig::Generation4();
        c.display.bitsPerPixel = 16; // the oldest chip shows video on a 16-bit desktop only
    }
    c.board.description = telvio::sim::BoardDescription(c.board, "VT2-0000001");
    return c;
}

// (frequency, channel) to what the tuner receives: channel 0 tunes the bare frequency.
struct TuningCase {
    const char* kind;
    DWORD frequency;
    DWORD channel;
    int dividerHigh, dividerLow, band;
};
const TuningCase kTunings[] = {
    // US tuner, 45.75 MHz: low VHF, high VHF, UHF; channels 63 and 64 use their own band byte.
    {"type1", MHz(55.25), 0, 0x06, 0x50, 0xA1},
    {"type1", MHz(211.25), 0, 0x10, 0x10, 0x92},
    {"type1", MHz(471.25), 0, 0x20, 0x50, 0x38},
    {"type1", MHz(765.25), 63, 0x32, 0xB0, 0x32},
    {"type1", MHz(765.25), 0, 0x32, 0xB0, 0x38},
    // System I tuner, 38.9 MHz.
    {"type2", MHz(48.25), 0, 0x05, 0x72, 0xA2},
    {"type2", MHz(175.25), 0, 0x0D, 0x62, 0x94},
    {"type2", MHz(471.25), 0, 0x1F, 0xE2, 0x31},
    // Multi-standard tuner: in France below 175 MHz the lower intermediate frequency and the L' band bits.
    {"type3fr", MHz(100), 0, 0x08, 0x5F, 0xA2},
    {"type3fr", MHz(176), 1, 0x0D, 0x6E, 0x93}, // programme 1, French channel 5
    {"type3fr", MHz(591.25), 0, 0x27, 0x62, 0x33},
    {"type3de", MHz(175.25), 0, 0x0D, 0x62, 0x91},
    {"type3de", MHz(471.25), 0, 0x1F, 0xE2, 0x31},
    // US tuner of the other kind: its own band edges, no rule for channels 63 and 64.
    {"type4", MHz(121.25), 0, 0x0A, 0x70, 0xA1},
    {"type4", MHz(319.25), 0, 0x16, 0xD0, 0x92},
    {"type4", MHz(765.25), 63, 0x32, 0xB0, 0x38},
    // PAL tuner with SECAM: 33.9 MHz in France below 175 MHz, three band edges there.
    {"type6de", MHz(100), 0, 0x08, 0xAE, 0xA1},
    {"type6de", MHz(175.25), 0, 0x0D, 0x62, 0x91},
    {"type6de", MHz(471.25), 0, 0x1F, 0xE2, 0x31},
    {"type6fr", MHz(100), 0, 0x08, 0x5E, 0xA2},
    {"type6fr", MHz(200), 0, 0x0E, 0xEE, 0x92},
    {"type6fr", MHz(250), 0, 0x12, 0x0E, 0x93},
    {"type6fr", MHz(591.25), 0, 0x27, 0x62, 0x33},
    // The newer multi-standard tuner adds bit 3 except for system I.
    {"type7de", MHz(175.25), 0, 0x0D, 0x62, 0x99},
    {"type7de", MHz(471.25), 0, 0x1F, 0xE2, 0x39},
    {"type7uk", MHz(471.25), 0, 0x1F, 0xE2, 0x31},
    {"type7fr", MHz(100), 0, 0x08, 0x5F, 0xAA},
};

// Exit codes: 0 as expected, 2.. set-up, 20 + i the tuning case i that failed.
TELVIO_CHILD_MAIN(cardapi_tuner_type) {
    const std::string kind = argc > 0 ? argv[0] : "";
    const Fitting* fitting = nullptr;
    for (const Fitting& f : kFittings)
        if (kind == f.kind)
            fitting = &f;
    if (!fitting || !telvio::sim::SetMachineConfigForTesting(ConfigOf(kind)))
        return 2;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    if (!WriteMachineString(kTunerFreqKey, "Country", fitting->country))
        return 3;
    HKEY freq = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTunerFreqKey, 0, KEY_ALL_ACCESS, &freq) == ERROR_SUCCESS) {
        RegDeleteKeyA(freq, "CurrentFreq");
        RegCloseKey(freq);
    }
    Api api;
    if (!api.Load())
        return 4;
    TunerApi tuner{api};
    VTHANDLE h = 0;
    if (const LONG opened = api.Open(0, 0, &h); opened != VTAPI_OK) {
        std::fprintf(stderr, "%s: open %ld\n", kind.c_str(), static_cast<long>(opened));
        return 5;
    }
    if (api.Get<LONG(WINAPI*)(LONG, LONG)>("VTQueryDeviceCapability")(0, 2) != fitting->type)
        return 6;
    auto& board = *telvio::sim::Machine::Get()->GetBoard();
    if (fitting->type == 0) {
        board.ClearI2cTransfersForTesting();
        LONG lock = 5;
        if (tuner.SetFrequency(h, MHz(61.25), &lock) != 0 || lock != 5)
            return 7;
        for (std::uint8_t address : {0xC0, 0xC2, 0xC4, 0xC6})
            if (LastTunerWord(address))
                return 8; // nothing goes to a tuner that is not there
    }
    for (std::size_t i = 0; i < std::size(kTunings); ++i) {
        const TuningCase& t = kTunings[i];
        if (kind != t.kind)
            continue;
        board.ClearI2cTransfersForTesting();
        LONG lock = 0;
        if (t.channel != 0)
            tuner.SetChannel(h, t.channel);
        else
            tuner.SetFrequency(h, t.frequency, &lock);
        const auto word = LastTunerWord(fitting->address);
        if (!word || (*word)[0] != t.dividerHigh || (*word)[1] != t.dividerLow || (*word)[2] != 0x8E ||
            (*word)[3] != t.band) {
            if (word)
                std::fprintf(stderr, "%s case %zu: %02X %02X %02X %02X\n", kind.c_str(), i, (*word)[0], (*word)[1],
                             (*word)[2], (*word)[3]);
            return 20 + static_cast<int>(i);
        }
    }
    api.Release(h);
    api.Free();
    return 0;
}

DWORD RunTunerType(const char* kind) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_tuner_type", kind);
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 998;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(CardApi, EachTunerTypeGetsItsDividerAndBandByte) {
    for (const Fitting& f : kFittings)
        EXPECT_EQ(RunTunerType(f.kind), 0u) << f.kind << " (tuner type " << f.type << ", " << f.country << ")";
}

class Tuning : public CardApi {
protected:
    void SetUp() override {
        CardApi::SetUp();
        Load();
        ASSERT_EQ(api_.Open(0, 0, &h_), VTAPI_OK);
    }
    LONG Attribute(DWORD id) {
        LONG v = -1;
        EXPECT_EQ(api_.GetAttribute(h_, id, &v), VTAPI_OK);
        return v;
    }
    LONG Volume() {
        LONG v = -1;
        api_.Get<LONG(WINAPI*)(LONG, DWORD, LONG*)>("VT_MSPGetAttribute")(0, 122, &v);
        return v;
    }
    TunerApi tuner_{api_};
    VTHANDLE h_ = 0;
};

TEST_F(Tuning, AChannelWithAStationIsTunedAndOneWithoutIsNot) {
    ASSERT_EQ(api_.Get<LONG(WINAPI*)(LONG, DWORD, LONG)>("VT_MSPSetAttribute")(0, 122, 40000), VTAPI_OK);
    EXPECT_EQ(tuner_.SetChannel(h_, 3), VTAPI_TUNED) << "METRO 3 on 61.25 MHz";
    EXPECT_EQ(Attribute(VTATTR_TUNER_CHANNEL), 3);
    EXPECT_EQ(Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_STATUS) & 7, 2) << "on the carrier";
    EXPECT_EQ(telvio::sim::Machine::Get()->GetBoard()->TunedFrequencyForTesting(), 61'250'000);
    VTTunerStatus status{};
    ASSERT_EQ(tuner_.Status(h_, &status), VTAPI_OK);
    EXPECT_STREQ(status.Country, "USA");
    EXPECT_STREQ(status.Standards, "_MN_");
    EXPECT_EQ(status.Band, 0);
    EXPECT_EQ(status.Channel, 3u);
    EXPECT_EQ(status.Frequency, MHz(61.25));
    EXPECT_EQ(status.IntermediateFrequency, MHz(45.75));
    EXPECT_EQ(Volume(), 40000) << "the volume comes back after the tuning";

    EXPECT_EQ(tuner_.SetChannel(h_, 4), VTAPI_NO_SIGNAL) << "nothing on 67.25 MHz";
    EXPECT_EQ(tuner_.SetChannel(h_, 0x10000 + 5), VTAPI_TUNED) << "the low 16 bits are the channel";
    EXPECT_EQ(Attribute(VTATTR_TUNER_CHANNEL), 5);
    {
        TimePump pump;
        EXPECT_EQ(api_.Get<LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, DWORD)>("VTQuadSetTVTFineTuneChannel")(h_, 3, 0, 0),
                  VTAPI_TUNED)
            << "the fine-tune twin";
    }
    EXPECT_EQ(Attribute(VTATTR_TUNER_CHANNEL), 3);

    LONG lock = 7;
    EXPECT_EQ(tuner_.SetFrequency(h_, MHz(77.25), &lock), 2);
    EXPECT_EQ(lock, 1) << "VALLEY 5's picture locks the decoder";
    lock = 7;
    EXPECT_EQ(tuner_.SetFrequency(h_, MHz(77.125), &lock), 3) << "the carrier a little above";
    EXPECT_EQ(tuner_.SetFrequency(h_, MHz(100), &lock), 0) << "no carrier";
    EXPECT_EQ(Attribute(VTATTR_TUNER_CHANNEL), 3) << "a bare frequency is no channel";
    EXPECT_EQ(Volume(), 40000);
}

// A tuning to the channel the tuner already holds pays no settle waits and leaves the tuner alone; anything else
// that programs the tuner makes the next one tune again.
TEST_F(Tuning, TheChannelTheTunerHoldsIsNotTunedAgain) {
    auto& board = *telvio::sim::Machine::Get()->GetBoard();
    auto elapsedMs = [](auto&& tune) {
        const std::int64_t start = telvio::win32::clock::MonotonicNanoseconds();
        const LONG result = tune();
        return std::pair<LONG, std::int64_t>(result,
                                             (telvio::win32::clock::MonotonicNanoseconds() - start) / 1'000'000);
    };
    auto channel = [&](DWORD number) { return elapsedMs([&] { return tuner_.SetChannel(h_, number); }); };
    ASSERT_EQ(channel(3).first, VTAPI_TUNED);
    auto again = channel(3);
    EXPECT_EQ(again.first, VTAPI_TUNED);
    EXPECT_LT(again.second, 50) << "no settle waits";
    EXPECT_EQ(Attribute(VTATTR_TUNER_CHANNEL), 3);
    // A tuner that refuses now is not asked: nothing is sent.
    board.RefuseTunerForTesting(1);
    EXPECT_EQ(channel(3).first, VTAPI_TUNED);
    board.RefuseTunerForTesting(0);

    struct Case {
        const char* what;
        std::function<void()> between;
    } cases[] = {
        {"another channel", [&] { tuner_.SetChannel(h_, 5); }},
        {"a bare frequency",
         [&] {
             LONG lock = 0;
             tuner_.SetFrequency(h_, MHz(77.25), &lock);
         }},
        {"a channel-state probe", [&] { tuner_.ChannelState(0, 5); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(channel(3).first, VTAPI_TUNED) << c.what;
        c.between();
        auto tuned = channel(3);
        EXPECT_EQ(tuned.first, VTAPI_TUNED) << c.what;
        EXPECT_GE(tuned.second, 300) << c.what << ": tuned again, with its waits";
        EXPECT_EQ(board.TunedFrequencyForTesting(), 61'250'000) << c.what;
    }
    // A channel without a carrier is looked for again each time.
    ASSERT_EQ(channel(4).first, VTAPI_NO_SIGNAL);
    EXPECT_GE(channel(4).second, 300);
}

// A new context puts the registry's channel (2) on the tuner at once and leaves its settling to whatever first
// needs it: a channel set straight after the opening pays one settle, not two.
// How often the tuner was moved since the log was last cleared: programming words that differ from the one
// before (a second try without a carrier sends the same word again).
int TunerMoves() {
    auto& board = *telvio::sim::Machine::Get()->GetBoard();
    int n = 0;
    std::vector<std::uint8_t> last;
    for (const auto& t : board.I2cTransfersForTesting())
        if (t.address == board.Config().tunerAddress && t.written.size() == 4 && t.acknowledged) {
            n += t.written != last ? 1 : 0;
            last = t.written;
        }
    return n;
}

TEST_F(Tuning, TheOpeningsChannelIsTunedOnlyWhenNothingElseIsBeforeTheFirstField) {
    auto& board = *telvio::sim::Machine::Get()->GetBoard();
    auto reopen = [&] {
        {
            TimePump pump;
            // A frequency no case tunes: no case finds its channel on the tuner already.
            tuner_.SetFrequency(h_, MHz(100), nullptr);
            ASSERT_EQ(api_.Release(h_), VTAPI_OK);
        }
        h_ = 0;
        const std::int64_t start = telvio::win32::clock::MonotonicNanoseconds();
        ASSERT_EQ(api_.Open(0, 0, &h_), VTAPI_OK);
        EXPECT_LT((telvio::win32::clock::MonotonicNanoseconds() - start) / 1'000'000, 150)
            << "no settle at the opening";
        // The opening initialises the board, whose driver gives the tuner its start-up word; no channel yet.
        EXPECT_NE(board.TunedFrequencyForTesting(), 55'250'000) << "nothing on the tuner yet";
        board.ClearI2cTransfersForTesting();
        EXPECT_EQ(Attribute(VTATTR_TUNER_CHANNEL), 2) << "the channel the context will show";
    };
    auto elapsedMs = [](auto&& call) {
        const std::int64_t start = telvio::win32::clock::MonotonicNanoseconds();
        const LONG result = call();
        return std::pair<LONG, std::int64_t>(result,
                                             (telvio::win32::clock::MonotonicNanoseconds() - start) / 1'000'000);
    };
    // The video port's start: the first field follows.
    auto startPort = [&] {
        TimePump pump;
        EXPECT_EQ(api_.SetBoardConfig(h_, 1), VTAPI_OK);
        return api_.Get<LONG(WINAPI*)(VTHANDLE, LONG)>("VTPauseDisplay")(h_, 0);
    };
    struct Case {
        const char* what;
        std::function<LONG()> call;
        std::int64_t atLeastMs, belowMs;
        std::int64_t frequency;
        bool carrier;
    } cases[] = {
        {"another channel", [&] { return tuner_.SetChannel(h_, 3); }, 300, 450, 61'250'000, true},
        {"the same channel", [&] { return tuner_.SetChannel(h_, 2); }, 300, 450, 55'250'000, false},
        {"the status word",
         [&] {
             TimePump pump;
             return Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_STATUS) & 7;
         },
         150, 250, 55'250'000, false},
        {"nothing: the port starts, then the status is read",
         [&] {
             startPort();
             TimePump pump;
             return Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_STATUS);
         },
         150, 250, 55'250'000, false},
    };
    for (const Case& c : cases) {
        reopen();
        if (HasFatalFailure())
            return;
        const std::int64_t ms = elapsedMs(c.call).second;
        EXPECT_GE(ms, c.atLeastMs) << c.what;
        EXPECT_LT(ms, c.belowMs) << c.what << ": one settle";
        EXPECT_EQ(board.TunedFrequencyForTesting(), c.frequency) << c.what;
        EXPECT_EQ(startPort(), VTAPI_OK) << c.what;
        EXPECT_EQ(TunerMoves(), 1) << c.what << ": the tuner is programmed once";
        EXPECT_EQ(board.TunedFrequencyForTesting(), c.frequency) << c.what << ": the channel shown";
        // The status is what the tuning's own was: settled, the same each time it is read.
        TimePump pump; // a tuning still due would wait for the tuner: a failure, not a hang
        const std::pair<LONG, std::int64_t> read =
            elapsedMs([&] { return Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_STATUS); });
        const LONG status = read.first;
        EXPECT_EQ(read.second, 0) << c.what << ": settled once";
        EXPECT_EQ(Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_STATUS), status) << c.what;
        EXPECT_EQ((status & 7) == 2, c.carrier) << c.what << ": METRO 3 on channel 3, no station on 2";
    }
    // Released before anything asked for it, the opening's channel goes with the context: a probe of the board
    // afterwards waits for nothing.
    reopen();
    {
        TimePump pump;
        ASSERT_EQ(api_.SetAttribute(h_, VTATTR_INPUT_CHANNEL, VTINPUT_TUNER),
                  VTAPI_OK); // the tuner input: the probe asks the tuner
        ASSERT_EQ(api_.Release(h_), VTAPI_OK);
    }
    h_ = 0;
    LONG standard = -1;
    const std::int64_t probe =
        elapsedMs([&] {
            TimePump pump;
            return api_.Get<LONG(WINAPI*)(LONG, DWORD, LONG*)>("VTIntakaGetStandardState")(0, 0x80, &standard);
        }).second;
    EXPECT_LT(probe, 50);
}

TEST_F(Tuning, EveryFailedTuningGivesTheVolumeBack) {
    ASSERT_EQ(api_.Get<LONG(WINAPI*)(LONG, DWORD, LONG)>("VT_MSPSetAttribute")(0, 122, 30000), VTAPI_OK);
    auto& board = *telvio::sim::Machine::Get()->GetBoard();
    struct Case {
        const char* what;
        int refusals;
        DWORD channel;
        LONG result;
    };
    const Case cases[] = {
        {"a channel not in the table", 0, 70, VTAPI_OUT_OF_RANGE},
        {"a tuner that does not answer", 1, 3, VTAPI_FAILED},
    };
    for (const Case& c : cases) {
        board.RefuseTunerForTesting(c.refusals);
        EXPECT_EQ(tuner_.SetChannel(h_, c.channel), c.result) << c.what;
        EXPECT_EQ(Volume(), 30000) << c.what;
    }
    board.RefuseTunerForTesting(1);
    LONG lock = 9;
    EXPECT_EQ(tuner_.SetFrequency(h_, MHz(61.25), &lock), 0);
    EXPECT_EQ(lock, 9);
    EXPECT_EQ(Volume(), 30000);
    EXPECT_EQ(tuner_.SetChannel(h_ + 1000, 3), VTAPI_FAILED) << "no such context";
    EXPECT_EQ(tuner_.SetFrequency(h_ + 1000, MHz(61.25), &lock), 0);
    EXPECT_EQ(tuner_.SetChannel(h_, 3), VTAPI_TUNED) << "the tuner answers again";
}

TEST_F(Tuning, ChannelStateAndSoundStateCheckTheirArguments) {
    auto& board = *telvio::sim::Machine::Get()->GetBoard();
    struct Case {
        LONG board;
        DWORD number;
        LONG result;
    };
    for (const Case& c : {Case{0, 3, VTAPI_OK}, Case{0, 69, VTAPI_OK}, Case{0, 1, VTAPI_FAILED},
                          Case{0, 70, VTAPI_FAILED}, Case{1, 3, VTAPI_OUT_OF_RANGE}, Case{-1, 3, VTAPI_OUT_OF_RANGE}})
        EXPECT_EQ(tuner_.ChannelState(c.board, c.number), c.result) << c.board << " " << c.number;
    board.ClearI2cTransfersForTesting();
    EXPECT_EQ(tuner_.ChannelState(0, 13), VTAPI_OK);
    const auto word = LastTunerWord(0xC2);
    ASSERT_TRUE(word);
    EXPECT_EQ((*word)[3], 0x92) << "channel 13 was put on the tuner";
    board.RefuseTunerForTesting(1);
    EXPECT_EQ(tuner_.ChannelState(0, 3), VTAPI_FAILED);

    EXPECT_EQ(tuner_.SoundState(0, 0), VTAPI_OK);
    EXPECT_EQ(Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_SOUND), 0);
    EXPECT_EQ(tuner_.SoundState(0, 1), VTAPI_OK);
    EXPECT_EQ(Attribute(VTATTR_VIDEO_INPUT + VTSLOT_TUNER_SOUND), 1);
    EXPECT_EQ(tuner_.SoundState(4, 1), VTAPI_OUT_OF_RANGE);
    VTTunerStatus status{};
    EXPECT_EQ(tuner_.Status(h_, nullptr), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(tuner_.Status(h_ + 1000, &status), VTAPI_FAILED);
}

} // namespace
