// The persistent choices of the caption feature under "Software\Vorkel\Telvio\Closed Captioning": the service
// shown and whether it is, the export file, the keyword action with its parameters, and the keyword list,
// kept in "KeywordList.dat" in the program's folder. Values are read from the per-user hive, then the machine
// hive, then the defaults, and written to the per-user hive.
//
// Threads: the user-interface thread's.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

#include <dshow/axextend.h>

#include <memory>

class CKeywordList;

enum eCaptionFileFormat : int { eCaptionRTF = 0, eCaptionText = 1 };

class CCCSettings : public CDispatcher {
public:
    static constexpr char kKey[] = "Software\\Vorkel\\Telvio\\Closed Captioning";
    static constexpr char kKeywordFile[] = "KeywordList.dat";

    // The folder is the default folder of the export file (the user's documents).
    explicit CCCSettings(const CString& folder);
    // Refreshes "Folder" and writes the keyword list; a keyword file that cannot be written is traced.
    ~CCCSettings() override;

    AM_LINE21_CCSERVICE GetCCType() const { return m_ccType; }
    bool GetShow() const { return m_show; }
    CString GetFileName() const { return m_fileName; }
    CString GetFolder() const { return m_folder; }
    unsigned int GetWordsOperator() const { return m_wordsOperator; }
    eCaptionFileFormat GetSaveFormat() const { return m_saveFormat; }
    unsigned int GetKeywordDetection() const { return m_keywordDetection; }
    float GetRecTime() const { return m_recTime; }
    unsigned int GetDelay() const { return m_searchDelay; }
    bool GetExporting() const { return m_exporting; }

    void SetCCType(AM_LINE21_CCSERVICE type);
    void SetShow(bool show);
    void SetFileName(const CString& name);
    void SetWordsOperator(unsigned int op);
    void SetSaveFormat(eCaptionFileFormat format);
    void SetKeywordDetection(unsigned int action);
    void SetRecTime(float minutes);
    void SetDelay(unsigned int seconds);
    void SetExporting(bool exporting) { m_exporting = exporting; }

    // The owned list; CCCSettingsException when there is none.
    CKeywordList* GetKeywordList();

    // Writes the values and the keyword list; a keyword file error is thrown as CFileException*.
    void Save();

    // The folder of the running program, without the last backslash.
    static CString ProgramFolder();

private:
    void RefreshFolder();
    CString KeywordFile() const { return ProgramFolder() + "\\" + kKeywordFile; }

    CRegistryPersistence<AM_LINE21_CCSERVICE> m_ccType;
    CRegistryPersistence<float> m_recTime;
    CRegistryPersistence<eCaptionFileFormat> m_saveFormat;
    CRegistryPersistence<unsigned int> m_keywordDetection;
    CRegistryPersistence<CString> m_fileName;
    CRegistryPersistence<CString> m_folder;
    CRegistryPersistence<unsigned int> m_wordsOperator;
    CRegistryPersistence<unsigned int> m_searchDelay;
    bool m_exporting = false;
    CRegistryPersistence<bool> m_show;
    std::unique_ptr<CKeywordList> m_pKeywordList;
};
