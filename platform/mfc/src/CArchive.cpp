/*
 * Buffers bytes between a CFile and its callers and, on top of that, stores and loads graphs of
 * CObjects. When storing, m_buffer collects output until it reaches m_nBufSize; when loading, it
 * holds what was read ahead. Classes and objects share one numbering, which MapNext extends in the
 * same order on both sides, so that something met again is written as an index. WriteObject and
 * ReadObject call the object's Serialize, which may call them again for nested objects. Close or
 * Flush brings the file into step with the archive.
 */
#include "mfc/CArchive.h"

#include "mfc/CFile.h"
#include "mfc/CMemoryException.h"

#include "cp1252.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr WORD kNullTag = 0;
constexpr WORD kNewClassTag = 0xFFFF;
// Marks a class that is already mapped; the other bits are its index, so class 5 is written as
// 0x8005.
constexpr WORD kClassTag = 0x8000;
constexpr DWORD kBigClassTag = 0x80000000;
// Announces that a DWORD tag follows, for indexes of 0x7FFF and above.
constexpr WORD kBigObjectTag = 0x7FFF;
constexpr DWORD kMaxMapCount = 0x3FFFFFFE;
constexpr UINT kNotSerializable = 0xFFFF;

} // namespace

// The last argument is ignored: the archive uses its own buffer, of at least 128 bytes.
CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void*)
    : m_pFile(pFile), m_nMode(nMode), m_nBufSize(static_cast<UINT>(std::max(nBufSize, 128))) {
    if (pFile)
        m_strFileName = pFile->GetFilePath();
    m_loadArray.push_back({nullptr, false}); // index 0: the null object
}

// A CException from the final flush is dropped, since an exception leaving a destructor would end
// the program; call Close first to learn of a failed write. When loading, bytes read ahead are not
// given back to the file here.
CArchive::~CArchive() {
    if (m_bClosed)
        return;
    if (IsStoring() && !(m_nMode & bNoFlushOnDelete)) {
        try {
            Flush();
        } catch (CException* e) {
            e->Delete();
        }
    }
    m_bClosed = true;
}

void CArchive::Throw(int cause) const {
    AfxThrowArchiveException(cause, m_strFileName);
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
    if (IsLoading())
        Throw(CArchiveException::readOnly);
    if (m_bClosed || !m_pFile)
        Throw(CArchiveException::genericException);
    const auto* bytes = static_cast<const BYTE*>(lpBuf);
    m_buffer.insert(m_buffer.end(), bytes, bytes + nMax);
    if (m_buffer.size() >= m_nBufSize) {
        // m_buffer is emptied before the file is written, so if that write throws, a later Flush
        // does not send the same bytes again.
        std::vector<BYTE> pending;
        pending.swap(m_buffer);
        m_pFile->Write(pending.data(), static_cast<UINT>(pending.size()));
    }
}

// Returns fewer than nMax bytes only when the file has no more to give; callers that need all of
// them compare the count or use FillOrThrow.
UINT CArchive::Read(void* lpBuf, UINT nMax) {
    if (IsStoring())
        Throw(CArchiveException::writeOnly);
    if (m_bClosed || !m_pFile)
        Throw(CArchiveException::genericException);
    auto* out = static_cast<BYTE*>(lpBuf);
    UINT done = 0;
    while (done < nMax) {
        if (m_nBufferPos == m_buffer.size()) {
            m_buffer.resize(m_nBufSize);
            m_nBufferPos = 0;
            const UINT got = m_pFile->Read(m_buffer.data(), m_nBufSize);
            // Shrunk to what arrived, because m_buffer.size() marks the end of the valid data.
            m_buffer.resize(got);
            if (got == 0)
                break;
        }
        const size_t take = std::min<size_t>(nMax - done, m_buffer.size() - m_nBufferPos);
        std::memcpy(out + done, m_buffer.data() + m_nBufferPos, take);
        m_nBufferPos += take;
        done += static_cast<UINT>(take);
    }
    return done;
}

void CArchive::FillOrThrow(void* lpBuf, UINT nMax) {
    if (Read(lpBuf, nMax) != nMax)
        Throw(CArchiveException::endOfFile);
}

