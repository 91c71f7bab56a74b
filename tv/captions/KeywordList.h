// The words that caption keyword detection looks for: an ordered list of strings with one cursor, read from
// and written to a text file of one keyword a line (CR LF).
//
// Threads: the caption thread and the user-interface thread both use the list; callers take the list's lock
// around each use of the cursor (the lock is re-entrant, so a whole walk may be taken under it).
#pragma once

#include "threads/Win32CriticalSection.h"

#include "mfc/CString.h"

#include <list>

class CKeywordList {
public:
    // Loads the file when a name is given.
    explicit CKeywordList(const CString& fileName = CString());
    CKeywordList(const CKeywordList&) = delete;
    CKeywordList& operator=(const CKeywordList&) = delete;
    virtual ~CKeywordList();

    // Empties the list and reads the file, creating it empty when missing; false (the list empty) when it
    // cannot be opened or is larger than a keyword list can be.
    bool LoadList(const CString& path);
    // Writes every word and a line end; a file error is thrown as CFileException*.
    void SaveList(const CString& path);

    // Appends the word unless an equal one is there; the cursor stays.
    bool AddWord(const CString& word);
    // Removes the first equal word; CKeywordException when there is none. The cursor goes to the first word
    // when it was on the removed one.
    bool RemoveWord(const CString& word);
    // The word under the cursor; CKeywordException when the cursor is on none.
    CString GetCurrentWord();
    void GotoBeginning();
    bool GotoWord(const CString& word);
    // Replaces the word under the cursor; CKeywordException when the cursor is on none.
    void SetCurrentWord(const CString& word);
    // True while the cursor is on a word after the step.
    bool GotoNextWord();
    int GetCount();

    CWin32CriticalSection& GetLock() { return m_lock; }

    // The largest keyword file read: a keyword list is a few lines.
    static constexpr unsigned kMaxFileSize = 1 << 20;

private:
    CWin32CriticalSection m_lock;
    std::list<CString> m_words;
    std::list<CString>::iterator m_cursor;
};
