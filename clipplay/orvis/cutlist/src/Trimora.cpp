/*
 * Keeps an ordered list of elements that lie end to end in frames, and offers it over COM in
 * REFERENCE_TIME. Append, Insert and Remove keep each start equal to the end of the element
 * before, which TotalLength and Search rely on. The list owns one reference to each element and
 * clears the element's owner before giving that reference up. COM navigation moves m_nCursor,
 * where -1 means no current element, while First and Next use the separate m_nIterator.
 */
#include "cutlist/Trimora.h"

#include "cutlist/ArchiveRecord.h"

#include <mfc/CFile.h>

#include <new>

IMPLEMENT_SERIAL(CTrimora, CCmdTarget, 1)

namespace {

// The length of one field, half a frame, as the fraction d / c in units of 100 ns. A fraction is
// needed because 1000000 / 6 is not a whole number.
struct FieldTime {
    ULONGLONG d;
    ULONGLONG c;
};

// Standards 2 and 3 give 20 ms fields, so 25 frames per second; 4 gives 30. Any other value, 0
// included, gives 30000/1001.
FieldTime FieldOf(LONG videoStandard) {
    if (videoStandard == 2 || videoStandard == 3)
        return {200000, 1};
    if (videoStandard == 4)
        return {1000000, 6};
    return {1001000, 6};
}

// The least bytes an element object takes in an archive: a class reference.
constexpr ULONGLONG kMinElementBytes = 2;
// What an archive may have read ahead of the file position.
constexpr ULONGLONG kArchiveReadAhead = 1 << 16;

} // namespace

CTrimora::CTrimora(LONG videoStandard) : m_nVideoStandard(videoStandard) {}

CTrimora::~CTrimora() {
    // Elements still held elsewhere must lose their owner pointer before the list is gone.
    RemoveAll();
}

REFERENCE_TIME CTrimora::FramesToTime(LONG videoStandard, DWORD frames) {
    const FieldTime f = FieldOf(videoStandard);
    // Multiplying before dividing loses less than one unit in total: 300 frames of standard 1 give
    // exactly 100100000. The largest DWORD times 2 * 1001000 still fits in 64 bits.
    return static_cast<REFERENCE_TIME>(2ull * frames * f.d / f.c);
}

LONGLONG CTrimora::TimeToFrames(LONG videoStandard, REFERENCE_TIME t) {
    const FieldTime f = FieldOf(videoStandard);
    const LONGLONG d = static_cast<LONGLONG>(f.d), c = static_cast<LONGLONG>(f.c);
    // Adding d / 2 rounds to the nearest field, which undoes the truncation in FramesToTime. Frame
    // 10 of standard 4 starts at 3333333; that gives 20 fields and frame 10 again, where plain
    // division would give 19 fields and frame 9.
    const LONGLONG fields = (t * c + d / 2) / d;
    return fields / 2;
}

DWORD CTrimora::TotalLength() const {
    if (m_elements.empty())
        return 0;
    // Looks at the last element alone, so it is right only while the starts are in step.
    return m_elements.back()->m_nStart + m_elements.back()->m_nDuration;
}

// Takes the start of the element at index as correct and recomputes those after it; index 0 is set
// to 0. Callers must pass an index whose start is already right.
void CTrimora::RenumberFrom(size_t index) {
    if (index >= m_elements.size())
        return;
    DWORD start = index == 0 ? 0 : m_elements[index]->m_nStart;
    for (size_t i = index; i < m_elements.size(); ++i) {
        m_elements[i]->m_nStart = start;
        start += m_elements[i]->m_nDuration;
    }
}

void CTrimora::Renumber() {
    RenumberFrom(0);
}

