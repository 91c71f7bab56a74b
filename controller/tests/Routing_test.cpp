// The controller's routing in the running program: every request of the table, sent as the panels send it,
// enters the handler named after its type, and a request of no row goes on to the receivers unhandled.
#include "ProgramFixture.h"

#include "CCKeywordDetectionMsg.h"
#include "ChannelOverlay.h"
#include "TrackerRectOverlay.h"
#include "channels/ChannelList.h"
#include "messaging/PanelMessages.h"
#include "messaging/VideoWndMessages.h"

#include <cxxabi.h>

#include <cstdlib>
#include <set>

namespace {

using namespace programtest;

// The demangled name supplies the handler name that the first test expects, so it must read as the
// type is written in the source. __cxa_demangle returns a malloc'ed buffer, which is why it is
// released with free after being copied into the string. If demangling fails, the raw typeid name
// is used instead, and freeing the null pointer does nothing.
template <class M> std::string TypeName() {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(M).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : typeid(M).name();
    std::free(name);
    return result;
}

// One request sent to the controller: its type and the handlers entered while it was routed, outermost first.
struct Sent {
    // A type_index rather than a type_info, because it can be copied and ordered, which the set of
    // sent types needs.
    std::type_index type;
    std::string typeName;
    std::vector<std::string> entered;
};

// Logs routes for the length of one scope: the command is given the address of log_, and the
// destructor withdraws it before the vector is gone. The registration is static, so two of these
// must not overlap: the end of the inner one would also end the logging of the outer one.
class RouteLog {
public:
    RouteLog() { CCommand::LogRoutesForTesting(&log_); }
    ~RouteLog() { CCommand::LogRoutesForTesting(nullptr); }
    // Copies the names into strings, so the result stays usable after the log is destroyed.
    std::vector<std::string> Entered() const { return {log_.begin(), log_.end()}; }

private:
    std::vector<const char*> log_;
};

// Type and name come from the static type M, not from the object, so the message is not touched
// once Receive returns. This matters for a message that its receiver frees. The log's contents are
// copied out before the log itself goes out of scope.
template <class M> Sent Send(CCommand& command, M& message) {
    RouteLog log;
    command.Receive(&message);
    return {std::type_index(typeid(M)), TypeName<M>(), log.Entered()};
}

using Case = std::function<Sent(CCommand&)>;

// Holds copies of the arguments and builds the message only when the case runs, on the stack of
// that call. A pointer argument is copied as a pointer, so what it points to must still exist
// then.
template <class M, class... Args> Case Request(Args... args) {
    return [=](CCommand& command) {
        M message(args...);
        return Send(command, message);
    };
}

// Keeps the frame open: the close request is answered by the panels first, and one of them keeps it.
class KeepOpen : public CReceiver {
public:
    // Leaves the dispatchers before the object dies, so none of them keeps a pointer to the test's
    // local receiver.
    ~KeepOpen() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (auto* close = dynamic_cast<CCommandCloseMsg*>(message))
            close->Veto();
    }
};

class Routing : public ProgramTest {};

