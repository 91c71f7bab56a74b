// The controller's handlers of the channel preview, of stepping through the channels or going to one by its
// number, and of the favourites-only switch.
#include "Command.h"

#include "KestoStrIds.h"
#include "TelvioStrIds.h"

#include "TSVideoPlaybackDevice.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "channels/Password.h"
#include "channelui/VerifyPasswordDlg.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "panels/TVSettings.h"
#include "uikit/MessageOkDlg.h"
#include "videownd/TVPreview.h"
#include "videownd/VideoWnd.h"

namespace {

constexpr int kPreviewMinWidth = 264;
constexpr int kPreviewMinHeight = 224;
constexpr int kPreviewWidth = 280;
constexpr int kPreviewHeight = 210;

// Whether a locked channel may be reached now; given: the password was just typed at the prompt. Without a
// password set nothing guards them; once it is given, every locked channel stays open for the rest of the run.
// A prompt that cannot be shown keeps them closed.
bool OpenLockedChannels(CWnd* parent, CChannelList* list, CPassword* password, bool* given) {
    *given = false;
    // These cases pass without a prompt and leave given false, so the caller shows no message that
    // the channels were opened.
    if (list->AreLockedChannelsAccessible() || !password || !password->PasswordExists())
        return true;
    try {
        // The dialog object is not asked for a result: the password itself tells afterwards
        // whether it was verified.
        CVerifyPasswordDlg prompt(parent, CVerifyPasswordDlg::kTitle, password);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CCommand::Receive -> The password prompt cannot be shown\n");
        return false;
    }
    if (!password->IsVerified())
        return false;
    *given = true;
    // The list remembers the access from here on, so the password's own mark can be cleared;
    // otherwise it would still count as verified at its next use.
    list->SetLockedChannelsAccessible();
    password->ClearVerified();
    return true;
}

// A message that cannot be shown is caught here, so the channel change that called this goes on.
void ShowLockedChannelsOpen(CWnd* parent) {
    try {
        CMessageOkDlg(parent, IDS_TELVIO_TITLE, IDS_LOCKED_CHANNELS_OPEN);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CCommand::Receive -> The message on locked channels cannot be shown\n");
    }
}

} // namespace

// Opens or closes the preview. Opening readies the source and the window before the preview is
// activated; closing deactivates it first and then puts the channel, the picture and the sound
// back.
void CCommand::HandleCommandTVPreviewMsg(CCommandTVPreviewMsg* message) {
    if (!m_pPlaybackDevice || !m_pVideoWnd || !m_pChannelList)
        return;
    if (!m_pPlaybackDevice->HasTVTuner()) {
        CMessageOkDlg(this, IDS_ERROR_TITLE, IDS_NO_TV_TUNER);
        return;
    }
    const int value = message->GetValue();
    if (value == CCommandTVPreviewMsg::kOpen) {
        if (!m_mode.CanOpenTVPreview()) {
            // In place of the open, the window and the dispatched objects get a close, so that
            // they do not act as if the preview had started.
            CCommandTVPreviewMsg refused(CCommandTVPreviewMsg::kCloseAndReturn);
            m_pVideoWnd->Receive(&refused);
            Dispatch(&refused);
            return;
        }
        // A second open must end here, or the channel remembered for the return would be
        // overwritten.
        if (m_mode.IsTVPreview())
            return;
        if (m_mode.IsPaused()) {
            CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 1, 0);
            Receive(&pause);
        }
        if (!m_mode.IsTunerInput()) {
            CCommandSetSourceMsg tuner(ToNumber(VideoInput::Tuner), 0);
            Receive(&tuner);
        }
        {
            CCommandTVOutMsg off(0);
            Receive(&off);
        }
        // Made on the first opening and kept when the preview closes, so it joins the dispatcher
        // once. It gets plain pointers to the device, the window and the list, which must outlive
        // it.
        if (!m_pTVPreview) {
            m_pTVPreview = std::make_unique<CTVPreview>(this, m_pPlaybackDevice.get(), m_pVideoWnd.get(),
                                                        m_pChannelList, m_bEuropeanMode != 0);
            AddToDispatcher(m_pTVPreview.get());
        }
        m_pPlaybackDevice->EnableOverlay(false);
        m_pPlaybackDevice->SetTVPreviewMode(true);
        // Remembered for kCloseAndReturn, which sends this number back as a go-to; 0 stands for no
        // current channel.
        m_nChannelBeforePreview = m_pCurrentChannel ? m_pCurrentChannel->GetChannelNumber() : 0;
        // The message carries the preview to the video window and to the dispatched objects, so
        // this comes before both calls.
        message->SetPreview(m_pTVPreview.get());
        const CRect& client = m_pVideoWnd->GetClientRectangle();
        // One side under its minimum is enough: a client area of 300 x 200 is too low and gets the
        // preview size.
        if (client.Width() < kPreviewMinWidth || client.Height() < kPreviewMinHeight) {
            CCommandSetVideoWindowSizeMsg size(kPreviewWidth, kPreviewHeight);
            m_pVideoWnd->Receive(&size);
        }
        m_pVideoWnd->Receive(message);
        m_pTVPreview->Activate(FavoritesOnly());
        m_mode.SetTVPreview(true);
        Dispatch(message);
        CCommandVolumeControlMsg mute(CCommandVolumeControlMsg::kMute, true);
        Receive(&mute);
        return;
    }
    // Other values, and a close while no preview is open, are ignored without being passed on.
    if ((value != CCommandTVPreviewMsg::kCloseKeepChannel && value != CCommandTVPreviewMsg::kCloseAndReturn) ||
        !m_mode.IsTVPreview())
        return;
    // The preview stops working on the device before the channel and the picture are put back.
    m_pTVPreview->Deactivate();
    // Cleared before the channel goes back, so that the channel change does not close the preview once more.
    m_mode.SetTVPreview(false);
    // kCloseKeepChannel skips this step: the channel handler sends it just before it tunes to a
    // channel of its own choice.
    if (value == CCommandTVPreviewMsg::kCloseAndReturn) {
        CCommandChannelControlMsg back(CCommandChannelControlMsg::kGoTo, m_nChannelBeforePreview, false);
        Receive(&back);
    }
    // The picture is hidden while its destination changes, so it does not appear in the old place.
    m_pPlaybackDevice->SetVisible(false);
    m_pPlaybackDevice->SetVideoDestination(m_pVideoWnd->GetVideoRect(), false);
    m_pPlaybackDevice->SetVisible(true);
    m_pPlaybackDevice->EnableOverlay(true);
    m_pPlaybackDevice->SetTVPreviewMode(false);
    m_pVideoWnd->Receive(message);
    Dispatch(message);
    CCommandVolumeControlMsg sound(CCommandVolumeControlMsg::kSoundOn, true);
    Receive(&sound);
    CCommandTVOutMsg on(1);
    Receive(&on);
}

