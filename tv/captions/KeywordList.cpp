/*
 * Keeps an ordered list of words and a single cursor shared by all users of the object. The
 * operations take the same lock, so one call is atomic, but a find followed by a read or a replace
 * is not: the caller holds GetLock around the pair. A successful load puts the cursor on the first
 * word, and a failed lookup leaves it where it was.
 */
#include "KeywordList.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "threads/Win32AutoLock.h"

#include "mfc/CStdioFile.h"

#include <algorithm>

CKeywordList::CKeywordList(const CString& fileName) : m_cursor(m_words.end()) {
    if (!fileName.IsEmpty())
        LoadList(fileName);
}

CKeywordList::~CKeywordList() = default;

bool CKeywordList::LoadList(const CString& path) {
    CWin32AutoLock guard(&m_lock);
    m_words.clear();
    m_cursor = m_words.end();
    CStdioFile file;
    CFileException error;
    // modeNoTruncate with modeCreate opens an existing file with its content and creates a missing
    // one; the length is asked only after the open has succeeded.
    if (!file.Open(
            path, CFile::modeRead | CFile::modeCreate | CFile::modeNoTruncate | CFile::shareExclusive | CFile::typeText,
            &error) ||
        file.GetLength() > kMaxFileSize) {
        TRACE_ERROR("Error opening file %s ", static_cast<LPCSTR>(path));
        return false;
    }
    try {
        CString line;
        while (file.ReadString(line))
            m_words.push_back(line);
    } catch (CFileException* e) {
        e->Delete();
        TRACE_ERROR("Error opening file %s ", static_cast<LPCSTR>(path));
        m_words.clear();
        m_cursor = m_words.end();
        return false;
    }
    m_cursor = m_words.begin();
    return true;
}

void CKeywordList::SaveList(const CString& path) {
    CWin32AutoLock guard(&m_lock);
    CStdioFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeText);
    for (const CString& word : m_words)
        file.WriteString(word + "\n");
    file.Close();
}

bool CKeywordList::AddWord(const CString& word) {
    CWin32AutoLock guard(&m_lock);
    if (std::find(m_words.begin(), m_words.end(), word) != m_words.end())
        return false;
    // The first word added to an empty list leaves the cursor past the end, so GotoBeginning or
    // GotoWord has to come before GetCurrentWord.
    const bool atEnd = m_cursor == m_words.end();
    m_words.push_back(word);
    // A cursor past the last word stays past it.
    if (atEnd)
        m_cursor = m_words.end();
    return true;
}

bool CKeywordList::RemoveWord(const CString& word) {
    CWin32AutoLock guard(&m_lock);
    auto it = std::find(m_words.begin(), m_words.end(), word);
    if (it == m_words.end()) {
        TRACE_ERROR("CKeywordList::RemoveWord -> no such word\n");
        throw CKeywordException();
    }
    // Compared before the erase, which invalidates the iterator to the removed word. If no word is
    // left, begin() equals end() and the cursor is on none.
    const bool underCursor = it == m_cursor;
    m_words.erase(it);
    if (underCursor)
        m_cursor = m_words.begin();
    return true;
}

CString CKeywordList::GetCurrentWord() {
    CWin32AutoLock guard(&m_lock);
    if (m_cursor == m_words.end()) {
        TRACE_ERROR("CKeywordList::GetCurrentWord -> no current word\n");
        throw CKeywordException();
    }
    return *m_cursor;
}

void CKeywordList::GotoBeginning() {
    CWin32AutoLock guard(&m_lock);
    m_cursor = m_words.begin();
}

bool CKeywordList::GotoWord(const CString& word) {
    CWin32AutoLock guard(&m_lock);
    auto it = std::find(m_words.begin(), m_words.end(), word);
    if (it == m_words.end())
        return false;
    m_cursor = it;
    return true;
}

// Equal words are not looked for here, so the caller checks for a duplicate first.
void CKeywordList::SetCurrentWord(const CString& word) {
    CWin32AutoLock guard(&m_lock);
    if (m_cursor == m_words.end()) {
        TRACE_ERROR("CKeywordList::SetCurrentWord -> no current word\n");
        throw CKeywordException();
    }
    *m_cursor = word;
}

bool CKeywordList::GotoNextWord() {
    CWin32AutoLock guard(&m_lock);
    // A cursor at the end is not advanced, as stepping past end() is undefined; from the second of
    // two words the step gives false.
    if (m_cursor != m_words.end())
        ++m_cursor;
    return m_cursor != m_words.end();
}

int CKeywordList::GetCount() {
    CWin32AutoLock guard(&m_lock);
    return static_cast<int>(m_words.size());
}
