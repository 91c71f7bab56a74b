// The video input, the video standard, the automatic channel scan and the requests of the add-channel panel and
// the timer settings about channels and the tuner.
#include "Command.h"

#include "TVAutoScanOverlay.h"
#include "TimeShiftSettings.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "panels/TVAutoScan.h"
#include "remotes/BigRemote.h"
#include "remotes/MiniRemote.h"
#include "uikit/ProgressBar.h"
#include "videownd/VideoWnd.h"

#include "RecordSettings.h"

#include <user/winuser.h>

namespace {

// Band 1 stays 1 and each other value, 0 included, becomes 2. Requests with 0 for the band thus
// reach the device as 2.
int DeviceBand(int band) {
    return band == 1 ? 1 : 2;
}

} // namespace

// The record settings' formats and standard follow the device after a change of input or standard.
void CCommand::RefreshCaptureFormats() {
    // The old formats must go before the device is asked for its current ones. The standard is
    // read back from the device instead of being taken from a request, so both settings objects
    // hold what is really in force.
    m_pRecordSettings->GetCaptureFormats().clear();
    m_pPlaybackDevice->GetRecordingFormats(m_pRecordSettings->GetCaptureFormats());
    const int standard = m_pPlaybackDevice->GetStandard();
    m_pRecordSettings->SetVideoStandard(standard);
    m_pTimeShiftSettings->SetVideoStandard(standard);
}

// Changes the input in a fixed order: TV out off, device, formats, stored mode, channel, displays,
// TV out on. A request for the current input or for a number that names no input skips all this
// and is dispatched without being accepted here. A failed device switch is also dispatched that
// way, so listeners must look at the accepted state.
void CCommand::HandleCommandSetSourceMsg(CCommandSetSourceMsg* message) {
    const int requested = message->GetSource();
    // The remotes lock their input buttons while a recording runs; a hot key is refused the same way, so that
    // the switch never rebuilds the graph under the file being written.
    if (!m_mode.CanChangeInput() && requested != m_mode.StoredInput()) {
        TRACE_ERROR("CCommand::HandleCommandSetSourceMsg -> The input cannot change during a recording\n");
        return;
    }
    // Empty when the number stands for no known input. The dereferences below rely on the test in
    // the next line.
    const std::optional<VideoInput> input = InputOf(requested);
    if (requested != m_mode.StoredInput() && input) {
        try {
            {
                CCommandTVOutMsg off(0);
                Receive(&off);
            }
            // The way back in the catch block reads the stored input. A tuner input on a device
            // without a tuner is replaced beforehand, so that the fallback does not ask for a
            // tuner that is absent.
            if (m_mode.IsTunerInput() && !m_pPlaybackDevice->HasTVTuner())
                m_mode.SetInput(VideoInput::Composite);
            m_pPlaybackDevice->SwitchToVideoMode(requested);
            RefreshCaptureFormats();
            {
                // A change of input can bring another standard, so the listeners are told what the
                // device now reports. The message is dispatched directly, already accepted,
                // because the handler for it would set the standard on the device once more.
                CCommandInputStandardMsg standard(m_pPlaybackDevice->GetStandard());
                standard.SetAccepted();
                Dispatch(&standard);
            }
            // The new input is stored only after the device has switched. If the switch throws,
            // the stored input is still the earlier one, which the catch block needs.
            m_mode.SetPlaying(false);
            m_mode.SetInput(*input);
            message->SetAccepted();
            if (*input == VideoInput::Tuner && m_pChannelList) {
                // A locked current channel is passed over for the first unlocked one unless locked
                // channels are accessible. When none is found the pointer is null and nothing is
                // tuned. Otherwise the list moves first, the cached pointer is read from it, and
                // the device is tuned last.
                CChannel* channel = m_pChannelList->GetCurrentChannel();
                if (channel && channel->IsLocked() && !m_pChannelList->AreLockedChannelsAccessible())
                    channel = m_pChannelList->FindFirstUnlockedChannel(channel);
                if (channel) {
                    m_pChannelList->SetChannel(channel->GetChannelNumber());
                    m_pCurrentChannel = m_pChannelList->GetCurrentChannel();
                    m_pPlaybackDevice->SetChannel(channel->GetChannelNumber());
                }
            }
            RecallInputInfo();
            if (*input == VideoInput::Tuner)
                RecallTVInfo();
            CProgressBarShowMsg hide(0);
            m_pProgressBar->Receive(&hide);
            if (m_pMiniRemote)
                m_pMiniRemote->Receive(message);
            if (m_pBigRemote)
                m_pBigRemote->Receive(message);
            // The crop, pan and zoom state does not carry over to another input, so its reset
            // entry leaves the menu together with the flag.
            if (m_bCropPanZoom) {
                m_pVideoWnd->RemoveResetFromMenu();
                m_bCropPanZoom = 0;
            }
            CCommandTVOutMsg on(1);
            Receive(&on);
        } catch (const CBaseException&) {
            TRACE_ERROR("CCommand::Receive -> Unable to switch to requested input source\n");
            try {
                // A second failure is swallowed on purpose of the flow: the message still has to
                // reach the dispatch below.
                m_pPlaybackDevice->SwitchToVideoMode(m_mode.StoredInput());
            } catch (const CBaseException&) {
            }
        }
    }
    Dispatch(message);
}

