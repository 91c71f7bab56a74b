// The controller's routing: one place where every request arrives, told by its exact run-time type and taken
// by the handler its row names. An unlisted type is relayed to the receivers.
#include "Command.h"

#include "CCKeywordDetectionMsg.h"
#include "ChannelOverlay.h"
#include "TrackerRectOverlay.h"
#include "VideoPlaybackDevice.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "remotes/BigRemote.h"
#include "remotes/MiniRemote.h"
#include "remotes/SidePanel.h"
#include "videownd/VideoWnd.h"

#include <user/winuser.h>

#include <typeinfo>
#include <unordered_map>

namespace {

// Calls the row's handler with the request as the type the row names (the row matched that exact type).
template <class M, void (CCommand::*Handler)(M*)> void Invoke(CCommand& command, CMessage* message) {
    (command.*Handler)(static_cast<M*>(message));
}

} // namespace

// One row a request: the handler must exist and take that request, or the table does not compile.
#define ROUTE(Message, Handler)                                                                                        \
    Route {                                                                                                            \
        std::type_index(typeid(Message)), "CCommand::" #Handler, &Invoke<Message, &CCommand::Handler>                  \
    }

const std::vector<CCommand::Route>& CCommand::RoutingTable() {
    static const std::vector<Route> table = {
        ROUTE(CCommandCloseMsg, HandleCommandCloseMsg),
        ROUTE(CCommandUnregisterCCapCallbackRoutineMsg, HandleCommandUnregisterCCapCallbackRoutineMsg),
        ROUTE(CCommandSetVideoWindowMsg, HandleCommandSetVideoWindowMsg),
        ROUTE(CCommandSetVideoPositionMsg, HandleCommandSetVideoPositionMsg),
        ROUTE(CCommandSetPIPVideoPositionMsg, HandleCommandSetPIPVideoPositionMsg),
        ROUTE(CCommandInputStandardMsg, HandleCommandInputStandardMsg),
        ROUTE(CPlaybackPositionMsg, HandlePlaybackPositionMsg),
        ROUTE(CCommandMovePlaylistFilesMsg, HandleCommandMovePlaylistFilesMsg),
        ROUTE(CCommandSnapshotMsg, HandleCommandSnapshotMsg),
        ROUTE(CCommandMediaControlMsg, HandleCommandMediaControlMsg),
        ROUTE(CCommandVolumeControlMsg, HandleCommandVolumeControlMsg),
        ROUTE(CCommandChannelControlMsg, HandleCommandChannelControlMsg),
        ROUTE(CCommandLoadPresetMsg, HandleCommandLoadPresetMsg),
        ROUTE(CTVAutoScanProgressMsg, HandleTVAutoScanProgressMsg),
        ROUTE(CChannelOverlay, HandleChannelOverlay),
        ROUTE(CTrackerRectOverlay, HandleTrackerRectOverlay),
        ROUTE(CCommandRecallInfoMsg, HandleCommandRecallInfoMsg),
        ROUTE(CCommandCropPanZoomMsg, HandleCommandCropPanZoomMsg),
        ROUTE(CCommandResetChannelsMsg, HandleCommandResetChannelsMsg),
        ROUTE(CCommandSetOriginalVideoSizeMsg, HandleCommandSetOriginalVideoSizeMsg),
        ROUTE(CCommandProcAmpControlMsg, HandleCommandProcAmpControlMsg),
        ROUTE(CCommandSnapshotQualityMsg, HandleCommandSnapshotQualityMsg),
        ROUTE(CCommandKeypadMsg, HandleCommandKeypadMsg),
        ROUTE(CCommandSetupCCMsg, HandleCommandSetupCCMsg),
        ROUTE(CCommandSeekMsg, HandleCommandSeekMsg),
        ROUTE(CVideoWndBorderMsg, HandleVideoWndBorderMsg),
        ROUTE(CVideoWndDockingMsg, HandleVideoWndDockingMsg),
        ROUTE(CMiniRemoteSetOrientationMsg, HandleMiniRemoteSetOrientationMsg),
        ROUTE(CPlaylistSettingsMsg, HandlePlaylistSettingsMsg),
        ROUTE(CCommandNewLookMsg, HandleCommandNewLookMsg),
        ROUTE(CCommandQueryToolboxesMsg, HandleCommandQueryToolboxesMsg),
        ROUTE(CCommandQueryCaptureSourcesMsg, HandleCommandQueryCaptureSourcesMsg),
        ROUTE(CCommandQueryCaptureFormatMsg, HandleCommandQueryCaptureFormatMsg),
        ROUTE(CCommandQueryAudioModeMsg, HandleCommandQueryAudioModeMsg),
        ROUTE(CCommandQuerySourceAspectRatioMsg, HandleCommandQuerySourceAspectRatioMsg),
        ROUTE(CCommandFileInformationMsg, HandleCommandFileInformationMsg),
        ROUTE(CCommandSetSourceMsg, HandleCommandSetSourceMsg),
        ROUTE(CCommandTVOutMsg, HandleCommandTVOutMsg),
        ROUTE(CCommandTVAudioMsg, HandleCommandTVAudioMsg),
        ROUTE(CTVAutoScanMsg, HandleTVAutoScanMsg),
        ROUTE(CRequestChannelsRangeMsg, HandleRequestChannelsRangeMsg),
        ROUTE(CRequestChannelInfoMsg, HandleRequestChannelInfoMsg),
        ROUTE(CCommandUseFavoritesMsg, HandleCommandUseFavoritesMsg),
        ROUTE(CCommandUncheckFavoriteButtonMsg, HandleCommandUncheckFavoriteButtonMsg),
        ROUTE(CCommandUpdateSchedulerProgramMsg, HandleCommandUpdateSchedulerProgramMsg),
        ROUTE(CCommandTVPreviewMsg, HandleCommandTVPreviewMsg),
        ROUTE(CCommandAddPlaylistFileMsg, HandleCommandAddPlaylistFileMsg),
        ROUTE(CCCKeywordDetectionMsg, HandleCCKeywordDetectionMsg),
        ROUTE(CCommandMinimizeAppMsg, HandleCommandMinimizeAppMsg),
        ROUTE(CSetVolumeControlMsg, HandleSetVolumeControlMsg),
        ROUTE(CToolboxShowMsg, HandleToolboxShowMsg),
        ROUTE(CCommandRemoveOverlayMsg, HandleCommandRemoveOverlayMsg),
        ROUTE(CCommandUpdateQckTimerProgramMsg, HandleCommandUpdateQckTimerProgramMsg),
        ROUTE(CCommandQueryFrequencyMsg, HandleCommandQueryFrequencyMsg),
        ROUTE(CCommandStartSearchFrequencyMsg, HandleCommandStartSearchFrequencyMsg),
        ROUTE(CCommandStopSearchFrequencyMsg, HandleCommandStopSearchFrequencyMsg),
        ROUTE(CCommandSetFrequencyMsg, HandleCommandSetFrequencyMsg),
        ROUTE(CCommandAddChannelStateMsg, HandleCommandAddChannelStateMsg),
        ROUTE(CCommandAddNewChannelMsg, HandleCommandAddNewChannelMsg),
        ROUTE(CCommandQueryBandMsg, HandleCommandQueryBandMsg),
        ROUTE(CCommandQueryMinMaxChannel, HandleCommandQueryMinMaxChannel),
        ROUTE(CCommandQueryFrequencyRangeMsg, HandleCommandQueryFrequencyRangeMsg),
        ROUTE(CCommandCheckTimeShiftAudioMsg, HandleCommandCheckTimeShiftAudioMsg),
        ROUTE(CCommandTimeshiftStartMsg, HandleCommandTimeshiftStartMsg),
        ROUTE(CCommandTimeshiftJumpToLiveMsg, HandleCommandTimeshiftJumpToLiveMsg),
        ROUTE(CCommandTimeshiftInstantReplayMsg, HandleCommandTimeshiftInstantReplayMsg),
        ROUTE(CTimeshiftNewPositionMsg, HandleTimeshiftNewPositionMsg),
        ROUTE(CTimeshiftSettingChangedMsg, HandleTimeshiftSettingChangedMsg),
        ROUTE(CCommandPIPMsg, HandleCommandPIPMsg),
        ROUTE(CCommandShowSidePanelMsg, HandleCommandShowSidePanelMsg),
        ROUTE(CCommandSidePanelInstanceMsg, HandleCommandSidePanelInstanceMsg),
    };
    return table;
}

