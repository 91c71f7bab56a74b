/*
 * Carries the calls of the filter's COM interfaces to the card. A method either asks the
 * CVideoInputDevice reached through m_pFilter or calls an entry of g_card itself, where D::Map
 * turns the card's status into an HRESULT. The g_card entries are null until BindCardApi has
 * succeeded, so that must come first. Callbacks need more than forwarding: search callbacks go
 * through kept records and caption routines through a static cell per board and slot, and both
 * outlive the table that registered them.
 */
#include "InterfaceTables.h"

#include "CardApi.h"
#include "InputEnumerator.h"
#include "VideoInputFilter.h"

#include "win32/librarystatic.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

using D = CVideoInputDevice;

namespace {

// The interfaces hand out signed values where the card API writes unsigned ones of the same width. A value may
// be reached through its unsigned type, so the caller's cell goes to the card as it is, null included.
DWORD* AsUnsigned(LONG* value) {
    return reinterpret_cast<DWORD*>(value);
}

// A search callback of the interface takes a 32-bit context, the card API's a pointer-sized one: the card is
// handed a record of the caller's pair and a relay that unpacks it. One record is made per pair and kept for
// the life of the library, so a search thread that is still finishing a slot never reads a freed one.
struct SearchRelay {
    TvChannelSearchCallback callback;
    DWORD context;
};

// The record is the pointer that SearchNextChannel gave the card as its context. The callback is
// called without a null check, which holds because no record is made for a null callback.
int RelaySearch(ULONG_PTR record, DWORD frequency, const char* channelId, DWORD channelNumber, LONG found) {
    const auto* relay = reinterpret_cast<const SearchRelay*>(record);
    return relay->callback(relay->context, frequency, channelId, channelNumber, found);
}

// Looks for the pair and adds a record only when it is new, so repeating a search with the same
// callback and context does not grow the list. The returned address must stay good for later
// callbacks: appending to a deque leaves its existing elements where they are, whereas a vector
// could move them. The lock covers both the look-up and the append, so two threads cannot add the
// same pair twice.
const SearchRelay* SearchRelayFor(TvChannelSearchCallback callback, DWORD context) {
    static std::mutex lock;
    static telvio::win32::LibraryStatic<std::deque<SearchRelay>> records; // see above
    std::lock_guard<std::mutex> guard(lock);
    for (const SearchRelay& r : *records)
        if (r.callback == callback && r.context == context)
            return &r;
    return &records->emplace_back(SearchRelay{callback, context});
}

// A caption routine of the interface answers a value and takes a writable buffer; the card API's routine
// answers nothing and gets a read-only one, and carries no context. So the card is given one relay per board
// and routine slot, which calls the routine last registered there. The routine only reads the buffer.
constexpr int kCaptionBoards = 4;
constexpr int kCaptionSlots = 2;
// Static storage starts out zeroed, and a null cell means that no routine is registered for that
// board and slot.
std::atomic<CaptionCallback> g_captionRoutines[kCaptionBoards][kCaptionSlots];

// Board and slot are template arguments because the card passes no context: each instance is a
// function of its own that knows its cell. The cell is loaded once into a local, so a change by
// RegisterCallbacks between the test and the call cannot turn the pointer null. A block that
// arrives while the cell is null is dropped.
template <int Board, int Slot> void RelayCaption(const BYTE* buffer, DWORD count, DWORD reserved) {
    if (CaptionCallback routine = g_captionRoutines[Board][Slot].load(std::memory_order_acquire))
        routine(const_cast<BYTE*>(buffer), count, reserved);
}

// Both relay tables spell out their elements, so raising kCaptionBoards or kCaptionSlots means
// adding entries here too; the compiler would fill the missing ones with null without complaint.
template <int Board>
constexpr VTCaptionCallback kCaptionRelays[kCaptionSlots] = {RelayCaption<Board, 0>, RelayCaption<Board, 1>};
constexpr const VTCaptionCallback* kCaptionRelayBoards[kCaptionBoards] = {kCaptionRelays<0>, kCaptionRelays<1>,
                                                                          kCaptionRelays<2>, kCaptionRelays<3>};

} // namespace

// ---- IInputChannel ----

IUnknown* CInputChannelTable::Owner() const {
    // The same object is given to the enumerator in EnumInputs as the one to keep alive.
    return m_pFilter->Outer();
}

// The result cell is nulled before anything can fail. An enumerator starts with a reference count
// of one, which becomes the caller's reference. The tuner is asked about once, here, so an
// enumerator keeps the input count it was made with. E_OUTOFMEMORY stands for a device that is not
// open as well as for a failed allocation.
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
    // Input 2 is the position of "TV Tuner" in the records of CInputEnumerator, which leaves that
    // record out when there is no tuner. Other values go on to the device without a check here.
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