// When the mode does not allow a change, the message is passed on without being accepted here and
// the device is left alone. Otherwise the TV output is off while the standard changes, and the
// message is dispatched only after the formats have been refreshed, so listeners find settings
// that match.
void CCommand::HandleCommandInputStandardMsg(CCommandInputStandardMsg* message) {
    if (!m_mode.CanChangeStandard()) {
        Dispatch(message);
        return;
    }
    try {
        {
            CCommandTVOutMsg off(0);
            Receive(&off);
        }
        m_pPlaybackDevice->SetStandard(message->GetStandard());
        {
            CCommandTVOutMsg on(1);
            Receive(&on);
        }
        RefreshCaptureFormats();
        message->SetAccepted();
        Dispatch(message);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Couldn't change video standard\n");
        try {
            // After a failure the message carries the standard the device still reports, so the
            // sender can show the real state instead of the one it asked for.
            message->SetStandard(m_pPlaybackDevice->GetStandard());
            RefreshCaptureFormats();
        } catch (const CBaseException&) {
        }
    }
}

// The scan needs the tuner for itself, so playback is stopped first. If the stop is not accepted,
// the input is not the tuner or there is no channel list, nothing is scanned.
void CCommand::HandleTVAutoScanMsg(CTVAutoScanMsg*) {
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
    Receive(&stop);
    if (!stop.IsAccepted() || !m_mode.IsTunerInput() || !m_pChannelList)
        return;
    // The earlier cursor is kept because both ways out, the normal one and the rethrow, must put
    // it back.
    HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
    try {
        CTVAutoScan scan(m_pPlaybackDevice.get(), m_pChannelList, m_bEuropeanMode != 0);
        AddToDispatcher(&scan);
        // The audio line is off while the scan runs through the channels. Afterwards it comes back
        // only if the user had not muted the sound.
        m_pVolume->DisableLine();
        scan.Scan();
        if (!m_bMuted)
            m_pVolume->EnableLine();
    } catch (const CBaseException&) {
        ::SetCursor(previous);
        TRACE_ERROR("CCommand::Receive -> Unable to launch AutoScan operation\n");
        // Rethrown after the cursor is restored, so the caller learns that the scan failed.
        throw;
    }
    ::SetCursor(previous);
    // The scan works on the channel list, so the cached pointer is taken from the list again
    // instead of trusting the one from before.
    m_pCurrentChannel = m_pChannelList->GetCurrentChannel();
}

void CCommand::HandleTVAutoScanProgressMsg(CTVAutoScanProgressMsg* message) {
    try {
        // The overlay is handed over as a raw pointer and is not deleted here. A failure costs
        // only the progress display, so it is logged and the scan goes on.
        m_pPlaybackDevice->AddOverlayItem(new CTVAutoScanOverlay(message->GetChannel(), message->GetPercent()));
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> The scan's progress cannot be shown\n");
    }
}

void CCommand::HandleCommandResetChannelsMsg(CCommandResetChannelsMsg*) {
    if (!m_pChannelList)
        return;
    // The cached channel is read last, since a pointer from before the reset and the sort may no
    // longer match the list.
    m_pChannelList->ResetChannelList();
    m_pChannelList->Sort(1);
    m_pCurrentChannel = m_pChannelList->GetCurrentChannel();
}

// Without a channel list the message keeps the range it came with.
void CCommand::HandleRequestChannelsRangeMsg(CRequestChannelsRangeMsg* message) {
    if (!m_pChannelList)
        return;
    message->SetFirstChannel(static_cast<int>(m_pChannelList->GetMinChannel()));
    message->SetLastChannel(static_cast<int>(m_pChannelList->GetMaxChannel()));
}

void CCommand::HandleRequestChannelInfoMsg(CRequestChannelInfoMsg* message) {
    // A null channel is a valid answer here and is what the sender gets when there is no list.
    message->SetChannel(m_pChannelList ? m_pChannelList->FindChannel(message->GetChannelNumber()) : nullptr);
}

// State 0 begins adding a channel and state 1 ends it. Other states leave the mode alone but are
// dispatched as well.
void CCommand::HandleCommandAddChannelStateMsg(CCommandAddChannelStateMsg* message) {
    if (message->GetState() == 0)
        m_mode.SetAddingChannel(true);
    else if (message->GetState() == 1)
        m_mode.SetAddingChannel(false);
    Dispatch(message);
}

