/*
 * Adds line reading and text-mode newlines to CFile through a look-ahead buffer. Reads take bytes
 * from m_lookAhead at m_nLookPos and refill it in chunks, which leaves the underlying file
 * position ahead of the reader's. Operations that depend on the real position must therefore drop
 * the look-ahead first, which moves the file back.
 */
#include "mfc/CStdioFile.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_DYNAMIC(CStdioFile, CFile)

CStdioFile::CStdioFile(LPCTSTR lpszFileName, UINT nOpenFlags) {
    CFileException error;
    if (!Open(lpszFileName, nOpenFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

BOOL CStdioFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // The base gets the flags without the text and binary bits, which matter only to this class.
    if (!CFile::Open(lpszFileName, nOpenFlags & ~static_cast<UINT>(typeText | typeBinary), pError))
        return FALSE;
    // Text is the default; only an explicit typeBinary turns it off.
    m_bText = (nOpenFlags & typeBinary) == 0;
    m_lookAhead.clear();
    m_nLookPos = 0;
    return TRUE;
}

// Discards the buffer once it is used up, then appends up to 4096 bytes. False means the end of
// the file.
bool CStdioFile::Fill() {
    if (m_nLookPos == m_lookAhead.size()) {
        m_lookAhead.clear();
        m_nLookPos = 0;
    }
    char chunk[4096];
    const UINT read = CFile::Read(chunk, sizeof chunk);
    m_lookAhead.append(chunk, read);
    return read > 0;
}

// Moves the file back over bytes fetched but not yet consumed: with 100 buffered and 30 used, it
// seeks back 70.
void CStdioFile::DropLookAhead() {
    const size_t unread = m_lookAhead.size() - m_nLookPos;
    m_lookAhead.clear();
    m_nLookPos = 0;
    if (unread)
        CFile::Seek(-static_cast<LONGLONG>(unread), current);
}

// Returns a line without its line ending, in either mode. A last line with no newline still
// counts, and FALSE means there was nothing left to read.
BOOL CStdioFile::ReadString(CString& rString) {
    std::string line;
    bool any = false;
    for (;;) {
        if (m_nLookPos == m_lookAhead.size() && !Fill())
            break;
        any = true;
        const size_t feed = m_lookAhead.find('\n', m_nLookPos);
        if (feed == std::string::npos) {
            line.append(m_lookAhead, m_nLookPos, std::string::npos);
            m_nLookPos = m_lookAhead.size();
            continue;
        }
        line.append(m_lookAhead, m_nLookPos, feed - m_nLookPos);
        m_nLookPos = feed + 1;
        // Tested on the gathered line, so a carriage return that ended the previous chunk is
        // removed too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        rString = CString(line.data(), static_cast<int>(line.size()));
        return TRUE;
    }
    rString = CString(line.data(), static_cast<int>(line.size()));
    return any ? TRUE : FALSE;
}

// Keeps the newline, unlike the CString form, and stores at most nMax - 1 characters plus the
// terminator. The rest of a longer line is left for the next call.
LPTSTR CStdioFile::ReadString(LPTSTR lpsz, UINT nMax) {
    if (!lpsz || nMax == 0)
        return nullptr;
    UINT length = 0;
    while (length + 1 < nMax) {
        if (m_nLookPos == m_lookAhead.size() && !Fill())
            break;
        char c = m_lookAhead[m_nLookPos++];
        if (m_bText && c == '\r') {
            // The matching line feed may be in the next chunk, so that has to be fetched before
            // looking.
            if (m_nLookPos == m_lookAhead.size())
                Fill();
            if (m_nLookPos < m_lookAhead.size() && m_lookAhead[m_nLookPos] == '\n') {
                ++m_nLookPos;
                c = '\n';
            }
        }
        lpsz[length++] = c;
        if (c == '\n')
            break;
    }
    lpsz[length] = '\0';
    return length ? lpsz : nullptr;
}

// Starts with buffered bytes, so it can follow ReadString without skipping anything. Bytes come
// through untranslated, and a short count means the end of the file.
UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
    auto* out = static_cast<char*>(lpBuf);
    UINT done = 0;
    while (done < nCount) {
        if (m_nLookPos == m_lookAhead.size() && !Fill())
            break;
        const size_t take = std::min<size_t>(nCount - done, m_lookAhead.size() - m_nLookPos);
        std::memcpy(out + done, m_lookAhead.data() + m_nLookPos, take);
        m_nLookPos += take;
        done += static_cast<UINT>(take);
    }
    return done;
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
    DropLookAhead();
    if (!m_bText) {
        CFile::Write(lpBuf, nCount);
        return;
    }
    // Each line feed gains a carriage return: "a\nb" is written as four bytes.
    std::string text;
    const auto* in = static_cast<const char*>(lpBuf);
    for (UINT i = 0; i < nCount; ++i) {
        if (in[i] == '\n')
            text += '\r';
        text += in[i];
    }
    CFile::Write(text.data(), static_cast<UINT>(text.size()));
}

void CStdioFile::WriteString(LPCTSTR lpsz) {
    if (lpsz)
        Write(lpsz, static_cast<UINT>(std::strlen(lpsz)));
}

ULONGLONG CStdioFile::Seek(LONGLONG lOff, UINT nFrom) {
    // Must come first, as an offset from the current position would otherwise count from the end
    // of the look-ahead.
    DropLookAhead();
    return CFile::Seek(lOff, nFrom);
}

ULONGLONG CStdioFile::GetPosition() const {
    return CFile::GetPosition() - (m_lookAhead.size() - m_nLookPos);
}

void CStdioFile::SetLength(ULONGLONG dwNewLen) {
    DropLookAhead();
    CFile::SetLength(dwNewLen);
}

void CStdioFile::Close() {
    // No seek back is needed, since the file position is about to be given up.
    m_lookAhead.clear();
    m_nLookPos = 0;
    CFile::Close();
}

void CStdioFile::Abort() {
    m_lookAhead.clear();
    m_nLookPos = 0;
    CFile::Abort();
}
