/*
 * Drives a property page that edits picture attributes, video standard and fields through
 * IProcAmp. SetObjects takes the interface and ReadBaselines notes the current values;
 * OnInitDialog then fills the controls or hides those whose value could not be read. Sliders,
 * radio buttons and the defaults button write to the object at once, not when Apply runs. Apply
 * therefore only re-reads the baselines, making the present values the ones to keep, and
 * SetObjects with a count of zero writes the baselines back, which undoes what was changed since.
 */
#include "ProcAmpProperties.h"

#include "resource.h"
#include "user/commctrl.h"
#include "user/dialogs.h"

#include <new>

namespace {

// The five picture attributes in the order the page reads and restores them. Plain functions rather than
// pointers to members: the sanitizer build misreads an array of pointers to virtual members.
struct Attribute {
    HRESULT (*get)(IProcAmp*, LONG*);
    HRESULT (*getDefault)(IProcAmp*, LONG*);
    HRESULT (*set)(IProcAmp*, LONG);
    int slider;
    int label;
};
// The name is pasted into the three method names: Hue gives GetHue, GetHueDefault and SetHue. The
// lambdas capture nothing, so they convert to the plain function pointers of Attribute.
#define PROP_ATTRIBUTE(name, slider, label)                                                                            \
    {                                                                                                                  \
        [](IProcAmp* p, LONG* v) { return p->Get##name(v); },                                                          \
            [](IProcAmp* p, LONG* v) { return p->Get##name##Default(v); },                                             \
            [](IProcAmp* p, LONG v) { return p->Set##name(v); }, slider, label                                         \
    }
const Attribute kAttributes[] = {
    PROP_ATTRIBUTE(Brightness, IDC_BRIGHTNESS, IDC_BRIGHTNESS_LABEL),
    PROP_ATTRIBUTE(Saturation, IDC_SATURATION, IDC_SATURATION_LABEL),
    PROP_ATTRIBUTE(Hue, IDC_HUE, IDC_HUE_LABEL),
    PROP_ATTRIBUTE(Contrast, IDC_CONTRAST, IDC_CONTRAST_LABEL),
    PROP_ATTRIBUTE(Sharpness, IDC_SHARPNESS, IDC_SHARPNESS_LABEL),
};
#undef PROP_ATTRIBUTE
// Slots in m_baseline after the five attributes, whose slots 0 to 4 match their rows in
// kAttributes.
constexpr int kStandard = 5;
constexpr int kFields = 6;

// Returns 0 for a standard without a button, which callers test before they check one.
int StandardButton(LONG standard) {
    switch (standard) {
    case 1:
        return IDC_NTSC;
    case 2:
        return IDC_PAL;
    case 3:
        return IDC_SECAM;
    default:
        return 0;
    }
}

} // namespace

CUnknown* CProcAmpProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CProcAmpProperties(outer, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CProcAmpProperties::CProcAmpProperties(LPUNKNOWN outer, HRESULT* phr)
    : CInteracePropertyPage("Video Attributes", outer, phr) {}

CProcAmpProperties::~CProcAmpProperties() {
    if (m_procAmp)
        m_procAmp->Release();
}

int CProcAmpProperties::GetDialogId() {
    return IDD_PROC_AMP;
}

// Scales 0..65535 to 0..-1000 with a factor of -1000/65535. The cast drops the fraction: 32768
// gives about -500.008, so position -500.
int CProcAmpProperties::PositionOf(LONG value) {
    return static_cast<int>(value * -0.015259021896696421);
}

// The inverse scale, 65535/1000 per step, again cut toward zero: position -500 gives 32767.5,
// returned as 32767.
LONG CProcAmpProperties::ValueAt(int position) {
    return static_cast<LONG>(position * -65.535);
}

STDMETHODIMP CProcAmpProperties::GetPageInfo(PROPPAGEINFO* info) {
    // The literal is split after the escape because d and e are hex digits and would otherwise be
    // read as part of \xED.
    return FillPageInfo(info, "V\xED"
                              "deo");
}

void CProcAmpProperties::ReadBaselines() {
    // A failed read is marked kNotAvailable, which later hides the control and keeps the restore
    // from writing a value that was never read.
    for (int i = 0; i < 5; ++i)
        if (FAILED(kAttributes[i].get(m_procAmp, &m_baseline[i])))
            m_baseline[i] = kNotAvailable;
    if (FAILED(m_procAmp->GetStandard(&m_baseline[kStandard])))
        m_baseline[kStandard] = kNotAvailable;
    if (FAILED(m_procAmp->GetFields(&m_baseline[kFields])))
        m_baseline[kFields] = kNotAvailable;
}

STDMETHODIMP CProcAmpProperties::SetObjects(ULONG count, LPUNKNOWN* objects) {
    if (count == 1) {
        if (!objects || !objects[0])
            return E_POINTER;
        // Query into a local first: on failure the page keeps the object it already had, and its
        // baselines.
        IProcAmp* procAmp = nullptr;
        HRESULT hr = objects[0]->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&procAmp));
        if (FAILED(hr))
            return hr;
        // The new reference is held before the old one is dropped, so being handed the same object
        // again cannot destroy it in between.
        if (m_procAmp)
            m_procAmp->Release();
        m_procAmp = procAmp;
        ReadBaselines();
        return S_OK;
    }
    if (count == 0) {
        if (!m_procAmp)
            return E_UNEXPECTED;
        for (int i = 0; i < 5; ++i)
            if (m_baseline[i] != kNotAvailable)
                kAttributes[i].set(m_procAmp, m_baseline[i]);
        if (m_baseline[kStandard] != kNotAvailable)
            m_procAmp->SetStandard(m_baseline[kStandard]);
        if (m_baseline[kFields] != kNotAvailable)
            m_procAmp->SetFields(m_baseline[kFields]);
        m_procAmp->Release();
        m_procAmp = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CProcAmpProperties::Apply() {
    if (m_procAmp)
        ReadBaselines();
    SetClean();
    return S_OK;
}

BOOL CProcAmpProperties::OnInitDialog(HWND dialog, HWND) {
    for (int i = 0; i < 5; ++i) {
        LONG value = 0;
        if (m_procAmp && m_baseline[i] != kNotAvailable && SUCCEEDED(kAttributes[i].get(m_procAmp, &value))) {
            prop::SetTrackbar(dialog, kAttributes[i].slider, -1000, 0, PositionOf(value));
        } else {
            prop::ShowControl(dialog, kAttributes[i].label, false);
            prop::HideAndDisable(dialog, kAttributes[i].slider);
        }
    }
    LONG standard = 0;
    if (m_procAmp && m_baseline[kStandard] != kNotAvailable) {
        // A standard other than 1, 2 or 3 leaves all three buttons visible but unchecked.
        if (SUCCEEDED(m_procAmp->GetStandard(&standard)) && StandardButton(standard))
            CheckDlgButton(dialog, StandardButton(standard), BST_CHECKED);
    } else {
        prop::ShowControl(dialog, IDC_STANDARD_GROUP, false);
        for (int id : {IDC_NTSC, IDC_PAL, IDC_SECAM})
            prop::HideAndDisable(dialog, id);
    }
    LONG fields = 0;
    if (m_procAmp && m_baseline[kFields] != kNotAvailable) {
        if (SUCCEEDED(m_procAmp->GetFields(&fields)) && fields == 1)
            CheckDlgButton(dialog, IDC_BOTH_FIELDS, BST_CHECKED);
    } else {
        prop::HideAndDisable(dialog, IDC_BOTH_FIELDS);
    }
    return TRUE;
}

void CProcAmpProperties::OnVScroll(HWND control, int, int) {
    if (!m_procAmp)
        return;
    const int id = GetDlgCtrlID(control);
    for (const Attribute& a : kAttributes)
        if (a.slider == id) {
            SetDirty();
            a.set(m_procAmp, ValueAt(prop::TrackbarPosition(control)));
            return;
        }
}

void CProcAmpProperties::OnCommand(int id, HWND, int) {
    if (!m_procAmp || !m_dialog)
        return;
    switch (id) {
    case IDC_NTSC:
    case IDC_PAL:
    case IDC_SECAM:
        SetDirty();
        // Only a button that is now checked writes its standard; the numbers 1, 2 and 3 mirror
        // StandardButton.
        if (prop::IsChecked(m_dialog, id))
            m_procAmp->SetStandard(id == IDC_NTSC ? 1 : id == IDC_PAL ? 2 : 3);
        break;
    case IDC_BOTH_FIELDS:
        SetDirty();
        m_procAmp->SetFields(prop::IsChecked(m_dialog, id) ? 1 : 3);
        break;
    case IDC_PICTURE_DEFAULTS: {
        SetDirty();
        for (const Attribute& a : kAttributes) {
            LONG value = 0;
            if (SUCCEEDED(a.getDefault(m_procAmp, &value))) {
                a.set(m_procAmp, value);
                SendDlgItemMessageA(m_dialog, a.slider, TBM_SETPOS, TRUE, PositionOf(value));
            }
        }
        LONG standard = 0;
        // The detected standard serves as the default; if it cannot be read or set, the buttons
        // stay as they were.
        if (FAILED(m_procAmp->GetDetectedStandard(&standard)) || FAILED(m_procAmp->SetStandard(standard)))
            break;
        // CheckRadioButton clears the ids from IDC_NTSC to IDC_SECAM before it checks one, so all
        // three must stay within that range: they are 1024, 1026 and 1027.
        if (StandardButton(standard))
            CheckRadioButton(m_dialog, IDC_NTSC, IDC_SECAM, StandardButton(standard));
        break;
    }
    default:
        break;
    }
}
