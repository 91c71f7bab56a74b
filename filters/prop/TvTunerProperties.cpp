/*
 * Drives a property page for choosing a tuner's channel and band through ITvTuner; IInputChannel
 * is consulted only to see whether the tuner input is selected. The up-down and the band buttons
 * act on the tuner at once, while a typed number waits for the Tune button. m_channel and m_band
 * hold the values to return to: SetObjects and Apply read them, and SetObjects with a count of
 * zero writes them back before letting the interfaces go. The up-down's range follows the band.
 */
#include "TvTunerProperties.h"

#include "resource.h"
#include "user/commctrl.h"
#include "user/dialogs.h"

#include <new>

namespace {
// The only input for which the page is usable; with any other, or when the input cannot be read,
// OnInitDialog disables the channel and band controls.
constexpr LONG kTunerInput = 2;
constexpr LONG kAntenna = 1, kCable = 2;
constexpr int kLowestChannel = 2, kHighestAntenna = 69, kHighestCable = 125;
} // namespace

CUnknown* CTvTunerProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CTvTunerProperties(outer, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CTvTunerProperties::CTvTunerProperties(LPUNKNOWN outer, HRESULT* phr) : CInteracePropertyPage("TV Tuner", outer, phr) {}

CTvTunerProperties::~CTvTunerProperties() {
    ReleaseInterfaces();
}

// Nulls both pointers, so the destructor can call it again after SetObjects already did.
void CTvTunerProperties::ReleaseInterfaces() {
    if (m_tuner)
        m_tuner->Release();
    if (m_input)
        m_input->Release();
    m_tuner = nullptr;
    m_input = nullptr;
}

int CTvTunerProperties::GetDialogId() {
    return IDD_TV_TUNER;
}

STDMETHODIMP CTvTunerProperties::GetPageInfo(PROPPAGEINFO* info) {
    return FillPageInfo(info, "Sintonizador de TV");
}

void CTvTunerProperties::ReadBaselines() {
    if (FAILED(m_tuner->GetChannel(&m_channel)))
        m_channel = kNotAvailable;
    if (FAILED(m_tuner->GetBand(&m_band)))
        m_band = kNotAvailable;
}

STDMETHODIMP CTvTunerProperties::SetObjects(ULONG count, LPUNKNOWN* objects) {
    if (count == 1) {
        if (!objects || !objects[0])
            return E_POINTER;
        ITvTuner* tuner = nullptr;
        HRESULT hr = objects[0]->QueryInterface(IID_ITvTuner, reinterpret_cast<void**>(&tuner));
        if (FAILED(hr))
            return hr;
        // The page needs both interfaces. Each is queried into a local, so a failure on the second
        // has only to release the first, and the members stay as they were.
        IInputChannel* input = nullptr;
        hr = objects[0]->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&input));
        if (FAILED(hr)) {
            tuner->Release();
            return hr;
        }
        ReleaseInterfaces();
        m_tuner = tuner;
        m_input = input;
        ReadBaselines();
        return S_OK;
    }
    if (count == 0) {
        if (!m_tuner || !m_input)
            return E_UNEXPECTED;
        // Band before channel, the order the band buttons use too, since the saved channel was
        // read under the saved band.
        if (m_band != kNotAvailable)
            m_tuner->SetBand(m_band);
        if (m_channel != kNotAvailable)
            m_tuner->SetChannel(m_channel);
        ReleaseInterfaces();
    }
    return S_OK;
}

STDMETHODIMP CTvTunerProperties::Apply() {
    if (m_tuner)
        ReadBaselines();
    SetClean();
    return S_OK;
}

// Sends to m_dialog, so m_dialog must be set by the time OnInitDialog calls this.
void CTvTunerProperties::SetRange(int high) {
    SendDlgItemMessageA(m_dialog, IDC_CHANNEL_SPIN, UDM_SETRANGE32, kLowestChannel, high);
}

void CTvTunerProperties::SetPosition(LONG channel) {
    SendDlgItemMessageA(m_dialog, IDC_CHANNEL_SPIN, UDM_SETPOS32, 0, channel);
}