bool CCommand::FavoritesOnly() const {
    return m_pTVSettings && m_pTVSettings->GetFavorites();
}

// Finds the channel asked for, settles whether a locked one may be reached, and leaves the change
// to TuneChannel. The message is marked accepted and passed on only after that has returned
// without an exception.
void CCommand::HandleCommandChannelControlMsg(CCommandChannelControlMsg* message) {
    const int command = message->GetCommand();
    // The range test relies on kNext being the lowest and kGoTo the highest of the commands. What
    // falls outside is passed on untouched.
    if (command < CCommandChannelControlMsg::kNext || command > CCommandChannelControlMsg::kGoTo ||
        !m_pPlaybackDevice || !m_pChannelList) {
        Dispatch(message);
        return;
    }
    m_bResultsOverlayShown = 0;
    if (!m_pPlaybackDevice->HasTVTuner()) {
        CMessageOkDlg(this, IDS_ERROR_TITLE, IDS_NO_TV_TUNER);
        return;
    }
    if (m_mode.DelayedPictureHidesLive()) {
        auto* timeShift = dynamic_cast<CTSVideoPlaybackDevice*>(m_pPlaybackDevice.get());
        // Behind live only a picture-in-picture window shows what a new channel brings.
        if (timeShift && !timeShift->IsDecodeRunning())
            return;
    }
    // Dropped without being accepted or passed on, so nobody hears of a change that did not take
    // place.
    if (!m_mode.CanTune())
        return;
    try {
        if (m_mode.IsTVPreview()) {
            // Closed while keeping the channel, since a new one is chosen below; going back first
            // would tune twice.
            CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseKeepChannel);
            Receive(&close);
        }
        CPassword* password = m_pTVSettings ? m_pTVSettings->GetPassword() : nullptr;
        bool given = false;
        CChannel* channel = nullptr;
        if (command == CCommandChannelControlMsg::kNext || command == CCommandChannelControlMsg::kPrevious) {
            // The list skips what is not tuned, locked channels out of reach and, when asked, non-favourites.
            channel = command == CCommandChannelControlMsg::kNext ? m_pChannelList->NextChannel(FavoritesOnly())
                                                                  : m_pChannelList->PreviousChannel(FavoritesOnly());
        } else if (command == CCommandChannelControlMsg::kLast) {
            // The list moves as it answers. After a refused password it is asked a second time,
            // which swaps it back to the channel being watched.
            channel = m_pChannelList->LastChannel();
            if (channel && channel->IsLocked()) {
                if (!OpenLockedChannels(this, m_pChannelList, password, &given))
                    channel = m_pChannelList->LastChannel(); // back where it was
                else if (given)
                    ShowLockedChannelsOpen(this);
            }
        } else {
            const int number = message->GetNumber();
            // A program number above the count of tuned channels keeps the current channel: with
            // 20 tuned, 25 changes nothing.
            if (message->IsProgramNumber())
                channel = number > m_pChannelList->GetNumberOfTunedChannels()
                              ? m_pCurrentChannel
                              : m_pChannelList->FindChannelByProgram(number);
            else
                channel = m_pChannelList->FindChannel(number);
            // An unknown number falls back to the current channel, which is then tuned again.
            if (!channel)
                channel = m_pCurrentChannel;
            // Staying on the current channel asks for no password, even if that channel is locked.
            if (channel && channel != m_pCurrentChannel && channel->IsLocked()) {
                if (!OpenLockedChannels(this, m_pChannelList, password, &given)) {
                    channel = m_pCurrentChannel;
                } else if (given) {
                    m_pChannelList->SetChannel(channel->GetChannelNumber());
                    ShowLockedChannelsOpen(this);
                }
            }
        }
        if (channel)
            TuneChannel(channel);
        // Accepted means that the request was handled, not that the channel differs: the fallback
        // to the current channel ends here too.
        message->SetAccepted();
        RecallTVInfo();
        Dispatch(message);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to change channel\n");
    }
}

