// ProgramMode: what the program is doing now (the live picture, a file playing, a recording, time shift, the
// channel preview, the add-channel panel) and the input it shows. The controller owns the one instance; its
// handlers ask it whether a request may act now instead of combining the flags themselves.
#pragma once

#include "CaptureKinds.h"

#include "registry/RegistryPersistence.h"

#include <windows.h>

class ProgramMode {
public:
    // Binds the stored input ("Video input" under the key, the tuner when none is stored).
    ProgramMode(HKEY primary, HKEY fallback, const CString& key);

    // The state.
    bool IsRecording() const { return m_bRecording != 0; }
    bool IsPlaying() const { return m_bPlaying != 0; }
    // The live picture or the file is held (a recording is never paused).
    bool IsPaused() const { return m_bPaused != 0; }
    bool IsTimeShifting() const { return m_bTimeShifting != 0; }
    bool IsTVPreview() const { return m_bTVPreview != 0; }
    bool IsAddingChannel() const { return m_bAddingChannel != 0; }
    // Picture in picture; only while time shift is on.
    bool IsPIP() const { return m_bPIP != 0; }
    // The stored input as it stands, which may be out of range until the start-up has checked it.
    int StoredInput() const { return m_nVideoInput; }
    bool IsStoredInputValid() const { return InputOf(m_nVideoInput).has_value(); }
    VideoInput Input() const;
    bool IsTunerInput() const { return m_nVideoInput == ToNumber(VideoInput::Tuner); }

    void SetRecording(bool on) { m_bRecording = on ? 1 : 0; }
    void SetPlaying(bool on) { m_bPlaying = on ? 1 : 0; }
    void SetPaused(bool on) { m_bPaused = on ? 1 : 0; }
    void SetTimeShifting(bool on) { m_bTimeShifting = on ? 1 : 0; }
    void SetTVPreview(bool on) { m_bTVPreview = on ? 1 : 0; }
    void SetAddingChannel(bool on) { m_bAddingChannel = on ? 1 : 0; }
    void SetPIP(bool on) { m_bPIP = on ? 1 : 0; }
    // Stores the input at once.
    void SetInput(VideoInput input) { m_nVideoInput = ToNumber(input); }

    // The questions the handlers ask.
    // The tuner's live picture (no file playing over it).
    bool IsLiveTuner() const { return IsTunerInput() && !IsPlaying(); }
    // Nothing runs over the live picture: no recording, file, time shift or preview.
    bool IsIdleLive() const { return !IsRecording() && !IsPlaying() && !IsTimeShifting() && !IsTVPreview(); }
    // Channel up, down, last and a number tune the card.
    bool CanTune() const { return IsLiveTuner() && !IsRecording() && !IsAddingChannel(); }
    // The channel's number is shown over the picture.
    bool ShowsChannelNumber() const { return IsTunerInput() && !IsRecording() && !IsAddingChannel(); }
    // A recording may start (the device's own pause is asked beside this).
    bool CanRecord() const { return !IsRecording() && !IsPlaying(); }
    // The pause key holds the picture.
    bool CanPause() const { return !IsRecording(); }
    // The transport keys act (the add-channel panel keeps them).
    bool CanUseTransport() const { return !IsAddingChannel(); }
    // The play key on a playing file pauses it; otherwise it plays.
    bool PlayKeyPauses() const { return IsPlaying() && !IsPaused(); }
    // The playlist steps to the next or previous file.
    bool CanStepPlaylist() const { return !IsRecording(); }
    // A file added to the playlist is played at once.
    bool PlaysAddedFile() const { return !IsRecording() && !IsAddingChannel(); }
    // The input may change; a recording keeps its input (its graph would be rebuilt under the file).
    bool CanChangeInput() const { return !IsRecording(); }
    // The inputs are offered to choose from.
    bool CanOfferInputs() const { return !IsRecording() && !IsTVPreview() && !IsAddingChannel(); }
    bool CanChangeStandard() const { return !IsRecording() && !IsAddingChannel(); }
    bool CanSnapshot() const { return !IsRecording() && !IsTVPreview() && !IsTimeShifting() && !IsAddingChannel(); }
    bool CanStartTimeShift() const { return !IsPlaying() && !IsTVPreview() && !IsRecording() && !IsAddingChannel(); }
    bool CanOpenTVPreview() const { return !IsRecording() && !IsPlaying() && !IsTimeShifting(); }
    // The overlays and status texts: the add-channel panel shows none.
    bool CanRecallInfo() const { return !IsAddingChannel(); }
    // The volume's level is shown over the picture.
    bool ShowsVolumeLevel() const { return !IsTVPreview() && !IsTimeShifting(); }
    // The video window's place reaches the device (the preview places its own pictures).
    bool PlacesVideo() const { return !IsTVPreview(); }
    // The tuner's sound mode can be read (a file has none).
    bool HasTVAudioMode() const { return !IsPlaying(); }
    // A Stop request has something to end: a file or a recording.
    bool HasSomethingToStop() const { return IsPlaying() || IsRecording(); }
    // The end of the session would cut something short, so the user is asked first.
    bool EndOfSessionInterrupts() const { return IsRecording() || IsPlaying() || IsTimeShifting(); }
    // With picture in picture on, the delayed picture may be the one in the main window.
    bool ShowsPIP() const { return IsTimeShifting() && IsPIP(); }
    // The delayed picture fills the main window (no picture in picture shows the live one beside it).
    bool DelayedPictureHidesLive() const { return IsTimeShifting() && !IsPIP(); }
    // A paused file steps on by a frame.
    bool CanStepFrame() const { return IsPlaying() && IsPaused(); }

private:
    CRegistryPersistence<int> m_nVideoInput;
    BYTE m_bRecording = 0;
    BYTE m_bTimeShifting = 0;
    BYTE m_bPlaying = 0;
    BYTE m_bTVPreview = 0;
    BYTE m_bPaused = 0;
    BYTE m_bAddingChannel = 0;
    BYTE m_bPIP = 0;
};
