/*
 * Checks the message classes as plain carriers of data: what each constructor fills in, what stays
 * at its default and which classes can be accepted. A table pairs a factory for each class with a
 * check of its fields and a flag for CCommandMessage ancestry. One test walks the table, checks
 * the defaults before it touches the accepted flag and collects the run-time types to show that no
 * two rows share one. The other test covers constructor forms that route an argument to different
 * fields or normalise it. No dispatcher takes part.
 */
#include "messaging/CaptureDeviceMessages.h"
#include "messaging/ChannelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace {

// One row per message class: built with the constructor its senders use, the fields no argument sets must
// read 0, null or empty.
struct Row {
    // Serves as the trace label on failure and is also searched for in the run-time type name, so
    // it must be the class's exact spelling.
    const char* name;
    // Builds a fresh object on each call and hands over ownership, so changes made to one message
    // cannot leak into a later check.
    std::function<std::unique_ptr<CMessage>()> make;
    // Expects a message made by the same row; the cast inside it is not checked at run time.
    std::function<bool(CMessage*)> defaultsHold;
    // True if the class derives from CCommandMessage and therefore carries the accepted flag.
    bool command;
};

// An unchecked downcast: with a message of another class the behaviour is undefined, so a row's
// construct and Class arguments must name the same type.
template <class M> M* As(CMessage* message) {
    return static_cast<M*>(message);
}

// Builds a row from a class, a constructor call, a condition on m and the command flag. Class is
// also turned into the name string, so the two cannot drift apart. ROW(CFrequencyFoundMsg,
// CFrequencyFoundMsg(5), ...) makes a factory running new CFrequencyFoundMsg(5) and a check in
// which m is a CFrequencyFoundMsg pointer. Rows whose condition is just true never use m, hence
// maybe_unused. Commas in an argument must sit inside parentheses, or the preprocessor splits the
// argument there.
#define ROW(Class, construct, check, isCommand)                                                                        \
    Row {                                                                                                              \
#Class, [] { return std::unique_ptr<CMessage>(new construct); },                                               \
            [](CMessage* message) {                                                                                    \
                [[maybe_unused]] auto* m = As<Class>(message);                                                         \
                return check;                                                                                          \
            },                                                                                                         \
            isCommand       \
    }