// Switching on needs a favourite to step to; the remote's button is taken back otherwise.
void CCommand::HandleCommandUseFavoritesMsg(CCommandUseFavoritesMsg* message) {
    const bool on = message->GetFavoritesOnly() != 0;
    // Switching off goes through without a test; only switching on needs a favourite in the list.
    if (!on || (m_pChannelList && m_pChannelList->GetNumberOfFavoriteChannels() > 0)) {
        if (m_pTVSettings)
            m_pTVSettings->SetFavorites(on);
        Dispatch(message);
        return;
    }
    try {
        CMessageOkDlg(this, IDS_FAVORITES_TITLE, IDS_NO_FAVORITE_CHANNELS);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CCommand::Receive -> The message on missing favourites cannot be shown\n");
    }
    // Sent straight to the dispatched objects, so the button comes up while the stored setting
    // stays as it was.
    CCommandUncheckFavoriteButtonMsg uncheck;
    Dispatch(&uncheck);
}

// The last favourite is gone: the button comes up, the panels hear favourites are off, and they are.
void CCommand::HandleCommandUncheckFavoriteButtonMsg(CCommandUncheckFavoriteButtonMsg*) {
    {
        CCommandUncheckFavoriteButtonMsg uncheck;
        Dispatch(&uncheck);
    }
    // Dispatched rather than received here, so the setting is changed by the lines below and not
    // by the handler above.
    CCommandUseFavoritesMsg off(0);
    Dispatch(&off);
    if (m_pTVSettings)
        m_pTVSettings->SetFavorites(false);
}

// Needs a channel, the device and the list, which its caller has checked. An exception from the
// tuner reaches the caller, but only after the sound has been seen to.
void CCommand::TuneChannel(CChannel* channel) {
    const int number = channel->GetChannelNumber();
    // If the list gives no channel back, the current one is kept.
    if (CChannel* current = m_pChannelList->SetChannel(number))
        m_pCurrentChannel = current;
    m_pPlaybackDevice->SetCurrentChannel(number);
    // With the time-shifted picture in the main window the live sound is not heard: the tuner changes at once.
    if (m_mode.ShowsPIP()) {
        auto* timeShift = dynamic_cast<CTSVideoPlaybackDevice*>(m_pPlaybackDevice.get());
        // Returns before the sound is touched, so neither the volume nor the line has to be
        // restored.
        if (timeShift && timeShift->IsPIPSwapped()) {
            m_pPlaybackDevice->SetChannel(number);
            return;
        }
    }
    // The sound is held off over the tuner's change, so the switch is not heard.
    if (m_pPlaybackDevice->IsMSPAvailable()) {
        LONG volume = 0;
        // The volume is read first, because both ways out below restore exactly this value.
        m_pPlaybackDevice->GetMSPVolume(&volume);
        m_pPlaybackDevice->SetMSPVolume(0);
        Sleep(20);
        try {
            m_pPlaybackDevice->SetChannel(number);
        } catch (...) {
            m_pPlaybackDevice->SetMSPVolume(volume);
            throw;
        }
        m_pPlaybackDevice->SetMSPVolume(volume);
    } else if (m_pVolume) {
        m_pVolume->DisableLine();
        Sleep(100);
        try {
            m_pPlaybackDevice->SetChannel(number);
        } catch (...) {
            // The line comes back only if the sound was not muted, so a channel change does not
            // undo a mute; this holds after a failure as well as after success.
            if (!m_bMuted)
                m_pVolume->EnableLine();
            throw;
        }
        if (!m_bMuted)
            m_pVolume->EnableLine();
    } else {
        // With neither sound control at hand, the tuner changes without any silencing.
        m_pPlaybackDevice->SetChannel(number);
    }
}
