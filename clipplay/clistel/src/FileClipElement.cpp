/*
 * Stores a private copy of the file name with the trim times, and gives callers their own copies
 * on request. The name can be absent, so the methods that read it handle a null pointer. Getters
 * and GetFileName assert that the element already belongs to a list.
 */
#include "clistel/FileClipElement.h"

#include "clistel/TrimoraDump.h"
#include "com/oleauto.h"

#include <cstring>
#include <new>

namespace {

// Counts the units before the terminator. The pointer must not be null.
size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

CFileClipElement::CFileClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, LPCWSTR pwchFileName,
                                   REFERENCE_TIME trimIn, REFERENCE_TIME trimOut, REFERENCE_TIME origin)
    : CClipElement(pName, phr, duration, FALSE), m_rtTrimIn(trimIn), m_rtTrimOut(trimOut), m_rtOrigin(origin),
      m_rtTrimLength(duration) {
    CLISTEL_ASSERT(pwchFileName != NULL);
    // Going on past the assertion with a null name leaves the field null, which GetFileName and
    // DumpFile both test for.
    if (!pwchFileName)
        return;
    CLISTEL_ASSERT(pwchFileName[0] != L'\0');
    const size_t length = WideLength(pwchFileName);
    // The non-throwing form lets a failed allocation be reported through phr, the only way a
    // constructor here can return an error.
    m_pwchFileName = new (std::nothrow) WCHAR[length + 1];
    if (!m_pwchFileName) {
        if (phr)
            *phr = E_OUTOFMEMORY;
        return;
    }
    // The extra unit copies the terminator too: "C:\a.avi" has 8 units, so 9 are copied.
    std::memcpy(m_pwchFileName, pwchFileName, (length + 1) * sizeof(WCHAR));
}

CFileClipElement::~CFileClipElement() {
    delete[] m_pwchFileName;
}

STDMETHODIMP CFileClipElement::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMFileCutListElement)
        return GetInterface(static_cast<IAMFileCutListElement*>(this), ppv);
    return CClipElement::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFileClipElement::GetFileName(LPWSTR* ppwstrFileName) {
    if (!ppwstrFileName)
        return E_POINTER;
    CLISTEL_ASSERT(m_pclParent);
    CLISTEL_ASSERT(m_pwchFileName);
    const size_t length = m_pwchFileName ? WideLength(m_pwchFileName) : 0;
    // Allocated with CoTaskMemAlloc because the caller owns the result and frees it with
    // CoTaskMemFree. Without a stored name the length is 0, and the caller gets an empty string
    // and S_OK.
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    if (length)
        std::memcpy(copy, m_pwchFileName, length * sizeof(WCHAR));
    // Written separately, since the copy above leaves the terminator out and is skipped for length
    // 0.
    copy[length] = 0;
    *ppwstrFileName = copy;
    return S_OK;
}

// Generates one getter per time field. A missing parent only raises the assertion; the value is
// still returned if the user goes on.
#define CLISTEL_TIME_GETTER(method, field)                                                                             \
    STDMETHODIMP CFileClipElement::method(REFERENCE_TIME* p) {                                                         \
        if (!p)                                                                                                        \
            return E_POINTER;                                                                                          \
        CLISTEL_ASSERT(m_pclParent);                                                                                   \
        *p = field;                                                                                                    \
        return S_OK;                                                                                                   \
    }

CLISTEL_TIME_GETTER(GetTrimInPosition, m_rtTrimIn)
CLISTEL_TIME_GETTER(GetTrimOutPosition, m_rtTrimOut)
CLISTEL_TIME_GETTER(GetOriginPosition, m_rtOrigin)
CLISTEL_TIME_GETTER(GetTrimLength, m_rtTrimLength)
CLISTEL_TIME_GETTER(GetElementSplitOffset, m_rtSplitOffset)

void CFileClipElement::DumpFile() {
    // Tested here as well as in DumpLine, to spare the name conversion and the time texts while
    // the dump is off.
    if (!clistel::DumpEnabled())
        return;
    std::string name;
    if (m_pwchFileName)
        name = telvio::com::WideToAnsi(std::u16string_view(m_pwchFileName));
    clistel::DumpLine("File name: %s", name.c_str());
    clistel::DumpLine(" Trim In: %s Trim Out: %s File Origin: %s", clistel::TimeText(m_rtTrimIn).c_str(),
                      clistel::TimeText(m_rtTrimOut).c_str(), clistel::TimeText(m_rtOrigin).c_str());
}

void CFileClipElement::Dump() {
    DumpBase();
    DumpFile();
}
