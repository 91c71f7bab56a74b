/*
 * Turns control calls into card API calls and brings the card's statuses and values back as
 * HRESULTs and interface values. Open obtains the context that the attribute calls pass on; the
 * audio processor calls take the board number instead, which Board() looks up from that context
 * each time. Getters that translate read into a local first and convert only after the mapped
 * status reports success. No setting is cached here, so reads go to the card.
 */
#include "VideoInputDevice.h"

#include "CardApi.h"
#include "vtfilters/CardStatus.h"

namespace {

constexpr LONG kCapabilityTuner = 2;
constexpr LONG kCapabilityMjpeg = 4;
constexpr LONG kCapabilityAudioProcessor = 5;

// The position is the interface value and the element the card value: sound standard 3 is 5 on the
// card. Both directions use this table, so its order is part of the interface.
constexpr LONG kSoundStandards[8] = {2, 3, 4, 5, 8, 9, 10, 11};
constexpr LONG kAudioTypes[3] = {1, 2, 4};

} // namespace

HRESULT CVideoInputDevice::Map(LONG status) {
    return vtfilters::CardStatusToHResult(status);
}

// Asks for an MJPEG context first and falls back to a plain video-input context. VTAPI_SHARED
// counts as success in both attempts, and the members are set only once one has succeeded, so a
// failed Open leaves them as they were.
HRESULT CVideoInputDevice::Open(LONG board) {
    DWORD context = 0;
    LONG status = g_card.GetWindowHandle(board, VT_CONTEXT_MJPEG, &context);
    if (status != VTAPI_OK && status != VTAPI_SHARED) {
        // Clears whatever the failed first attempt may have left in the local before the second
        // one.
        context = 0;
        status = g_card.GetWindowHandle(board, VT_CONTEXT_VIDEO_INPUT, &context);
    }
    if (status != VTAPI_OK && status != VTAPI_SHARED)
        return Map(status);
    context_ = context;
    g_card.SetBoardConfig(context_, kBoardConfigCapture);
    opened_ = 1;
    return S_OK;
}

// Closing without a context succeeds and does nothing, so a repeated Close is harmless. If the
// card refuses the release, context and open flag are kept and the call can be repeated.
HRESULT CVideoInputDevice::Close() {
    if (context_ == 0)
        return S_OK;
    const LONG status = g_card.ReleaseWindowHandle(context_);
    if (status != VTAPI_OK)
        return Map(status);
    context_ = 0;
    opened_ = 0;
    return S_OK;
}

LONG CVideoInputDevice::Board() const {
    return g_card.GetDeviceId(context_);
}

// The capability queries return the card's answer unmapped, as a LONG and not as an HRESULT.
LONG CVideoInputDevice::HasTuner() const {
    return g_card.QueryDeviceCapability(Board(), kCapabilityTuner);
}

LONG CVideoInputDevice::HasAudioProcessor() const {
    return g_card.QueryDeviceCapability(Board(), kCapabilityAudioProcessor);
}

LONG CVideoInputDevice::HasMjpeg() const {
    return g_card.QueryDeviceCapability(0, kCapabilityMjpeg);
}

HRESULT CVideoInputDevice::GetAttribute(DWORD id, LONG* value) const {
    return Map(g_card.GetAttribute(context_, id, value));
}

HRESULT CVideoInputDevice::GetDefaultAttribute(DWORD id, LONG* value) const {
    return Map(g_card.GetDefaultAttribute(context_, id, value));
}

HRESULT CVideoInputDevice::SetAttribute(DWORD id, LONG value) const {
    return Map(g_card.SetAttribute(context_, id, value));
}

// Card values count from 0 and interface values from 1, so card 2 becomes 3. An unknown value
// still writes 1, and only the result tells it from a real 1.
bool CVideoInputDevice::StandardFromCard(LONG card, LONG* standard) {
    if (card >= 0 && card <= 2) {
        *standard = card + 1;
        return true;
    }
    *standard = 1;
    return false;
}

HRESULT CVideoInputDevice::GetStandard(LONG* standard) const {
    LONG card = 0;
    const HRESULT hr = GetAttribute(kStandard, &card);
    if (FAILED(hr))
        return hr;
    return StandardFromCard(card, standard) ? hr : E_FAIL;
}

HRESULT CVideoInputDevice::GetDetectedStandard(LONG* standard) const {
    LONG card = 0;
    const HRESULT hr = Map(g_card.IntakaGetStandardState(0, 0, &card));
    if (FAILED(hr))
        return hr;
    return StandardFromCard(card, standard) ? hr : E_FAIL;
}

// The range check comes before any card call. The value goes to two attributes, standard 2 as 1 in
// both; the second is written only if the first succeeded, so a failure there leaves the first
// already changed.
HRESULT CVideoInputDevice::SetStandard(LONG standard) const {
    if (standard < 1 || standard > 3)
        return E_FAIL;
    const LONG card = standard - 1;
    const HRESULT hr = SetAttribute(kStandard, card);
    if (FAILED(hr))
        return hr;
    return SetAttribute(kStandardAgain, card);
}

HRESULT CVideoInputDevice::GetBand(LONG* band) const {
    LONG card = 0;
    const HRESULT hr = GetAttribute(kBand, &card);
    if (FAILED(hr))
        return hr;
    // Card 0 becomes band 1 and card 1 becomes band 2. Any other value also writes 2 but returns
    // E_FAIL.
    if (card == 0) {
        *band = 1;
        return hr;
    }
    *band = 2;
    return card == 1 ? hr : E_FAIL;
}

