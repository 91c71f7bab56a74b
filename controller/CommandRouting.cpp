// The controller's routing: one place where every request arrives, told by its exact run-time type in the
// table's order. A row whose handler is not part of the program yet relays, as an unlisted type does.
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

namespace {

template <class M> CCommand::Route Row(const char* handler, bool handled) {
    return CCommand::Route{std::type_index(typeid(M)), handler, handled};
}

} // namespace

const std::vector<CCommand::Route>& CCommand::RoutingTable() {
    static const std::vector<Route> table = {
        Row<CCommandCloseMsg>("CCommand::HandleCommandCloseMsg", true),
        Row<CCommandUnregisterCCapCallbackRoutineMsg>("CCommand::HandleCommandUnregisterCCapCallbackRoutineMsg", true),
        Row<CCommandSetVideoWindowMsg>("CCommand::HandleCommandSetVideoWindowMsg", true),
        Row<CCommandSetVideoPositionMsg>("CCommand::HandleCommandSetVideoPositionMsg", true),
        Row<CCommandSetPIPVideoPositionMsg>("CCommand::HandleCommandSetPIPVideoPositionMsg", true),
        Row<CCommandInputStandardMsg>("CCommand::HandleCommandInputStandardMsg", true),
        Row<CPlaybackPositionMsg>("CCommand::HandlePlaybackPositionMsg", true),
        Row<CCommandMovePlaylistFilesMsg>("CCommand::HandleCommandMovePlaylistFilesMsg", true),
        Row<CCommandSnapshotMsg>("CCommand::HandleCommandSnapshotMsg", true),
        Row<CCommandMediaControlMsg>("CCommand::HandleCommandMediaControlMsg", true),
        Row<CCommandVolumeControlMsg>("CCommand::HandleCommandVolumeControlMsg", true),
        Row<CCommandChannelControlMsg>("CCommand::HandleCommandChannelControlMsg", true),
        Row<CCommandLoadPresetMsg>("CCommand::HandleCommandLoadPresetMsg", true),
        Row<CTVAutoScanProgressMsg>("CCommand::HandleTVAutoScanProgressMsg", true),
        Row<CChannelOverlay>("CCommand::HandleChannelOverlay", true),
        Row<CTrackerRectOverlay>("CCommand::HandleTrackerRectOverlay", true),
        Row<CCommandRecallInfoMsg>("CCommand::HandleCommandRecallInfoMsg", true),
        Row<CCommandCropPanZoomMsg>("CCommand::HandleCommandCropPanZoomMsg", true),
        Row<CCommandResetChannelsMsg>("CCommand::HandleCommandResetChannelsMsg", true),
        Row<CCommandSetOriginalVideoSizeMsg>("CCommand::HandleCommandSetOriginalVideoSizeMsg", true),
        Row<CCommandProcAmpControlMsg>("CCommand::HandleCommandProcAmpControlMsg", true),
        Row<CCommandSnapshotQualityMsg>("CCommand::HandleCommandSnapshotQualityMsg", true),
        Row<CCommandKeypadMsg>("CCommand::HandleCommandKeypadMsg", true),
        Row<CCommandSetupCCMsg>("CCommand::HandleCommandSetupCCMsg", true),
        Row<CCommandSeekMsg>("CCommand::HandleCommandSeekMsg", true),
        Row<CVideoWndBorderMsg>("CCommand::HandleVideoWndBorderMsg", true),
        Row<CVideoWndDockingMsg>("CCommand::HandleVideoWndDockingMsg", true),
        Row<CMiniRemoteSetOrientationMsg>("CCommand::HandleMiniRemoteSetOrientationMsg", true),
        Row<CPlaylistSettingsMsg>("CCommand::HandlePlaylistSettingsMsg", true),
        Row<CCommandNewLookMsg>("CCommand::HandleCommandNewLookMsg", true),
        Row<CCommandQueryToolboxesMsg>("CCommand::HandleCommandQueryToolboxesMsg", true),
        Row<CCommandQueryCaptureSourcesMsg>("CCommand::HandleCommandQueryCaptureSourcesMsg", true),
        Row<CCommandQueryCaptureFormatMsg>("CCommand::HandleCommandQueryCaptureFormatMsg", true),
        Row<CCommandQueryAudioModeMsg>("CCommand::HandleCommandQueryAudioModeMsg", true),
        Row<CCommandQuerySourceAspectRatioMsg>("CCommand::HandleCommandQuerySourceAspectRatioMsg", true),
        Row<CCommandFileInformationMsg>("CCommand::HandleCommandFileInformationMsg", true),
        Row<CCommandSetSourceMsg>("CCommand::HandleCommandSetSourceMsg", true),
        Row<CCommandTVOutMsg>("CCommand::HandleCommandTVOutMsg", true),
        Row<CCommandTVAudioMsg>("CCommand::HandleCommandTVAudioMsg", true),
        Row<CTVAutoScanMsg>("CCommand::HandleTVAutoScanMsg", true),
        Row<CRequestChannelsRangeMsg>("CCommand::HandleRequestChannelsRangeMsg", true),
        Row<CRequestChannelInfoMsg>("CCommand::HandleRequestChannelInfoMsg", true),
        Row<CCommandUseFavoritesMsg>("CCommand::HandleCommandUseFavoritesMsg", true),
        Row<CCommandUncheckFavoriteButtonMsg>("CCommand::HandleCommandUncheckFavoriteButtonMsg", true),
        Row<CCommandUpdateSchedulerProgramMsg>("CCommand::HandleCommandUpdateSchedulerProgramMsg", true),
        Row<CCommandTVPreviewMsg>("CCommand::HandleCommandTVPreviewMsg", true),
        Row<CCommandAddPlaylistFileMsg>("CCommand::HandleCommandAddPlaylistFileMsg", true),
        Row<CCCKeywordDetectionMsg>("CCommand::HandleCCKeywordDetectionMsg", true),
        Row<CCommandMinimizeAppMsg>("CCommand::HandleCommandMinimizeAppMsg", true),
        Row<CSetVolumeControlMsg>("CCommand::HandleSetVolumeControlMsg", true),
        Row<CToolboxShowMsg>("CCommand::HandleToolboxShowMsg", true),
        Row<CCommandRemoveOverlayMsg>("CCommand::HandleCommandRemoveOverlayMsg", true),
        Row<CCommandUpdateQckTimerProgramMsg>("CCommand::HandleCommandUpdateQckTimerProgramMsg", true),
        Row<CCommandQueryFrequencyMsg>("CCommand::HandleCommandQueryFrequencyMsg", true),
        Row<CCommandStartSearchFrequencyMsg>("CCommand::HandleCommandStartSearchFrequencyMsg", true),
        Row<CCommandStopSearchFrequencyMsg>("CCommand::HandleCommandStopSearchFrequencyMsg", true),
        Row<CCommandSetFrequencyMsg>("CCommand::HandleCommandSetFrequencyMsg", true),
        Row<CCommandAddChannelStateMsg>("CCommand::HandleCommandAddChannelStateMsg", true),
        Row<CCommandAddNewChannelMsg>("CCommand::HandleCommandAddNewChannelMsg", true),
        Row<CCommandQueryBandMsg>("CCommand::HandleCommandQueryBandMsg", true),
        Row<CCommandQueryMinMaxChannel>("CCommand::HandleCommandQueryMinMaxChannel", true),
        Row<CCommandQueryFrequencyRangeMsg>("CCommand::HandleCommandQueryFrequencyRangeMsg", true),
        Row<CCommandCheckTimeShiftAudioMsg>("CCommand::HandleCommandCheckTimeShiftAudioMsg", true),
        Row<CCommandTimeshiftStartMsg>("CCommand::HandleCommandTimeshiftStartMsg", true),
        Row<CCommandTimeshiftJumpToLiveMsg>("CCommand::HandleCommandTimeshiftJumpToLiveMsg", true),
        Row<CCommandTimeshiftInstantReplayMsg>("CCommand::HandleCommandTimeshiftInstantReplayMsg", true),
        Row<CTimeshiftNewPositionMsg>("CCommand::HandleTimeshiftNewPositionMsg", true),
        Row<CTimeshiftSettingChangedMsg>("CCommand::HandleTimeshiftSettingChangedMsg", true),
        Row<CCommandPIPMsg>("CCommand::HandleCommandPIPMsg", true),
        Row<CCommandShowSidePanelMsg>("CCommand::HandleCommandShowSidePanelMsg", true),
        Row<CCommandSidePanelInstanceMsg>("CCommand::HandleCommandSidePanelInstanceMsg", true),
    };
    return table;
}