// Built on the first call and shared afterwards, so the returned reference stays valid between
// calls. A new message class gets one row here. Two rows pick their values with care: the video
// position passes 0x100, whose low byte is 0, so IsRepaint must be false although the int is not
// zero; the aspect ratio passes a float, which selects the ratio constructor and leaves the first
// value 0 and the third 1.
const std::vector<Row>& Catalogue() {
    static const std::vector<Row> rows = {
        ROW(CFrequencyFoundMsg, CFrequencyFoundMsg(5), m->GetFrequency() == 5, false),
        ROW(CFrequencySearchedMsg, CFrequencySearchedMsg(1, 2, "S12"),
            m->GetFrequency() == 1 && m->GetValue() == 2 && m->GetChannelID() == CString("S12"), false),
        ROW(CTopLimitFrequencyReachedMsg, CTopLimitFrequencyReachedMsg(), true, false),
        ROW(CCCDataMsg, CCCDataMsg(nullptr), m->GetData() == nullptr, false),
        ROW(CCommandQueryFrequencyMsg, CCommandQueryFrequencyMsg(CCommandQueryFrequencyMsg::ByChannelNumber(7, 1)),
            m->GetQueryType() == 1 && m->GetChannelNumber() == 7 && m->GetFrequency() == 0 &&
                m->GetChannelID().IsEmpty(),
            true),
        ROW(CCommandSetFrequencyMsg, CCommandSetFrequencyMsg(1, 2), m->GetFrequency() == 1, true),
        ROW(CCommandStartSearchFrequencyMsg, CCommandStartSearchFrequencyMsg(nullptr, 1, 48250),
            m->GetStartFrequency() == 48250 && m->GetBand() == 1, true),
        ROW(CCommandStopSearchFrequencyMsg, CCommandStopSearchFrequencyMsg(), true, true),
        ROW(CCommandAddNewChannelMsg, CCommandAddNewChannelMsg(1, 2, 3, 4, 1),
            m->GetFirstValue() == 1 && m->GetThirdValue() == 3 && m->GetBand() == 1, true),
        ROW(CCommandQueryProgramNumberMsg, CCommandQueryProgramNumberMsg(4), m->GetValue() == 4, true),
        ROW(CCommandQueryMinMaxChannel, CCommandQueryMinMaxChannel(2),
            m->GetBand() == 2 && m->GetMinChannel() == 0 && m->GetMaxChannel() == 0, true),
        ROW(CCommandQueryFrequencyRangeMsg, CCommandQueryFrequencyRangeMsg(2),
            m->GetMinFrequency() == 0 && m->GetMaxFrequency() == 0, true),
        ROW(CCommandQueryBandMsg, CCommandQueryBandMsg(), m->GetBand() == 0, true),
        ROW(CCommandQueryHighlightChannelInfo, CCommandQueryHighlightChannelInfo(), m->GetChannel() == 0, true),
        ROW(CCommandChannelControlMsg, CCommandChannelControlMsg(3, 12, true),
            m->GetCommand() == 3 && m->GetNumber() == 12 && m->IsProgramNumber(), true),
        ROW(CCommandAddChannelStateMsg, CCommandAddChannelStateMsg(1), m->GetState() == 1, true),
        ROW(CCommandSetSourceMsg, CCommandSetSourceMsg(2, 0), m->GetSource() == 2, true),
        ROW(CCommandInputStandardMsg, CCommandInputStandardMsg(16), m->GetStandard() == 16, true),
        ROW(CCommandTVOutMsg, CCommandTVOutMsg(1), m->GetTVOut() == 1, true),
        ROW(CCommandTVPreviewMsg, CCommandTVPreviewMsg(0), m->GetPreview() == nullptr, true),
        ROW(CCommandUncheckFavoriteButtonMsg, CCommandUncheckFavoriteButtonMsg(), true, false),
        ROW(CEpgEvent, CEpgEvent(3), m->GetEvent() == 3, false),
        ROW(CCommandSetupCCMsg, CCommandSetupCCMsg(2), m->GetOnOff() == 1 && m->GetFlag() == 0 && m->GetService() == 0,
            true),
        ROW(CCommandMediaControlMsg, CCommandMediaControlMsg(CCommandMediaControlMsg::kStop, 1),
            m->GetKind() == 1 && m->GetArgument() == 0 && m->GetSecondArgument() == 0, true),
        ROW(CPlaybackPositionMsg, CPlaybackPositionMsg(0.0, 1), m->GetPosition() == 0.0 && m->IsEnded() == 1, false),
        ROW(CProgressBarUpdatePositionMsg, CProgressBarUpdatePositionMsg(2.5), m->GetPosition() == 2.5, false),
        ROW(CProgressBarSetLengthMsg, CProgressBarSetLengthMsg(60.0), m->GetLength() == 60.0, false),
        ROW(CProgressBarShowMsg, CProgressBarShowMsg(1), m->GetShow() == 1, false),
        ROW(CCommandSetPlaybackFileMsg, CCommandSetPlaybackFileMsg("C:\\a.avi"), m->GetPath() == "C:\\a.avi", false),
        ROW(CCommandLineOpenMsg, CCommandLineOpenMsg("C:\\b.avi"), m->GetFile() == "C:\\b.avi", false),
        ROW(CCommandAddPlaylistFileMsg, CCommandAddPlaylistFileMsg("C:\\c.avi"), m->GetPath() == "C:\\c.avi", true),
        ROW(CCommandRemovePlaylistFileMsg, CCommandRemovePlaylistFileMsg("C:\\d.avi"), m->GetPath() == "C:\\d.avi",
            true),
        ROW(CCommandLoadPresetMsg, CCommandLoadPresetMsg("Best"), m->GetPresetName() == "Best", false),
        ROW(CCommandUpdateTimerProgramMsg, CCommandUpdateTimerProgramMsg(nullptr), m->GetProgram() == nullptr, false),
        ROW(CCommandSnapshotMsg, CCommandSnapshotMsg(), true, true),
        ROW(CTimeshiftStartMsg, CTimeshiftStartMsg(1), m->GetStarted() == 1, false),
        ROW(CTimeshiftUpdateMaxTimeMsg, CTimeshiftUpdateMaxTimeMsg(600), m->GetLength() == 600, false),
        ROW(CTimeshiftUpdateProgressbarMsg, CTimeshiftUpdateProgressbarMsg(5, 600),
            m->GetPosition() == 5 && m->GetLength() == 600, false),
        ROW(CTimeshiftSettingChangedMsg, CTimeshiftSettingChangedMsg(), true, false),
        ROW(CRemoteUncheckTimeshiftButtonMsg, CRemoteUncheckTimeshiftButtonMsg(), true, false),
        ROW(CCommandActivateAppMsg, CCommandActivateAppMsg(1), m->IsActive() == 1, false),
        ROW(CCommandUpdatePositionMsg, CCommandUpdatePositionMsg(), true, false),
        ROW(CCommandVolumeControlMsg, CCommandVolumeControlMsg(0, true), m->IsOverlayHidden() && !m->GetMuteState(),
            true),
        ROW(CCommandToggleFullScreenMsg, CCommandToggleFullScreenMsg(), true, false),
        ROW(CCommandBlockInputMsg, CCommandBlockInputMsg(1), m->GetBlock() == 1, false),
        ROW(CCommandLockInputMsg, CCommandLockInputMsg(1), m->GetLock() == 1, false),
        ROW(CShowTooltipsMsg, CShowTooltipsMsg(0), m->GetShow() == 0, false),
        ROW(CAlwaysOnTopMessage, CAlwaysOnTopMessage(1), m->GetOn() == 1, false),
        ROW(CCommandBringAppToTopMsg, CCommandBringAppToTopMsg(1), m->GetValue() == 1, false),
        ROW(CCommandSetVideoPositionMsg, CCommandSetVideoPositionMsg(1, 2, 3, 4, 0x100), !m->IsRepaint(), false),
        ROW(CCommandCloseMsg, CCommandCloseMsg(true), m->IsSynchronous() && !m->IsVetoed(), false),
        ROW(CCommandSetVideoWindowSizeMsg, CCommandSetVideoWindowSizeMsg(320, 240),
            m->GetWidth() == 320 && m->GetHeight() == 240, false),
        ROW(CVideoWndCreatePIPWndMsg, CVideoWndCreatePIPWndMsg(), m->GetWindow() == nullptr, true),
        ROW(CVideoWndDestroyPIPWndMsg, CVideoWndDestroyPIPWndMsg(), true, true),
        ROW(CCommandAspectRatioMsg, CCommandAspectRatioMsg(4.0f / 3.0f),
            m->GetFirstValue() == 0 && m->GetThirdValue() == 1 && m->GetRatio() == 4.0f / 3.0f, false),
        ROW(CCommandQueryCaptureSourcesMsg, CCommandQueryCaptureSourcesMsg(),
            m->GetSources().empty() && m->GetCurrentSource() == 0 && !m->IsPlaying(), true),
    };
    return rows;
}

} // namespace

