// The caption consumer that does not draw: writes the captions to an export file (plain text, or RTF with
// colours and attributes) and watches the caption words for the keywords of a keyword list.
//
// Threads: the caption handlers run on the caption thread, EnableExport and the setters on the user-interface
// thread; the engine's lock serialises them. A detection message is dispatched on the caption thread after the
// engine's and the list's locks are released.
#pragma once

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "threads/Win32CriticalSection.h"

#include "mfc/CFile.h"
#include "mfc/CString.h"

#include <windows.h>

#include <map>
#include <vector>

class CKeywordList;

class CCCEngine : public CDispatcher, public CReceiver {
public:
    // The list is not owned (the caption settings own it).
    explicit CCCEngine(CKeywordList* pKeywordList);
    // An export still open is finished as EnableExport(false) would.
    ~CCCEngine() override;

    void SetExportFileName(const CString& name);
    void SetKeywordList(CKeywordList* pList);
    void SetKeywordDetection(bool on);
    // True: every keyword of the list is needed; false: any one.
    void SetWordsOperator(bool all);
    void SetSearchDelay(unsigned int seconds);

    // Opens (appending) or closes the export; an opening failure is thrown as CFileException*.
    void EnableExport(bool enable);
    bool IsExporting();

    void Receive(CMessage* message) override;

    enum ExportFormat { RTF, Text };

private:
    void Write();
    void KeywordSearch(CString text, std::vector<std::vector<CString>>& found);
    void Matched(const CString& keyword, const std::vector<CString>& keywords,
                 std::vector<std::vector<CString>>& found);
    void CloseExport();

    bool m_bKeywordDetection = false;
    bool m_bExporting = false;
    bool m_bWordsOperatorAll = false;
    unsigned int m_nSearchDelay = 10;
    ExportFormat m_format = RTF;
    CFile m_exportFile;
    CKeywordList* m_pKeywordList;
    CString m_exportFileName = "CC.txt";
    CString m_exportLine;
    // Where the caption text of the export line starts (after the RTF header, until the first write).
    int m_nTextStart = 0;
    CString m_currentWord;
    std::map<CString, DWORD> m_seenKeywords;
    CWin32CriticalSection m_lock;
};
