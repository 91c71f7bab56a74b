/*
 * Lets the user pick the video input from a list, with immediate effect on the object behind
 * IInputChannel. SetObjects attaches the object and stores its present input as the baseline, and
 * OnInitDialog fills the list from the object's enumerator. A selection is sent to the object at
 * once; Apply makes it the new baseline, while SetObjects with a count of 0 selects the baseline
 * again before letting go.
 */
#include "InputChannelProperties.h"

#include "resource.h"
#include "user/dialogs.h"

#include <cstring>
#include <new>

CUnknown* CInputChannelProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CInputChannelProperties(outer, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CInputChannelProperties::CInputChannelProperties(LPUNKNOWN outer, HRESULT* phr)
    : CInteracePropertyPage("Video Source", outer, phr) {}

CInputChannelProperties::~CInputChannelProperties() {
    if (m_input)
        m_input->Release();
}

int CInputChannelProperties::GetDialogId() {
    return IDD_INPUT_CHANNEL;
}

STDMETHODIMP CInputChannelProperties::GetPageInfo(PROPPAGEINFO* info) {
    return FillPageInfo(info, "Entrada");
}

// Needs m_input. After a failed read the list is disabled and no input is written back on detach.
void CInputChannelProperties::ReadBaseline() {
    if (FAILED(m_input->GetInput(&m_baseline)))
        m_baseline = kNotAvailable;
}

STDMETHODIMP CInputChannelProperties::SetObjects(ULONG count, LPUNKNOWN* objects) {
    if (count == 1) {
        if (!objects || !objects[0])
            return E_POINTER;
        IInputChannel* input = nullptr;
        HRESULT hr = objects[0]->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&input));
        if (FAILED(hr))
            return hr;
        // The old object is released only after the new one has answered the query, so a failure
        // keeps the page attached as before.
        if (m_input)
            m_input->Release();
        m_input = input;
        ReadBaseline();
        return S_OK;
    }
    if (count == 0) {
        if (!m_input)
            return E_UNEXPECTED;
        // With input 2 as baseline and 3 selected but not applied, this returns to 2.
        if (m_baseline != kNotAvailable)
            m_input->SetInput(m_baseline);
        m_input->Release();
        m_input = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CInputChannelProperties::Apply() {
    if (m_input)
        ReadBaseline();
    SetClean();
    return S_OK;
}

BOOL CInputChannelProperties::OnInitDialog(HWND dialog, HWND) {
    LONG current = 0;
    IEnumInputChannels* inputs = nullptr;
    // The tests run from left to right, so m_input is checked before it is used.
    if (!m_input || m_baseline == kNotAvailable || FAILED(m_input->GetInput(&current)) ||
        FAILED(m_input->EnumInputs(&inputs)) || !inputs) {
        EnableWindow(GetDlgItem(dialog, IDC_INPUT_LIST), FALSE);
        return FALSE;
    }
    HWND list = GetDlgItem(dialog, IDC_INPUT_LIST);
    for (;;) {
        InputChannelInfo* batch[10] = {};
        ULONG fetched = 0;
        const HRESULT hr = inputs->Next(10, batch, &fetched);
        for (ULONG i = 0; i < fetched && i < 10; ++i) {
            if (!batch[i])
                continue;
            // The extra zero byte ends a name that fills its whole field.
            char name[sizeof batch[i]->name + 1] = {};
            std::memcpy(name, batch[i]->name, sizeof batch[i]->name);
            const LRESULT item = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
            if (item >= 0) {
                // The input number travels with the item, because the position in the list need
                // not equal it.
                SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(item), batch[i]->input);
                if (batch[i]->input == current)
                    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
            }
            // The caller owns the entries it fetched, so each is freed even if the list did not
            // take it.
            CoTaskMemFree(batch[i]);
        }
        // A short batch does not end the loop, only an empty or failed one does: 12 inputs come as
        // 10, 2 and 0.
        if (FAILED(hr) || fetched == 0)
            break;
    }
    inputs->Release();
    return TRUE;
}

void CInputChannelProperties::OnCommand(int id, HWND control, int code) {
    if (id != IDC_INPUT_LIST || code != CBN_SELCHANGE || !m_input)
        return;
    SetDirty();
    const LRESULT selected = SendMessageA(control, CB_GETCURSEL, 0, 0);
    // A negative index means that nothing is selected.
    if (selected >= 0)
        m_input->SetInput(static_cast<LONG>(SendMessageA(control, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0)));
}
