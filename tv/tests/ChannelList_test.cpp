// The channel list over the registry: first-run defaults, stepping, recall, sorting, deleting, European moves and
// adds, what is stored where, and broken or refused registry values.
#include "channels/ChannelList.h"

#include "TvTestSupport.h"

#include "testing/RunTool.h"

#include <cstring>

using tvtest::ChannelKey;
using tvtest::kChannelsKey;
using tvtest::Read;
using tvtest::TvTest;
using tvtest::WriteInt;

namespace {

// The position of the walk is kept inside the list, because GetNextChannel takes no argument.
// Calling this in the middle of another walk over the same list would move that walk's position
// too.
std::vector<int> ViewNumbers(CChannelList& list) {
    std::vector<int> numbers;
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel())
        numbers.push_back(c->GetChannelNumber());
    return numbers;
}

// Gives program numbers in view order. A European list with dense numbers reads 1, 2, 3 and so on,
// so one comparison checks both the order and the numbering.
std::vector<int> ViewPrograms(CChannelList& list) {
    std::vector<int> programs;
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel())
        programs.push_back(c->GetProgram());
    return programs;
}

// Returns -12345 when the value is missing or is not four bytes long, a number that no test here
// expects. The registry type is not looked at, only the size.
int StoredInt(int channel, const char* name) {
    const tvtest::Stored s = Read(HKEY_LOCAL_MACHINE, ChannelKey(channel), name);
    int value = -12345;
    if (s.found && s.data.size() == 4)
        std::memcpy(&value, s.data.data(), 4);
    return value;
}

} // namespace

TEST_F(TvTest, FirstRunGivesDefaultsAndOrdersInChannelNumberOrderAndStoresThemUnderTheMachineKey) {
    {
        // The list lives in its own block, so it is destroyed before the registry is read below.
        // The checks then hold whether a value is written at once or when its object goes.
        CChannelList list(kChannelsKey, 2, 6, false, 0);
        ASSERT_EQ(list.GetCount(), 5u);
        int expectedOrder = 1;
        // Channel numbers start at 2 and orders at 1, so the two always differ by one here:
        // channel 2 has order 1 and channel 6 has order 5. A mix-up of the two would show.
        for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel(), ++expectedOrder) {
            const int n = c->GetChannelNumber();
            EXPECT_EQ(n, expectedOrder + 1);
            EXPECT_STREQ(c->GetName(), ("Channel " + std::to_string(n)).c_str());
            // The default program number is the position in the band counted from 1. With the band
            // starting at 2, channel 2 gets program 1 and channel 6 gets program 5.
            EXPECT_EQ(c->GetProgram(), n - 2 + 1);
            EXPECT_EQ(c->GetOrder(), expectedOrder);
            EXPECT_EQ(c->IsInMemory(), 1);
            EXPECT_EQ(c->IsFavorite(), 0);
            EXPECT_EQ(c->IsLocked(), 0);
        }
        EXPECT_EQ(list.GetCurrentChannel()->GetChannelNumber(), 2);
        // Moves off the starting channel 2, so that the stored value can be told from the default.
        list.SetChannel(5);
    }
    // Channel 4 is the third of the band 2 to 6, hence program 3. Channel 6 is the fifth, hence
    // order 5.
    EXPECT_EQ(StoredInt(4, "Program"), 3);
    EXPECT_EQ(StoredInt(6, "Order"), 5);
    // The current channel is remembered for the user, and the list starts there next time.
    const tvtest::Stored last = Read(HKEY_CURRENT_USER, kChannelsKey, "Last channel");
    ASSERT_TRUE(last.found);
    EXPECT_EQ(last.type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(last.data.size(), 4u);
    // The integer is stored with its low byte first, so for channel numbers below 256 the first
    // byte is the whole number.
    EXPECT_EQ(last.data[0], 5);
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, kChannelsKey, "Last channel").found);
    CChannelList again(kChannelsKey, 2, 6, false, 0);
    EXPECT_EQ(again.GetCurrentChannel()->GetChannelNumber(), 5);

    // The same values are looked at once more through the registry tool, whose text output also
    // shows the type and size of each value.
    const telvio::testing::ToolResult machine =
        telvio::testing::RunTool(REGTOOL_PATH, {"dump", std::string("HKLM\\") + kChannelsKey});
    ASSERT_EQ(machine.exitCode, 0) << machine.err;
    // The two ends of the band stand for the channels between them.
    for (const char* line : {"Channel 2", "Channel 6"})
        EXPECT_NE(machine.out.find(line), std::string::npos) << line << " in\n" << machine.out;
    const telvio::testing::ToolResult channel =
        telvio::testing::RunTool(REGTOOL_PATH, {"dump", std::string("HKLM\\") + ChannelKey(6)});
    ASSERT_EQ(channel.exitCode, 0) << channel.err;
    // The name is a string, while the number, the order and the three flags are stored as four
    // binary bytes each.
    for (const char* line : {"\"Name\" REG_SZ", "\"Program\" REG_BINARY 4", "\"Order\" REG_BINARY 4",
                             "\"In Memory\" REG_BINARY 4", "\"Favorite\" REG_BINARY 4", "\"Locked\" REG_BINARY 4"})
        EXPECT_NE(channel.out.find(line), std::string::npos) << line << " in\n" << channel.out;
    const telvio::testing::ToolResult user =
        telvio::testing::RunTool(REGTOOL_PATH, {"dump", std::string("HKCU\\") + kChannelsKey});
    ASSERT_EQ(user.exitCode, 0) << user.err;
    EXPECT_NE(user.out.find("\"Last channel\" REG_BINARY 4"), std::string::npos) << user.out;
    // The user's key holds the current channel but no channel keys, so the channel settings are
    // shared by the users of the machine.
    EXPECT_EQ(user.out.find("Channel 2"), std::string::npos) << user.out;
}

