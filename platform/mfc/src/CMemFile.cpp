/*
 * Serves file-style reads and writes from memory, using either a buffer the caller supplies or a
 * vector that grows on demand. Reads, writes and seeks share one position, which may lie beyond
 * the file size. Write and SetLength call Reserve first, so capacity is settled before content is
 * touched.
 */
#include "mfc/CMemFile.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

IMPLEMENT_DYNAMIC(CMemFile, CFile)

CMemFile::CMemFile(UINT) {}

// The whole supplied buffer counts as content at once, so it can be read without a prior write. A
// null buffer gives size 0 and leaves the file growable.
CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT)
    : m_lpExternal(lpBuffer), m_nBufferSize(lpBuffer ? nBufferSize : 0), m_nFileSize(m_nBufferSize) {}

void CMemFile::Reserve(ULONGLONG size) {
    if (size <= m_nBufferSize)
        return;
    // A caller's buffer can't be reallocated, so growth past its end is reported as a full disk.
    if (m_lpExternal)
        AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL);
    m_data.resize(static_cast<size_t>(size));
    m_nBufferSize = size;
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    if (m_nPosition >= m_nFileSize)
        return 0;
    const UINT count = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_nFileSize - m_nPosition));
    std::memcpy(lpBuf, Data() + m_nPosition, count);
    m_nPosition += count;
    return count;
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0)
        return;
    const ULONGLONG end = m_nPosition + nCount;
    Reserve(end);
    // A write after a seek past the end leaves zeros in the gap.
    if (m_nPosition > m_nFileSize)
        std::memset(Data() + m_nFileSize, 0, static_cast<size_t>(m_nPosition - m_nFileSize));
    std::memcpy(Data() + m_nPosition, lpBuf, nCount);
    m_nPosition = end;
    m_nFileSize = std::max(m_nFileSize, end);
}

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
    LONGLONG base = 0;
    if (nFrom == current)
        base = static_cast<LONGLONG>(m_nPosition);
    else if (nFrom == end)
        base = static_cast<LONGLONG>(m_nFileSize);
    else if (nFrom != begin)
        AfxThrowFileException(CFileException::badSeek, ERROR_INVALID_PARAMETER);
    // Only a negative result is refused: from position 10, an offset of -4 gives 6, while -11
    // throws and leaves the position alone.
    if (base + lOff < 0)
        AfxThrowFileException(CFileException::badSeek, ERROR_NEGATIVE_SEEK);
    m_nPosition = static_cast<ULONGLONG>(base + lOff);
    return m_nPosition;
}

void CMemFile::SetLength(ULONGLONG dwNewLen) {
    Reserve(dwNewLen);
    if (dwNewLen > m_nFileSize)
        std::memset(Data() + m_nFileSize, 0, static_cast<size_t>(dwNewLen - m_nFileSize));
    m_nFileSize = dwNewLen;
    m_nPosition = std::min(m_nPosition, dwNewLen);
}

void CMemFile::Close() {
    m_data.clear();
    m_lpExternal = nullptr;
    m_nBufferSize = m_nFileSize = m_nPosition = 0;
}
