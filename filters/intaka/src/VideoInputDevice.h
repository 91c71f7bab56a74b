// CVideoInputDevice: the filter's card API device context, and the identifiers, value translations and status
// rule of every control call. It takes no lock; the card API serialises the board.
#pragma once

#include "windows.h"

class CVideoInputDevice {
public:
    // Video-input attributes.
    static constexpr DWORD kBrightness = 108, kSaturation = 109, kHue = 110, kContrast = 111, kSharpness = 112;
    static constexpr DWORD kStandard = 113, kStandardAgain = 4, kInput = 114, kBand = 115, kChannel = 116;
    // Audio-processor attributes.
    static constexpr DWORD kAudioType = 120, kAudioMode = 121, kVolume = 122, kBalance = 123, kBass = 124;
    static constexpr DWORD kTreble = 125, kLoudness = 126, kLevel0 = 127;
    // TV-encoder attributes.
    static constexpr DWORD kOutputType = 608, kDesktopOutput = 618, kOutputEnable = 620, kEncoderState = 624;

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