TEST_F(TvTest, SteppingSkipsUntunedNonFavouriteAndLockedChannelsAndWraps) {
    CChannelList list(kChannelsKey, 1, 6, false, 0);
    // After these lines channels 1 and 5 are plain, 2 is untuned, 3 is locked, 4 is a favourite
    // and 6 is a locked favourite. Without the password the reachable channels are 1, 4 and 5, and
    // the only reachable favourite is 4.
    list.GetChannel(2)->SetInMemory(0);
    list.GetChannel(3)->SetLocked(1);
    list.GetChannel(4)->SetFavorite(1);
    list.GetChannel(6)->SetFavorite(1);
    list.GetChannel(6)->SetLocked(1);
    struct Case {
        const char* what;
        bool forward;
        bool favorites;
        int from;
        int expected;
    } cases[] = {
        {"next skips untuned and locked", true, false, 1, 4},
        {"next wraps at the end", true, false, 5, 1},
        {"previous skips the same", false, false, 4, 1},
        {"previous wraps at the start past a locked favourite", false, false, 1, 5},
        {"favourites only: the one accessible favourite stays", true, true, 4, 4},
        {"favourites only from elsewhere", false, true, 1, 4},
    };
    // Two traces: forward from 5 meets the locked 6, wraps and stops at 1. Favourites only,
    // backward from 1, wraps to the locked 6, passes 5, which is no favourite, and stops at 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own start, because the steps and the recall of the case before have
        // moved the current channel.
        ASSERT_TRUE(list.SetChannel(c.from));
        CChannel* got = c.forward ? list.NextChannel(c.favorites) : list.PreviousChannel(c.favorites);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->GetChannelNumber(), c.expected);
        // Stepping always remembers where it started.
        EXPECT_EQ(list.LastChannel()->GetChannelNumber(), c.from);
    }
    // Once the password was given, locked channels are reached like any other.
    list.SetLockedChannelsAccessible();
    list.SetChannel(1);
    // Channel 2 is still untuned and skipped, but the locked 3 now counts. With favourites only,
    // the step from 4 passes 5 and reaches the locked 6.
    EXPECT_EQ(list.NextChannel(false)->GetChannelNumber(), 3);
    list.SetChannel(4);
    EXPECT_EQ(list.NextChannel(true)->GetChannelNumber(), 6);
}

TEST_F(TvTest, SteppingWithNothingToReachKeepsTheCurrentChannelAndStillRemembersIt) {
    CChannelList list(kChannelsKey, 1, 4, false, 0);
    // Two changes leave 2 as the remembered channel and 3 as the current one. If a step that finds
    // nothing did not remember its start, the recall further down could not give 3.
    list.SetChannel(2);
    list.SetChannel(3);
    EXPECT_EQ(list.NextChannel(true)->GetChannelNumber(), 3); // no favourite at all
    // Untuning every channel, the current one included, leaves the step nowhere to stop, and it
    // must still end and return channel 3.
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel())
        c->SetInMemory(0);
    EXPECT_EQ(list.PreviousChannel(false)->GetChannelNumber(), 3);
    EXPECT_EQ(list.LastChannel()->GetChannelNumber(), 3);
    // A number outside the list: none, the current stays, and it is remembered all the same.
    list.SetChannel(1);
    // The failed change still counts as a change for the recall. Before it the remembered channel
    // was 3, and after it both the current and the remembered channel are 1.
    EXPECT_EQ(list.SetChannel(40), nullptr);
    EXPECT_EQ(list.GetCurrentChannel()->GetChannelNumber(), 1);
    EXPECT_EQ(list.LastChannel()->GetChannelNumber(), 1);
}