#undef ROUTE

std::vector<const char*>* CCommand::s_routeLog = nullptr;

void CCommand::Receive(CMessage* message) {
    if (!message)
        return;
    // A request is a handler of the frame as much as a window message: the controller outlives it.
    const HandlerScope handler(this);
    static const std::unordered_map<std::type_index, const Route*> byType = [] {
        std::unordered_map<std::type_index, const Route*> index;
        for (const Route& route : RoutingTable())
            index.emplace(route.type, &route);
        return index;
    }();
    const auto found = byType.find(std::type_index(typeid(*message)));
    if (found == byType.end()) {
        Dispatch(message);
        return;
    }
    if (s_routeLog)
        s_routeLog->push_back(found->second->handler);
    found->second->invoke(*this, message);
}

void CCommand::HandleCommandCloseMsg(CCommandCloseMsg* message) {
    // Under a box the close waits, as a close of the frame does, until the box and its handler have ended.
    if (m_hWnd && IsModalBoxUp()) {
        Hold(kHeldCloseRequestMessage, message->IsSynchronous() ? 1 : 0, 0);
        return;
    }
    // The panels answer first: a close that one of them keeps from happening stops nothing.
    Dispatch(message);
    if (message->IsVetoed())
        return;
    if (m_mode.HasSomethingToStop()) {
        CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
        Receive(&stop);
    }
    if (message->IsSynchronous()) {
        m_bSynchronousClose = 1;
        SendMessage(WM_CLOSE, 0, 0);
    } else {
        PostMessage(WM_CLOSE, 0, 0);
    }
}

