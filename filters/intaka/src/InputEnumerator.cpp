/*
 * Hands out the filter's inputs as separately allocated records, moving a position that Next
 * advances and Reset sets back to zero. The position is guarded by the lock, while the reference
 * count is atomic and needs none.
 */
#include "InputEnumerator.h"

#include "com/objbase.h"

#include <cstring>

namespace {

const char* const kInputNames[] = {"Composite", "SVHS", "TV Tuner"};

} // namespace

// The tuner is last in kInputNames, so a count of 2 leaves out just that name.
CInputEnumerator::CInputEnumerator(IUnknown* filter, bool hasTuner) : m_pFilter(filter), m_Count(hasTuner ? 3 : 2) {
    m_pFilter->AddRef();
}

CInputEnumerator::~CInputEnumerator() {
    m_pFilter->Release();
}

STDMETHODIMP CInputEnumerator::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumInputChannels) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumInputChannels*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CInputEnumerator::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CInputEnumerator::Release() {
    const LONG n = --m_cRef;
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

// The caller owns each record and frees it with CoTaskMemFree. Running out of inputs still gives
// S_OK, so the fetched count shows the end: asking for 5 with two inputs yields 2, then 0.
STDMETHODIMP CInputEnumerator::Next(ULONG count, InputChannelInfo** records, ULONG* fetched) {
    CAutoLock lock(&m_Lock);
    ULONG copied = 0;
    HRESULT hr = S_OK;
    while (copied < count && m_Position < m_Count) {
        auto* record = static_cast<InputChannelInfo*>(CoTaskMemAlloc(sizeof(InputChannelInfo)));
        if (record == nullptr) {
            hr = E_OUTOFMEMORY;
            break;
        }
        std::memset(record, 0, sizeof *record);
        record->input = static_cast<LONG>(m_Position);
        std::strncpy(record->name, kInputNames[m_Position], sizeof record->name - 1);
        records[copied++] = record;
        ++m_Position;
    }
    if (fetched != nullptr)
        *fetched = copied;
    return hr;
}

STDMETHODIMP CInputEnumerator::Reset() {
    CAutoLock lock(&m_Lock);
    m_Position = 0;
    return S_OK;
}