TEST_F(TvTest, RecallTwiceReturnsToWhereItStarted) {
    CChannelList list(kChannelsKey, 1, 9, false, 0);
    list.SetChannel(3);
    list.SetChannel(7);
    // A recall exchanges the current and the remembered channel. It goes to 3 and remembers 7, so
    // the second recall goes back to 7.
    EXPECT_EQ(list.LastChannel()->GetChannelNumber(), 3);
    EXPECT_EQ(list.LastChannel()->GetChannelNumber(), 7);
    EXPECT_EQ(list.GetCurrentChannel()->GetChannelNumber(), 7);
}

// "Last channel" is the channel shown, stored as it changes: a program that is killed starts again on it. The
// channel before it, which recall goes back to, is not stored.
TEST_F(TvTest, TheChannelShownIsStoredAtEachChange) {
    CChannelList list(kChannelsKey, 1, 9, false, 0);
    // Reads the registry while the list is still alive, which is what proves that the value is not
    // left for the destructor. The first byte is enough for channels up to 9, and -1 means that
    // nothing is stored.
    const auto stored = [] {
        const tvtest::Stored last = Read(HKEY_CURRENT_USER, kChannelsKey, "Last channel");
        return last.found ? static_cast<int>(last.data[0]) : -1;
    };
    // The steps build on each other. The recall after 7 shows 3, next goes to 4 and remembers 3,
    // the second recall returns to 3, and previous then gives 2.
    struct Step {
        const char* what;
        std::function<CChannel*()> change;
        int shown;
    } steps[] = {
        {"go to 3", [&] { return list.SetChannel(3); }, 3},
        {"go to 7", [&] { return list.SetChannel(7); }, 7},
        {"recall", [&] { return list.LastChannel(); }, 3},
        {"next", [&] { return list.NextChannel(false); }, 4},
        {"recall", [&] { return list.LastChannel(); }, 3},
        {"previous", [&] { return list.PreviousChannel(false); }, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NE(step.change(), nullptr);
        EXPECT_EQ(list.GetCurrentChannel()->GetChannelNumber(), step.shown);
        EXPECT_EQ(stored(), step.shown);
    }
}

TEST_F(TvTest, SortsBySixKeysWithTheNameRuleAndAnyOtherKeyOnlyRenumbers) {
    CChannelList list(kChannelsKey, 1, 5, false, 0);
    const char* names[] = {"News 24", "ABD", "News", "abc", "Zeta"};
    for (int n = 1; n <= 5; ++n)
        list.GetChannel(n)->SetName(names[n - 1]);
    // The comparison ignores case: "abc" comes before "ABD", though a plain byte comparison would
    // put the capitals first. A name that is the beginning of another, as "News" is of "News 24",
    // comes first.
    list.Sort(CChannelList::kByName);
    std::vector<std::string> sorted;
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel())
        sorted.push_back(static_cast<LPCTSTR>(c->GetName()));
    EXPECT_EQ(sorted, (std::vector<std::string>{"abc", "ABD", "News", "News 24", "Zeta"}));

    list.Sort(CChannelList::kByChannel);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{1, 2, 3, 4, 5}));
    // Exchanging the program numbers of the two outer channels makes program order differ from
    // channel order: 5 now comes first and 1 last, with the middle unchanged.
    list.GetChannel(1)->SetProgram(5);
    list.GetChannel(5)->SetProgram(1);
    list.Sort(CChannelList::kByProgram);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{5, 2, 3, 4, 1}));
    list.Sort(CChannelList::kByChannel);
    struct Case {
        int key;
        int flagged;
    } cases[] = {{CChannelList::kByInMemory, 4}, {CChannelList::kByFavorite, 3}, {CChannelList::kByLocked, 5}};
    // Channel 4 is the one channel left tuned, 3 the one favourite and 5 the one locked, so the
    // first row is enough to show that flagged channels are sorted to the front.
    list.GetChannel(1)->SetInMemory(0);
    list.GetChannel(2)->SetInMemory(0);
    list.GetChannel(3)->SetInMemory(0);
    list.GetChannel(5)->SetInMemory(0);
    list.GetChannel(3)->SetFavorite(1);
    list.GetChannel(5)->SetLocked(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Goes back to channel order first, so that a case cannot pass on the order left by the
        // one before it.
        list.Sort(CChannelList::kByChannel);
        list.Sort(c.key);
        EXPECT_EQ(list.GetFirstChannel()->GetChannelNumber(), c.flagged);
    }
    // Key 7: no position changes, every order renumbered from 0.
    const std::vector<int> before = ViewNumbers(list);
    // Gives every channel the same order, so that the numbers 0 to 4 found afterwards can only
    // come from the Sort call.
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel())
        c->SetOrder(99);
    list.Sort(7);
    EXPECT_EQ(ViewNumbers(list), before);
    int i = 0;
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel(), ++i)
        EXPECT_EQ(c->GetOrder(), i);
}

