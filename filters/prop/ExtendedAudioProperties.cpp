/*
 * Lets the user change the sound settings of an object that offers both IExtendedAudio and
 * IMSPAudio, with immediate effect. SetObjects takes the two interfaces and stores the current
 * settings as baselines; OnInitDialog then fills the controls from the live values. The scroll and
 * command handlers write straight to the object and mark the page dirty. Apply makes the current
 * settings the new baselines, and SetObjects with a count of 0 writes the baselines back, which
 * undoes whatever was not applied.
 */
#include "ExtendedAudioProperties.h"

#include "resource.h"
#include "user/commctrl.h"
#include "user/dialogs.h"

#include <new>

namespace {

// The mode buttons in the order of the modes 0..3, and the type buttons of the types 0..2.
const int kModeButtons[] = {IDC_MONO, IDC_STEREO, IDC_LANGUAGE2, IDC_LANGUAGE3};
const int kTypeButtons[] = {IDC_AM, IDC_FM, IDC_NICAM};

// Checks the button of a mode and clears the others. The four ids are not one run of numbers, so a check
// over an id range would miss Stereo and the second language.
void CheckMode(HWND dialog, LONG mode) {
    // A mode without a button leaves the checks as they are.
    if (mode < 0 || mode > 3)
        return;
    for (int i = 0; i < 4; ++i)
        CheckDlgButton(dialog, kModeButtons[i], i == mode ? BST_CHECKED : BST_UNCHECKED);
}

// CheckRadioButton clears the ids from IDC_AM to IDC_NICAM apart from the chosen one, so the three
// type ids must stay within that range, with IDC_AM lowest and IDC_NICAM highest. A type outside
// 0..2 changes nothing.
void CheckType(HWND dialog, LONG type) {
    if (type >= 0 && type <= 2)
        CheckRadioButton(dialog, IDC_AM, IDC_NICAM, kTypeButtons[type]);
}

} // namespace

