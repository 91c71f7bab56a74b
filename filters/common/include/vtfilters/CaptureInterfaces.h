// The control interfaces of the capture path: input selection and its enumerator, picture controls and video
// standard, tuner, captions and teletext, TV output, audio-processor levels, sound standard and stereo mode, and
// two miscellaneous calls. The slot order of each interface is fixed; levels are 0..65535.
#pragma once

#include "dshow/axextend.h"
#include "dshow/strmif.h"

TELVIO_DS_IID(IID_IInputChannel, 0x66299D01, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_IEnumInputChannels, 0x66299D00, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_IProcAmp, 0x66299D02, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_IExtendedAudio, 0x66299D03, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_ITvTuner, 0x66299D04, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_IIntakaMisc, 0x66299D06, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_ICCap, 0x0BFA38E1, 0xF515, 0x11CF, 0x8A, 0x5D, 0x00, 0xA0, 0x24, 0x04, 0x7D, 0xE0)
TELVIO_DS_IID(IID_IVideoOutput, 0xCAFA2C41, 0x83FA, 0x11D0, 0x9B, 0xE9, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)
TELVIO_DS_IID(IID_IMSPAudio, 0x0EF3B080, 0xEBAF, 0x11D0, 0xA5, 0xD0, 0x00, 0xA0, 0x24, 0x45, 0x64, 0x14)