TEST_F(TvTest, DeletingForgetsTheChannelKeepsItAndRenumbersTheOnesAfterIt) {
    // The band 2 to 69 has 68 channels, with program numbers 1 to 68, and channel 5 starts as
    // program 4.
    CChannelList list(kChannelsKey, 2, 69, true, 0);
    CChannel* doomed = list.GetChannel(5);
    doomed->SetLocked(1);
    doomed->SetFavorite(1);
    doomed->SetName("Sport");
    // The lock flag belongs to the channel and the count to the list, so a test that locks a
    // channel by hand raises both. Deleting has to bring the count back to 0.
    list.IncrementLockedCount();
    list.DeleteChannel(doomed);
    EXPECT_EQ(list.GetCount(), 68u);
    // A deleted channel is not removed: the pointer stays valid and the count stays 68. It is
    // untuned, gets its default name back and takes the last program number.
    EXPECT_EQ(doomed->GetProgram(), 68);
    EXPECT_EQ(doomed->IsInMemory(), 0);
    EXPECT_EQ(doomed->IsFavorite(), 0);
    EXPECT_EQ(doomed->IsLocked(), 0);
    EXPECT_STREQ(doomed->GetName(), "Channel 5");
    EXPECT_EQ(list.GetNumberOfLockedChannels(), 0);
    // Channels after it moved up one program number; European mode keeps the view in program order.
    EXPECT_EQ(list.GetChannel(6)->GetProgram(), 4);
    // Channel 4 had program 3, ahead of the deleted program 4, so it keeps its number.
    EXPECT_EQ(list.GetChannel(4)->GetProgram(), 3);
    const std::vector<int> programs = ViewPrograms(list);
    EXPECT_TRUE(std::is_sorted(programs.begin(), programs.end()));
    // The index counts from 0, so 67 is the last of the 68 view positions.
    EXPECT_EQ(list.FindChannelIterator(doomed), 67u);
}

TEST_F(TvTest, EuropeanMovesAndAddsKeepProgramNumbersDense) {
    CChannelList list(kChannelsKey, 1, 6, true, 0);
    // Channel 5 (program 5) up by 3 becomes program 2; programs 2..4 move down one.
    list.MoveChannel(list.GetChannel(5), CChannelList::kUp, 3);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{1, 5, 2, 3, 4, 6}));
    EXPECT_EQ(ViewPrograms(list), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // And down again by 2.
    list.MoveChannel(list.GetChannel(5), CChannelList::kDown, 2);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{1, 2, 3, 5, 4, 6}));
    EXPECT_EQ(ViewPrograms(list), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // A count beyond the ends is held at the end.
    list.MoveChannel(list.GetChannel(2), CChannelList::kUp, 10);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{2, 1, 3, 5, 4, 6}));
    // Adding tunes the channel and puts it under the program number asked for.
    list.GetChannel(6)->SetInMemory(0);
    // Channel 6 goes from program 6 to 1, and the five channels before it move down one.
    list.AddChannel(6, 1);
    EXPECT_EQ(list.GetChannel(6)->IsInMemory(), 1);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{6, 2, 1, 3, 5, 4}));
    EXPECT_EQ(ViewPrograms(list), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // A channel that is already tuned is moved from where it stands: 6 leaves program 1 for 4, so
    // 2, 1 and 3 move up one while 5 and 4 stay.
    list.AddChannel(6, 4);
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{2, 1, 3, 6, 5, 4}));
    // The view positions are the orders.
    int i = 0;
    // These orders count from 0, whereas the first-run orders of the list that is not European
    // count from 1.
    for (CChannel* c = list.GetFirstChannel(); c; c = list.GetNextChannel(), ++i)
        EXPECT_EQ(c->GetOrder(), i);
}

