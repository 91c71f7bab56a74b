// The control interfaces of the video-input filter: one table per interface, each forwarding to the filter's
// device wrapper. None takes a lock of the filter.
#pragma once

#include "InterfaceTable.h"
#include "VideoInputDevice.h"
#include "com/olectl.h"
#include "vtfilters/CaptureInterfaces.h"

// A forward declaration is enough while this header only stores and passes pointers to the filter.
// Bodies that look inside it, such as Owner() and Device(), have to be defined where
// CVideoInputFilter is a complete type.
class CVideoInputFilter;

// Has no field for the selected input, so GetInput has no state of its own to answer from and
// nothing here can go stale when the input changes elsewhere.
class CInputChannelTable : public IInputChannel {
public:
    // Stores the pointer as given, with no AddRef and no null check, so the filter has to outlive
    // the table. The other tables in this header follow the same rule.
    explicit CInputChannelTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP EnumInputs(IEnumInputChannels** enumerator) override;
    STDMETHODIMP GetInput(LONG* input) override;
    STDMETHODIMP SetInput(LONG input) override;

private:
    // COM wants a single identity per object, whichever interface it is asked through. The table
    // therefore names an owner for its IUnknown methods instead of presenting itself as a separate
    // object.
    IUnknown* Owner() const;
    CVideoInputFilter* m_pFilter;
};

// Most controls come as three calls: the present value, the default and the setter. None of the
// values is kept in the table, which holds only the filter pointer.
class CProcAmpTable : public IProcAmp {
public:
    explicit CProcAmpTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP GetBrightness(LONG* v) override;
    STDMETHODIMP GetBrightnessDefault(LONG* v) override;
    STDMETHODIMP SetBrightness(LONG v) override;
    STDMETHODIMP GetContrast(LONG* v) override;
    STDMETHODIMP GetContrastDefault(LONG* v) override;
    STDMETHODIMP SetContrast(LONG v) override;
    STDMETHODIMP GetSaturation(LONG* v) override;
    STDMETHODIMP GetSaturationDefault(LONG* v) override;
    STDMETHODIMP SetSaturation(LONG v) override;
    STDMETHODIMP GetHue(LONG* v) override;
    STDMETHODIMP GetHueDefault(LONG* v) override;
    STDMETHODIMP SetHue(LONG v) override;
    STDMETHODIMP GetSharpness(LONG* v) override;
    STDMETHODIMP GetSharpnessDefault(LONG* v) override;
    STDMETHODIMP SetSharpness(LONG v) override;
    STDMETHODIMP GetFields(LONG* v) override;
    STDMETHODIMP GetFieldsDefault(LONG* v) override;
    STDMETHODIMP SetFields(LONG v) override;
    STDMETHODIMP EnableDualFields(LONG enable) override;
    // The wrapper reports 1 to 3 for card values 0 to 2. For another card value it writes 1 and
    // returns E_FAIL, so the output means something only together with a success code.
    STDMETHODIMP GetStandard(LONG* standard) override;
    STDMETHODIMP GetDetectedStandard(LONG* standard) override;
    STDMETHODIMP SetStandard(LONG standard) override;

private:
    IUnknown* Owner() const;
    // The const reference lets a table read and set attributes, because those wrapper methods are
    // const, but not call Open or Close, which are not. The life of the device context thus stays
    // out of the tables' hands.
    const CVideoInputDevice& Device() const;
    CVideoInputFilter* m_pFilter;
};

class CTvTunerTable : public ITvTuner {
public:
    explicit CTvTunerTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP GetChannel(LONG* channel) override;
    STDMETHODIMP SetChannel(LONG channel) override;
    STDMETHODIMP SetFrequency(LONG frequency, LONG* tunerStatus, LONG* locked) override;
    STDMETHODIMP GetBand(LONG* band) override;
    STDMETHODIMP SetBand(LONG band) override;
    STDMETHODIMP AutoTune(LONG channel) override;
    // The signature carries no buffer length, so the callee cannot check the room; the caller has
    // to provide enough for the whole string. The name buffer of GetChannelInfo follows the same
    // rule.
    STDMETHODIMP GetCountry(char* country) override;
    // COM callers reach methods by their position in the table, so a reserved method still has to
    // occupy its place. Removing one from the interface would shift the methods after it for
    // clients that are already built.
    STDMETHODIMP Reserved10(DWORD value) override;
    STDMETHODIMP SetCountry(const char* country) override;
    STDMETHODIMP TestSetCountry(const char* country, LONG* exists) override;
    STDMETHODIMP Reserved13(LONG* value) override;
    STDMETHODIMP Reserved14(LONG* value) override;
    STDMETHODIMP Reserved15(DWORD value) override;
    STDMETHODIMP GetMinChannel(LONG band, LONG* channel) override;
    STDMETHODIMP GetMaxChannel(LONG band, LONG* channel) override;
    STDMETHODIMP IsEuropeanMode(LONG* european) override;
    STDMETHODIMP AddChannel(LONG band, LONG channel, LONG frequency) override;
    // The callback context is a DWORD, 32 bits wide, so a 64-bit pointer does not fit in it; a
    // caller needs an index or handle of that size.
    STDMETHODIMP SearchNextChannel(LONG band, LONG startFrequency, LONG granularity, TvChannelSearchCallback callback,
                                   DWORD callbackContext) override;
    STDMETHODIMP GetFrequencyRange(LONG band, LONG* minimum, LONG* maximum) override;
    STDMETHODIMP GetChannelInfo(LONG band, LONG mode, char* name, LONG* frequency, LONG* number) override;

private:
    IUnknown* Owner() const;
    const CVideoInputDevice& Device() const;
    CVideoInputFilter* m_pFilter;
};

