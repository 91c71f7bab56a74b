// Favourite channels in the running program: the big remote's favourites button, channel up and down through
// the favourites only, the switch kept in the registry for the next start, and the preview showing favourites.
#include "ProgramFixture.h"

#include "TelvioStrIds.h"

#include "VideoPlaybackDevice.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "panels/TVSettings.h"
#include "remotes/BigRemote.h"
#include "videownd/TVPreview.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "testing/Screen.h"

#include <set>

namespace {

using namespace programtest;

constexpr UINT kFavoritesButton = 20111;

// The tests start the program first and mark channels afterwards, because the helpers work through
// command_. ClickFavorites goes the user's way, with the mouse on the remote, while UseFavorites
// and Step hand messages straight to the controller.
class Favorites : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // Written before a test calls Start(), so that the program comes up on channel 3, where
        // the step test begins counting.
        SetUserInt(CTVSettings::kChannelsKey, "Last channel", 3);
    }

    // Tunes, marks and locks exactly the channels given.
    void Channels(const std::set<int>& tuned, const std::set<int>& favorites, const std::set<int>& locked = {}) {
        CChannelList* list = command_->GetChannelList();
        // Channels outside a set are cleared, not left alone, so a second call in the same test
        // replaces the marks of the first.
        for (CChannel* c = list->GetFirstChannel(); c; c = list->GetNextChannel()) {
            const int n = c->GetChannelNumber();
            c->SetInMemory(tuned.count(n) ? 1 : 0);
            c->SetFavorite(favorites.count(n) ? 1 : 0);
            c->SetLocked(locked.count(n) ? 1 : 0);
        }
    }
    // Looked up at each call because a test may close and start the program again, and a kept
    // pointer would belong to the earlier run.
    CQuorvelCtrlEx* Button() { return command_->GetBigRemote()->ButtonForTesting(kFavoritesButton); }
    void ClickFavorites() {
        CRect r;
        Button()->GetWindowRect(&r);
        telvio::testing::Click(r.CenterPoint().x, r.CenterPoint().y);
        Show(200);
    }
    void UseFavorites(int on) {
        CCommandUseFavoritesMsg use(on);
        command_->Receive(&use);
    }
    // One step up (0) or down (1); the channel the tuner is on afterwards.
    int Step(int command) {
        CCommandChannelControlMsg step(command, 0, false);
        command_->Receive(&step);
        // EXPECT rather than ASSERT: the fatal macros can only be used in functions that return
        // void.
        EXPECT_TRUE(step.IsAccepted());
        EXPECT_EQ(command_->GetChannelList()->GetCurrentChannel()->GetChannelNumber(),
                  command_->GetPlaybackDevice()->GetChannel())
            << "the list's channel is the one tuned";
        return command_->GetPlaybackDevice()->GetChannel();
    }
    static BYTE StoredFavorites() {
        HKEY key = nullptr;
        // 0xFF means the key could not be opened and 0xFE that the value is missing or not one
        // byte long. Neither equals 0 or 1, so a failed read cannot pass for a stored switch.
        BYTE value = 0xFF;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, CTVSettings::kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return value;
        DWORD size = sizeof value, type = 0;
        if (RegQueryValueExA(key, "Favorites", nullptr, &type, &value, &size) != ERROR_SUCCESS || size != 1)
            value = 0xFE;
        RegCloseKey(key);
        return value;
    }
};

TEST_F(Favorites, TheButtonWithoutAFavouriteChannelShowsTheMessageAndComesUpAgain) {
    ASSERT_TRUE(Start());
    Channels({3, 5, 10}, {});
    ui_.Clear();
    ClickFavorites();
    // Fatal, since the next lines index the first message.
    ASSERT_EQ(s_skinned.size(), 1u) << "one message";
    EXPECT_EQ(s_skinned[0].first, LibraryText(IDS_FAVORITES_TITLE));
    EXPECT_EQ(s_skinned[0].second, LibraryText(IDS_NO_FAVORITE_CHANNELS));
    EXPECT_FALSE(Button()->GetCheck());
    EXPECT_FALSE(command_->GetTVSettings()->GetFavorites());
    EXPECT_EQ(ui_.Count<CCommandUncheckFavoriteButtonMsg>(), 1);
    EXPECT_EQ(ui_.Count<CCommandUseFavoritesMsg>(), 0) << "the request itself goes no further";

    // With a favourite the button stays down; the last favourite gone (the editor's uncheck), it comes up and
    // favourites are off.
    Channels({3, 5, 10}, {5});
    ClickFavorites();
    EXPECT_TRUE(Button()->GetCheck());
    EXPECT_TRUE(command_->GetTVSettings()->GetFavorites());
    // Still the one message from the first click: the second click, with channel 5 a favourite,
    // added none.
    EXPECT_EQ(s_skinned.size(), 1u);
    ui_.Clear();
    // Sent by hand in place of the editor. Unlike the refused click above, this one must lead to a
    // CCommandUseFavoritesMsg.
    CCommandUncheckFavoriteButtonMsg gone;
    command_->Receive(&gone);
    EXPECT_FALSE(Button()->GetCheck());
    EXPECT_FALSE(command_->GetTVSettings()->GetFavorites());
    EXPECT_EQ(ui_.Count<CCommandUseFavoritesMsg>(), 1);
}

