// The timer-program panel's answer to CRecordPresetInUseMsg: whether some timer program records with the
// preset, and the names of those programs.
#pragma once

#include "messaging/Message.h"

#include "mfc/CString.h"

#include <vector>

class CTimerPresetInUseMsg : public CMessage {
public:
    CTimerPresetInUseMsg(const CString& name, bool inUse, std::vector<CString> programs)
        : m_strName(name), m_bInUse(inUse), m_programs(std::move(programs)) {}
    const CString& GetName() const { return m_strName; }
    bool IsInUse() const { return m_bInUse; }
    const std::vector<CString>& GetPrograms() const { return m_programs; }

private:
    CString m_strName;
    bool m_bInUse;
    std::vector<CString> m_programs;
};