TEST_F(Routing, EveryRowsRequestEntersTheHandlerNamedAfterItsType) {
    ASSERT_TRUE(Start());
    KeepOpen keepOpen;
    // Must come before the requests are sent: the close request is the first of them, and the
    // later ones need the frame still open.
    keepOpen.AddToDispatcher(command_);
    CChannel* channel = command_->GetChannelList() ? command_->GetChannelList()->GetCurrentChannel() : nullptr;
    const CRect rect(10, 10, 110, 90);

    // All cases run in this order on the same running program, so each one meets the state left by
    // those before it. Only the entry into the handler is checked, not what the handler then does.
    const std::vector<Case> cases = {
        Request<CCommandCloseMsg>(false),
        Request<CCommandUnregisterCCapCallbackRoutineMsg>(),
        Request<CCommandSetVideoWindowMsg>(),
        Request<CCommandSetVideoPositionMsg>(0, 0, 320, 240, 0),
        Request<CCommandSetPIPVideoPositionMsg>(rect),
        Request<CCommandInputStandardMsg>(0),
        Request<CPlaybackPositionMsg>(0.0, 0),
        Request<CCommandMovePlaylistFilesMsg>(),
        Request<CCommandSnapshotQualityMsg>(0.75f),
        Request<CCommandMediaControlMsg>(-1, 0),
        Request<CCommandVolumeControlMsg>(-1, true),
        Request<CCommandChannelControlMsg>(-1, 0, false),
        Request<CCommandLoadPresetMsg>(CString("no such preset")),
        Request<CTVAutoScanProgressMsg>(channel, 50),
        Request<CChannelOverlay>(12, 1000),
        // The rubber band is handed over on the heap: the overlay or the handler frees it.
        [&](CCommand& command) {
            // Not deleted here, since ownership passes with the call; Send does not read it
            // afterwards.
            auto* band = new CTrackerRectOverlay(10, 10, 60, 60, 1000);
            return Send(command, *band);
        },
        Request<CCommandRecallInfoMsg>(),
        Request<CCommandCropPanZoomMsg>(CCommandCropPanZoomMsg::kReset),
        Request<CCommandResetChannelsMsg>(),
        Request<CCommandSetOriginalVideoSizeMsg>(1),
        Request<CCommandProcAmpControlMsg>(-1, 0.5f),
        Request<CCommandKeypadMsg>(0u),
        Request<CCommandSetupCCMsg>(-1),
        Request<CCommandSeekMsg>(0.0, 0, true, false),
        Request<CVideoWndBorderMsg>(1),
        Request<CVideoWndDockingMsg>(CVideoWndDockingMsg::kCancelled),
        Request<CMiniRemoteSetOrientationMsg>(0),
        Request<CPlaylistSettingsMsg>(-1, 0),
        Request<CCommandNewLookMsg>(CString("no such look")),
        Request<CCommandQueryToolboxesMsg>(),
        Request<CCommandQueryCaptureSourcesMsg>(),
        Request<CCommandQueryCaptureFormatMsg>(),
        Request<CCommandQueryAudioModeMsg>(),
        Request<CCommandQuerySourceAspectRatioMsg>(),
        Request<CCommandFileInformationMsg>(),
        Request<CCommandSetSourceMsg>(-1, 0),
        Request<CCommandTVOutMsg>(0),
        Request<CCommandTVAudioMsg>(-1, 0),
        Request<CRequestChannelsRangeMsg>(),
        Request<CRequestChannelInfoMsg>(0),
        Request<CCommandUseFavoritesMsg>(0),
        Request<CCommandUncheckFavoriteButtonMsg>(),
        Request<CCommandUpdateSchedulerProgramMsg>(),
        Request<CCommandTVPreviewMsg>(0),
        Request<CCommandAddPlaylistFileMsg>(CString("C:\\no such clip.mpg")),
        Request<CCCKeywordDetectionMsg>(),
        Request<CCommandMinimizeAppMsg>(),
        Request<CSetVolumeControlMsg>(CString("no such line")),
        Request<CToolboxShowMsg>(-1, 0),
        Request<CCommandRemoveOverlayMsg>(),
        Request<CCommandUpdateQckTimerProgramMsg>(short(0), COleDateTime(), 0),
        [](CCommand& command) {
            // Built by a factory function instead of a constructor call, so Request cannot make
            // it. It needs a name because Send takes a non-const reference.
            CCommandQueryFrequencyMsg query = CCommandQueryFrequencyMsg::ByChannelNumber(2, 0);
            return Send(command, query);
        },
        Request<CCommandStopSearchFrequencyMsg>(),
        Request<CCommandSetFrequencyMsg>(0, 0),
        Request<CCommandAddChannelStateMsg>(-1),
        Request<CCommandAddNewChannelMsg>(0, 0, 0, 0, 0),
        Request<CCommandQueryBandMsg>(),
        Request<CCommandQueryMinMaxChannel>(0),
        Request<CCommandQueryFrequencyRangeMsg>(0),
        Request<CCommandCheckTimeShiftAudioMsg>(),
        Request<CCommandTimeshiftStartMsg>(false),
        Request<CCommandTimeshiftJumpToLiveMsg>(),
        Request<CCommandTimeshiftInstantReplayMsg>(),
        Request<CTimeshiftNewPositionMsg>(0),
        Request<CTimeshiftSettingChangedMsg>(),
        Request<CCommandPIPMsg>(-1, false),
        Request<CCommandShowSidePanelMsg>(1),
        Request<CCommandSidePanelInstanceMsg>(),
        Request<CCommandStartSearchFrequencyMsg>("", 0, 0),
        Request<CTVAutoScanMsg>(),
        Request<CCommandSnapshotMsg>(),
    };

    std::set<std::type_index> sent;
    for (const Case& send : cases) {
        const Sent s = send(*command_);
        sent.insert(s.type);
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(s.entered.empty()) << s.typeName << " reached no handler";
        // The first entry is the outermost handler; requests that it sends on in turn may add
        // further entries behind it. Dropping the leading C turns CCommandCloseMsg into
        // "CCommand::HandleCommandCloseMsg".
        EXPECT_EQ(s.entered.front(), "CCommand::Handle" + s.typeName.substr(1)) << s.typeName;
    }
    // Every row was sent: a row added to the table without a request here fails.
    for (const auto& route : CCommand::RoutingTable())
        EXPECT_TRUE(sent.count(route.type)) << route.handler << " was not sent";
    // With every row found above, equal sizes also show that no sent type lacks a row and that no
    // type has two rows.
    EXPECT_EQ(sent.size(), CCommand::RoutingTable().size());
    EXPECT_TRUE(::IsWindow(command_->m_hWnd)) << "the kept close left the frame open";
}

// A request of no row: no handler, and the receivers hear it as it was.
class Unlisted : public CMessage {};

TEST_F(Routing, ARequestOfNoRowGoesToTheReceiversUnhandled) {
    ASSERT_TRUE(Start());
    // Drops what the receiver heard during the start, so the count below belongs to this request
    // alone.
    ui_.Clear();
    Unlisted message;
    const Sent s = Send(*command_, message);
    EXPECT_TRUE(s.entered.empty());
    // Exactly one: the request is neither swallowed nor passed on twice.
    EXPECT_EQ(ui_.Count<Unlisted>(), 1);
}

} // namespace