TEST(Messages, EachClassStartsWithItsDefaultsAndIsItsOwnType) {
    std::set<std::type_index> types;
    for (const Row& row : Catalogue()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CMessage> message = row.make();
        // Through a reference to a polymorphic object typeid gives the type actually constructed,
        // not CMessage.
        const CMessage& made = *message;
        // Looks for a substring because the text of type names depends on the compiler: it may
        // read "class CFrequencyFoundMsg" or "18CFrequencyFoundMsg".
        EXPECT_EQ(std::string(typeid(made).name()).find(row.name) != std::string::npos, true);
        // Has to run before SetAccepted below, while the message is still as its constructor left
        // it.
        EXPECT_TRUE(row.defaultsHold(message.get()));
        auto* command = dynamic_cast<CCommandMessage*>(message.get());
        // Compared in both directions, so a class that gains or loses the command base without a
        // change to its row fails here.
        EXPECT_EQ(command != nullptr, row.command);
        if (command) {
            // A command must start unaccepted; otherwise a sender would take a request nobody
            // handled for one that was.
            EXPECT_FALSE(command->IsAccepted());
            command->SetAccepted();
            EXPECT_TRUE(command->IsAccepted());
        }
        types.insert(typeid(made));
    }
    // The set drops duplicates, so two rows building the same class leave it one short of the
    // table.
    EXPECT_EQ(types.size(), Catalogue().size());
}