// On S_OK the list takes over the caller's reference. On failure the caller keeps it and has to
// release the element.
HRESULT CTrimora::Append(CTrimoraElement* element) {
    if (!element)
        return E_POINTER;
    // An element of no frames would share its start with the next one, and Search could not find
    // it.
    if (element->m_nDuration == 0)
        return E_INVALIDARG;
    try {
        m_elements.push_back(element);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The element is already in the vector, so size 1 means it is the first and size() - 2 is its
    // predecessor.
    element->m_nStart = m_elements.size() == 1 ? 0
                                               : m_elements[m_elements.size() - 2]->m_nStart +
                                                     m_elements[m_elements.size() - 2]->m_nDuration;
    element->m_pOwner = this;
    m_nCursor = -1;
    return S_OK;
}

// Ownership passes as in Append. The frame must be the start of an element or the end of the list:
// with lengths 10, 20 and 30, the frames 0, 10, 30 and 60 are accepted and 5 is refused.
HRESULT CTrimora::Insert(CTrimoraElement* element, DWORD frame) {
    if (!element)
        return E_POINTER;
    if (element->m_nDuration == 0)
        return E_INVALIDARG;
    size_t at = 0;
    if (frame == TotalLength()) {
        at = m_elements.size();
    } else if (frame != 0) {
        while (at < m_elements.size() && m_elements[at]->m_nStart != frame)
            ++at;
        if (at == m_elements.size())
            return E_INVALIDARG;
    }
    try {
        m_elements.insert(m_elements.begin() + static_cast<long>(at), element);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Has to be set before RenumberFrom, which starts counting from this value when at is not 0.
    element->m_nStart = frame;
    element->m_pOwner = this;
    RenumberFrom(at);
    // Indexes may have shifted, so the cursor is dropped; GetNextElement fails until another call
    // hands out an element.
    m_nCursor = -1;
    return S_OK;
}

// Gives up the list's reference, so the caller's pointer may be dangling on return unless it holds
// one of its own.
HRESULT CTrimora::Remove(CTrimoraElement* element) {
    for (size_t i = 0; i < m_elements.size(); ++i) {
        if (m_elements[i] != element)
            continue;
        m_elements.erase(m_elements.begin() + static_cast<long>(i));
        ReleaseElement(element);
        // The element now at i still has its old start, so counting begins one earlier, where the
        // start is right. Removing the second of 10, 20 and 30 moves the third from 30 to 10.
        RenumberFrom(i == 0 ? 0 : i - 1);
        m_nCursor = -1;
        return S_OK;
    }
    return E_POINTER;
}

void CTrimora::ReleaseElement(CTrimoraElement* e) {
    // Someone still holding an interface keeps the object, no longer in a list.
    e->m_pOwner = nullptr;
    e->ExternalRelease();
}

void CTrimora::RemoveAll() {
    std::vector<CTrimoraElement*> old;
    // Emptying the member first means that the list no longer shows any element while they are
    // being released.
    old.swap(m_elements);
    for (CTrimoraElement* e : old)
        ReleaseElement(e);
    m_nCursor = -1;
    m_nIterator = 0;
}

// Restarts the walk that Next continues. Both return the list's own pointer without adding a
// reference.
CTrimoraElement* CTrimora::First() {
    m_nIterator = 0;
    return Next();
}

CTrimoraElement* CTrimora::Next() {
    if (m_nIterator >= m_elements.size())
        return nullptr;
    return m_elements[m_nIterator++];
}

CTrimoraElement* CTrimora::FirstNonNull() const {
    for (CTrimoraElement* e : m_elements)
        if (!e->m_bNull)
            return e;
    return nullptr;
}

// Returns the index of the element holding the frame, or -1. Starting at the cursor keeps the walk
// short when successive lookups are close together; an unusable from becomes 0.
long CTrimora::Search(long from, DWORD frame) const {
    if (m_elements.empty())
        return -1;
    if (from < 0 || from >= static_cast<long>(m_elements.size()))
        from = 0;
    auto holds = [&](long i) {
        const CTrimoraElement* e = m_elements[static_cast<size_t>(i)];
        // The end is computed in 64 bits, so a start plus duration beyond the DWORD range does not
        // wrap.
        return frame >= e->m_nStart &&
               static_cast<ULONGLONG>(frame) < static_cast<ULONGLONG>(e->m_nStart) + e->m_nDuration;
    };
    if (holds(from))
        return from;
    const CTrimoraElement* start = m_elements[static_cast<size_t>(from)];
    // Starts rise along the list, so one direction is enough.
    const int step = frame < start->m_nStart ? -1 : 1;
    for (long i = from + step; i >= 0 && i < static_cast<long>(m_elements.size()); i += step)
        if (holds(i))
            return i;
    return -1;
}

CTrimoraElement* CTrimora::ElementAt(DWORD frame) const {
    const long i = Search(0, frame);
    return i < 0 ? nullptr : m_elements[static_cast<size_t>(i)];
}

// Copies the elements too, and Append works out their starts afresh. The caller owns the new list;
// nullptr means an element could not be added.
CTrimora* CTrimora::Clone() const {
    auto* copy = new CTrimora(m_nVideoStandard);
    for (const CTrimoraElement* e : m_elements) {
        CTrimoraElement* c = e->Clone();
        if (copy->Append(c) != S_OK) {
            // The refused element is not in the new list, so releasing the list would not free it.
            c->ExternalRelease();
            copy->ExternalRelease();
            return nullptr;
        }
    }
    return copy;
}

void CTrimora::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CArchiveRecord header(ar, "CLHeader:1");
        header.Field("VStd", m_nVideoStandard, 1);
        header.End();
        CArchiveRecord::WriteString(ar, "CLData:1");
        ar << static_cast<DWORD>(m_elements.size());
        for (CTrimoraElement* e : m_elements)
            ar.WriteObject(e);
        CArchiveRecord::WriteString(ar, "EOB");
        return;
    }
    CArchiveRecord header(ar, "CLHeader:1");
    if (!header.Matched())
        return;
    header.Field("VStd", m_nVideoStandard, 1);
    header.End();
    // If End found another string where "EOB" was due, that string is already consumed and must be
    // taken from the record.
    const CString section = header.Pending() ? *header.Pending() : CArchiveRecord::ReadString(ar);
    if (section == "CLData:1") {
        DWORD count = 0;
        ar >> count;
        // A count the archive cannot hold ends the reading before anything is allocated.
        if (CFile* file = ar.GetFile()) {
            // The archive reads ahead in blocks, so the file position can be past the data already
            // used; the allowance covers that. Dividing the bytes left, instead of multiplying
            // count, avoids overflow.
            const ULONGLONG length = file->GetLength(), position = file->GetPosition();
            const ULONGLONG left = length > position ? length - position : 0;
            if (count > (left + kArchiveReadAhead) / kMinElementBytes)
                AfxThrowArchiveException(CArchiveException::endOfFile);
        }
        // Comes after the count check, so a refused count leaves the present elements in place.
        RemoveAll();
        for (DWORD i = 0; i < count; ++i) {
            CObject* object = ar.ReadObject(RUNTIME_CLASS(CTrimoraElement));
            auto* element = static_cast<CTrimoraElement*>(object);
            if (!element)
                AfxThrowArchiveException(CArchiveException::badClass);
            // A reference back to an element already read would put one object into the list twice.
            for (CTrimoraElement* held : m_elements)
                if (held == element)
                    AfxThrowArchiveException(CArchiveException::badIndex);
            try {
                // Stored starts are kept as read, unlike in Append. Elements go in one by one, so
                // if a later one fails to load, those before it remain in the list.
                m_elements.push_back(element);
            } catch (const std::bad_alloc&) {
                element->ExternalRelease();
                AfxThrowMemoryException();
            }
            element->m_pOwner = this;
        }
        // Consumes the closing "EOB", so that the archive stands just after the list.
        const CString end = CArchiveRecord::ReadString(ar);
        (void)end;
    }
    m_nCursor = -1;
    m_nIterator = 0;
}

