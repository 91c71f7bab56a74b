/*
 * Drives a page with a single check box that turns a TV encoder on or off through IVideoOutput.
 * Clicking writes to the encoder at once, so Apply only reads the state back into m_baseline as
 * the one to keep. SetObjects with a count of zero writes m_baseline again, undoing clicks made
 * since the last Apply, and drops the interface.
 */
#include "VideoOutputProperties.h"

#include "resource.h"
#include "user/dialogs.h"

#include <new>

CUnknown* CVideoOutputProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CVideoOutputProperties(outer, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CVideoOutputProperties::CVideoOutputProperties(LPUNKNOWN outer, HRESULT* phr)
    : CInteracePropertyPage("Video Output", outer, phr) {}

CVideoOutputProperties::~CVideoOutputProperties() {
    if (m_output)
        m_output->Release();
}

int CVideoOutputProperties::GetDialogId() {
    return IDD_VIDEO_OUTPUT;
}

STDMETHODIMP CVideoOutputProperties::GetPageInfo(PROPPAGEINFO* info) {
    return FillPageInfo(info, "Salida de TV");
}

// Needs m_output; a failed read leaves kNotAvailable, so the box is hidden and no state is written
// back.
void CVideoOutputProperties::ReadBaseline() {
    if (FAILED(m_output->GetEncoderState(&m_baseline)))
        m_baseline = kNotAvailable;
}

STDMETHODIMP CVideoOutputProperties::SetObjects(ULONG count, LPUNKNOWN* objects) {
    if (count == 1) {
        if (!objects || !objects[0])
            return E_POINTER;
        IVideoOutput* output = nullptr;
        HRESULT hr = objects[0]->QueryInterface(IID_IVideoOutput, reinterpret_cast<void**>(&output));
        if (FAILED(hr))
            return hr;
        // Released only after the query succeeded, so a failure leaves the old object in use.
        if (m_output)
            m_output->Release();
        m_output = output;
        ReadBaseline();
        return S_OK;
    }
    if (count == 0) {
        if (!m_output)
            return E_UNEXPECTED;
        if (m_baseline != kNotAvailable)
            m_output->EnableEncoder(m_baseline);
        m_output->Release();
        m_output = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CVideoOutputProperties::Apply() {
    if (m_output)
        ReadBaseline();
    SetClean();
    return S_OK;
}

BOOL CVideoOutputProperties::OnInitDialog(HWND dialog, HWND) {
    LONG state = 0;
    // Only state 1 shows as checked; any other state that can be read shows as unchecked.
    if (m_output && m_baseline != kNotAvailable && SUCCEEDED(m_output->GetEncoderState(&state)))
        CheckDlgButton(dialog, IDC_ENCODER, state == 1 ? BST_CHECKED : BST_UNCHECKED);
    else
        prop::HideAndDisable(dialog, IDC_ENCODER);
    return TRUE;
}

void CVideoOutputProperties::OnCommand(int id, HWND, int) {
    if (id != IDC_ENCODER || !m_output || !m_dialog)
        return;
    SetDirty();
    m_output->EnableEncoder(prop::IsChecked(m_dialog, IDC_ENCODER) ? 1 : 0);
}