// Allocation without exceptions: on failure the caller gets a null pointer, and E_OUTOFMEMORY if
// it passed a phr.
CUnknown* CExtendedAudioProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CExtendedAudioProperties(outer, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CExtendedAudioProperties::CExtendedAudioProperties(LPUNKNOWN outer, HRESULT* phr)
    : CInteracePropertyPage("Audio Attributes", outer, phr) {}

// Only gives up the references; the baselines are written back by SetObjects with a count of 0,
// not here.
CExtendedAudioProperties::~CExtendedAudioProperties() {
    ReleaseInterfaces();
}

// Clears the pointers after the release, so a second call, such as the destructor's after a
// detach, does nothing.
void CExtendedAudioProperties::ReleaseInterfaces() {
    if (m_audio)
        m_audio->Release();
    if (m_msp)
        m_msp->Release();
    m_audio = nullptr;
    m_msp = nullptr;
}

int CExtendedAudioProperties::GetDialogId() {
    return IDD_EXTENDED_AUDIO;
}

// The factor is 1000 / 65535, and the cast cuts off the fraction: 32768 gives 500.008 and so
// position 500.
int CExtendedAudioProperties::PositionOf(LONG value) {
    return static_cast<int>(value * 0.015259021896696421);
}

// Also cuts off the fraction, so the two scalings are not exact inverses: position 500 gives
// 32767, and PositionOf(32767) gives 499.
LONG CExtendedAudioProperties::ValueAt(int position) {
    return static_cast<LONG>(position * 65.535);
}

STDMETHODIMP CExtendedAudioProperties::GetPageInfo(PROPPAGEINFO* info) {
    return FillPageInfo(info, "Sonido");
}

// Stores the present settings as the values to return to. Needs both interfaces, which the callers
// ensure. A setting that cannot be read becomes kNotAvailable, so OnInitDialog hides its controls
// and SetObjects does not write it back.
void CExtendedAudioProperties::ReadBaselines() {
    auto read = [](HRESULT hr, LONG& value) {
        if (FAILED(hr))
            value = kNotAvailable;
    };
    read(m_audio->GetVolume(&m_volume), m_volume);
    read(m_audio->GetLoudness(&m_loudness), m_loudness);
    read(m_audio->GetBass(&m_bass), m_bass);
    read(m_audio->GetTreble(&m_treble), m_treble);
    read(m_msp->GetMode(&m_mode), m_mode);
    read(m_msp->GetAudioType(&m_type), m_type);
}

// A count of 1 attaches an object, 0 detaches it, and other counts change nothing and still return
// S_OK.
STDMETHODIMP CExtendedAudioProperties::SetObjects(ULONG count, LPUNKNOWN* objects) {
    if (count == 1) {
        if (!objects || !objects[0])
            return E_POINTER;
        IExtendedAudio* audio = nullptr;
        HRESULT hr = objects[0]->QueryInterface(IID_IExtendedAudio, reinterpret_cast<void**>(&audio));
        if (FAILED(hr))
            return hr;
        // Both interfaces are fetched before the old ones are released, so an object that lacks
        // either leaves the page as it was.
        IMSPAudio* msp = nullptr;
        hr = objects[0]->QueryInterface(IID_IMSPAudio, reinterpret_cast<void**>(&msp));
        if (FAILED(hr)) {
            // The first query added a reference that nothing else would give back.
            audio->Release();
            return hr;
        }
        ReleaseInterfaces();
        m_audio = audio;
        m_msp = msp;
        ReadBaselines();
        return S_OK;
    }
    // Detaching restores the baselines. Volume read as 40000, moved to 50000 and not applied goes
    // back to 40000; after Apply the baseline is 50000 and the same write changes nothing.
    if (count == 0) {
        if (!m_audio || !m_msp)
            return E_UNEXPECTED;
        if (m_volume != kNotAvailable)
            m_audio->SetVolume(m_volume);
        if (m_loudness != kNotAvailable)
            m_audio->SetLoudness(m_loudness);
        if (m_bass != kNotAvailable)
            m_audio->SetBass(m_bass);
        if (m_treble != kNotAvailable)
            m_audio->SetTreble(m_treble);
        if (m_mode != kNotAvailable)
            m_msp->SetMode(m_mode);
        if (m_type != kNotAvailable)
            m_msp->SetAudioType(m_type);
        ReleaseInterfaces();
    }
    return S_OK;
}

// The handlers have already set the values on the object, so nothing is sent here; only the point
// to return to moves forward.
STDMETHODIMP CExtendedAudioProperties::Apply() {
    if (m_audio && m_msp)
        ReadBaselines();
    SetClean();
    return S_OK;
}

// Shows a level or loudness control only if its baseline is known and the live value can be read.
// The live value is used because the object may hold changes not yet applied when the dialog is
// made again.
BOOL CExtendedAudioProperties::OnInitDialog(HWND dialog, HWND) {
    const bool held = m_audio && m_msp;
    LONG value = 0;
    if (held && m_volume != kNotAvailable && SUCCEEDED(m_audio->GetVolume(&value)))
        prop::SetTrackbar(dialog, IDC_VOLUME, 0, 1000, PositionOf(value));
    else
        prop::HideAndDisable(dialog, IDC_VOLUME);
    // The value is passed on as the check state, where 0 is unchecked and 1 is checked.
    if (held && m_loudness != kNotAvailable && SUCCEEDED(m_audio->GetLoudness(&value)))
        SendDlgItemMessageA(dialog, IDC_LOUDNESS, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    else
        prop::HideAndDisable(dialog, IDC_LOUDNESS);
    // Remembered for the treble branch: the group around both tone sliders is hidden only when
    // neither of them is available.
    const bool bass = held && m_bass != kNotAvailable && SUCCEEDED(m_audio->GetBass(&value));
    if (bass)
        prop::SetTrackbar(dialog, IDC_BASS, 0, 1000, PositionOf(value));
    else
        prop::HideAndDisable(dialog, IDC_BASS);
    if (held && m_treble != kNotAvailable && SUCCEEDED(m_audio->GetTreble(&value))) {
        prop::SetTrackbar(dialog, IDC_TREBLE, 0, 1000, PositionOf(value));
    } else {
        prop::HideAndDisable(dialog, IDC_TREBLE);
        if (!bass)
            prop::ShowControl(dialog, IDC_TONE_GROUP, false);
    }
    // Here the baseline alone decides whether the buttons are shown. If the live read fails, they
    // stay visible and no check is set.
    if (held && m_mode != kNotAvailable) {
        if (SUCCEEDED(m_msp->GetMode(&value)))
            CheckMode(dialog, value);
    } else {
        for (int id : kModeButtons)
            prop::HideAndDisable(dialog, id);
    }
    if (held && m_type != kNotAvailable) {
        if (SUCCEEDED(m_msp->GetAudioType(&value)))
            CheckType(dialog, value);
    } else {
        for (int id : kTypeButtons)
            prop::HideAndDisable(dialog, id);
    }
    return TRUE;
}

// The position in the message is valid only for thumb codes, so the trackbar itself is asked.
// Position 250 becomes 16383 and goes to the object at once.
void CExtendedAudioProperties::OnHScroll(HWND control, int, int) {
    if (!m_audio)
        return;
    const LONG value = ValueAt(prop::TrackbarPosition(control));
    switch (GetDlgCtrlID(control)) {
    case IDC_VOLUME:
        SetDirty();
        m_audio->SetVolume(value);
        break;
    case IDC_TREBLE:
        SetDirty();
        m_audio->SetTreble(value);
        break;
    case IDC_BASS:
        SetDirty();
        m_audio->SetBass(value);
        break;
    default:
        break;
    }
}

void CExtendedAudioProperties::OnCommand(int id, HWND, int) {
    if (!m_audio || !m_msp || !m_dialog)
        return;
    switch (id) {
    case IDC_STEREO:
    case IDC_MONO:
    case IDC_LANGUAGE3:
    case IDC_LANGUAGE2:
        SetDirty();
        // The mode is the index of the checked button in kModeButtons. The checks are read instead
        // of the id, so the dialog must have moved the check before this runs.
        for (LONG mode = 0; mode < 4; ++mode)
            if (prop::IsChecked(m_dialog, kModeButtons[mode])) {
                m_msp->SetMode(mode);
                break;
            }
        break;
    case IDC_AM:
    case IDC_FM:
    case IDC_NICAM:
        SetDirty();
        for (LONG type = 0; type < 3; ++type)
            if (prop::IsChecked(m_dialog, kTypeButtons[type])) {
                m_msp->SetAudioType(type);
                break;
            }
        break;
    case IDC_LOUDNESS:
        SetDirty();
        m_audio->SetLoudness(prop::IsChecked(m_dialog, IDC_LOUDNESS) ? 1 : 0);
        break;
    case IDC_AUDIO_DEFAULTS: {
        SetDirty();
        // Lambdas without captures convert to plain function pointers, which lets one loop treat
        // the three sliders alike.
        struct Level {
            HRESULT (*getDefault)(IExtendedAudio*, LONG*);
            HRESULT (*set)(IExtendedAudio*, LONG);
            int slider;
        };
        static const Level kLevels[] = {
            {[](IExtendedAudio* a, LONG* v) { return a->GetVolumeDefault(v); },
             [](IExtendedAudio* a, LONG v) { return a->SetVolume(v); }, IDC_VOLUME},
            {[](IExtendedAudio* a, LONG* v) { return a->GetTrebleDefault(v); },
             [](IExtendedAudio* a, LONG v) { return a->SetTreble(v); }, IDC_TREBLE},
            {[](IExtendedAudio* a, LONG* v) { return a->GetBassDefault(v); },
             [](IExtendedAudio* a, LONG v) { return a->SetBass(v); }, IDC_BASS},
        };
        LONG value = 0;
        // A level whose default cannot be read keeps its value and its slider position; the others
        // are still reset.
        for (const Level& l : kLevels)
            if (SUCCEEDED(l.getDefault(m_audio, &value))) {
                l.set(m_audio, value);
                SendDlgItemMessageA(m_dialog, l.slider, TBM_SETPOS, TRUE, PositionOf(value));
            }
        if (SUCCEEDED(m_audio->GetLoudnessDefault(&value))) {
            m_audio->SetLoudness(value);
            CheckDlgButton(m_dialog, IDC_LOUDNESS, value == 1 ? BST_CHECKED : BST_UNCHECKED);
        }
        // Mode and type take their reset values from GetCurrentMode and GetCurrentAudioType, not
        // from a call for a default as above.
        if (SUCCEEDED(m_msp->GetCurrentMode(&value))) {
            m_msp->SetMode(value);
            CheckMode(m_dialog, value);
        }
        // The type button moves only once the object has accepted the type.
        if (FAILED(m_msp->GetCurrentAudioType(&value)) || FAILED(m_msp->SetAudioType(value)))
            break;
        CheckType(m_dialog, value);
        break;
    }
    default:
        break;
    }
}