// The sender knows one of frequency, channel number and channel ID, and the device supplies the
// other two. Query types 0, 1 and 2 become the device's kinds 2, 3 and 1. An unknown type, a
// refusal or an exception returns with the message unchanged and not accepted.
void CCommand::HandleCommandQueryFrequencyMsg(CCommandQueryFrequencyMsg* message) {
    char id[256] = {};
    int frequency = 0, channel = 0, kind = 0;
    switch (message->GetQueryType()) {
    case 0:
        kind = 2;
        frequency = message->GetFrequency();
        break;
    case 1:
        kind = 3;
        channel = message->GetChannelNumber();
        break;
    case 2: {
        kind = 1;
        const CString& given = message->GetChannelID();
        // At most 255 characters are copied, so the last byte of the zeroed buffer still ends the
        // string. An ID of 300 characters is cut to 255.
        const int length = std::min(given.GetLength(), static_cast<int>(sizeof id) - 1);
        std::memcpy(id, static_cast<LPCSTR>(given), static_cast<size_t>(length));
        break;
    }
    default:
        return;
    }
    try {
        if (!m_pPlaybackDevice->GetChannelInfo(DeviceBand(message->GetBand()), kind, id, &frequency, &channel))
            return;
    } catch (const CBaseException&) {
        return;
    }
    // The device may have written into the buffer, so its end is set again before it is read as a
    // string.
    id[sizeof id - 1] = 0;
    // The value the sender asked by is never written back. A query of type 0 gets a channel number
    // and an ID, and its frequency stays as sent.
    if (message->GetQueryType() != 0)
        message->SetFrequency(frequency);
    if (message->GetQueryType() != 1)
        message->SetChannelNumber(channel);
    if (message->GetQueryType() != 2)
        message->SetChannelID(id);
    message->SetAccepted();
}

void CCommand::HandleCommandStartSearchFrequencyMsg(CCommandStartSearchFrequencyMsg* message) {
    if (m_pPlaybackDevice->StartChannelSearch(DeviceBand(message->GetBand()), message->GetName(),
                                              message->GetStartFrequency()))
        message->SetAccepted();
}

void CCommand::HandleCommandStopSearchFrequencyMsg(CCommandStopSearchFrequencyMsg*) {
    m_pPlaybackDevice->StopChannelSearch();
}

void CCommand::HandleCommandSetFrequencyMsg(CCommandSetFrequencyMsg* message) {
    // The device call requires two output values, which this request has no use for.
    int first = 0, second = 0;
    if (m_pPlaybackDevice->SetFrequency(message->GetFrequency(), &first, &second))
        message->SetAccepted();
}

void CCommand::HandleCommandAddNewChannelMsg(CCommandAddNewChannelMsg* message) {
    // Channels are added to the registry, so without write access to the machine key the request
    // goes straight to the dispatch, not accepted here.
    if (m_bMachineKeyWritable) {
        const int band = DeviceBand(message->GetBand());
        if (m_pPlaybackDevice->AddChannelToRegistry(band, message->GetFirstValue(), message->GetThirdValue())) {
            message->SetAccepted();
            char id[256] = {};
            int frequency = message->GetThirdValue(), channel = 0;
            // Kind 2 looks up by frequency, as in the frequency query. The third value is that
            // frequency, and the channel number found replaces the first value for the listeners.
            if (!m_pPlaybackDevice->GetChannelInfo(band, 2, id, &frequency, &channel)) {
                TRACE_ERROR("CCommand::CCommandAddNewChannelMsg ->GetChannelInfo wasn't accepted by the API !!\n");
                return;
            }
            message->SetFirstValue(channel);
        }
    }
    Dispatch(message);
}

void CCommand::HandleCommandQueryBandMsg(CCommandQueryBandMsg* message) {
    // The device's band is reduced to 1 for any nonzero value and 0 otherwise.
    message->SetBand(m_pPlaybackDevice->GetBand() ? 1 : 0);
}

void CCommand::HandleCommandQueryMinMaxChannel(CCommandQueryMinMaxChannel* message) {
    message->SetMinChannel(m_pPlaybackDevice->GetMinChannel(message->GetBand()));
    message->SetMaxChannel(m_pPlaybackDevice->GetMaxChannel(message->GetBand()));
}

void CCommand::HandleCommandQueryFrequencyRangeMsg(CCommandQueryFrequencyRangeMsg* message) {
    int lowest = 0, highest = 0;
    // The limits are written to the message only when the device delivers them, so the sender must
    // check the accepted state before using them.
    if (m_pPlaybackDevice->GetFrequencyRange(message->GetBand(), &lowest, &highest)) {
        message->SetAccepted();
        message->SetMinFrequency(lowest);
        message->SetMaxFrequency(highest);
    } else {
        TRACE_ERROR("CCommand::CCommandQueryFrequencyRangeMsg ->GetFrequencyRange wasn't accepted by the API !!\n");
    }
}
