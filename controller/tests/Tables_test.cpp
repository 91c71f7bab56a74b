// The controller's tables on their own: the command line's switches, the processor names and the time-shift
// rule, the keypad digits and the AVI split size.
#include "Command.h"
#include "CommandLineInfoEx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses the words as the framework passes them: switches without their "/" or "-".
std::unique_ptr<CCommandLineInfoEx> Parse(const std::vector<std::string>& words) {
    // With no words the loop never runs, so the first case below sees the values the constructor
    // leaves.
    auto info = std::make_unique<CCommandLineInfoEx>();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool flag = !w.empty() && (w[0] == '/' || w[0] == '-');
        // The last argument is true for the final word only: "/s:tuner" then "/c:5" arrive as
        // "s:tuner" with false and "c:5" with true.
        info->ParseParam(flag ? w.c_str() + 1 : w.c_str(), flag, i + 1 == words.size());
    }
    return info;
}

// The words and what the getters must return after them; a request of -1 means the words add up to
// no request.
struct CommandLineCase {
    std::vector<std::string> words;
    int request;
    int source;
    int channel;
    bool record;
};

// The rows work in contrasts: the same source and channel go from request -1 to 0 once "/i:antena"
// is added, and a file drops from 1 to -1 once "/c:4" follows it. The record flag is independent
// of the request: the composite row has it set while the request stays -1.
TEST(CommandLine, SwitchesGiveTheirRequest) {
    const CommandLineCase cases[] = {
        {{}, -1, 0, 0, false},
        {{"/s:tuner", "/c:5"}, -1, 2, 5, false},                 // tuner without a band
        {{"/i:antena", "/s:tuner", "/c:5"}, 0, 2, 5, false},     // watch, nothing recorded
        {{"/p:3", "/t:0"}, 0, 0, 0, true},                       // tick count missing: traced, still a request
        {{"C:\\clip.mpg"}, 1, 0, 0, false},                      // a file to open
        {{"C:\\clip.mpg", "/c:4"}, -1, 0, 4, false},             // a file with a channel: nothing
        {{"/S:tuner", "/C:5"}, -1, 0, 0, false},                 // capitals are not switches
        {{"/x:1", "/q"}, -1, 0, 0, false},                       // unknown and short switches ignored
        {{"/s:composite", "/c:3", "/r:10"}, -1, 0, 3, true},     // recording without a file name
        {{"/c:99999999999999999999"}, -1, 0, 0x7FFFFFFF, false}, // a huge number stops at the int's range
    };
    for (const auto& c : cases) {
        // A new object for each row, since parsed values stay in the object and would leak into
        // the next row.
        auto info = Parse(c.words);
        std::string all;
        for (const auto& w : c.words)
            all += w + " ";
        EXPECT_EQ(info->GetRequest(), c.request) << all;
        EXPECT_EQ(info->GetSource(), c.source) << all;
        EXPECT_EQ(info->GetChannel(), c.channel) << all;
        EXPECT_EQ(info->GetRecordFlag() != 0, c.record) << all;
        EXPECT_TRUE(info->m_bShowSplash) << "the program's parser never clears the splash";
    }
}

// The words alone already give request 0, and setting a channel and a source afterwards must not
// work it out anew. The tick count of 100 is replaced by 5, while program 2 stays as parsed.
TEST(CommandLine, SettersChangeOnlyTheirOwnMember) {
    auto info = Parse({"/p:2", "/t:100"});
    info->SetChannel(7);
    info->SetSource(2);
    info->SetTickCount(5);
    EXPECT_EQ(info->GetRequest(), 0);
    EXPECT_EQ(info->GetProgram(), 2);
    EXPECT_EQ(info->GetChannel(), 7);
    EXPECT_EQ(info->GetTickCount(), 5);
}

struct CpuCase {
    unsigned vendor, family, model;
    const char* name;
};