BOOL CTvTunerProperties::OnInitDialog(HWND dialog, HWND) {
    EnableWindow(GetDlgItem(dialog, IDC_TUNE), FALSE);
    LONG input = -1;
    if (!m_tuner || !m_input || FAILED(m_input->GetInput(&input)) || input != kTunerInput) {
        for (int id : {IDC_ANTENNA, IDC_CABLE, IDC_CHANNEL_EDIT, IDC_CHANNEL_SPIN})
            EnableWindow(GetDlgItem(dialog, id), FALSE);
        return FALSE;
    }
    // Zero stands for an unknown band and leaves the up-down's range alone.
    int high = 0;
    LONG value = 0;
    if (m_band != kNotAvailable) {
        if (SUCCEEDED(m_tuner->GetBand(&value))) {
            if (value == kAntenna) {
                CheckDlgButton(dialog, IDC_ANTENNA, BST_CHECKED);
                high = kHighestAntenna;
            } else if (value == kCable) {
                CheckDlgButton(dialog, IDC_CABLE, BST_CHECKED);
                high = kHighestCable;
            }
        }
    } else {
        prop::ShowControl(dialog, IDC_BAND_GROUP, false);
        prop::HideAndDisable(dialog, IDC_ANTENNA);
        prop::HideAndDisable(dialog, IDC_CABLE);
    }
    if (m_channel != kNotAvailable) {
        if (SUCCEEDED(m_tuner->GetChannel(&value))) {
            // Range first: UDM_SETPOS32 pulls a position outside the current range to its nearest
            // limit.
            if (high)
                SetRange(high);
            SetPosition(value);
        }
    } else {
        prop::ShowControl(dialog, IDC_CHANNEL_GROUP, false);
        prop::HideAndDisable(dialog, IDC_CHANNEL_EDIT);
        prop::HideAndDisable(dialog, IDC_CHANNEL_SPIN);
    }
    return TRUE;
}

void CTvTunerProperties::OnVScroll(HWND control, int, int) {
    if (!m_tuner || GetDlgCtrlID(control) != IDC_CHANNEL_SPIN)
        return;
    const LONG channel = static_cast<LONG>(SendMessageA(control, UDM_GETPOS32, 0, 0));
    if (SUCCEEDED(m_tuner->SetChannel(channel))) {
        SetDirty();
        SetDlgItemInt(m_dialog, IDC_CHANNEL_EDIT, static_cast<UINT>(channel), FALSE);
    }
    // Must come last: SetDlgItemInt makes the edit send EN_CHANGE, and OnCommand answers that by
    // enabling Tune.
    EnableWindow(GetDlgItem(m_dialog, IDC_TUNE), FALSE);
}

void CTvTunerProperties::OnCommand(int id, HWND, int) {
    if (!m_tuner || !m_dialog)
        return;
    switch (id) {
    case IDC_CHANNEL_EDIT:
        EnableWindow(GetDlgItem(m_dialog, IDC_TUNE), TRUE);
        break;
    case IDC_TUNE: {
        BOOL number = FALSE;
        // GetDlgItemInt sets number to FALSE for an empty edit or text that is no unsigned number,
        // and then nothing is sent to the tuner.
        const UINT channel = GetDlgItemInt(m_dialog, IDC_CHANNEL_EDIT, &number, FALSE);
        if (!number || FAILED(m_tuner->SetChannel(static_cast<LONG>(channel))))
            break;
        SetDirty();
        SetPosition(static_cast<LONG>(channel));
        EnableWindow(GetDlgItem(m_dialog, IDC_TUNE), FALSE);
        break;
    }
    case IDC_ANTENNA:
        if (prop::IsChecked(m_dialog, IDC_ANTENNA)) {
            SetDirty();
            LONG channel = 0;
            m_tuner->GetChannel(&channel);
            // Antenna channels end at 69, so cable channel 100 falls back to 2 while 69 is kept.
            if (channel > kHighestAntenna)
                channel = kLowestChannel;
            m_tuner->SetBand(kAntenna);
            if (SUCCEEDED(m_tuner->SetChannel(channel)))
                SetPosition(channel);
            SetRange(kHighestAntenna);
        }
        break;
    case IDC_CABLE:
        if (prop::IsChecked(m_dialog, IDC_CABLE)) {
            SetDirty();
            LONG channel = 0;
            m_tuner->GetChannel(&channel);
            // Antenna channels 2 to 69 also lie in the cable range of 2 to 125, so the channel is
            // carried over as it is.
            m_tuner->SetBand(kCable);
            m_tuner->SetChannel(channel);
            SetRange(kHighestCable);
        }
        break;
    default:
        break;
    }
}
