#include "InterfaceTables.h"

#include "CardApi.h"
#include "InputEnumerator.h"
#include "VideoInputFilter.h"

#include <new>

using D = CVideoInputDevice;

// ---- IInputChannel ----

IUnknown* CInputChannelTable::Owner() const {
    return m_pFilter->Outer();
}

STDMETHODIMP CInputChannelTable::EnumInputs(IEnumInputChannels** enumerator) {
    if (enumerator == nullptr)
        return E_POINTER;
    *enumerator = nullptr;
    CVideoInputDevice& device = m_pFilter->Device();
    if (!device.IsOpen())
        return E_OUTOFMEMORY;
    auto* e = new (std::nothrow) CInputEnumerator(Owner(), device.HasTuner() != 0);
    if (e == nullptr)
        return E_OUTOFMEMORY;
    *enumerator = e;
    return S_OK;
}

STDMETHODIMP CInputChannelTable::GetInput(LONG* input) {
    return m_pFilter->Device().GetAttribute(D::kInput, input);
}

STDMETHODIMP CInputChannelTable::SetInput(LONG input) {
    const CVideoInputDevice& device = m_pFilter->Device();
    if (input == 2 && device.HasTuner() == 0)
        return E_FAIL;
    return device.SetAttribute(D::kInput, input);
}

// ---- IProcAmp ----

IUnknown* CProcAmpTable::Owner() const {
    return m_pFilter->Outer();
}

const CVideoInputDevice& CProcAmpTable::Device() const {
    return m_pFilter->Device();
}

#define INTAKA_PROCAMP(Name, id)                                                                                       \
    STDMETHODIMP CProcAmpTable::Get##Name(LONG* v) {                                                                   \
        return Device().GetAttribute(id, v);                                                                           \
    }                                                                                                                  \
    STDMETHODIMP CProcAmpTable::Get##Name##Default(LONG* v) {                                                          \
        return Device().GetDefaultAttribute(id, v);                                                                    \
    }                                                                                                                  \
    STDMETHODIMP CProcAmpTable::Set##Name(LONG v) {                                                                    \
        return Device().SetAttribute(id, v);                                                                           \
    }

INTAKA_PROCAMP(Brightness, D::kBrightness)
INTAKA_PROCAMP(Contrast, D::kContrast)
INTAKA_PROCAMP(Saturation, D::kSaturation)
INTAKA_PROCAMP(Hue, D::kHue)
INTAKA_PROCAMP(Sharpness, D::kSharpness)

