// CVideoInputDevice: the filter's card API device context, and the identifiers, value translations and status
// rule of every control call. It takes no lock; the card API serialises the board.
#pragma once

#include "cardapi/vtapi.h"
#include "windows.h"

class CVideoInputDevice {
public:
    // The card API's attributes, by the names the filter's calls use.
    static constexpr DWORD kBrightness = VTATTR_BRIGHTNESS, kSaturation = VTATTR_SATURATION, kHue = VTATTR_HUE,
                           kContrast = VTATTR_CONTRAST, kSharpness = VTATTR_SHARPNESS;
    static constexpr DWORD kStandard = VTATTR_STANDARD, kStandardAgain = VTATTR_ALIAS_STANDARD,
                           kInput = VTATTR_INPUT_CHANNEL, kBand = VTATTR_TUNER_BAND, kChannel = VTATTR_TUNER_CHANNEL;
    static constexpr DWORD kAudioType = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_TYPE,
                           kAudioMode = VTATTR_VIDEO_INPUT + VTSLOT_AUDIO_MODE, kVolume = VTATTR_AUDIO_VOLUME,
                           kBalance = VTATTR_AUDIO_BALANCE, kBass = VTATTR_AUDIO_BASS;
    static constexpr DWORD kTreble = VTATTR_AUDIO_TREBLE, kLoudness = VTATTR_AUDIO_LOUDNESS,
                           kLevel0 = VTATTR_AUDIO_TONE_FIRST;
    static constexpr DWORD kOutputType = VTATTR_DENC_STANDARD, kDesktopOutput = VTATTR_DENC_OUTPUT,
                           kOutputEnable = VTATTR_DENC_COLOR_BAR, kEncoderState = VT_DENC_CRTC2_OUTPUT;

    HRESULT Open(LONG board);
    HRESULT Close();
    bool IsOpen() const { return opened_ != 0; }
    DWORD Context() const { return context_; }
    // The board of the context (audio processor, TV encoder, capabilities).
    LONG Board() const;
    LONG HasTuner() const;
    LONG HasAudioProcessor() const;
    LONG HasMjpeg() const;

    static HRESULT Map(LONG status);

    HRESULT GetAttribute(DWORD id, LONG* value) const;
    HRESULT GetDefaultAttribute(DWORD id, LONG* value) const;
    HRESULT SetAttribute(DWORD id, LONG value) const;

    // Standards as the interfaces count them: 1 NTSC, 2 PAL, 3 SECAM.
    HRESULT GetStandard(LONG* standard) const;
    HRESULT GetDetectedStandard(LONG* standard) const;
    HRESULT SetStandard(LONG standard) const;
    // Bands: 1 antenna, 2 cable when read; 1 antenna, anything else cable when written.
    HRESULT GetBand(LONG* band) const;
    HRESULT SetBand(LONG band) const;
    static LONG CardBand(LONG band) { return band == 1 ? 0 : 1; }

    HRESULT MspGet(DWORD id, LONG* value) const;
    HRESULT MspGetDefault(DWORD id, LONG* value) const;
    HRESULT MspSet(DWORD id, LONG value) const;
    static DWORD LevelAttribute(LONG index) { return index >= 0 && index <= 4 ? kLevel0 + index : kLevel0; }

    HRESULT GetSoundStandard(LONG* standard) const;
    HRESULT SetSoundStandard(LONG standard) const;
    HRESULT GetAudioType(LONG* type) const;
    HRESULT SetAudioType(LONG type) const;
    HRESULT GetCurrentAudioType(LONG* type) const;
    HRESULT GetDefaultAudioType(LONG* type) const;
    HRESULT GetStandardTypes(LONG* mask) const;
    HRESULT GetMode(LONG* mode) const;
    HRESULT SetMode(LONG mode) const;
    HRESULT GetCurrentMode(LONG* mode) const;
    HRESULT GetDefaultMode(LONG* mode) const;

    // Card values to interface values; false when the card value has no translation.
    static bool StandardFromCard(LONG card, LONG* standard);
    static LONG SoundStandardFromCard(LONG card);
    static bool AudioTypeFromCard(LONG card, LONG* type);
    static bool ModeFromCard(LONG card, LONG* mode);

private:
    DWORD context_ = 0;
    DWORD opened_ = 0;
};