void CCommand::HandleCommandSetVideoPositionMsg(CCommandSetVideoPositionMsg* message) {
    if (!m_mode.PlacesVideo() || !m_pPlaybackDevice)
        return;
    int left = 0, top = 0, right = 0, bottom = 0;
    message->GetPosition(left, top, right, bottom);
    // Before the device has a renderer the place is only kept: the renderer takes it when it comes.
    try {
        m_pPlaybackDevice->SetVideoDestination(CRect(left, top, right, bottom), message->IsRepaint());
    } catch (const CDirectShowManagerException&) {
        TRACE_ERROR("CCommand::HandleCommandSetVideoPositionMsg -> The video has no renderer to place yet\n");
    }
}

void CCommand::HandleCommandTVOutMsg(CCommandTVOutMsg* message) {
    if (message->GetTVOut()) {
        EnableTvOut(true);
        m_bTVOut = 1;
    } else if (m_bTVOut) {
        EnableTvOut(false);
        m_bTVOut = 0;
    }
    Dispatch(message);
}

// The rubber band comes on the heap: the overlay takes it over, or nobody shows it and it goes.
void CCommand::HandleTrackerRectOverlay(CTrackerRectOverlay* item) {
    if (!m_pPlaybackDevice) {
        delete item;
        return;
    }
    try {
        m_pPlaybackDevice->AddOverlayItem(item);
    } catch (const COverlayWndException&) {
        TRACE_ERROR("CCommand::HandleTrackerRectOverlay -> The rubber band cannot be shown\n");
    }
}

void CCommand::HandleCommandSidePanelInstanceMsg(CCommandSidePanelInstanceMsg* message) {
    // Made once, on the extended remote's first activation, and kept to the controller's end.
    if (!m_pSidePanel && m_pBigRemote) {
        const bool capturePin = m_pPlaybackDevice && m_pPlaybackDevice->HasCapturePin();
        const bool captions = m_pPlaybackDevice && m_pPlaybackDevice->IsCCAvailable();
        m_pSidePanel = std::make_unique<CSidePanel>(this, this, m_pBigRemote.get(), m_bEuropeanMode != 0, m_nOSFamily,
                                                    capturePin, captions);
    }
    message->SetSidePanel(m_pSidePanel.get());
}

// A channel overlay stays its sender's (the remotes build it on their stack): what is shown is a copy, which
// the overlay window owns from then on.
void CCommand::HandleChannelOverlay(CChannelOverlay* item) {
    m_bResultsOverlayShown = 0;
    if (!m_pPlaybackDevice || !m_mode.ShowsChannelNumber())
        return;
    auto* shown = item->GetChannel() ? new CChannelOverlay(item->IsProgram(), item->GetChannel(), item->GetLifetime())
                                     : new CChannelOverlay(item->GetDigits(), item->GetLifetime());
    try {
        m_pPlaybackDevice->AddOverlayItem(shown);
    } catch (const COverlayWndException&) {
        TRACE_ERROR("CCommand::HandleChannelOverlay -> The channel number cannot be shown\n");
    }
}

// Straight to the three windows of the protocol, in this order, without the relay: a drop's answer (dock or
// undock) comes back here nested, before the drop's own reply is read.
void CCommand::HandleVideoWndDockingMsg(CVideoWndDockingMsg* message) {
    if (m_pVideoWnd)
        m_pVideoWnd->Receive(message);
    if (m_pBigRemote)
        m_pBigRemote->Receive(message);
    if (m_pMiniRemote)
        m_pMiniRemote->Receive(message);
}

void CCommand::HandleMiniRemoteSetOrientationMsg(CMiniRemoteSetOrientationMsg* message) {
    if (m_pMiniRemote)
        m_pMiniRemote->Receive(message);
}

void CCommand::HandleCommandQueryAudioModeMsg(CCommandQueryAudioModeMsg* message) {
    if (!m_mode.HasTVAudioMode() || !m_pPlaybackDevice)
        return;
    try {
        message->SetAudioMode(m_pPlaybackDevice->GetCurrentTVAudioMode());
        message->SetAccepted();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to get the current TV audio mode\n");
    }
}

void CCommand::HandleCommandTVAudioMsg(CCommandTVAudioMsg* message) {
    if (!m_pPlaybackDevice)
        return;
    const bool mode = message->GetCommand() == 0;
    try {
        if (mode)
            m_pPlaybackDevice->SetTVAudioMode(message->GetValue());
        else if (message->GetCommand() == 1)
            m_pPlaybackDevice->SetTVAudioType(message->GetValue());
        else
            return;
        message->SetAccepted();
    } catch (const CBaseException&) {
        TRACE_ERROR(mode ? "CCommand::Receive -> Couldn't change audio mode\n"
                         : "CCommand::Receive -> Couldn't change audio type\n");
    }
}

void CCommand::HandleCommandMinimizeAppMsg(CCommandMinimizeAppMsg*) {
    ShowWindow(SW_MINIMIZE);
}