// Makes index the cursor and returns the element with a reference for the caller. The index is not
// checked here, so callers must pass a valid one.
HRESULT CTrimora::HandOut(long index, IAMCutListElement** ppElement) {
    m_nCursor = index;
    return m_elements[static_cast<size_t>(index)]->ExternalQueryInterface(IID_IAMCutListElement,
                                                                          reinterpret_cast<void**>(ppElement));
}

LPUNKNOWN CTrimora::GetInterfaceHook(REFIID iid) {
    if (iid == IID_IClipList)
        return &m_xClipList;
    return CCmdTarget::GetInterfaceHook(iid);
}

STDMETHODIMP CTrimora::XClipList::QueryInterface(REFIID riid, void** ppv) {
    return m->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CTrimora::XClipList::AddRef() {
    return m->ExternalAddRef();
}
STDMETHODIMP_(ULONG) CTrimora::XClipList::Release() {
    return m->ExternalRelease();
}

STDMETHODIMP CTrimora::XClipList::GetFirstElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    *ppElement = nullptr;
    if (m->m_elements.empty())
        return E_FAIL;
    return m->HandOut(0, ppElement);
}

STDMETHODIMP CTrimora::XClipList::GetNextElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    *ppElement = nullptr;
    if (m->m_nCursor < 0)
        return E_FAIL;
    if (m->m_nCursor + 1 >= static_cast<long>(m->m_elements.size())) {
        // Running off the end clears the cursor: the first such call returns TRIMORA_E_NOMORE and
        // the next E_FAIL.
        m->m_nCursor = -1;
        return TRIMORA_E_NOMORE;
    }
    return m->HandOut(m->m_nCursor + 1, ppElement);
}

STDMETHODIMP CTrimora::XClipList::GetPreviousElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    *ppElement = nullptr;
    if (m->m_nCursor < 0)
        return E_FAIL;
    if (m->m_nCursor == 0) {
        m->m_nCursor = -1;
        return TRIMORA_E_NOMORE;
    }
    return m->HandOut(m->m_nCursor - 1, ppElement);
}

STDMETHODIMP CTrimora::XClipList::GetLastElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    *ppElement = nullptr;
    if (m->m_elements.empty())
        return E_FAIL;
    return m->HandOut(static_cast<long>(m->m_elements.size()) - 1, ppElement);
}

STDMETHODIMP CTrimora::XClipList::GetElementAtTime(REFERENCE_TIME rtTime, IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    *ppElement = nullptr;
    const LONGLONG frame = TimeToFrames(m->m_nVideoStandard, rtTime);
    // Tested in 64 bits, before the frame is narrowed to a DWORD, so that negative or huge values
    // cannot turn into a valid frame.
    if (frame < 0 || frame >= static_cast<LONGLONG>(m->TotalLength()))
        return TRIMORA_E_OUTOFRANGE;
    const long found = m->Search(m->m_nCursor, static_cast<DWORD>(frame));
    if (found < 0) {
        m->m_nCursor = -1;
        return E_FAIL;
    }
    return m->HandOut(found, ppElement);
}

// Converts the total once, so rounding does not add up: 10, 20 and 30 frames of standard 4 give
// 20000000, while their separate times add up to 19999999.
STDMETHODIMP CTrimora::XClipList::GetDuration(REFERENCE_TIME* prtDuration) {
    if (!prtDuration)
        return E_POINTER;
    *prtDuration = m->FramesToTime(m->TotalLength());
    return S_OK;
}

STDMETHODIMP CTrimora::XClipList::Dump() {
    return E_NOTIMPL;
}
