/*
 * Holds the caption choices in registry-backed members and the keyword list in a file beside the
 * program. Each setter of a stored value goes through Store, which changes it in memory and writes
 * it straight away, so a failed write costs only persistence. Save writes six of the values once
 * more, then the folder and the list; the destructor writes just the folder and the list. The
 * exporting flag lives in memory alone.
 */
#include "CCSettings.h"

#include "KeywordList.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include "mfc/CFileException.h"

#include <windows.h>

namespace {

// Assigned and written at once, as every setting is.
template <class T, class V> void Store(CRegistryPersistence<T>& value, const V& v) {
    value = T(v);
    try {
        value.Save(false);
    } catch (const CRegistryPersistenceException&) {
        // Traced by the persistence object; the value is kept in memory.
    }
}

} // namespace

CCCSettings::CCCSettings(const CString& folder)
    : m_ccType(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "CCType", AM_L21_CCSERVICE_Caption1),
      m_recTime(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "RecTime", 0.0f),
      m_saveFormat(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "SaveFormat", eCaptionText),
      m_keywordDetection(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "KeywordDetection", 0u),
      m_fileName(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "FileName", folder + "\\CC.txt"),
      m_folder(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Folder", ProgramFolder()),
      m_wordsOperator(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "WordsOperator", 0u),
      m_searchDelay(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "SearchDelay", 0u),
      m_show(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Show", false),
      m_pKeywordList(std::make_unique<CKeywordList>(KeywordFile())) {}

CCCSettings::~CCCSettings() {
    RefreshFolder();
    if (!m_pKeywordList)
        return;
    try {
        m_pKeywordList->SaveList(KeywordFile());
    } catch (CFileException* e) {
        // No one to hand it to while the program ends.
        e->Delete();
        TRACE_ERROR("CCCSettings::~CCCSettings -> Error saving the keyword list\n");
    }
}

CString CCCSettings::ProgramFolder() {
    // "C:\TV\app.exe" gives "C:\TV". If the path cannot be read, the buffer stays zero-filled and
    // the result is empty.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    CString folder(path);
    const int slash = folder.ReverseFind('\\');
    return slash >= 0 ? folder.Left(slash) : CString();
}

void CCCSettings::SetCCType(AM_LINE21_CCSERVICE type) {
    Store(m_ccType, type);
}
void CCCSettings::SetShow(bool show) {
    Store(m_show, show);
}
void CCCSettings::SetFileName(const CString& name) {
    Store(m_fileName, name);
}
void CCCSettings::SetWordsOperator(unsigned int op) {
    Store(m_wordsOperator, op);
}
void CCCSettings::SetSaveFormat(eCaptionFileFormat format) {
    Store(m_saveFormat, format);
}
void CCCSettings::SetKeywordDetection(unsigned int action) {
    Store(m_keywordDetection, action);
}
void CCCSettings::SetRecTime(float minutes) {
    Store(m_recTime, minutes);
}
void CCCSettings::SetDelay(unsigned int seconds) {
    Store(m_searchDelay, seconds);
}

CKeywordList* CCCSettings::GetKeywordList() {
    if (!m_pKeywordList) {
        TRACE_ERROR("No Keyword list in CCSettings object");
        throw CCCSettingsException();
    }
    return m_pKeywordList.get();
}

void CCCSettings::RefreshFolder() {
    // Reads "Folder" afresh and stores the result, so a value found only in the machine hive, or
    // the default, becomes the user's own.
    CRegistryPersistence<CString> stored(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Folder", ProgramFolder());
    Store(m_folder, static_cast<const CString&>(stored));
}

void CCCSettings::Save() {
    // The plus signs turn the lambdas into plain function pointers, one common type the loop can
    // walk. Each save has its own try, so one failing value does not keep the rest from being
    // written.
    for (auto save :
         {+[](CCCSettings* s) { s->m_ccType.Save(false); }, +[](CCCSettings* s) { s->m_recTime.Save(false); },
          +[](CCCSettings* s) { s->m_fileName.Save(false); }, +[](CCCSettings* s) { s->m_saveFormat.Save(false); },
          +[](CCCSettings* s) { s->m_wordsOperator.Save(false); },
          +[](CCCSettings* s) { s->m_keywordDetection.Save(false); }}) {
        try {
            save(this);
        } catch (const CRegistryPersistenceException&) {
        }
    }
    RefreshFolder();
    // Comes last: a CFileException* from here leaves with the registry values already handled, and
    // the catcher has to Delete it.
    GetKeywordList()->SaveList(KeywordFile());
}
