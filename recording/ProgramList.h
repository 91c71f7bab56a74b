// The timer programs in subkey order, with one cursor that every walk and search shares. The scheduler program
// links this class too.
#pragma once

#include "Program.h"

#include "mfc/CString.h"

#include <memory>
#include <vector>

class CProgramList {
public:
    CProgramList(const CString& key, unsigned int count, int minChannel, int maxChannel);
    virtual ~CProgramList();
    CProgramList(const CProgramList&) = delete;
    CProgramList& operator=(const CProgramList&) = delete;

    unsigned int GetProgramCount() const { return m_nCount; }
    CProgram* GetFirstProgram();
    // Null once past the last.
    CProgram* GetNextProgram();
    // Puts the cursor on the first program of that Number; false, with the cursor past the end, when none has it.
    bool FindProgram(unsigned int number);
    // Null when no program has that Number.
    CProgram* GetProgram(unsigned int number);
    // False, and nothing written, when no program has that Number.
    bool SaveProgram(unsigned int number);
    bool IsAnyProgramActive() const;
    CProgram* GetFirstInactiveProgram() const;
    // Disarms and saves every program dated before now, except the one numbered keep (a request under way); the
    // others are left alone. A program that was armed is marked missed: the numbers of those, for the user.
    std::vector<unsigned int> DeActivatePassedPrograms(unsigned int keep = 0);
    void UpdateFromRegistry();

    // The subkey prefix (string 70 of the string library).
    static CString SubkeyPrefix();

    // The longest duration (minutes) a timer can measure in milliseconds.
    static constexpr unsigned int kMaxDuration = 0xFFFFFFFFu / 60000u;
    // Whether an armed program can run as stored: its duration in range (a watch program needs none).
    static bool IsDurationInRange(const CProgram& program);
    // What makes an armed program unfit to run as stored (a field out of its range), or null when it can run.
    static const char* FaultOfArmedProgram(const CProgram& program);
    // Damaged stored programs (a Number out of range or another program's, a duration out of range) are traced
    // and disarmed here, in memory, so that no walk hides them silently and none starts without an end.
    void CheckPrograms();

private:
    CProgram* AtCursor() const { return m_cursor < m_programs.size() ? m_programs[m_cursor].get() : nullptr; }

    unsigned int m_nCount;
    CString m_strKey;
    std::vector<std::unique_ptr<CProgram>> m_programs;
    size_t m_cursor = 0;
};
