// The tuner's country and channel tables as the install step writes them: countries, bands, channel queries,
// added channels in the registry, and the refusals of bad input.
#include "TunerApi.h"

#include "sim/display/Machine.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace cardapi_test;
using telvio::sim::MachineConfig;

// Frequencies are counted in units of 100 Hz, so 61.25 MHz is 612500. The added 0.5 rounds to the
// nearest unit; the cast alone would drop the fraction and could land one unit low when a product
// comes out just under a whole number.
constexpr DWORD MHz(double m) {
    return static_cast<DWORD>(m * 10000 + 0.5);
}

// Reads one DWORD below HKEY_LOCAL_MACHINE. A missing key or value leaves the 0xFFFFFFFF set at
// the start, so a comparison with a real value, 0 included, fails instead of passing by accident.
DWORD RegistryDword(const std::string& key, const char* name) {
    HKEY h = nullptr;
    DWORD v = 0xFFFFFFFF, size = 4;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
        RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(h);
    }
    return v;
}

class TunerTables : public CardApi {
protected:
    // Called by the tests and not from SetUp, because loading the library reads the registry
    // tables: a test that needs its own tables writes them first and calls this afterwards.
    void Open() {
        Load();
        ASSERT_EQ(api_.Open(0, 0, &h_), VTAPI_OK);
    }
    TunerApi tuner_{api_};
    VTHANDLE h_ = 0;
};

TEST_F(TunerTables, TheUsTablesAnswerQueriesByIdentifierFrequencyAndNumber) {
    Open();
    EXPECT_EQ(tuner_.Country(), "USA");
    EXPECT_EQ(tuner_.European(), 0);
    DWORD low = 0, high = 0, v = 0;
    ASSERT_EQ(tuner_.Range(h_, &low, &high), VTAPI_OK);
    // The range runs between slot edges, not carriers. Channel 69 has its carrier at 801.25 MHz in
    // a slot from 800 to 806, so the upper limit is 806.
    EXPECT_EQ(low, MHz(54)) << "channel 2's slot";
    EXPECT_EQ(high, MHz(806)) << "the top of channel 69";
    EXPECT_EQ(tuner_.MinChannel(0, 0, &v), VTAPI_OK);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(tuner_.MaxChannel(0, 0, &v), VTAPI_OK);
    EXPECT_EQ(v, 69u);

    // `how` picks the argument that Info searches by: 1 the identifier, 2 the frequency, 3 the
    // number. The want fields are compared for successful queries only.
    struct Case {
        LONG how;
        const char* id;
        DWORD frequency, number;
        LONG result;
        const char* wantId;
        DWORD wantFrequency, wantNumber;
    };
    const Case cases[] = {
        {3, "", 0, 3, VTAPI_OK, "3", MHz(61.25), 3},               // by number
        {3, "", 0, 69, VTAPI_OK, "69", MHz(801.25), 69},           // the last UHF channel
        {1, "14", 0, 0, VTAPI_OK, "14", MHz(471.25), 14},          // by identifier
        {2, "", MHz(211.0), 0, VTAPI_OK, "13", MHz(211.0), 13},    // any frequency of the slot
        {3, "", 0, 70, VTAPI_FAILED, "", 0, 70},                   // no such channel
        {3, "", 0, 0, VTAPI_FAILED, "", 0, 0},                     // no channel is numbered 0
        {2, "", MHz(121.25), 0, VTAPI_FAILED, "", MHz(121.25), 0}, // cable 14: not an air channel
        {2, "", MHz(30), 0, VTAPI_FAILED, "", MHz(30), 0},         // below every slot
        {4, "", 0, 3, VTAPI_FAILED, "", 0, 3},                     // no such query
    };
    // Info writes its answers into the arguments it is asked with, so each case works on fresh
    // copies and the table stays as it was.
    for (const Case& c : cases) {
        char id[VT_TVT_CHANNEL_ID_SIZE] = {};
        std::strcpy(id, c.id);
        DWORD frequency = c.frequency, number = c.number;
        EXPECT_EQ(tuner_.Info(h_, 0, c.how, id, &frequency, &number), c.result) << c.how << " " << c.number;
        if (c.result == VTAPI_OK) {
            EXPECT_STREQ(id, c.wantId) << c.how << " " << c.number;
            // A query by frequency hands back the frequency asked for, not the carrier: 211.0 MHz
            // lies in channel 13's slot and stays 211.0, although that carrier is at 211.25.
            EXPECT_EQ(frequency, c.wantFrequency) << c.how << " " << c.number;
            EXPECT_EQ(number, c.wantNumber) << c.how << " " << c.number;
        }
    }
    char id[VT_TVT_CHANNEL_ID_SIZE];
    DWORD frequency = 0;
    EXPECT_EQ(tuner_.Info(h_, 0, 3, id, &frequency, nullptr), VTAPI_OUT_OF_RANGE);
    // v still holds 69 from MaxChannel, a number that is found above, so the null identifier is
    // the only reason left for the refusal. Bad pointers give VTAPI_OUT_OF_RANGE, a query that
    // finds nothing VTAPI_FAILED.
    EXPECT_EQ(tuner_.Info(h_, 0, 3, nullptr, &frequency, &v), VTAPI_OUT_OF_RANGE);
}

