/*
 * Builds a fixed set of timer programs from numbered subkeys, looks them up by number, and disarms
 * those that are damaged or whose time has passed. Construction and reloading both end in
 * CheckPrograms, so callers see a set whose faulty entries are already disarmed. The walk and the
 * lookups by number share one cursor, so GetProgram, FindProgram or SaveProgram called inside a
 * GetFirstProgram/GetNextProgram walk moves that walk. The other loops leave the cursor alone.
 * Programs stay owned by the list; callers get plain pointers.
 */
#include "ProgramList.h"

#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include <win32/sync.h>

namespace {

constexpr UINT kSubkeyPrefixString = 70;

// Held by one process at a time, across the processes of the user.
class StoreLock {
public:
    StoreLock() : m_hMutex(::CreateMutexA(nullptr, FALSE, "Telvio timer programs: passed programs")) {
        // Abandoned by a process that ended holding it: this one holds it now.
        const DWORD waited = m_hMutex ? ::WaitForSingleObject(m_hMutex, INFINITE) : WAIT_FAILED;
        // A failed wait owns nothing, so the handle is dropped here and the destructor will not
        // release a mutex this thread does not hold.
        if (m_hMutex && waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            ::CloseHandle(m_hMutex);
            m_hMutex = nullptr;
        }
    }
    ~StoreLock() {
        if (m_hMutex) {
            ::ReleaseMutex(m_hMutex);
            ::CloseHandle(m_hMutex);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    HANDLE m_hMutex;
};

} // namespace

CString CProgramList::SubkeyPrefix() {
    CResourceManager strings(1);
    CString prefix;
    prefix.LoadString(kSubkeyPrefixString);
    return prefix;
}

// Subkeys are numbered from 1, so a count of 3 gives the prefix followed by 1, 2 and 3.
CProgramList::CProgramList(const CString& key, unsigned int count, int minChannel, int maxChannel)
    : m_nCount(count), m_strKey(key) {
    TRACE_CALL("CProgramList::CProgramList\n");
    const CString prefix = SubkeyPrefix();
    for (unsigned int index = 1; index <= count; ++index) {
        CString name;
        name.Format("%s%u", static_cast<LPCTSTR>(prefix), index);
        m_programs.push_back(std::make_unique<CProgram>(key, name, minChannel, maxChannel));
    }
    CheckPrograms();
}

CProgramList::~CProgramList() = default;

CProgram* CProgramList::GetFirstProgram() {
    m_cursor = 0;
    return AtCursor();
}

CProgram* CProgramList::GetNextProgram() {
    // The cursor stops at the size of the list, so further calls after the end keep returning
    // null.
    if (m_cursor < m_programs.size())
        ++m_cursor;
    return AtCursor();
}

bool CProgramList::FindProgram(unsigned int number) {
    // The member itself is the loop variable: a hit leaves the cursor on the program, which is
    // what lets GetProgram and SaveProgram use AtCursor afterwards.
    for (m_cursor = 0; m_cursor < m_programs.size(); ++m_cursor)
        if (m_programs[m_cursor]->GetNumber() == number)
            return true;
    return false;
}

CProgram* CProgramList::GetProgram(unsigned int number) {
    return FindProgram(number) ? AtCursor() : nullptr;
}

bool CProgramList::SaveProgram(unsigned int number) {
    TRACE_CALL("CProgramList::SaveProgram\n");
    if (!FindProgram(number))
        return false;
    AtCursor()->Save();
    return true;
}

bool CProgramList::IsAnyProgramActive() const {
    for (const auto& program : m_programs)
        if (program->IsActive() != 0)
            return true;
    return false;
}

// Null when all are armed. The pointer belongs to the list and must not be deleted.
CProgram* CProgramList::GetFirstInactiveProgram() const {
    for (const auto& program : m_programs)
        if (program->IsActive() == 0)
            return program.get();
    return nullptr;
}

std::vector<unsigned int> CProgramList::DeActivatePassedPrograms(unsigned int keep) {
    TRACE_CALL("CProgramList::DeActivatePassedPrograms\n");
    std::vector<unsigned int> missed;
    // Telvio and the Scheduler may start together: under this lock the store tells which of them still finds a
    // passed program armed, so that the user is told once.
    const StoreLock lock;
    for (const auto& program : m_programs) {
        // A keep of 0 exempts nobody, since valid numbers start at 1.
        if (program->IsDateValid(program->GetDateTime()) || (keep != 0 && program->GetNumber() == keep))
            continue;
        // The copy in memory may be older than the store, so the date is tested again after
        // reading. If program 3 is overdue when both processes start, the first finds it armed,
        // reports it and saves it disarmed; the second then reads it as disarmed and reports
        // nothing.
        program->ReadStateFromStore();
        if (program->IsDateValid(program->GetDateTime()))
            continue;
        // Its time came while nothing ran that could record it.
        if (program->IsActive()) {
            program->SetMissed(1);
            missed.push_back(program->GetNumber());
            TRACE_ERROR("CProgramList::DeActivatePassedPrograms -> %s (number %u) passed unrecorded and is missed\n",
                        static_cast<LPCSTR>(program->GetSubkeyName()), program->GetNumber());
        }
        program->SetActive(0);
        // Saving has to happen while the lock is still held, or the other process could read the
        // program as armed and report it again.
        program->Save();
    }
    return missed;
}

void CProgramList::UpdateFromRegistry() {
    TRACE_CALL("CProgramList::UpdateFromRegistry\n");
    for (const auto& program : m_programs)
        program->UpdateFromRegistry();
    // Reloading can bring back damaged values that were disarmed in memory, so the check runs
    // again.
    CheckPrograms();
}

bool CProgramList::IsDurationInRange(const CProgram& program) {
    if (program.GetAction() == CProgram::kWatch)
        return true;
    // The upper limit is 71582 minutes: 71582 * 60000 = 4294920000 still fits in 32 bits, while
    // one minute more does not.
    return program.GetDuration() >= 1 && program.GetDuration() <= kMaxDuration;
}

// Returns the first fault in the order tested, as a string literal that nobody frees. The action
// comes before the duration because it decides whether a duration is needed.
const char* CProgramList::FaultOfArmedProgram(const CProgram& program) {
    if (!program.IsActive())
        return "it is not armed";
    if (program.GetAction() > CProgram::kSaveCaptions)
        return "its action is out of range";
    if (program.GetInputType() > CProgram::kTuner)
        return "its input is out of range";
    if (program.GetOccurence() > CProgram::kWeekly)
        return "its occurrence is out of range";
    if (program.GetDateTime().GetStatus() != COleDateTime::valid)
        return "its date is not valid";
    if (!IsDurationInRange(program))
        return "its duration is out of range";
    return nullptr;
}

void CProgramList::CheckPrograms() {
    // One slot more than the count lets a number index its own slot; slot 0 stays unused.
    std::vector<bool> taken(m_nCount + 1, false);
    for (const auto& program : m_programs) {
        const unsigned int number = program->GetNumber();
        const bool inRange = number >= 1 && number <= m_nCount;
        const char* fault = nullptr;
        // The range test must come first, since it guards the index into taken. With four programs
        // numbered 1, 2, 2 and 9, the second 2 is a duplicate and the 9 is out of range; the
        // earlier 2 keeps its number, as FindProgram would return that one anyway.
        if (!inRange)
            fault = "its number is out of range";
        else if (taken[number])
            fault = "its number is another program's";
        else if (program->IsActive() && !IsDurationInRange(*program))
            fault = "its duration is out of range";
        if (inRange)
            taken[number] = true;
        if (!fault)
            continue;
        TRACE_ERROR("CProgramList::CheckPrograms -> %s (number %u, duration %u): %s, it is not armed\n",
                    static_cast<LPCSTR>(program->GetSubkeyName()), number, program->GetDuration(), fault);
        program->SetActive(0);
    }
}
