// CArchive: reads or writes objects and values in the framework's binary archive layout, through a CFile.
//
// Scalars are little-endian. A count is a WORD, or 0xFFFF and a DWORD from 0xFFFF on. A CString is its length
// (a BYTE below 0xFF; else 0xFF and a WORD below 0xFFFE; else 0xFF, 0xFFFF and a DWORD) and its code page 1252
// bytes; on reading, a 0xFF 0xFFFE prefix marks a UTF-16 string, converted to code page 1252.
// An object is preceded by its class: WORD 0xFFFF, WORD schema, WORD name length and the name the first time,
// WORD 0x8000 | index afterwards. Classes and objects are numbered together from 1 in writing order; an object
// written again is the WORD index of its first writing, a null object WORD 0. Indexes from 0x7FFF on are
// written as WORD 0x7FFF and a DWORD (with 0x80000000 set for a class).
// Errors throw CArchiveException* (format, end of data) or CFileException* (from the file).
#pragma once

#include "mfc/CArchiveException.h"
#include "mfc/CObject.h"
#include "mfc/CString.h"

#include <bit>
#include <memory>
#include <unordered_map>
#include <vector>

class CDocument;
class CFile;

class CArchive {
public:
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
    ~CArchive(); // flushes a storing archive that was not closed (errors are dropped then)
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    BOOL IsByteSwapping() const { return FALSE; }
    CFile* GetFile() const { return m_pFile; }

    // Raw bytes. Read returns how many it got (fewer at the end of the file).
    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);
    // Writes the buffered bytes to the file (and flushes the file) when storing.
    void Flush();
    void Close();
    // Closes without writing what is buffered; never throws.
    void Abort();

    // Text lines: WriteString writes the text as it is; ReadString reads up to a line feed and drops the CR LF
    // or LF, FALSE at the end of the data.
    void WriteString(LPCTSTR lpsz);
    BOOL ReadString(CString& rString);

    DWORD_PTR ReadCount();
    void WriteCount(DWORD_PTR dwCount);

    void WriteObject(const CObject* pOb);
    // Reads an object (creating it by its stored class name); a class that is not pClassRefRequested (when
    // given) nor derived from it throws badClass, a schema that is not the class's throws badSchema.
    CObject* ReadObject(const CRuntimeClass* pClassRefRequested);
    void WriteClass(const CRuntimeClass* pClassRef);
    CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested = nullptr, UINT* pSchema = nullptr,
                             DWORD* pObTag = nullptr);
    // The stored schema of the object being read (once; -1 afterwards), for VERSIONABLE_SCHEMA classes.
    UINT GetObjectSchema();
    void SetObjectSchema(UINT nSchema) { m_nObjectSchema = nSchema; }

    CArchive& operator<<(BYTE by) { return WriteScalar(by); }
    CArchive& operator<<(WORD w) { return WriteScalar(w); }
    CArchive& operator<<(SHORT n) { return WriteScalar(n); }
    CArchive& operator<<(LONG l) { return WriteScalar(l); }
    CArchive& operator<<(DWORD dw) { return WriteScalar(dw); }
    CArchive& operator<<(LONGLONG n) { return WriteScalar(n); }
    CArchive& operator<<(ULONGLONG n) { return WriteScalar(n); }
    CArchive& operator<<(float f) { return WriteScalar(f); }
    CArchive& operator<<(double d) { return WriteScalar(d); }
    CArchive& operator<<(char ch) { return WriteScalar(ch); }
    CArchive& operator<<(bool b) { return WriteScalar(static_cast<BYTE>(b ? 1 : 0)); }
    CArchive& operator<<(const CObject* pOb) {
        WriteObject(pOb);
        return *this;
    }

    CArchive& operator>>(BYTE& by) { return ReadScalar(by); }
    CArchive& operator>>(WORD& w) { return ReadScalar(w); }
    CArchive& operator>>(SHORT& n) { return ReadScalar(n); }
    CArchive& operator>>(LONG& l) { return ReadScalar(l); }
    CArchive& operator>>(DWORD& dw) { return ReadScalar(dw); }
    CArchive& operator>>(LONGLONG& n) { return ReadScalar(n); }
    CArchive& operator>>(ULONGLONG& n) { return ReadScalar(n); }
    CArchive& operator>>(float& f) { return ReadScalar(f); }
    CArchive& operator>>(double& d) { return ReadScalar(d); }
    CArchive& operator>>(char& ch) { return ReadScalar(ch); }
    CArchive& operator>>(bool& b);
    CArchive& operator>>(CObject*& pOb) {
        pOb = ReadObject(nullptr);
        return *this;
    }

    CDocument* m_pDocument = nullptr;
    CString m_strFileName;

private:
    template <typename T> CArchive& WriteScalar(T value);
    template <typename T> CArchive& ReadScalar(T& value);
    void FillOrThrow(void* lpBuf, UINT nMax); // Read, throwing endOfFile when short
    void MapNext(const void* p, bool isClass);
    [[noreturn]] void Throw(int cause) const;

    CFile* m_pFile;
    UINT m_nMode;
    bool m_bClosed = false;
    std::vector<BYTE> m_buffer;
    size_t m_nBufferPos = 0; // loading: next unread byte
    UINT m_nBufSize;
    UINT m_nObjectSchema = static_cast<UINT>(-1);
    DWORD m_nMapCount = 1;
    // Storing: what was written, by address, with its index.
    std::unordered_map<const void*, DWORD> m_storeMap;
    // Loading: index to class or object (index 0 is null); the stored schema of each class read.
    struct LoadEntry {
        void* p;
        bool isClass;
    };
    std::vector<LoadEntry> m_loadArray;
    std::unordered_map<const CRuntimeClass*, UINT> m_loadSchemas;
};

template <typename T> CArchive& CArchive::WriteScalar(T value) {
    static_assert(std::endian::native == std::endian::little, "archives are little-endian");
    Write(&value, sizeof value);
    return *this;
}

template <typename T> CArchive& CArchive::ReadScalar(T& value) {
    FillOrThrow(&value, sizeof value);
    return *this;
}

CArchive& operator<<(CArchive& ar, const CString& string);
CArchive& operator>>(CArchive& ar, CString& string);