TEST_F(TunerTables, TheCableBandReplacesTheListInUseAndOtherBandsAreRefused) {
    Open();
    const std::string current = std::string(kTunerFreqKey) + "\\CurrentFreq";
    ASSERT_EQ(tuner_.SetBand(h_, 1), VTAPI_OK);
    EXPECT_EQ(RegistryDword(current, "Band"), 1u);
    // F40 tells the two lists apart. Air channels rise by 6 MHz from channel 14 at 471.25, which
    // puts air channel 40 at 627.25; 319.25 can only come from the cable list.
    EXPECT_EQ(RegistryDword(current, "F40"), MHz(319.25)) << "the cable list was copied";
    DWORD v = 0;
    EXPECT_EQ(tuner_.MaxChannel(0, 1, &v), VTAPI_OK);
    EXPECT_EQ(v, 125u);
    char id[VT_TVT_CHANNEL_ID_SIZE] = {};
    // Cable numbers do not rise with frequency: 95 at 91.25 MHz lies far below 40 at 319.25. A
    // lookup that took the order of numbers for the order of frequencies would miss it.
    DWORD frequency = 0, number = 95;
    EXPECT_EQ(tuner_.Info(h_, 1, 3, id, &frequency, &number), VTAPI_OK);
    EXPECT_EQ(frequency, MHz(91.25));
    EXPECT_STREQ(id, "95");
    // Starts at a value that is no band, so a call that reports success without writing the
    // attribute fails the comparison.
    LONG band = -1;
    EXPECT_EQ(api_.GetAttribute(h_, VTATTR_TUNER_BAND, &band), VTAPI_OK);
    EXPECT_EQ(band, 1);

    // Bands without a list of their own change nothing, in the board or in the registry.
    for (LONG bad : {2L, 3L, -1L, 100L})
        EXPECT_EQ(tuner_.SetBand(h_, bad), VTAPI_OUT_OF_RANGE) << bad;
    EXPECT_EQ(RegistryDword(current, "Band"), 1u);
    EXPECT_EQ(RegistryDword(current, "MinChannel"), 2u);
    EXPECT_EQ(api_.GetAttribute(h_, VTATTR_TUNER_BAND, &band), VTAPI_OK);
    EXPECT_EQ(band, 1);
}