void CCommand::Receive(CMessage* message) {
    if (!message)
        return;
    const std::type_index type(typeid(*message));
    for (const Route& route : RoutingTable()) {
        if (route.type != type)
            continue;
        if (!route.handled)
            break;
        if (HandleWindowRequest(type, message))
            return;
        if (type == typeid(CCommandCloseMsg))
            HandleCommandCloseMsg(static_cast<CCommandCloseMsg*>(message));
        else if (type == typeid(CCommandSetVideoPositionMsg))
            HandleCommandSetVideoPositionMsg(static_cast<CCommandSetVideoPositionMsg*>(message));
        else if (type == typeid(CCommandTVOutMsg))
            HandleCommandTVOutMsg(static_cast<CCommandTVOutMsg*>(message));
        else if (type == typeid(CCommandMinimizeAppMsg))
            HandleCommandMinimizeAppMsg(static_cast<CCommandMinimizeAppMsg*>(message));
        else if (type == typeid(CTrackerRectOverlay))
            HandleTrackerRectOverlay(static_cast<CTrackerRectOverlay*>(message));
        else if (type == typeid(CCommandSidePanelInstanceMsg))
            HandleCommandSidePanelInstanceMsg(static_cast<CCommandSidePanelInstanceMsg*>(message));
        else if (type == typeid(CCommandTVPreviewMsg))
            HandleCommandTVPreviewMsg(static_cast<CCommandTVPreviewMsg*>(message));
        else if (type == typeid(CCommandChannelControlMsg))
            HandleCommandChannelControlMsg(static_cast<CCommandChannelControlMsg*>(message));
        else if (type == typeid(CCommandUseFavoritesMsg))
            HandleCommandUseFavoritesMsg(static_cast<CCommandUseFavoritesMsg*>(message));
        else if (type == typeid(CCommandUncheckFavoriteButtonMsg))
            HandleCommandUncheckFavoriteButtonMsg(static_cast<CCommandUncheckFavoriteButtonMsg*>(message));
        else if (type == typeid(CChannelOverlay))
            HandleChannelOverlay(static_cast<CChannelOverlay*>(message));
        else if (type == typeid(CVideoWndDockingMsg))
            HandleVideoWndDockingMsg(static_cast<CVideoWndDockingMsg*>(message));
        else if (type == typeid(CMiniRemoteSetOrientationMsg))
            HandleMiniRemoteSetOrientationMsg(static_cast<CMiniRemoteSetOrientationMsg*>(message));
        else if (type == typeid(CCommandQueryAudioModeMsg))
            HandleCommandQueryAudioModeMsg(static_cast<CCommandQueryAudioModeMsg*>(message));
        else if (type == typeid(CCommandTVAudioMsg))
            HandleCommandTVAudioMsg(static_cast<CCommandTVAudioMsg*>(message));
        else if (type == typeid(CCommandMediaControlMsg))
            HandleCommandMediaControlMsg(static_cast<CCommandMediaControlMsg*>(message));
        else if (type == typeid(CCommandSeekMsg))
            HandleCommandSeekMsg(static_cast<CCommandSeekMsg*>(message));
        else if (type == typeid(CPlaybackPositionMsg))
            HandlePlaybackPositionMsg(static_cast<CPlaybackPositionMsg*>(message));
        else if (type == typeid(CCommandAddPlaylistFileMsg))
            HandleCommandAddPlaylistFileMsg(static_cast<CCommandAddPlaylistFileMsg*>(message));
        else if (type == typeid(CCommandMovePlaylistFilesMsg))
            HandleCommandMovePlaylistFilesMsg(static_cast<CCommandMovePlaylistFilesMsg*>(message));
        else if (type == typeid(CPlaylistSettingsMsg))
            HandlePlaylistSettingsMsg(static_cast<CPlaylistSettingsMsg*>(message));
        else if (type == typeid(CCommandKeypadMsg))
            HandleCommandKeypadMsg(static_cast<CCommandKeypadMsg*>(message));
        else if (type == typeid(CCommandQueryCaptureSourcesMsg))
            HandleCommandQueryCaptureSourcesMsg(static_cast<CCommandQueryCaptureSourcesMsg*>(message));
        else if (type == typeid(CCommandQueryCaptureFormatMsg))
            HandleCommandQueryCaptureFormatMsg(static_cast<CCommandQueryCaptureFormatMsg*>(message));
        else if (type == typeid(CCommandQuerySourceAspectRatioMsg))
            HandleCommandQuerySourceAspectRatioMsg(static_cast<CCommandQuerySourceAspectRatioMsg*>(message));
        else if (type == typeid(CCommandFileInformationMsg))
            HandleCommandFileInformationMsg(static_cast<CCommandFileInformationMsg*>(message));
        else if (type == typeid(CCommandTimeshiftStartMsg))
            HandleCommandTimeshiftStartMsg(static_cast<CCommandTimeshiftStartMsg*>(message));
        else if (type == typeid(CTimeshiftSettingChangedMsg))
            HandleTimeshiftSettingChangedMsg(static_cast<CTimeshiftSettingChangedMsg*>(message));
        else if (type == typeid(CCommandTimeshiftJumpToLiveMsg))
            HandleCommandTimeshiftJumpToLiveMsg(static_cast<CCommandTimeshiftJumpToLiveMsg*>(message));
        else if (type == typeid(CCommandTimeshiftInstantReplayMsg))
            HandleCommandTimeshiftInstantReplayMsg(static_cast<CCommandTimeshiftInstantReplayMsg*>(message));
        else if (type == typeid(CTimeshiftNewPositionMsg))
            HandleTimeshiftNewPositionMsg(static_cast<CTimeshiftNewPositionMsg*>(message));
        else if (type == typeid(CCommandCheckTimeShiftAudioMsg))
            HandleCommandCheckTimeShiftAudioMsg(static_cast<CCommandCheckTimeShiftAudioMsg*>(message));
        else if (type == typeid(CCommandPIPMsg))
            HandleCommandPIPMsg(static_cast<CCommandPIPMsg*>(message));
        else if (type == typeid(CCommandInputStandardMsg))
            HandleCommandInputStandardMsg(static_cast<CCommandInputStandardMsg*>(message));
        else if (type == typeid(CTVAutoScanProgressMsg))
            HandleTVAutoScanProgressMsg(static_cast<CTVAutoScanProgressMsg*>(message));
        else if (type == typeid(CCommandResetChannelsMsg))
            HandleCommandResetChannelsMsg(static_cast<CCommandResetChannelsMsg*>(message));
        else if (type == typeid(CCommandSetSourceMsg))
            HandleCommandSetSourceMsg(static_cast<CCommandSetSourceMsg*>(message));
        else if (type == typeid(CTVAutoScanMsg))
            HandleTVAutoScanMsg(static_cast<CTVAutoScanMsg*>(message));
        else if (type == typeid(CRequestChannelsRangeMsg))
            HandleRequestChannelsRangeMsg(static_cast<CRequestChannelsRangeMsg*>(message));
        else if (type == typeid(CRequestChannelInfoMsg))
            HandleRequestChannelInfoMsg(static_cast<CRequestChannelInfoMsg*>(message));
        else if (type == typeid(CCommandQueryFrequencyMsg))
            HandleCommandQueryFrequencyMsg(static_cast<CCommandQueryFrequencyMsg*>(message));
        else if (type == typeid(CCommandStartSearchFrequencyMsg))
            HandleCommandStartSearchFrequencyMsg(static_cast<CCommandStartSearchFrequencyMsg*>(message));
        else if (type == typeid(CCommandStopSearchFrequencyMsg))
            HandleCommandStopSearchFrequencyMsg(static_cast<CCommandStopSearchFrequencyMsg*>(message));
        else if (type == typeid(CCommandSetFrequencyMsg))
            HandleCommandSetFrequencyMsg(static_cast<CCommandSetFrequencyMsg*>(message));
        else if (type == typeid(CCommandAddChannelStateMsg))
            HandleCommandAddChannelStateMsg(static_cast<CCommandAddChannelStateMsg*>(message));
        else if (type == typeid(CCommandAddNewChannelMsg))
            HandleCommandAddNewChannelMsg(static_cast<CCommandAddNewChannelMsg*>(message));
        else if (type == typeid(CCommandQueryBandMsg))
            HandleCommandQueryBandMsg(static_cast<CCommandQueryBandMsg*>(message));
        else if (type == typeid(CCommandQueryMinMaxChannel))
            HandleCommandQueryMinMaxChannel(static_cast<CCommandQueryMinMaxChannel*>(message));
        else if (type == typeid(CCommandQueryFrequencyRangeMsg))
            HandleCommandQueryFrequencyRangeMsg(static_cast<CCommandQueryFrequencyRangeMsg*>(message));
        else if (type == typeid(CCommandSnapshotMsg))
            HandleCommandSnapshotMsg(static_cast<CCommandSnapshotMsg*>(message));
        else if (type == typeid(CCommandSnapshotQualityMsg))
            HandleCommandSnapshotQualityMsg(static_cast<CCommandSnapshotQualityMsg*>(message));
        else if (type == typeid(CCommandProcAmpControlMsg))
            HandleCommandProcAmpControlMsg(static_cast<CCommandProcAmpControlMsg*>(message));
        else if (type == typeid(CCommandLoadPresetMsg))
            HandleCommandLoadPresetMsg(static_cast<CCommandLoadPresetMsg*>(message));
        else if (type == typeid(CCommandSetupCCMsg))
            HandleCommandSetupCCMsg(static_cast<CCommandSetupCCMsg*>(message));
        else if (type == typeid(CCCKeywordDetectionMsg))
            HandleCCKeywordDetectionMsg(static_cast<CCCKeywordDetectionMsg*>(message));
        else if (type == typeid(CCommandUpdateSchedulerProgramMsg))
            HandleCommandUpdateSchedulerProgramMsg(static_cast<CCommandUpdateSchedulerProgramMsg*>(message));
        else if (type == typeid(CCommandUpdateQckTimerProgramMsg))
            HandleCommandUpdateQckTimerProgramMsg(static_cast<CCommandUpdateQckTimerProgramMsg*>(message));
        else if (type == typeid(CCommandUnregisterCCapCallbackRoutineMsg))
            HandleCommandUnregisterCCapCallbackRoutineMsg(
                static_cast<CCommandUnregisterCCapCallbackRoutineMsg*>(message));
        return;
    }
    Dispatch(message);
}

void CCommand::HandleCommandCloseMsg(CCommandCloseMsg* message) {
    // The panels answer first: a close that one of them keeps from happening stops nothing.
    Dispatch(message);
    if (message->IsVetoed())
        return;
    if (m_bPlaying || m_bRecording) {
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
    if (m_bTVPreview || !m_pPlaybackDevice)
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
    if (!m_pPlaybackDevice || m_bRecording || m_nVideoInput != 2 || m_bAddingChannel)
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
    if (m_bPlaying || !m_pPlaybackDevice)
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