// The vendor is judged before the family: family 7 is a future processor for vendor 2 but plain
// unknown for vendor 1. Models are not simple ranges either: for vendor 2, family 6, models 8 and
// 10 have a name and 9 between them has none.
TEST(Processor, NamesByVendorFamilyAndModel) {
    const CpuCase cases[] = {
        {2, 4, 0, "Intel 486"},
        {2, 5, 1, "Intel Pentium"},
        {2, 5, 3, "Intel Pentium"},
        {2, 5, 4, "Intel Pentium MMX"},
        {2, 5, 0, "Intel Unknown"},
        {2, 5, 5, "Intel Unknown"},
        {2, 6, 1, "Intel Pentium Pro"},
        {2, 6, 3, "Intel Pentium II"},
        {2, 6, 5, "Intel Pentium II"},
        {2, 6, 6, "Intel Celeron"},
        {2, 6, 7, "Intel Pentium III"},
        {2, 6, 8, "Intel Pentium III"},
        {2, 6, 10, "Intel Pentium III"},
        {2, 6, 9, "Intel Unknown"},
        {2, 6, 11, "Intel Unknown"},
        {2, 3, 0, "Intel Unknown"},
        {2, 7, 0, "Future Intel or AMD"},
        {3, 15, 3, "Future Intel or AMD"},
        {3, 4, 2, "AMD 486"},
        {3, 5, 0, "AMD K5"},
        {3, 5, 3, "AMD K5"},
        {3, 5, 4, "AMD Unknown"},
        {3, 5, 5, "AMD Unknown"},
        {3, 5, 6, "AMD K6"},
        {3, 5, 7, "AMD K6"},
        {3, 5, 8, "AMD K6-2"},
        {3, 5, 9, "AMD K6-3"},
        {3, 5, 15, "AMD K6-3"},
        {3, 6, 2, "AMD K7"},
        {3, 3, 0, "AMD Unknown"},
        {0, 6, 7, "Unknown"},
        {1, 7, 0, "Unknown"},
    };
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(CCommand::CPUName(c.vendor, c.family, c.model)), c.name)
            << c.vendor << " " << c.family << " " << c.model;
}

// The expected clocks fit 94 percent rounded down: 520 * 0.94 = 488.8 gives 488, where rounding to
// nearest would give 489.
TEST(Processor, OnlyTheK7ClockIsCorrected) {
    EXPECT_EQ(CCommand::CorrectedClock("AMD K7", 520), 488u);
    EXPECT_EQ(CCommand::CorrectedClock("AMD K7", 1000), 940u);
    EXPECT_EQ(CCommand::CorrectedClock("AMD K6-2", 520), 520u);
    EXPECT_EQ(CCommand::CorrectedClock("Intel Pentium II", 500), 500u);
}

// A listed name passes at any clock, even 1 MHz; any other needs 490, that value included. The K7
// row uses 488, the corrected clock of a 520 reading, which would fail on clock alone.
TEST(Processor, TimeShiftNeedsAListedProcessorOr490MHz) {
    const struct {
        const char* name;
        unsigned mhz;
        bool possible;
    } cases[] = {
        {"Intel Pentium II", 500, true},
        {"Intel Pentium II", 490, true},
        {"Intel Pentium II", 489, false},
        {"AMD K7", 488, true},
        {"Intel Pentium III", 300, true},
        {"Future Intel or AMD", 1, true},
        {"", 0, false},
        {"AMD K6-2", 489, false},
        {"Intel Celeron", 490, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCommand::IsTimeShiftProcessor(c.name, c.mhz), c.possible) << c.name << " " << c.mhz;
}

// Index 0 holds the units, so {5, 2, 1} is 5 + 2 * 10 + 1 * 100 = 125. No digits give 0.
TEST(Keypad, DigitsFormTheChannelUnitsFirst) {
    EXPECT_EQ(CCommand::ConvertDigits2Channel({}), 0);
    EXPECT_EQ(CCommand::ConvertDigits2Channel({7}), 7);
    EXPECT_EQ(CCommand::ConvertDigits2Channel({2, 1}), 12);
    EXPECT_EQ(CCommand::ConvertDigits2Channel({5, 2, 1}), 125);
}

TEST(Recording, AnAviPartIsSplitAt1950MBOfTheFileAsWritten) {
    // The 64-bit type matters: 2048 * mb is 2147483648, one more than a 32-bit int can hold.
    const LONGLONG mb = 1024LL * 1024;
    // A negative size must count as below the limit, not wrap to a huge unsigned one and force a
    // split.
    EXPECT_FALSE(CCommand::IsAviSplitDue(-1));
    EXPECT_FALSE(CCommand::IsAviSplitDue(1950 * mb - 1));
    EXPECT_TRUE(CCommand::IsAviSplitDue(1950 * mb));
    EXPECT_TRUE(CCommand::IsAviSplitDue(2048 * mb));
}

} // namespace