TEST_F(TunerTables, AnAddedChannelIsWrittenToTheListInUse) {
    Open();
    const std::string current = std::string(kTunerFreqKey) + "\\CurrentFreq";
    // A new frequency for channel 3 inside its slot.
    ASSERT_EQ(tuner_.Add(h_, 0, 3, MHz(61.5)), VTAPI_OK);
    // The dump shows type and size as well as the value, which RegistryDword does not check.
    // MaxChannel stays 69, since changing channel 3 adds no number to the list.
    std::string dump = RegtoolDump(current);
    EXPECT_NE(dump.find("\"F3\" REG_DWORD 4 0x00096258 (615000)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"MaxChannel\" REG_DWORD 4 0x00000045 (69)"), std::string::npos) << dump;
    char id[VT_TVT_CHANNEL_ID_SIZE] = {};
    DWORD frequency = 0, number = 3;
    EXPECT_EQ(tuner_.Info(h_, 0, 3, id, &frequency, &number), VTAPI_OK);
    EXPECT_EQ(frequency, MHz(61.5)) << "the process's table follows";

    // The same frequency again writes nothing; a frequency of no slot, or of a cable-only slot outside European
    // mode, is refused.
    ASSERT_TRUE(WriteMachineDword(current, "F3", MHz(61.25)));
    // The comparison is with the process's table, not the registry. The table holds 615000 for
    // channel 3 while the registry was just set to 612500 behind the library's back; had Add
    // written, F3 would read 615000 again.
    EXPECT_EQ(tuner_.Add(h_, 0, 3, MHz(61.5)), VTAPI_OK);
    EXPECT_EQ(RegistryDword(current, "F3"), MHz(61.25));
    // The two refusals differ: 30 MHz lies in no slot and is out of range, while 121.25 MHz has a
    // slot, cable 14, that the air band may not use. F14 must keep its air frequency after that.
    EXPECT_EQ(tuner_.Add(h_, 0, 99, MHz(30)), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(tuner_.Add(h_, 0, 14, MHz(121.25)), VTAPI_FAILED);
    EXPECT_EQ(RegistryDword(current, "F14"), MHz(471.25));
    // Number and frequency are those accepted above, so the band alone causes this refusal.
    EXPECT_EQ(tuner_.Add(h_, 2, 3, MHz(61.5)), VTAPI_OUT_OF_RANGE);
}

TEST_F(TunerTables, AnUnusableListInUseIsRebuiltWhenTheLibraryLoads) {
    const std::string current = std::string(kTunerFreqKey) + "\\CurrentFreq";
    // A list in use without its band (another program broke it) and then none at all.
    for (bool deleteKey : {false, true}) {
        // Creating the key opens it if it exists. The second pass starts from the list that the
        // first pass had rebuilt, so its Band value is there to delete again.
        HKEY h = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, current.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
        RegDeleteValueA(h, "Band");
        // Closed before the key itself is deleted below, because Windows keeps a deleted key until
        // its last handle is closed.
        RegCloseKey(h);
        if (deleteKey) {
            HKEY freq = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTunerFreqKey, 0, KEY_ALL_ACCESS, &freq), ERROR_SUCCESS);
            RegDeleteKeyA(freq, "CurrentFreq");
            RegCloseKey(freq);
        }
        Load();
        EXPECT_EQ(RegistryDword(current, "Band"), 0u) << deleteKey;
        EXPECT_EQ(RegistryDword(current, "F69"), MHz(801.25)) << deleteKey;
        DWORD v = 0;
        // The channel limits are asked by board and band, so this test needs no context and calls
        // Load directly instead of Open.
        EXPECT_EQ(tuner_.MaxChannel(0, 0, &v), VTAPI_OK);
        EXPECT_EQ(v, 69u);
        // The list is checked as the library loads, so it has to be unloaded here for the next
        // pass to load it anew.
        api_.Free();
    }
}