// Writes the three methods of one picture control around a single attribute id.
// INTAKA_PROCAMP(Hue, D::kHue) gives GetHue, GetHueDefault and SetHue, so the current value, the
// default and the setter cannot end up on different attributes.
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
    // The field methods are not supported, and the caller's cell is left unwritten.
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
    // Tuning has its own card entry, while GetChannel reads the channel back as a device
    // attribute.
    return D::Map(g_card.SetTVTChannel(Device().Context(), static_cast<DWORD>(channel)));
}

// The HRESULT is S_OK whatever the card says. Its raw status goes to tunerStatus, unmapped, so a
// caller that passes null there cannot see that tuning failed. The locked pointer is handed to the
// card as it is.
STDMETHODIMP CTvTunerTable::SetFrequency(LONG frequency, LONG* tunerStatus, LONG* locked) {
    const LONG status = g_card.SetTVTFrequency(Device().Context(), static_cast<DWORD>(frequency), locked);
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
    // No search takes place here; this gives the same result as SetChannel.
    return SetChannel(channel);
}

STDMETHODIMP CTvTunerTable::GetCountry(char* country) {
    if (country == nullptr)
        return E_POINTER;
    // No buffer length is passed on, so the caller must supply room for the country text.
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

// The answer is in the exists cell: a country the card refuses gives 0 together with S_OK. An
// error HRESULT is returned only for a null pointer.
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
    // Both channel limits are asked with a constant 0 as first argument, where AddChannel and
    // GetFrequencyRange pass the device's context. The band goes through D::CardBand, as in the
    // other calls here that take one.
    return D::Map(g_card.GetTVTMinChannel(0, D::CardBand(band), AsUnsigned(channel)));
}

STDMETHODIMP CTvTunerTable::GetMaxChannel(LONG band, LONG* channel) {
    return D::Map(g_card.GetTVTMaxChannel(0, D::CardBand(band), AsUnsigned(channel)));
}

STDMETHODIMP CTvTunerTable::IsEuropeanMode(LONG* european) {
    if (european == nullptr)
        return E_POINTER;
    *european = g_card.CheckEuropeanMode();
    return S_OK;
}

STDMETHODIMP CTvTunerTable::AddChannel(LONG band, LONG channel, LONG frequency) {
    return D::Map(g_card.AddTVTChannel(Device().Context(), D::CardBand(band), static_cast<DWORD>(channel),
                                       static_cast<DWORD>(frequency)));
}

STDMETHODIMP CTvTunerTable::SearchNextChannel(LONG band, LONG startFrequency, LONG granularity,
                                              TvChannelSearchCallback callback, DWORD callbackContext) {
    // A null callback goes on as null: the card refuses it.
    VTSearchCallback relay = nullptr;
    ULONG_PTR record = 0;
    if (callback != nullptr) {
        relay = &RelaySearch;
        // The card is given the record's address in place of the caller's context. RelaySearch
        // turns it back into the pair, so the caller's callback still receives its own 32-bit
        // value.
        record = reinterpret_cast<ULONG_PTR>(SearchRelayFor(callback, callbackContext));
    }
    return D::Map(g_card.SearchNextTVTChannel(Device().Context(), D::CardBand(band), static_cast<DWORD>(startFrequency),
                                              relay, record, static_cast<DWORD>(granularity)));
}

STDMETHODIMP CTvTunerTable::GetFrequencyRange(LONG band, LONG* minimum, LONG* maximum) {
    return D::Map(
        g_card.GetTVTFrequencyRange(Device().Context(), D::CardBand(band), AsUnsigned(minimum), AsUnsigned(maximum)));
}

STDMETHODIMP CTvTunerTable::GetChannelInfo(LONG band, LONG mode, char* name, LONG* frequency, LONG* number) {
    // The name buffer is passed without a length, so it must be large enough for what the card
    // writes.
    return D::Map(g_card.GetTVTChannelInfo(Device().Context(), D::CardBand(band), mode, name, AsUnsigned(frequency),
                                           AsUnsigned(number)));
}

// ---- ICCap ----

IUnknown* CCCapTable::Owner() const {
    return m_pFilter->Outer();
}