CArchive& CArchive::operator>>(bool& b) {
    BYTE value = 0;
    ReadScalar(value);
    b = value != 0;
    return *this;
}

void CArchive::Flush() {
    if (m_bClosed || !m_pFile)
        return;
    if (IsStoring()) {
        std::vector<BYTE> pending;
        pending.swap(m_buffer);
        if (!pending.empty())
            m_pFile->Write(pending.data(), static_cast<UINT>(pending.size()));
        m_pFile->Flush();
    } else {
        // Give back what was read ahead, so the file stands right after what was read.
        const size_t unread = m_buffer.size() - m_nBufferPos;
        m_buffer.clear();
        m_nBufferPos = 0;
        // With 4096 bytes buffered and 100 of them used, the file moves back by 3996.
        if (unread)
            m_pFile->Seek(-static_cast<LONGLONG>(unread), CFile::current);
    }
}

void CArchive::Close() {
    if (m_bClosed)
        return;
    // Must come before m_bClosed is set, as Flush does nothing on a closed archive.
    Flush();
    m_bClosed = true;
    m_pFile = nullptr;
}

// Drops buffered data without touching the file; later reads and writes throw.
void CArchive::Abort() {
    m_buffer.clear();
    m_nBufferPos = 0;
    m_bClosed = true;
    m_pFile = nullptr;
}

// Writes neither a terminator nor a line end, so text meant for ReadString must bring its own
// '\n'.
void CArchive::WriteString(LPCTSTR lpsz) {
    if (lpsz)
        Write(lpsz, static_cast<UINT>(std::strlen(lpsz)));
}