TEST_F(TunerTables, BadBoardsBandsAndPointersAreRefused) {
    Open();
    DWORD v = 0;
    struct Case {
        LONG board, band;
    };
    // Each pair has one bad half and a 0 in the other, which other tests show to be accepted, so a
    // refusal points to one argument.
    for (const Case& c : {Case{1, 0}, Case{4, 0}, Case{-1, 0}, Case{0, 4}, Case{0, -1}}) {
        EXPECT_EQ(tuner_.MinChannel(c.board, c.band, &v), VTAPI_OUT_OF_RANGE) << c.board << " " << c.band;
        EXPECT_EQ(tuner_.MaxChannel(c.board, c.band, &v), VTAPI_OUT_OF_RANGE) << c.board << " " << c.band;
    }
    EXPECT_EQ(tuner_.MinChannel(0, 0, nullptr), VTAPI_OUT_OF_RANGE);
    DWORD low = 0;
    EXPECT_EQ(tuner_.Range(h_, &low, nullptr), VTAPI_OUT_OF_RANGE);
    // A handle without a context gives VTAPI_FAILED, unlike the bad pointers and indices above,
    // which give VTAPI_OUT_OF_RANGE.
    EXPECT_EQ(tuner_.Range(h_ + 1000, &low, &v), VTAPI_FAILED) << "no such context";
    EXPECT_EQ(tuner_.SetBand(h_ + 1000, 0), VTAPI_FAILED);
    EXPECT_EQ(tuner_.SetCountry("Atlantis"), VTAPI_FAILED);
    EXPECT_EQ(tuner_.SetCountry(nullptr), VTAPI_FAILED);
    // Neither refused country may have replaced the one in use.
    EXPECT_EQ(tuner_.Country(), "USA");
}

// A long slot name gives an identifier cut to the stated size.
TEST_F(TunerTables, AnIdentifierIsCutToItsStatedSize) {
    const std::string freq = kTunerFreqKey;
    // The leading letter is not part of the identifier, which leaves the 40 digits. They must
    // number at least VT_TVT_CHANNEL_ID_SIZE - 1, or nothing would be cut.
    const std::string longName = "A" + std::string(40, '7');
    // The smallest usable country: its name leads to a table key, which holds the bandwidth and
    // one slot starting at 54 MHz, and the Air key below it lists channel 2 at 55.25, inside that
    // slot of 54 to 60.
    ASSERT_TRUE(WriteMachineString(freq + "\\TVTCountry", "Testland", "_MN_T,"));
    ASSERT_TRUE(WriteMachineDword(freq + "\\_MN_T", "Bandwidth", MHz(6)));
    ASSERT_TRUE(WriteMachineDword(freq + "\\_MN_T", longName.c_str(), MHz(54)));
    ASSERT_TRUE(WriteMachineDword(freq + "\\_MN_T\\Air", "MinChannel", 2));
    ASSERT_TRUE(WriteMachineDword(freq + "\\_MN_T\\Air", "MaxChannel", 2));
    ASSERT_TRUE(WriteMachineDword(freq + "\\_MN_T\\Air", "F2", MHz(55.25)));
    ASSERT_TRUE(WriteMachineString(freq, "Country", "Testland"));
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, freq.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    // With the old list gone, loading has to build a new one, this time from Testland's tables.
    RegDeleteKeyA(h, "CurrentFreq");
    RegCloseKey(h);
    Open();
    char id[VT_TVT_CHANNEL_ID_SIZE + 8];
    // The filler holds no terminator, so strlen gives the right length only if Info writes the
    // closing zero itself, and a write past the stated size shows in the extra 8 bytes.
    std::memset(id, 'x', sizeof id);
    DWORD frequency = 0, number = 2;
    EXPECT_EQ(tuner_.Info(h_, 0, 3, id, &frequency, &number), VTAPI_OK);
    EXPECT_EQ(std::strlen(id), VT_TVT_CHANNEL_ID_SIZE - 1u);
    EXPECT_EQ(std::string(id), std::string(VT_TVT_CHANNEL_ID_SIZE - 1, '7'));
    EXPECT_EQ(id[VT_TVT_CHANNEL_ID_SIZE], 'x') << "nothing past the stated size";
}

// A machine whose tuner suits the European tables.
class EuropeanTables : public TunerTables {
protected:
    void Configure() override { ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(MachineConfig::Secam())); }
};