// Works from the bare context number of Context(), where the tables for picture, tuner and audio
// take the whole wrapper through Device().
class CCCapTable : public ICCap {
public:
    explicit CCCapTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP SetState(LONG state) override;
    STDMETHODIMP GetState(LONG* state) override;
    STDMETHODIMP SetFieldState(LONG field, LONG state) override;
    STDMETHODIMP GetFieldState(LONG field, LONG* state) override;
    STDMETHODIMP RegisterCallbacks(LONG slot, LONG index, CaptionCallback routine) override;
    STDMETHODIMP SetTeletextState(LONG state) override;
    STDMETHODIMP GetTeletextState(LONG* state) override;
    STDMETHODIMP TeletextInitialize() override;
    STDMETHODIMP TeletextUninitialize() override;
    // The record is untyped and comes without a size, so its layout must be agreed between caller
    // and receiver; the compiler checks nothing here.
    STDMETHODIMP TeletextSendBuffer(void* record) override;

private:
    IUnknown* Owner() const;
    DWORD Context() const;
    CVideoInputFilter* m_pFilter;
};

class CVideoOutputTable : public IVideoOutput {
public:
    explicit CVideoOutputTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP EnableEncoder(LONG enable) override;
    STDMETHODIMP GetEncoderState(LONG* state) override;
    STDMETHODIMP SetOutputType(LONG enable, LONG type) override;

private:
    IUnknown* Owner() const;
    const CVideoInputDevice& Device() const;
    CVideoInputFilter* m_pFilter;
};

class CExtendedAudioTable : public IExtendedAudio {
public:
    explicit CExtendedAudioTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP GetVolume(LONG* v) override;
    STDMETHODIMP GetVolumeDefault(LONG* v) override;
    STDMETHODIMP SetVolume(LONG v) override;
    STDMETHODIMP GetBalance(LONG* v) override;
    STDMETHODIMP GetBalanceDefault(LONG* v) override;
    STDMETHODIMP SetBalance(LONG v) override;
    STDMETHODIMP GetBass(LONG* v) override;
    STDMETHODIMP GetBassDefault(LONG* v) override;
    STDMETHODIMP SetBass(LONG v) override;
    STDMETHODIMP GetTreble(LONG* v) override;
    STDMETHODIMP GetTrebleDefault(LONG* v) override;
    STDMETHODIMP SetTreble(LONG v) override;
    STDMETHODIMP GetLoudness(LONG* v) override;
    STDMETHODIMP GetLoudnessDefault(LONG* v) override;
    STDMETHODIMP SetLoudness(LONG v) override;
    // CVideoInputDevice::LevelAttribute turns index 0 to 4 into kLevel0 + index, so index 3 gives
    // kLevel0 + 3. An index outside that range falls back to kLevel0 and is not refused there.
    STDMETHODIMP GetLevel(LONG index, LONG* v) override;
    STDMETHODIMP GetLevelDefault(LONG index, LONG* v) override;
    STDMETHODIMP SetLevel(LONG index, LONG v) override;

private:
    IUnknown* Owner() const;
    const CVideoInputDevice& Device() const;
    CVideoInputFilter* m_pFilter;
};

// The wrapper calls for the audio processor go by board number, not by context. The numbers seen
// here are interface values, which differ from the card's: audio type 2, for instance, is 4 on the
// card.
class CMSPAudioTable : public IMSPAudio {
public:
    explicit CMSPAudioTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP GetSoundStandard(LONG* standard) override;
    STDMETHODIMP SetSoundStandard(LONG standard) override;
    STDMETHODIMP GetAudioType(LONG* type) override;
    STDMETHODIMP SetAudioType(LONG type) override;
    STDMETHODIMP GetCurrentAudioType(LONG* type) override;
    STDMETHODIMP GetDefaultAudioType(LONG* type) override;
    STDMETHODIMP GetStandardTypes(LONG* mask) override;
    STDMETHODIMP GetMode(LONG* mode) override;
    STDMETHODIMP SetMode(LONG mode) override;
    STDMETHODIMP GetCurrentMode(LONG* mode) override;
    STDMETHODIMP GetDefaultMode(LONG* mode) override;

private:
    IUnknown* Owner() const;
    const CVideoInputDevice& Device() const;
    CVideoInputFilter* m_pFilter;
};

class CIntakaMiscTable : public IIntakaMisc {
public:
    explicit CIntakaMiscTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP CorrectAVSync(LONG correction) override;
    STDMETHODIMP NotifyResSwitch() override;

private:
    IUnknown* Owner() const;
    CVideoInputFilter* m_pFilter;
};

class CPropertyPagesTable : public ISpecifyPropertyPages {
public:
    explicit CPropertyPagesTable(CVideoInputFilter* filter) : m_pFilter(filter) {}
    INTAKA_TABLE_IUNKNOWN(Owner())
    STDMETHODIMP GetPages(CAUUID* pages) override;

private:
    IUnknown* Owner() const;
    CVideoInputFilter* m_pFilter;
};