STDMETHODIMP CProcAmpTable::GetFields(LONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CProcAmpTable::GetFieldsDefault(LONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CProcAmpTable::SetFields(LONG) {
    return E_NOTIMPL;
}

STDMETHODIMP CProcAmpTable::EnableDualFields(LONG) {
    return E_NOTIMPL;
}

STDMETHODIMP CProcAmpTable::GetStandard(LONG* standard) {
    return Device().GetStandard(standard);
}

STDMETHODIMP CProcAmpTable::GetDetectedStandard(LONG* standard) {
    return Device().GetDetectedStandard(standard);
}

STDMETHODIMP CProcAmpTable::SetStandard(LONG standard) {
    return Device().SetStandard(standard);
}

// ---- ITvTuner ----

IUnknown* CTvTunerTable::Owner() const {
    return m_pFilter->Outer();
}

const CVideoInputDevice& CTvTunerTable::Device() const {
    return m_pFilter->Device();
}

STDMETHODIMP CTvTunerTable::GetChannel(LONG* channel) {
    return Device().GetAttribute(D::kChannel, channel);
}

STDMETHODIMP CTvTunerTable::SetChannel(LONG channel) {
    return D::Map(g_card.SetTVTChannel(Device().Context(), channel));
}

STDMETHODIMP CTvTunerTable::SetFrequency(LONG frequency, LONG* tunerStatus, LONG* locked) {
    const LONG status = g_card.SetTVTFrequency(Device().Context(), frequency, locked);
    if (tunerStatus != nullptr)
        *tunerStatus = status;
    return S_OK;
}

STDMETHODIMP CTvTunerTable::GetBand(LONG* band) {
    return Device().GetBand(band);
}

STDMETHODIMP CTvTunerTable::SetBand(LONG band) {
    return Device().SetBand(band);
}

STDMETHODIMP CTvTunerTable::AutoTune(LONG channel) {
    return SetChannel(channel);
}

STDMETHODIMP CTvTunerTable::GetCountry(char* country) {
    if (country == nullptr)
        return E_POINTER;
    g_card.GetTVTunerCountry(country);
    return S_OK;
}

STDMETHODIMP CTvTunerTable::Reserved10(DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CTvTunerTable::SetCountry(const char* country) {
    if (country == nullptr)
        return E_POINTER;
    return D::Map(g_card.SetTVTunerCountry(country));
}

STDMETHODIMP CTvTunerTable::TestSetCountry(const char* country, LONG* exists) {
    if (country == nullptr || exists == nullptr)
        return E_POINTER;
    *exists = D::Map(g_card.TestSetTVTunerCountry(country)) == S_OK ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CTvTunerTable::Reserved13(LONG* value) {
    if (value == nullptr)
        return E_POINTER;
    *value = 1;
    return S_OK;
}

STDMETHODIMP CTvTunerTable::Reserved14(LONG* value) {
    return Reserved13(value);
}

STDMETHODIMP CTvTunerTable::Reserved15(DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CTvTunerTable::GetMinChannel(LONG band, LONG* channel) {
    return D::Map(g_card.GetTVTMinChannel(0, D::CardBand(band), channel));
}

STDMETHODIMP CTvTunerTable::GetMaxChannel(LONG band, LONG* channel) {
    return D::Map(g_card.GetTVTMaxChannel(0, D::CardBand(band), channel));
}

STDMETHODIMP CTvTunerTable::IsEuropeanMode(LONG* european) {
    if (european == nullptr)
        return E_POINTER;
    *european = g_card.CheckEuropeanMode();
    return S_OK;
}

STDMETHODIMP CTvTunerTable::AddChannel(LONG band, LONG channel, LONG frequency) {
    return D::Map(g_card.AddTVTChannel(Device().Context(), D::CardBand(band), channel, frequency));
}

STDMETHODIMP CTvTunerTable::SearchNextChannel(LONG band, LONG startFrequency, LONG granularity,
                                              TvChannelSearchCallback callback, DWORD callbackContext) {
    return D::Map(g_card.SearchNextTVTChannel(Device().Context(), D::CardBand(band), startFrequency, callback,
                                              callbackContext, granularity));
}

STDMETHODIMP CTvTunerTable::GetFrequencyRange(LONG band, LONG* minimum, LONG* maximum) {
    return D::Map(g_card.GetTVTFrequencyRange(Device().Context(), D::CardBand(band), minimum, maximum));
}

STDMETHODIMP CTvTunerTable::GetChannelInfo(LONG band, LONG mode, char* name, LONG* frequency, LONG* number) {
    return D::Map(g_card.GetTVTChannelInfo(Device().Context(), D::CardBand(band), mode, name, frequency, number));
}

// ---- ICCap ----

IUnknown* CCCapTable::Owner() const {
    return m_pFilter->Outer();
}

DWORD CCCapTable::Context() const {
    return m_pFilter->Device().Context();
}

STDMETHODIMP CCCapTable::SetState(LONG state) {
    return D::Map(g_card.SetCCapState(Context(), state));
}

STDMETHODIMP CCCapTable::GetState(LONG* state) {
    return D::Map(g_card.GetCCapState(Context(), state));
}

STDMETHODIMP CCCapTable::SetFieldState(LONG field, LONG state) {
    return D::Map(g_card.SetCCapFieldState(Context(), field, state));
}

STDMETHODIMP CCCapTable::GetFieldState(LONG field, LONG* state) {
    return D::Map(g_card.GetCCapFieldState(Context(), field, state));
}

STDMETHODIMP CCCapTable::RegisterCallbacks(LONG slot, LONG index, CaptionCallback routine) {
    return D::Map(g_card.RegCCapCallbackRoutines(Context(), slot, index, routine));
}

STDMETHODIMP CCCapTable::SetTeletextState(LONG state) {
    return D::Map(g_card.SetTeletextState(Context(), 3, 1, state));
}

STDMETHODIMP CCCapTable::GetTeletextState(LONG* state) {
    return D::Map(g_card.GetTeletextState(Context(), state));
}

STDMETHODIMP CCCapTable::TeletextInitialize() {
    return D::Map(g_card.TTXInitialize());
}

STDMETHODIMP CCCapTable::TeletextUninitialize() {
    return D::Map(g_card.TTXUninitialize());
}

STDMETHODIMP CCCapTable::TeletextSendBuffer(void* record) {
    return D::Map(g_card.TTXSendBuffer(record));
}

// ---- IVideoOutput ----

IUnknown* CVideoOutputTable::Owner() const {
    return m_pFilter->Outer();
}

const CVideoInputDevice& CVideoOutputTable::Device() const {
    return m_pFilter->Device();
}

STDMETHODIMP CVideoOutputTable::EnableEncoder(LONG enable) {
    if (enable == 1)
        return D::Map(g_card.SetDencAttribute(Device().Board(), D::kEncoderState, 1));
    LONG state = 0;
    GetEncoderState(&state);
    if (state != 1)
        return S_OK; // already off
    return D::Map(g_card.ResetDesktopEncode(Device().Context()));
}

STDMETHODIMP CVideoOutputTable::GetEncoderState(LONG* state) {
    if (state == nullptr)
        return E_POINTER;
    g_card.GetDencAttribute(Device().Board(), D::kEncoderState, state);
    return S_OK;
}

STDMETHODIMP CVideoOutputTable::SetOutputType(LONG enable, LONG type) {
    const LONG board = Device().Board();
    if (enable == 1) {
        if (type >= 1 && type <= 3)
            g_card.SetDencAttribute(board, D::kOutputType, type - 1);
        const HRESULT hr = D::Map(g_card.SetDencAttribute(board, D::kOutputEnable, 1));
        if (FAILED(hr))
            return hr;
        return D::Map(g_card.SetDencAttribute(board, D::kDesktopOutput, 1));
    }
    const HRESULT hr = D::Map(g_card.SetDencAttribute(board, D::kOutputEnable, 0));
    if (FAILED(hr))
        return hr;
    return D::Map(g_card.ResetDesktopEncode(Device().Context()));
}

// ---- IExtendedAudio ----

IUnknown* CExtendedAudioTable::Owner() const {
    return m_pFilter->Outer();
}

const CVideoInputDevice& CExtendedAudioTable::Device() const {
    return m_pFilter->Device();
}

#define INTAKA_AUDIO(Name, id)                                                                                         \
    STDMETHODIMP CExtendedAudioTable::Get##Name(LONG* v) {                                                             \
        return Device().MspGet(id, v);                                                                                 \
    }                                                                                                                  \
    STDMETHODIMP CExtendedAudioTable::Get##Name##Default(LONG* v) {                                                    \
        return Device().MspGetDefault(id, v);                                                                          \
    }                                                                                                                  \
    STDMETHODIMP CExtendedAudioTable::Set##Name(LONG v) {                                                              \
        return Device().MspSet(id, v);                                                                                 \
    }

INTAKA_AUDIO(Volume, D::kVolume)
INTAKA_AUDIO(Balance, D::kBalance)
INTAKA_AUDIO(Bass, D::kBass)
INTAKA_AUDIO(Treble, D::kTreble)
INTAKA_AUDIO(Loudness, D::kLoudness)

STDMETHODIMP CExtendedAudioTable::GetLevel(LONG index, LONG* v) {
    return Device().MspGet(D::LevelAttribute(index), v);
}

STDMETHODIMP CExtendedAudioTable::GetLevelDefault(LONG index, LONG* v) {
    return Device().MspGetDefault(D::LevelAttribute(index), v);
}

STDMETHODIMP CExtendedAudioTable::SetLevel(LONG index, LONG v) {
    return Device().MspSet(D::LevelAttribute(index), v);
}

// ---- IMSPAudio ----

IUnknown* CMSPAudioTable::Owner() const {
    return m_pFilter->Outer();
}

const CVideoInputDevice& CMSPAudioTable::Device() const {
    return m_pFilter->Device();
}

STDMETHODIMP CMSPAudioTable::GetSoundStandard(LONG* standard) {
    return Device().GetSoundStandard(standard);
}

STDMETHODIMP CMSPAudioTable::SetSoundStandard(LONG standard) {
    return Device().SetSoundStandard(standard);
}

STDMETHODIMP CMSPAudioTable::GetAudioType(LONG* type) {
    return Device().GetAudioType(type);
}

STDMETHODIMP CMSPAudioTable::SetAudioType(LONG type) {
    return Device().SetAudioType(type);
}

STDMETHODIMP CMSPAudioTable::GetCurrentAudioType(LONG* type) {
    return Device().GetCurrentAudioType(type);
}

STDMETHODIMP CMSPAudioTable::GetDefaultAudioType(LONG* type) {
    return Device().GetDefaultAudioType(type);
}

STDMETHODIMP CMSPAudioTable::GetStandardTypes(LONG* mask) {
    return Device().GetStandardTypes(mask);
}

STDMETHODIMP CMSPAudioTable::GetMode(LONG* mode) {
    return Device().GetMode(mode);
}

STDMETHODIMP CMSPAudioTable::SetMode(LONG mode) {
    return Device().SetMode(mode);
}

STDMETHODIMP CMSPAudioTable::GetCurrentMode(LONG* mode) {
    return Device().GetCurrentMode(mode);
}

STDMETHODIMP CMSPAudioTable::GetDefaultMode(LONG* mode) {
    return Device().GetDefaultMode(mode);
}

// ---- IIntakaMisc ----

IUnknown* CIntakaMiscTable::Owner() const {
    return m_pFilter->Outer();
}

STDMETHODIMP CIntakaMiscTable::CorrectAVSync(LONG correction) {
    return D::Map(g_card.CorrectAVSync(m_pFilter->Device().Context(), correction));
}

STDMETHODIMP CIntakaMiscTable::NotifyResSwitch() {
    g_card.NotifyResSwitch(1);
    return S_OK;
}

// ---- ISpecifyPropertyPages ----

IUnknown* CPropertyPagesTable::Owner() const {
    return m_pFilter->Outer();
}

STDMETHODIMP CPropertyPagesTable::GetPages(CAUUID* pages) {
    if (pages == nullptr)
        return E_POINTER;
    const CVideoInputDevice& device = m_pFilter->Device();
    const bool tuner = device.HasTuner() != 0;
    const bool audio = tuner && device.HasAudioProcessor() != 0;
    const ULONG count = 4 + (tuner ? 1 : 0) + (audio ? 1 : 0);
    auto* ids = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * count));
    if (ids == nullptr)
        return E_OUTOFMEMORY;
    ids[0] = CLSID_VideoSourcePage;
    ids[1] = CLSID_VideoAttributesPage;
    ids[2] = CLSID_VideoOutputPage;
    ids[3] = CLSID_CaptureAttributesPage;
    if (tuner)
        ids[4] = CLSID_TvTunerPage;
    if (audio)
        ids[5] = CLSID_AudioAttributesPage;
    pages->cElems = count;
    pages->pElems = ids;
    return S_OK;
}