TEST_F(EuropeanTables, AEuropeanCountryNumbersProgrammesAndLoadsBothBands) {
    Open();
    EXPECT_EQ(tuner_.TestCountry("USA"), VTAPI_FAILED) << "a SECAM tuner does not suit system M";
    for (const char* country : {"Germany", "United Kingdom", "France", "Russia"})
        EXPECT_EQ(tuner_.TestCountry(country), VTAPI_OK) << country;
    ASSERT_EQ(tuner_.SetCountry("Germany"), VTAPI_OK);
    EXPECT_EQ(tuner_.Country(), "Germany");
    EXPECT_EQ(tuner_.European(), 1);
    DWORD v = 0;
    EXPECT_EQ(tuner_.MaxChannel(0, 0, &v), VTAPI_OK);
    // E2-E12 are 11 programmes and E21-E69 are 49, together 60. E21 is therefore number 12.
    EXPECT_EQ(v, 60u) << "E2-E12 and E21-E69";
    EXPECT_EQ(tuner_.MaxChannel(0, 1, &v), VTAPI_OK);
    EXPECT_EQ(v, 101u) << "the cable band is loaded too";

    struct Case {
        LONG band, how;
        const char* id;
        DWORD number;
        const char* wantId;
        DWORD wantFrequency, wantNumber;
    };
    const Case cases[] = {
        {0, 3, "", 1, "E2", MHz(48.25), 1},    // programme 1 on the air
        {0, 1, "21", 0, "", MHz(471.25), 12},  // E21, the twelfth air channel, as the air band names it
        {1, 1, "S21", 0, "", MHz(303.25), 32}, // a hyperband channel, on cable only
        {1, 1, "E5", 0, "", MHz(175.25), 14},  // an air slot under its cable number
        {1, 3, "", 4, "S1", MHz(105.25), 4},   // cable: E2-E4, then S1
    };
    for (const Case& c : cases) {
        char id[VT_TVT_CHANNEL_ID_SIZE] = {};
        std::strcpy(id, c.id);
        DWORD frequency = 0, number = c.number;
        EXPECT_EQ(tuner_.Info(h_, c.band, c.how, id, &frequency, &number), VTAPI_OK) << c.id << c.number;
        EXPECT_EQ(frequency, c.wantFrequency) << c.id << c.number;
        EXPECT_EQ(number, c.wantNumber) << c.id << c.number;
        // Only queries by number have the expected identifier filled in; the others pass the
        // identifier themselves.
        if (c.how == 3) {
            EXPECT_STREQ(id, c.wantId);
        }
    }
    // Cable programme 101 (E69) has no air programme of that number: the query refuses it, tuning falls back to it.
    char other[VT_TVT_CHANNEL_ID_SIZE] = {};
    DWORD otherFrequency = 0, otherNumber = 101;
    EXPECT_EQ(tuner_.Info(h_, 0, 3, other, &otherFrequency, &otherNumber), VTAPI_FAILED);
    EXPECT_EQ(tuner_.SetChannel(h_, 101), VTAPI_NO_SIGNAL);
    // VTAPI_NO_SIGNAL says only that no station was found there, so the board is asked where it
    // was tuned. It answers in Hz, and the tolerance of 62,500 is one tuner step.
    const std::int64_t tuned = telvio::sim::Machine::Get()->GetBoard()->TunedFrequencyForTesting();
    EXPECT_LT(std::abs(tuned - 855'250'000), 62'500) << tuned;

    // Adding a cable-only frequency to the air band numbers it after the last programme.
    ASSERT_EQ(tuner_.Add(h_, 0, 61, MHz(231.25)), VTAPI_OK);
    const std::string current = std::string(kTunerFreqKey) + "\\CurrentFreq";
    EXPECT_EQ(RegistryDword(current, "F61"), MHz(231.25));
    EXPECT_EQ(RegistryDword(current, "MaxChannel"), 61u) << "the highest number follows the added one";
    // The requested number 70 is not used: the list ends at 61 after the first addition, so this
    // channel becomes 62 and leaves no gap.
    ASSERT_EQ(tuner_.Add(h_, 0, 70, MHz(238.25)), VTAPI_OK);
    EXPECT_EQ(RegistryDword(current, "F62"), MHz(238.25));
    EXPECT_EQ(RegistryDword(current, "MaxChannel"), 62u);
    // The process's table has grown from 60 to 62 along with the registry.
    EXPECT_EQ(tuner_.MaxChannel(0, 0, &v), VTAPI_OK);
    EXPECT_EQ(v, 62u);
}

} // namespace
