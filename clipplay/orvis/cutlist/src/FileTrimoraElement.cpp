/*
 * Implements an element that plays part of a named file: its trim points, origin, trim length and
 * split offset, all held as frames. Serialize and CopyTo build on the base class and are in turn
 * called by the audio and video elements. Frames become REFERENCE_TIME only when a COM getter is
 * called, through ToTime and the owning list's video standard.
 */
#include "cutlist/FileTrimoraElement.h"

#include "com/objbase.h"
#include "com/oleauto.h"
#include "cutlist/ArchiveRecord.h"

#include <cstring>

// The 1 is the schema number stored with the class; loading an object with another number ends in
// a badSchema archive error.
IMPLEMENT_SERIAL(CFileTrimoraElement, CTrimoraElement, 1)

CFileTrimoraElement::CFileTrimoraElement(DWORD duration, const CString& fileName, DWORD trimIn, DWORD trimOut,
                                         DWORD origin, DWORD trimLength, DWORD splitOffset)
    : CTrimoraElement(duration, 0), m_strFileName(fileName), m_nTrimIn(trimIn), m_nTrimOut(trimOut), m_nOrigin(origin),
      m_nTrimLength(trimLength ? trimLength : duration), m_nSplitOffset(splitOffset) {}

void CFileTrimoraElement::Serialize(CArchive& ar) {
    // Must run before the record below, because m_nDuration, which it loads, is the default for
    // "TrOut" and "TrLen". With a duration of 300 and neither field stored, both become 300.
    CTrimoraElement::Serialize(ar);
    CArchiveRecord record(ar, "FCLE:1");
    record.Field("FName", m_strFileName, CString());
    record.Field("TrIn", m_nTrimIn, 0);
    record.Field("TrOut", m_nTrimOut, m_nDuration);
    record.Field("Orig", m_nOrigin, 0);
    record.Field("TrLen", m_nTrimLength, m_nDuration);
    record.Field("SpOff", m_nSplitOffset, 0);
    record.End();
}

// Used by Clone here and in derived classes. The start and the owner are left out, since they
// describe a place in a list and not the element.
void CFileTrimoraElement::CopyTo(CFileTrimoraElement& other) const {
    CTrimoraElement::CopyTo(other);
    other.m_strFileName = m_strFileName;
    other.m_nTrimIn = m_nTrimIn;
    other.m_nTrimOut = m_nTrimOut;
    other.m_nOrigin = m_nOrigin;
    other.m_nTrimLength = m_nTrimLength;
    other.m_nSplitOffset = m_nSplitOffset;
}

CTrimoraElement* CFileTrimoraElement::Clone() const {
    // Derived classes need their own Clone: this one makes a plain CFileTrimoraElement, whatever
    // fields a subclass adds.
    auto* copy = new CFileTrimoraElement;
    CopyTo(*copy);
    return copy;
}

LPUNKNOWN CFileTrimoraElement::GetInterfaceHook(REFIID iid) {
    if (iid == IID_IAMFileCutListElement)
        return &m_xFileCutListElement;
    return CTrimoraElement::GetInterfaceHook(iid);
}

STDMETHODIMP CFileTrimoraElement::XFileCutListElement::QueryInterface(REFIID riid, void** ppv) {
    return m->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CFileTrimoraElement::XFileCutListElement::AddRef() {
    return m->ExternalAddRef();
}
STDMETHODIMP_(ULONG) CFileTrimoraElement::XFileCutListElement::Release() {
    return m->ExternalRelease();
}
// On success the caller owns the returned block and frees it with CoTaskMemFree.
STDMETHODIMP CFileTrimoraElement::XFileCutListElement::GetFileName(LPWSTR* ppwstrFileName) {
    if (!ppwstrFileName)
        return E_POINTER;
    // The whole name, however long.
    const std::u16string wide = telvio::com::AnsiToWide(static_cast<LPCTSTR>(m->m_strFileName));
    // One unit more than the text, for the terminator: a name of 307 units takes 616 bytes.
    auto* block = static_cast<WCHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    std::memcpy(block, wide.data(), wide.size() * sizeof(WCHAR));
    // The copy above covers the text alone, so the terminator is written separately.
    block[wide.size()] = 0;
    *ppwstrFileName = block;
    return S_OK;
}

// Defines a getter that rejects a null pointer and converts one frame field. The result depends on
// the current owner, so the same field can give another time once the element has left its list.
#define TRIMORA_FILE_GETTER(method, field)                                                                             \
    STDMETHODIMP CFileTrimoraElement::XFileCutListElement::method(REFERENCE_TIME* p) {                                 \
        if (!p)                                                                                                        \
            return E_POINTER;                                                                                          \
        *p = m->ToTime(m->field);                                                                                      \
        return S_OK;                                                                                                   \
    }

// With video standard 4, a trim-in of 5 frames gives 2 * 5 * 1000000 / 6 = 1666666 units of 100
// ns.
TRIMORA_FILE_GETTER(GetTrimInPosition, m_nTrimIn)
TRIMORA_FILE_GETTER(GetTrimOutPosition, m_nTrimOut)
TRIMORA_FILE_GETTER(GetOriginPosition, m_nOrigin)
TRIMORA_FILE_GETTER(GetTrimLength, m_nTrimLength)
TRIMORA_FILE_GETTER(GetElementSplitOffset, m_nSplitOffset)