// The video-input filter and its property pages.
TELVIO_DS_GUID(CLSID_VideoInputFilter, 0x3BBAB0F0, 0x9393, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_GUID(CLSID_VideoSourcePage, 0x4E237C10, 0x46E0, 0x11CF, 0x89, 0x67, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)
TELVIO_DS_GUID(CLSID_VideoAttributesPage, 0x4E237C11, 0x46E0, 0x11CF, 0x89, 0x67, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)
TELVIO_DS_GUID(CLSID_AudioAttributesPage, 0x4E237C12, 0x46E0, 0x11CF, 0x89, 0x67, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)
TELVIO_DS_GUID(CLSID_TvTunerPage, 0x4E237C13, 0x46E0, 0x11CF, 0x89, 0x67, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)
TELVIO_DS_GUID(CLSID_VideoOutputPage, 0xCAFA2C42, 0x83FA, 0x11D0, 0x9B, 0xE9, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)
TELVIO_DS_GUID(CLSID_CaptureAttributesPage, 0xCAFA2C43, 0x83FA, 0x11D0, 0x9B, 0xE9, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)

// One input as the enumerator hands it out, in a block of the COM task allocator the caller frees.
struct InputChannelInfo {
    LONG input;    // 0 composite, 1 S-video, 2 tuner
    char name[80]; // zero-terminated
};
static_assert(sizeof(InputChannelInfo) == 84, "layout");

// Called on the card API's search thread at every tuning step; 0 ends the search. The last call of a band has
// the frequency 0xFFFFFFFF and found 0.
typedef int (*TvChannelSearchCallback)(DWORD context, DWORD frequency, const char* channelId, DWORD channelNumber,
                                       LONG found);
// Called on the caption reader thread with the caption bytes of a field; the result is not used.
typedef int (*CaptionCallback)(BYTE* buffer, DWORD count, DWORD reserved);

struct IEnumInputChannels : public IUnknown {
    // Each record goes into its own task-allocator block stored from the first element of the array on.
    STDMETHOD(Next)(ULONG count, InputChannelInfo** records, ULONG* fetched) PURE;
    STDMETHOD(Reset)() PURE;
};

struct IInputChannel : public IUnknown {
    STDMETHOD(EnumInputs)(IEnumInputChannels** enumerator) PURE;
    STDMETHOD(GetInput)(LONG* input) PURE;
    STDMETHOD(SetInput)(LONG input) PURE;
};

struct IProcAmp : public IUnknown {
    STDMETHOD(GetBrightness)(LONG* value) PURE;
    STDMETHOD(GetBrightnessDefault)(LONG* value) PURE;
    STDMETHOD(SetBrightness)(LONG value) PURE;
    STDMETHOD(GetContrast)(LONG* value) PURE;
    STDMETHOD(GetContrastDefault)(LONG* value) PURE;
    STDMETHOD(SetContrast)(LONG value) PURE;
    STDMETHOD(GetSaturation)(LONG* value) PURE;
    STDMETHOD(GetSaturationDefault)(LONG* value) PURE;
    STDMETHOD(SetSaturation)(LONG value) PURE;
    STDMETHOD(GetHue)(LONG* value) PURE;
    STDMETHOD(GetHueDefault)(LONG* value) PURE;
    STDMETHOD(SetHue)(LONG value) PURE;
    STDMETHOD(GetSharpness)(LONG* value) PURE;
    STDMETHOD(GetSharpnessDefault)(LONG* value) PURE;
    STDMETHOD(SetSharpness)(LONG value) PURE;
    STDMETHOD(GetFields)(LONG* value) PURE;
    STDMETHOD(GetFieldsDefault)(LONG* value) PURE;
    STDMETHOD(SetFields)(LONG value) PURE;
    STDMETHOD(EnableDualFields)(LONG enable) PURE;
    // Standards: the card's codes below.
    STDMETHOD(GetStandard)(LONG* standard) PURE;
    STDMETHOD(GetDetectedStandard)(LONG* standard) PURE;
    STDMETHOD(SetStandard)(LONG standard) PURE;
};

// Bands: 1 antenna, any other value cable.
struct ITvTuner : public IUnknown {
    STDMETHOD(GetChannel)(LONG* channel) PURE;
    STDMETHOD(SetChannel)(LONG channel) PURE;
    STDMETHOD(SetFrequency)(LONG frequency, LONG* tunerStatus, LONG* locked) PURE;
    STDMETHOD(GetBand)(LONG* band) PURE;
    STDMETHOD(SetBand)(LONG band) PURE;
    STDMETHOD(AutoTune)(LONG channel) PURE;
    // At most 63 characters and a zero: a 64-byte buffer suffices.
    STDMETHOD(GetCountry)(char* country) PURE;
    STDMETHOD(Reserved10)(DWORD value) PURE;
    STDMETHOD(SetCountry)(const char* country) PURE;
    STDMETHOD(TestSetCountry)(const char* country, LONG* exists) PURE;
    STDMETHOD(Reserved13)(LONG* value) PURE;
    STDMETHOD(Reserved14)(LONG* value) PURE;
    STDMETHOD(Reserved15)(DWORD value) PURE;
    STDMETHOD(GetMinChannel)(LONG band, LONG* channel) PURE;
    STDMETHOD(GetMaxChannel)(LONG band, LONG* channel) PURE;
    STDMETHOD(IsEuropeanMode)(LONG* european) PURE;
    STDMETHOD(AddChannel)(LONG band, LONG channel, LONG frequency) PURE;
    STDMETHOD(SearchNextChannel)
    (LONG band, LONG startFrequency, LONG granularity, TvChannelSearchCallback callback, DWORD callbackContext) PURE;
    STDMETHOD(GetFrequencyRange)(LONG band, LONG* minimum, LONG* maximum) PURE;
    // Mode 1 looks up by name, 2 by frequency, 3 by number, and fills the other two.
    STDMETHOD(GetChannelInfo)(LONG band, LONG mode, char* name, LONG* frequency, LONG* number) PURE;
};

struct ICCap : public IUnknown {
    STDMETHOD(SetState)(LONG state) PURE;
    STDMETHOD(GetState)(LONG* state) PURE;
    STDMETHOD(SetFieldState)(LONG field, LONG state) PURE;
    STDMETHOD(GetFieldState)(LONG field, LONG* state) PURE;
    STDMETHOD(RegisterCallbacks)(LONG slot, LONG index, CaptionCallback routine) PURE;
    STDMETHOD(SetTeletextState)(LONG state) PURE;
    STDMETHOD(GetTeletextState)(LONG* state) PURE;
    STDMETHOD(TeletextInitialize)() PURE;
    STDMETHOD(TeletextUninitialize)() PURE;
    // The card API's 28-byte teletext read-buffer record, in memory below 4 GiB.
    STDMETHOD(TeletextSendBuffer)(void* record) PURE;
};

struct IVideoOutput : public IUnknown {
    STDMETHOD(EnableEncoder)(LONG enable) PURE;
    STDMETHOD(GetEncoderState)(LONG* state) PURE;
    // Types: 1, 2, 3 (the encoder's output standards 0, 1, 2).
    STDMETHOD(SetOutputType)(LONG enable, LONG type) PURE;
};

struct IExtendedAudio : public IUnknown {
    STDMETHOD(GetVolume)(LONG* value) PURE;
    STDMETHOD(GetVolumeDefault)(LONG* value) PURE;
    STDMETHOD(SetVolume)(LONG value) PURE;
    STDMETHOD(GetBalance)(LONG* value) PURE;
    STDMETHOD(GetBalanceDefault)(LONG* value) PURE;
    STDMETHOD(SetBalance)(LONG value) PURE;
    STDMETHOD(GetBass)(LONG* value) PURE;
    STDMETHOD(GetBassDefault)(LONG* value) PURE;
    STDMETHOD(SetBass)(LONG value) PURE;
    STDMETHOD(GetTreble)(LONG* value) PURE;
    STDMETHOD(GetTrebleDefault)(LONG* value) PURE;
    STDMETHOD(SetTreble)(LONG value) PURE;
    STDMETHOD(GetLoudness)(LONG* value) PURE;
    STDMETHOD(GetLoudnessDefault)(LONG* value) PURE;
    STDMETHOD(SetLoudness)(LONG value) PURE;
    // Levels 0..4; another index reads and writes level 0.
    STDMETHOD(GetLevel)(LONG index, LONG* value) PURE;
    STDMETHOD(GetLevelDefault)(LONG index, LONG* value) PURE;
    STDMETHOD(SetLevel)(LONG index, LONG value) PURE;
};

// Sound standards 0..7; audio types 0 AM, 1 FM, 2 NICAM; modes 0..4 (a stored 2, 3, 4 reads back 4, 2, 3).
struct IMSPAudio : public IUnknown {
    STDMETHOD(GetSoundStandard)(LONG* standard) PURE;
    STDMETHOD(SetSoundStandard)(LONG standard) PURE;
    STDMETHOD(GetAudioType)(LONG* type) PURE;
    STDMETHOD(SetAudioType)(LONG type) PURE;
    STDMETHOD(GetCurrentAudioType)(LONG* type) PURE;
    STDMETHOD(GetDefaultAudioType)(LONG* type) PURE;
    // The card API's mask of possible types: 1 AM, 2 FM, 4 NICAM.
    STDMETHOD(GetStandardTypes)(LONG* mask) PURE;
    STDMETHOD(GetMode)(LONG* mode) PURE;
    STDMETHOD(SetMode)(LONG mode) PURE;
    STDMETHOD(GetCurrentMode)(LONG* mode) PURE;
    STDMETHOD(GetDefaultMode)(LONG* mode) PURE;
};

struct IIntakaMisc : public IUnknown {
    STDMETHOD(CorrectAVSync)(LONG correction) PURE;
    STDMETHOD(NotifyResSwitch)() PURE;
};

// The card's video-standard codes (`IProcAmp`'s standards) and the analogue-video standards of each.
constexpr LONG kCardStandardNtsc = 1, kCardStandardPal = 2, kCardStandardSecam = 3;

// The card's code for an analogue-video standard; 0 for one the card does not take.
inline LONG CardStandardOf(long standard) {
    switch (standard) {
    case AnalogVideo_NTSC_M:
    case AnalogVideo_NTSC_M_J:
    case AnalogVideo_NTSC_433:
        return kCardStandardNtsc;
    case AnalogVideo_PAL_B:
    case AnalogVideo_PAL_D:
    case AnalogVideo_PAL_H:
    case AnalogVideo_PAL_I:
    case AnalogVideo_PAL_M:
    case AnalogVideo_PAL_N:
    case AnalogVideo_PAL_60:
        return kCardStandardPal;
    case AnalogVideo_SECAM_B:
    case AnalogVideo_SECAM_D:
    case AnalogVideo_SECAM_H:
    case AnalogVideo_SECAM_K:
    case AnalogVideo_SECAM_K1:
    case AnalogVideo_SECAM_L:
    case AnalogVideo_SECAM_L1:
        return kCardStandardSecam;
    default:
        return 0;
    }
}

// The analogue-video standard answered for a card code (NTSC M, PAL B, SECAM L); 0 for an unknown code.
inline long AnalogStandardOfCard(LONG code) {
    switch (code) {
    case kCardStandardNtsc:
        return AnalogVideo_NTSC_M;
    case kCardStandardPal:
        return AnalogVideo_PAL_B;
    case kCardStandardSecam:
        return AnalogVideo_SECAM_L;
    default:
        return 0;
    }
}