TEST_F(TvTest, NonEuropeanAddOnlyTunesAndResetRestoresDefaults) {
    CChannelList list(kChannelsKey, 1, 4, false, 0);
    list.GetChannel(3)->SetInMemory(0);
    // Program 9 is neither the default 3 nor the requested 1, so it shows that AddChannel leaves
    // the number alone in this mode.
    list.GetChannel(3)->SetProgram(9);
    list.AddChannel(3, 1);
    EXPECT_EQ(list.GetChannel(3)->IsInMemory(), 1);
    EXPECT_EQ(list.GetChannel(3)->GetProgram(), 9);
    list.GetChannel(2)->SetLocked(1);
    list.IncrementLockedCount();
    list.GetChannel(2)->SetName("Kids");
    // With channel 2 named "Kids" this sort puts it behind the three default names, so the reset
    // has an order to restore as well as values.
    list.Sort(CChannelList::kByName);
    list.ResetChannelList();
    EXPECT_EQ(ViewNumbers(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.GetNumberOfLockedChannels(), 0);
    EXPECT_STREQ(list.GetChannel(2)->GetName(), "Channel 2");
    // The reset replaces the 9 set above by the default, which equals the channel number because
    // the band starts at 1.
    EXPECT_EQ(list.GetChannel(3)->GetProgram(), 3);
}

TEST_F(TvTest, CountsLockLimitAndFirstUnlockedChannel) {
    CChannelList list(kChannelsKey, 1, 3, false, 0);
    for (int n : {1, 2}) {
        list.GetChannel(n)->SetLocked(1);
        list.IncrementLockedCount();
    }
    // The limit is one less than the number of channels, so that one always stays unlocked: two
    // locks for three channels.
    EXPECT_TRUE(list.IsLockLimitReached());
    // The search begins with the channel it is given: from 3 it returns 3 itself, and from 1 it
    // passes the locked 1 and 2.
    EXPECT_EQ(list.FindFirstUnlockedChannel(list.GetChannel(3))->GetChannelNumber(), 3);
    EXPECT_EQ(list.FindFirstUnlockedChannel(list.GetChannel(1))->GetChannelNumber(), 3);
    // With the last channel locked too the search ends with null, so callers have to expect that
    // result.
    list.GetChannel(3)->SetLocked(1);
    EXPECT_EQ(list.FindFirstUnlockedChannel(list.GetChannel(1)), nullptr);
    list.GetChannel(2)->SetFavorite(1);
    list.GetChannel(3)->SetFavorite(1);
    list.GetChannel(3)->SetInMemory(0);
    EXPECT_EQ(list.GetNumberOfFavoriteChannels(), 0); // locked favourites are out of reach
    list.ResetAllLockedChannels();
    EXPECT_EQ(list.GetNumberOfLockedChannels(), 0);
    EXPECT_FALSE(list.IsLockLimitReached());
    EXPECT_EQ(list.GetNumberOfFavoriteChannels(), 2);
    // Channels 2 and 3 are both favourites again, but 3 is untuned, so just channel 2 passes both
    // tests and the walk ends after it.
    EXPECT_EQ(list.GetNumberOfTunedAndFavoriteChannels(), 1);
    EXPECT_EQ(list.GetFirstTunedAndFavoriteChannel()->GetChannelNumber(), 2);
    EXPECT_EQ(list.GetNextTunedAndFavoriteChannel(), nullptr);
    EXPECT_EQ(list.GetNumberOfTunedChannels(), 2);
    // A one-channel band is at its limit with no lock at all.
    CChannelList single("Software\\Vorkel\\Telvio\\TV\\Single", 7, 7, false, 0);
    // One channel less one gives a limit of 0, which a count of 0 already reaches.
    EXPECT_TRUE(single.IsLockLimitReached());
}

TEST_F(TvTest, StoredValuesAreReadBackAndBrokenOnesReadAsDefaults) {
    // The values are written before the list is built, so that it finds them on loading. Program 7
    // lies outside the four channels of the band and is still taken as stored.
    WriteInt(HKEY_LOCAL_MACHINE, ChannelKey(1), "Program", 7);
    WriteInt(HKEY_LOCAL_MACHINE, ChannelKey(1), "Favorite", 1);
    const DWORD dword = 5;
    // Right size but wrong type: a REG_DWORD of 5 is passed over and channel 2 keeps its default
    // program 2.
    tvtest::Write(HKEY_LOCAL_MACHINE, ChannelKey(2), "Program", REG_DWORD, &dword, 4);
    const short two = 1;
    // Right type but wrong size: two bytes are not taken as a flag, so the channel reads as
    // unlocked.
    tvtest::Write(HKEY_LOCAL_MACHINE, ChannelKey(2), "Locked", REG_BINARY, &two, 2);
    // A stored name that is too long is dropped as a whole in favour of the default, unlike one
    // passed to SetName, which is cut to its first 21 characters at the end of this test.
    const std::string longName(300, 'x');
    tvtest::Write(HKEY_LOCAL_MACHINE, ChannelKey(3), "Name", REG_SZ, longName.c_str(),
                  static_cast<DWORD>(longName.size() + 1));
    tvtest::Write(HKEY_LOCAL_MACHINE, ChannelKey(3), "Order", REG_SZ, "1", 2);
    WriteInt(HKEY_LOCAL_MACHINE, ChannelKey(4), "Locked", 1);
    CChannelList list(kChannelsKey, 1, 4, false, 0);
    EXPECT_EQ(list.GetChannel(1)->GetProgram(), 7);
    EXPECT_EQ(list.GetChannel(1)->IsFavorite(), 1);
    EXPECT_EQ(list.GetChannel(2)->GetProgram(), 2);
    EXPECT_EQ(list.GetChannel(2)->IsLocked(), 0);
    EXPECT_STREQ(list.GetChannel(3)->GetName(), "Channel 3");
    // A lock found in the registry is counted on loading, with no call to IncrementLockedCount.
    EXPECT_EQ(list.GetNumberOfLockedChannels(), 1);
    list.GetChannel(1)->SetName("A name of thirty characters!!");
    EXPECT_STREQ(list.GetChannel(1)->GetName(), "A name of thirty char");
}

TEST_F(TvTest, ABandBeyondAnyTunersIsCutAndTraced) {
    {
        // Refused, so that the channels do not each write six values.
        telvio::testing::ScopedMachineWritesRefused refused;
        // The band 0 to 0xFFFFFFFF has 4294967296 channels, one more than a 32-bit number can
        // hold, and the trace below must give that size in full. The list keeps 256 channels, 0 to
        // 255.
        CChannelList list(kChannelsKey, 0, 0xFFFFFFFFu, false, 0);
        EXPECT_EQ(list.GetCount(), 256u);
        EXPECT_EQ(list.GetMaxChannel(), 255u);
        EXPECT_EQ(list.GetCurrentChannel()->GetChannelNumber(), 0);
    }
    EXPECT_NE(ErrorLog().find("CChannelList::CChannelList -> Band of 4294967296"), std::string::npos) << ErrorLog();
    // An empty band: no first channel, no current one, and no crash on the way out.
    CChannelList empty("Software\\Vorkel\\Telvio\\TV\\Empty", 5, 4, false, 0);
    EXPECT_EQ(empty.GetCurrentChannel(), nullptr);
    // On an empty band GetFirstChannel throws, while GetCurrentChannel and NextChannel return
    // null. Code that walks a list which may be empty has to handle the exception.
    EXPECT_THROW(empty.GetFirstChannel(), CChannelListException);
    EXPECT_EQ(empty.NextChannel(false), nullptr);
}

TEST_F(TvTest, WithTheMachineHiveRefusedTheWritesAreTracedAndTheListGoesOn) {
    {
        // Declared before the list and so destroyed after it: the writes are still refused while
        // the list and its channels go, which is when the traced saving takes place.
        telvio::testing::ScopedMachineWritesRefused refused;
        CChannelList list(kChannelsKey, 1, 3, false, 0);
        list.GetChannel(2)->SetName("Kept in memory");
        EXPECT_STREQ(list.GetChannel(2)->GetName(), "Kept in memory");
        list.SetChannel(3);
    }
    // Nothing was written later either, once writing was allowed again at the end of the block.
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, ChannelKey(2), "Name").found);
    EXPECT_NE(ErrorLog().find("CRegistryPersistence::~CRegistryPersistence -> Error saving"), std::string::npos)
        << ErrorLog();
    // The user's hive still takes the current channel.
    const tvtest::Stored last = Read(HKEY_CURRENT_USER, kChannelsKey, "Last channel");
    ASSERT_TRUE(last.found);
    EXPECT_EQ(last.data[0], 3);
}