TEST_F(Favorites, ChannelUpAndDownVisitOnlyTheReachableFavouritesAndWrap) {
    ASSERT_TRUE(Start());
    // The expected channels below are counted from this one.
    ASSERT_EQ(command_->GetPlaybackDevice()->GetChannel(), 3);
    // 13 is a locked favourite: out of reach while locked channels are.
    Channels({3, 5, 10, 13, 14}, {5, 13, 14}, {13});
    struct StepCase {
        int favorites;
        int command;
        int channel;
    };
    // Each row starts where the one before ended, so rows cannot be reordered or dropped alone.
    // Favourites only: 3 up to 5, up to 14 past the locked 13, up wraps to 5, down wraps to 14,
    // down to 5. With the switch off, 5 goes up to 10, 14 and round to 3, then down to 14 and 10.
    // The last row turns it on again at 10 and goes down to 5.
    const StepCase cases[] = {
        {1, 0, 5},  {1, 0, 14}, {1, 0, 5}, {1, 1, 14}, {1, 1, 5},  // favourites only, with wrap both ways
        {0, 0, 10}, {0, 0, 14}, {0, 0, 3}, {0, 1, 14}, {0, 1, 10}, // every tuned channel but the locked one
        {1, 1, 5},                                                 // from a channel that is no favourite
    };
    ui_.Clear();
    std::vector<int> relayed;
    for (const auto& c : cases) {
        UseFavorites(c.favorites);
        EXPECT_EQ(command_->GetTVSettings()->GetFavorites(), c.favorites != 0);
        EXPECT_EQ(Step(c.command), c.channel) << "favourites " << c.favorites << " command " << c.command;
        // An up step is expected as 0 and a down step as 1000.
        relayed.push_back(c.command * 1000);
    }
    EXPECT_EQ(ui_.channels, relayed) << "each step relayed once";
    EXPECT_EQ(ErrorLog().find("Unable to change channel"), std::string::npos);
}

TEST_F(Favorites, TheSwitchIsStoredUnderTVAndReadAtTheNextStart) {
    ASSERT_TRUE(Start());
    Channels({3, 5}, {5});
    ClickFavorites();
    ASSERT_TRUE(command_->GetTVSettings()->GetFavorites());
    // The registry is read only after the program has closed.
    Close();
    EXPECT_EQ(StoredFavorites(), 1);

    ASSERT_TRUE(Start());
    EXPECT_TRUE(command_->GetTVSettings()->GetFavorites());
    EXPECT_TRUE(Button()->GetCheck()) << "the remote starts with its button down";
    // Switching off again shows that the stored byte follows the switch, since a 1 left from the
    // first run would fail below.
    UseFavorites(0);
    Close();
    EXPECT_EQ(StoredFavorites(), 0);
}

TEST_F(Favorites, ThePreviewOpenedWithFavouritesOnShowsOnlyTheFavourites) {
    ASSERT_TRUE(Start());
    Channels({3, 5, 10, 13}, {5, 13});
    // Switched on before the preview opens, as the filter is checked right after opening.
    UseFavorites(1);
    CCommandTVPreviewMsg open(CCommandTVPreviewMsg::kOpen);
    command_->Receive(&open);
    ASSERT_TRUE(command_->IsTVPreview());
    // This pointer is used again after the close and the second opening, so the test relies on the
    // controller keeping the same preview object.
    CTVPreview* preview = command_->GetTVPreview();
    EXPECT_TRUE(preview->IsFavoritesOnly());
    EXPECT_EQ(preview->GetVisibleChannelNumbers(), (std::vector<int>{5, 13}));
    CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
    command_->Receive(&close);

    // Off again, the next opening shows every tuned channel.
    UseFavorites(0);
    CCommandTVPreviewMsg again(CCommandTVPreviewMsg::kOpen);
    command_->Receive(&again);
    EXPECT_FALSE(preview->IsFavoritesOnly());
    EXPECT_EQ(preview->GetVisibleChannelNumbers(), (std::vector<int>{3, 5, 10, 13}));
}

} // namespace