TEST(Messages, ConstructorFormsFillWhatTheirSendersMean) {
    // A Record request of the three-value form is always started by hand.
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    // The value after the command goes to the argument here and the kind stays 0. In the two-value
    // form the same place sets the kind: the table's kStop row passes 1 and reads back kind 1 and
    // argument 0.
    EXPECT_EQ(record.GetKind(), 0);
    EXPECT_EQ(record.GetArgument(), 1);
    EXPECT_EQ(record.GetSecondArgument(), 1);

    // The toggle still carries on/off 1; the two-value form puts the value where the command reads it.
    EXPECT_EQ(CCommandSetupCCMsg(CCommandSetupCCMsg::kToggleDisplay).GetOnOff(), 1);
    // Tried with 0 and 1, because 0 alone is also the field's default and would pass even if the
    // value were dropped.
    EXPECT_EQ(CCommandSetupCCMsg(CCommandSetupCCMsg::kExport, 0).GetFlag(), 0);
    EXPECT_EQ(CCommandSetupCCMsg(CCommandSetupCCMsg::kExport, 1).GetFlag(), 1);
    // On/off defaults to 1, so passing 0 shows that the argument really reaches the field.
    EXPECT_EQ(CCommandSetupCCMsg(CCommandSetupCCMsg::kDisplay, 0).GetOnOff(), 0);
    EXPECT_EQ(CCommandSetupCCMsg(CCommandSetupCCMsg::kService, 3).GetService(), 3);

    // Lookups by frequency and by ID; bands other than antenna become cable.
    auto byFrequency = CCommandQueryFrequencyMsg::ByFrequency(48250, 2);
    // The query type tells the receiver which field to read: 0 for the frequency, 1 for the
    // channel number, as the table's row shows, and 2 for the channel ID.
    EXPECT_EQ(byFrequency.GetQueryType(), 0);
    EXPECT_EQ(byFrequency.GetFrequency(), 48250);
    // The key not used for the lookup keeps its default.
    EXPECT_EQ(byFrequency.GetChannelNumber(), 0);
    auto byID = CCommandQueryFrequencyMsg::ByChannelID("E5", 1);
    EXPECT_EQ(byID.GetQueryType(), 2);
    EXPECT_EQ(byID.GetChannelID(), "E5");
    // The band is the second argument here, so 0 is turned into 2; the table's row passes 1 and
    // keeps it. The last argument is the start frequency.
    EXPECT_EQ(CCommandStartSearchFrequencyMsg("scan", 0, 1).GetBand(), 2);
    // The band comes last in this constructor: 7 is out of range and becomes 2 as well.
    EXPECT_EQ(CCommandAddNewChannelMsg(0, 0, 0, 0, 7).GetBand(), 2);

    // Start at 0, a value the message does not hold, so an output that is never written shows up.
    int left = 0, top = 0, right = 0, bottom = 0;
    // Four different values, so two swapped edges cannot cancel out.
    CCommandSetVideoPositionMsg(1, 2, 3, 4, 1).GetPosition(left, top, right, bottom);
    // The extra parentheses keep the commas of the braced lists from being read as separate macro
    // arguments.
    EXPECT_EQ((std::vector<int>{left, top, right, bottom}), (std::vector<int>{1, 2, 3, 4}));

    CCommandCloseMsg close(false);
    // The veto is independent of the synchronous flag, which is false here, and there is no call
    // to take it back.
    close.Veto();
    EXPECT_TRUE(close.IsVetoed());
}