HRESULT CVideoInputDevice::SetBand(LONG band) const {
    return Map(g_card.SetTVTBand(context_, CardBand(band)));
}

HRESULT CVideoInputDevice::MspGet(DWORD id, LONG* value) const {
    return Map(g_card.MSPGetAttribute(Board(), id, value));
}

HRESULT CVideoInputDevice::MspGetDefault(DWORD id, LONG* value) const {
    return Map(g_card.MSPGetDefaultAttribute(Board(), id, value));
}

HRESULT CVideoInputDevice::MspSet(DWORD id, LONG value) const {
    return Map(g_card.MSPSetAttribute(Board(), id, value));
}

// Searches the table for the card value and returns its position: 8 gives 4. An unknown value
// gives 0, the same as card value 2, so callers cannot tell the two apart.
LONG CVideoInputDevice::SoundStandardFromCard(LONG card) {
    for (LONG i = 0; i < 8; ++i)
        if (kSoundStandards[i] == card)
            return i;
    return 0;
}

HRESULT CVideoInputDevice::GetSoundStandard(LONG* standard) const {
    LONG card = 0;
    const HRESULT hr = Map(g_card.MSPGetSoundStandard(Board(), &card));
    if (SUCCEEDED(hr))
        *standard = SoundStandardFromCard(card);
    return hr;
}

HRESULT CVideoInputDevice::SetSoundStandard(LONG standard) const {
    // An index outside 0 to 7 is sent as 0, which is not in the table, and the card's status then
    // decides the result.
    const LONG card = standard >= 0 && standard <= 7 ? kSoundStandards[standard] : 0;
    return Map(g_card.MSPSetSoundStandard(Board(), card));
}

// Gives the position in kAudioTypes, so card 4 becomes 2. With no match the output is left
// untouched and only the result reports it.
bool CVideoInputDevice::AudioTypeFromCard(LONG card, LONG* type) {
    for (LONG i = 0; i < 3; ++i)
        if (kAudioTypes[i] == card) {
            *type = i;
            return true;
        }
    return false;
}

HRESULT CVideoInputDevice::GetAudioType(LONG* type) const {
    LONG card = 0;
    const HRESULT hr = Map(g_card.MSPGetAudioType(Board(), &card));
    if (SUCCEEDED(hr))
        AudioTypeFromCard(card, type);
    return hr;
}

HRESULT CVideoInputDevice::SetAudioType(LONG type) const {
    // An unknown type would only reach the card to be refused there; no card call is made.
    if (type < 0 || type > 2)
        return E_INVALIDARG;
    return Map(g_card.MSPSetAudioType(Board(), kAudioTypes[type]));
}

HRESULT CVideoInputDevice::GetCurrentAudioType(LONG* type) const {
    LONG card = 0;
    const HRESULT hr = Map(g_card.MSPGetCurrentAudioType(Board(), &card));
    if (SUCCEEDED(hr))
        AudioTypeFromCard(card, type);
    return hr;
}

HRESULT CVideoInputDevice::GetDefaultAudioType(LONG* type) const {
    LONG card = 0;
    // The default is read through the general attribute call but is a card value like the others,
    // so it needs the same translation.
    const HRESULT hr = MspGetDefault(kAudioType, &card);
    if (SUCCEEDED(hr))
        AudioTypeFromCard(card, type);
    return hr;
}

HRESULT CVideoInputDevice::GetStandardTypes(LONG* mask) const {
    return Map(g_card.MSPGetStandardTypes(Board(), mask));
}

// The card value picks the element: 2 becomes 4, 3 becomes 2 and 4 becomes 3, while 0 and 1 stay
// as they are. The range check guards the array access, and a refused value leaves the output
// untouched.
bool CVideoInputDevice::ModeFromCard(LONG card, LONG* mode) {
    static constexpr LONG kModes[5] = {0, 1, 4, 2, 3};
    if (card < 0 || card > 4)
        return false;
    *mode = kModes[card];
    return true;
}

HRESULT CVideoInputDevice::GetMode(LONG* mode) const {
    LONG card = 0;
    const HRESULT hr = Map(g_card.MSPGetMode(Board(), &card));
    if (SUCCEEDED(hr))
        ModeFromCard(card, mode);
    return hr;
}

HRESULT CVideoInputDevice::SetMode(LONG mode) const {
    // A mode outside 0 to 4 is refused here without a card call.
    if (mode < 0 || mode > 4)
        return E_INVALIDARG;
    return Map(g_card.MSPSetMode(Board(), mode));
}

HRESULT CVideoInputDevice::GetCurrentMode(LONG* mode) const {
    LONG card = 0;
    const HRESULT hr = Map(g_card.MSPGetCurrentAudioMode(Board(), &card));
    if (SUCCEEDED(hr))
        ModeFromCard(card, mode);
    return hr;
}

HRESULT CVideoInputDevice::GetDefaultMode(LONG* mode) const {
    LONG card = 0;
    const HRESULT hr = MspGetDefault(kAudioMode, &card);
    if (SUCCEEDED(hr))
        ModeFromCard(card, mode);
    return hr;
}