// FALSE means that nothing was left to read. An empty line gives TRUE and an empty string, and a
// last line without '\n' is still returned. "A\r\n" yields "A".
BOOL CArchive::ReadString(CString& rString) {
    std::string line;
    char c = 0;
    bool any = false;
    while (Read(&c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    rString = CString(line.data(), static_cast<int>(line.size()));
    return any;
}

// Each width keeps its highest value as the sign that a wider count follows: 65534 is one WORD,
// while 65535 is written as 0xFFFF and then the DWORD 65535.
void CArchive::WriteCount(DWORD_PTR dwCount) {
    if (dwCount < 0xFFFF) {
        *this << static_cast<WORD>(dwCount);
        return;
    }
    *this << static_cast<WORD>(0xFFFF);
    if (dwCount < 0xFFFFFFFF) {
        *this << static_cast<DWORD>(dwCount);
        return;
    }
    *this << static_cast<DWORD>(0xFFFFFFFF) << static_cast<ULONGLONG>(dwCount);
}

DWORD_PTR CArchive::ReadCount() {
    WORD wCount = 0;
    *this >> wCount;
    if (wCount != 0xFFFF)
        return wCount;
    DWORD dwCount = 0;
    *this >> dwCount;
    if (dwCount != 0xFFFFFFFF)
        return dwCount;
    ULONGLONG qwCount = 0;
    *this >> qwCount;
    return static_cast<DWORD_PTR>(qwCount);
}

// Gives p the next index. Storing and loading must get here at the same points of the data, or
// later indexes would mean different entries.
void CArchive::MapNext(const void* p, bool isClass) {
    if (m_nMapCount >= kMaxMapCount)
        Throw(CArchiveException::badIndex);
    if (IsStoring())
        m_storeMap.emplace(p, m_nMapCount);
    else
        m_loadArray.push_back({const_cast<void*>(p), isClass});
    ++m_nMapCount;
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
    if (!pClassRef || pClassRef->m_wSchema == kNotSerializable)
        Throw(CArchiveException::badClass);
    auto found = m_storeMap.find(pClassRef);
    if (found != m_storeMap.end()) {
        const DWORD index = found->second;
        // Index 0x7FFF cannot use the short form: with the class bit it would become 0xFFFF, the
        // tag of a new class.
        if (index < kBigObjectTag)
            *this << static_cast<WORD>(kClassTag | index);
        else
            *this << kBigObjectTag << static_cast<DWORD>(kBigClassTag | index);
        return;
    }
    // First use of a class: its schema without the versionable flag, then its name without a
    // terminator. Later uses need only the index.
    const size_t nameLength = std::strlen(pClassRef->m_lpszClassName);
    *this << kNewClassTag << static_cast<WORD>(pClassRef->m_wSchema & ~VERSIONABLE_SCHEMA)
          << static_cast<WORD>(nameLength);
    Write(pClassRef->m_lpszClassName, static_cast<UINT>(nameLength));
    MapNext(pClassRef, true);
}

void CArchive::WriteObject(const CObject* pOb) {
    if (!pOb) {
        *this << kNullTag;
        return;
    }
    // Objects are recognised by address, so one that has been stored must stay alive while storing
    // goes on; another object allocated at its address would be written as a reference to it.
    auto found = m_storeMap.find(pOb);
    if (found != m_storeMap.end()) {
        const DWORD index = found->second;
        if (index < kBigObjectTag)
            *this << static_cast<WORD>(index);
        else
            *this << kBigObjectTag << index;
        return;
    }
    WriteClass(pOb->GetRuntimeClass());
    // Mapped before Serialize, so that a cycle leading back to pOb writes its index instead of
    // recursing without end.
    MapNext(pOb, false);
    const_cast<CObject*>(pOb)->Serialize(*this);
}

// Reads one tag. Returns the class when a new object follows, or null for a reference to an
// earlier object, whose index is then in *pObTag (0 for the null object).
CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
    WORD wTag = 0;
    *this >> wTag;
    DWORD obTag = 0;
    // Short tags are widened to the long layout: 0x8005 becomes 0x80000005, and 0x0005 stays 5.
    if (wTag == kBigObjectTag)
        *this >> obTag;
    else
        obTag = (static_cast<DWORD>(wTag & kClassTag) << 16) | (wTag & ~kClassTag);
    if (pObTag)
        *pObTag = obTag;

    CRuntimeClass* pClass = nullptr;
    UINT schema = 0;
    // Tested before the class bit, which 0xFFFF also has set.
    if (wTag == kNewClassTag) {
        WORD wSchema = 0, nameLength = 0;
        *this >> wSchema >> nameLength;
        std::string name(nameLength, '\0');
        FillOrThrow(name.data(), nameLength);
        pClass = CRuntimeClass::FromName(name.c_str());
        if (!pClass)
            Throw(CArchiveException::badClass);
        const UINT own = pClass->m_wSchema;
        if (own == kNotSerializable)
            Throw(CArchiveException::badClass);
        // A versionable class accepts any stored schema and can adapt to it through
        // GetObjectSchema; other classes need an exact match.
        if (!(own & VERSIONABLE_SCHEMA) && (own & 0xFFFF) != wSchema)
            Throw(CArchiveException::badSchema);
        schema = wSchema;
        MapNext(pClass, true);
        // Kept by class, because later tags for it carry an index but no schema.
        m_loadSchemas[pClass] = schema;
    } else if (obTag & kBigClassTag) {
        const DWORD index = obTag & ~kBigClassTag;
        if (index == 0 || index >= m_loadArray.size() || !m_loadArray[index].isClass)
            Throw(CArchiveException::badIndex);
        pClass = static_cast<CRuntimeClass*>(m_loadArray[index].p);
        schema = m_loadSchemas[pClass];
    } else {
        return nullptr; // an object reference: obTag holds its index
    }
    if (pClassRefRequested && !pClass->IsDerivedFrom(pClassRefRequested))
        Throw(CArchiveException::badClass);
    if (pSchema)
        *pSchema = schema;
    return pClass;
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
    UINT schema = 0;
    DWORD obTag = 0;
    CRuntimeClass* pClass = ReadClass(pClassRefRequested, &schema, &obTag);
    if (!pClass) {
        if (obTag == 0)
            return nullptr;
        if (obTag >= m_loadArray.size() || m_loadArray[obTag].isClass)
            Throw(CArchiveException::badIndex);
        auto* pOb = static_cast<CObject*>(m_loadArray[obTag].p);
        if (pClassRefRequested && !pOb->IsKindOf(pClassRefRequested))
            Throw(CArchiveException::badClass);
        return pOb;
    }
    CObject* pOb = nullptr;
    // Running out of memory is passed on as an MFC exception, like the other failures here.
    try {
        pOb = pClass->CreateObject();
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    }
    if (!pOb)
        Throw(CArchiveException::badClass);
    // Mapped before its data, so that what it contains can refer back to it.
    try {
        MapNext(pOb, false);
        m_nObjectSchema = schema;
        pOb->Serialize(*this);
    } catch (...) {
        // A failed object is not handed out; later references to it are refused.
        m_loadArray.back().p = nullptr;
        delete pOb;
        throw;
    }
    return pOb;
}

// Answers once per object: the value is -1 afterwards, and loading a nested object replaces it, so
// Serialize has to ask before it reads any.
UINT CArchive::GetObjectSchema() {
    const UINT schema = m_nObjectSchema;
    m_nObjectSchema = static_cast<UINT>(-1);
    return schema;
}

// Prefix by length: 254 takes one byte, 255 takes 0xFF and a WORD, and 65534 already needs the
// DWORD form, because the WORD 0xFFFE is the UTF-16 marker.
CArchive& operator<<(CArchive& ar, const CString& string) {
    const DWORD length = static_cast<DWORD>(string.GetLength());
    if (length < 0xFF) {
        ar << static_cast<BYTE>(length);
    } else if (length < 0xFFFE) {
        ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(length);
    } else {
        ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << length;
    }
    ar.Write(static_cast<LPCTSTR>(string), length);
    return ar;
}

namespace {

// The length after the prefix: a BYTE, 0xFF and a WORD, 0xFF 0xFFFF and a DWORD; 0xFF 0xFFFE before any of
// these marks UTF-16 text.
DWORD_PTR ReadStringLength(CArchive& ar, bool& utf16) {
    BYTE bLength = 0;
    ar >> bLength;
    if (bLength < 0xFF)
        return bLength;
    WORD wLength = 0;
    ar >> wLength;
    if (wLength == 0xFFFE) {
        // A second marker is refused, which also limits the recursion to one level.
        if (utf16)
            AfxThrowArchiveException(CArchiveException::badIndex);
        utf16 = true;
        return ReadStringLength(ar, utf16);
    }
    if (wLength < 0xFFFF)
        return wLength;
    DWORD dwLength = 0;
    ar >> dwLength;
    if (dwLength < 0xFFFFFFFF)
        return dwLength;
    ULONGLONG qwLength = 0;
    ar >> qwLength;
    return static_cast<DWORD_PTR>(qwLength);
}

} // namespace

CArchive& operator>>(CArchive& ar, CString& string) {
    bool utf16 = false;
    const DWORD_PTR length = ReadStringLength(ar, utf16);
    // CString takes its length as an int.
    if (length > 0x7FFFFFFE)
        AfxThrowArchiveException(CArchiveException::badIndex);
    std::string text;
    // Read in pieces, so that a damaged length ends at the end of the data rather than in one huge allocation.
    for (DWORD_PTR done = 0; done < length;) {
        const UINT piece = static_cast<UINT>(std::min<DWORD_PTR>(length - done, 65536));
        // The length counts characters, so a full piece of 65536 is 131072 bytes here.
        if (utf16) {
            std::vector<WCHAR> chars(piece);
            if (ar.Read(chars.data(), piece * 2) != piece * 2)
                AfxThrowArchiveException(CArchiveException::endOfFile);
            for (WCHAR ch : chars)
                text += telvio::mfc::FromUtf16To1252(ch);
        } else {
            const size_t at = text.size();
            text.resize(at + piece);
            if (ar.Read(text.data() + at, piece) != piece)
                AfxThrowArchiveException(CArchiveException::endOfFile);
        }
        done += piece;
    }
    // Assigned only after everything was read, so the caller's string is unchanged if reading
    // throws.
    string = CString(text.data(), static_cast<int>(text.size()));
    return ar;
}