DWORD CCCapTable::Context() const {
    // Read from the device on each call rather than stored, so the table cannot hold an outdated
    // context.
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

// Registers a caption routine for the device's board, or removes it when the routine is null, in
// which case the cell and the card both get null. For board 1 and slot 0 the card is given
// RelayCaption<1, 0>, which reads g_captionRoutines[1][0], the same cell that is written here.
STDMETHODIMP CCCapTable::RegisterCallbacks(LONG slot, LONG index, CaptionCallback routine) {
    const LONG board = m_pFilter->Device().Board();
    // Slot and board index the relay table and the cells below, so both are checked before either
    // array is touched.
    if (slot < 0 || slot >= kCaptionSlots || board < 0 || board >= kCaptionBoards)
        return D::Map(g_card.RegCCapCallbackRoutines(Context(), static_cast<DWORD>(slot), static_cast<DWORD>(index),
                                                     nullptr)); // refused by the card for any slot but 0 and 1
    const VTCaptionCallback relay = routine != nullptr ? kCaptionRelayBoards[board][slot] : nullptr;
    // Published first, so that the reader's next block already reaches the new routine; put back when the card
    // refuses the registration.
    std::atomic<CaptionCallback>& published = g_captionRoutines[board][slot];
    // The exchange stores the new routine and returns the old one in a single step, so the value
    // kept for undoing is the one that was really replaced.
    const CaptionCallback previous = published.exchange(routine, std::memory_order_acq_rel);
    const LONG status =
        g_card.RegCCapCallbackRoutines(Context(), static_cast<DWORD>(slot), static_cast<DWORD>(index), relay);
    if (status != VTAPI_OK) {
        CaptionCallback expected = routine;
        // The old routine is put back only if the cell still holds the one stored above. If
        // another thread has registered routine B since, the comparison fails and B stays.
        published.compare_exchange_strong(expected, previous, std::memory_order_acq_rel);
    }
    return D::Map(status);
}

STDMETHODIMP CCCapTable::SetTeletextState(LONG state) {
    // The second and third arguments are fixed; the caller can choose only the state.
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
    // The interface passes an untyped pointer, so the caller must make sure that it points to a
    // VTTeletextBuffer.
    return D::Map(g_card.TTXSendBuffer(static_cast<VTTeletextBuffer*>(record)));
}

// ---- IVideoOutput ----

IUnknown* CVideoOutputTable::Owner() const {
    return m_pFilter->Outer();
}

const CVideoInputDevice& CVideoOutputTable::Device() const {
    return m_pFilter->Device();
}

// Only the value 1 switches the encoder on; anything else means off. The two directions use
// different entries: on sets an attribute by board number, off resets the desktop encode by
// context, and does so only if the encoder reads as on.
STDMETHODIMP CVideoOutputTable::EnableEncoder(LONG enable) {
    if (enable == 1)
        return D::Map(g_card.SetDencAttribute(Device().Board(), D::kEncoderState, 1));
    // Starts at 0 so that a read that writes nothing counts as off. GetEncoderState answers S_OK
    // for any non-null cell, so its result would tell nothing more.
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

// Switching on sets the type first, then enables the output, then routes the desktop to it, and
// stops if enabling fails. Switching off ignores the type, and resets the desktop encode only
// after the output was disabled.
STDMETHODIMP CVideoOutputTable::SetOutputType(LONG enable, LONG type) {
    const LONG board = Device().Board();
    if (enable == 1) {
        // The interface counts types from 1 and the card from 0, so type 3 is sent as 2. A type
        // outside 1 to 3 is not sent and leaves the card's setting alone, but the output is still
        // enabled.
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

// Has the shape of INTAKA_PROCAMP but goes through the device's Msp calls. An id used here must
// therefore be one that MspGet, MspGetDefault and MspSet accept, not a picture attribute.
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
    // LevelAttribute turns the index into an attribute id. The getter, the default and the setter
    // all use it, so an index means the same level in each.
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
    // This table adds no checks or conversions of its own; pointers and values reach the device as
    // the caller gave them. The plain, current and default getters are separate device calls, and
    // none is derived from another here.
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
    // The entry gets a constant 1 and neither context nor board, so nothing in the call says which
    // device sent it. S_OK is returned whatever happens.
    g_card.NotifyResSwitch(1);
    return S_OK;
}

// ---- ISpecifyPropertyPages ----

IUnknown* CPropertyPagesTable::Owner() const {
    return m_pFilter->Outer();
}

// Lists the property pages that suit the board: four for any board, a fifth with a tuner and a
// sixth with an audio processor as well. The array comes from CoTaskMemAlloc because the caller of
// GetPages frees it with CoTaskMemFree. The caller's structure is filled only after the allocation
// has succeeded.
STDMETHODIMP CPropertyPagesTable::GetPages(CAUUID* pages) {
    if (pages == nullptr)
        return E_POINTER;
    const CVideoInputDevice& device = m_pFilter->Device();
    const bool tuner = device.HasTuner() != 0;
    // The audio page depends on the tuner page, which keeps the fixed positions below valid. With
    // both, count is 6 and ids[5] is the last element. Without the tuner condition, a board with
    // audio alone would get a count of 5, leave ids[4] unset and write ids[5] past the end.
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
