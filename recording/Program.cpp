/*
 * Holds one timer program as a set of registry-bound values. Construction derives the defaults
 * from the subkey name and the channel range, then Initialize binds each value to the store. After
 * that the setters work in memory, Save writes the values out, and two kinds of reading bring the
 * store back in: a full one that overwrites local edits and a narrow one that respects them. The
 * remaining methods advance the date and check dates and channels.
 */
#include "Program.h"

#include "channels/Channel.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "shell/shlobj.h"

#include <windows.h>

namespace {

constexpr UINT kDefaultPresetString = 90;

// The documents folder, created when missing; else the running program's folder.
CString DefaultFolder() {
    char path[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, TRUE))
        return path;
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    // Cutting at the last backslash drops it too, so both results normally come without one and
    // Initialize adds its own.
    const CString file = module;
    const int slash = file.ReverseFind('\\');
    return slash >= 0 ? file.Left(slash) : CString();
}

// The number the subkey name ends with.
unsigned int TrailingNumber(const CString& name) {
    // Walks back over the digits to find where they start, then reads them forwards: for
    // "Program12" the number goes 1, then 1 * 10 + 2 = 12. A name without digits at its end gives
    // 0.
    int start = name.GetLength();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    unsigned int number = 0;
    for (int i = start; i < name.GetLength(); ++i)
        number = number * 10 + static_cast<unsigned int>(name[i] - '0');
    return number;
}

// The main program and the scheduler program both hold the eight programs: at its end each writes back only
// what it changed, so neither puts its stale copy over what the other stored meanwhile.
template <class T> auto Bind(const CString& key, const char* name, const T& value) {
    auto bound = std::make_unique<CRegistryPersistence<T>>(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, key, name, value);
    bound->KeepStoreUnlessChanged();
    return bound;
}

} // namespace

CProgram::CProgram(const CString& listKey, const CString& subkeyName, int minChannel, int maxChannel)
    : m_strKey(listKey + "\\" + subkeyName), m_strSubkeyName(subkeyName),
      m_nMaxChannel(static_cast<unsigned int>(maxChannel)), m_nMinChannel(static_cast<unsigned int>(minChannel)) {
    TRACE_CALL("CProgram::CProgram\n");
    // Must come after the initializers, since it reads the key, the subkey name and the lowest
    // channel.
    Initialize();
}

CProgram::~CProgram() = default;

void CProgram::Initialize() {
    TRACE_CALL("CProgram::Initialize\n");
    m_strDefaultFileName = DefaultFolder() + "\\" + m_strSubkeyName + ".avi";
    const unsigned int index = TrailingNumber(m_strSubkeyName);
    CString presetName;
    {
        CResourceManager strings(1);
        presetName.LoadString(kDefaultPresetString);
    }
    m_pName = Bind(m_strKey, "Name", m_strSubkeyName);
    m_pFileName = Bind(m_strKey, "File Name", m_strDefaultFileName);
    m_pRecPresetName = Bind(m_strKey, "RecPreset Name", presetName);
    m_pInputType = Bind(m_strKey, "Input Type", 0u);
    // The lowest channel of the range is the default, or 3 when the range starts at 0.
    m_pChannel = Bind(m_strKey, "Channel", m_nMinChannel != 0 ? m_nMinChannel : 3u);
    m_pProgNum = Bind(m_strKey, "ProgNum", 1u);
    m_pDuration = Bind(m_strKey, "Duration", 0u);
    // Order and number both start as the subkey's trailing number, so programs with differently
    // numbered subkeys start with distinct places.
    m_pOrder = Bind(m_strKey, "Order", index);
    m_pNumber = Bind(m_strKey, "Number", index);
    m_pAction = Bind(m_strKey, "Action", 0u);
    m_pOccurence = Bind(m_strKey, "Occurence", 0u);
    m_pActive = Bind(m_strKey, "Program Active", 0);
    m_pValid = Bind(m_strKey, "Program Valid", 0);
    m_pDone = Bind(m_strKey, "Program Done", 0);
    m_pMissed = Bind(m_strKey, "Program Missed", 0);
    m_pDate = Bind(m_strKey, "Program Date", COleDateTime::GetCurrentTime());
}

void CProgram::Save() {
    TRACE_CALL("CProgram::Save\n");
    m_pActive->Save(false);
    m_pValid->Save(false);
    m_pDate->Save(false);
    m_pFileName->Save(false);
    m_pInputType->Save(false);
    m_pName->Save(false);
    m_pRecPresetName->Save(false);
    m_pChannel->Save(false);
    m_pProgNum->Save(false);
    m_pDuration->Save(false);
    m_pOccurence->Save(false);
    m_pOrder->Save(false);
    m_pNumber->Save(false);
    m_pAction->Save(false);
    m_pDone->Save(false);
    m_pMissed->Save(false);
}

// Unlike ReadStateFromStore, this does not ask whether a value was changed here: unsaved edits are
// overwritten.
void CProgram::UpdateFromRegistry() {
    TRACE_CALL("CProgram::UpdateFromRegistry\n");
    m_pName->Load();
    m_pFileName->Load();
    m_pRecPresetName->Load();
    m_pOccurence->Load();
    m_pChannel->Load();
    m_pProgNum->Load();
    m_pDuration->Load();
    m_pInputType->Load();
    m_pOrder->Load();
    m_pNumber->Load();
    m_pAction->Load();
    m_pDate->Load();
    m_pValid->Load();
    m_pActive->Load();
    m_pDone->Load();
    m_pMissed->Load();
}

void CProgram::ReadStateFromStore() {
    const auto reload = [](auto& value) {
        // A value edited in this process wins over the store; reloading it would lose the edit
        // before it is saved.
        if (value->IsChanged())
            return;
        // Each value has its own try, so one that is missing from the store does not keep the
        // others from being read.
        try {
            value->Load();
        } catch (const CRegistryPersistenceException&) {
            // Never stored: what this process holds stands.
        }
    };
    reload(m_pActive);
    reload(m_pDate);
    reload(m_pMissed);
}

// Moves by a single step from the program's own date, not from today, and keeps the time of day: a
// daily program ten days overdue is still nine days overdue afterwards. Only memory changes until
// the values are saved.
bool CProgram::MoveToNextOccurrence() {
    const unsigned int occurence = GetOccurence();
    if (occurence != kDaily && occurence != kWeekly)
        return false;
    SetDateTime(GetDateTime() + COleDateTimeSpan(occurence == kDaily ? 1 : 7, 0, 0, 0));
    return true;
}

bool CProgram::IsDateValid(const COleDateTime& date) const {
    // Negating "earlier than" lets a date equal to the current time pass.
    return !(date < COleDateTime::GetCurrentTime());
}

// The lock and tuning state come from m_pChannelInfo, whichever channel that describes, so
// SetChannelInfo must have been called for this channel first. Until then the pointer is null and
// the result is false. The object is not owned here and must outlive its use.
bool CProgram::IsChannelValid(unsigned int channel) const {
    return channel >= m_nMinChannel && channel <= m_nMaxChannel && m_pChannelInfo && !m_pChannelInfo->IsLocked() &&
           m_pChannelInfo->IsInMemory();
}
