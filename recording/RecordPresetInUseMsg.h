// Sent by the record panel before it deletes a named preset: the timer-program panel answers, within the same
// dispatch, with CTimerPresetInUseMsg.
#pragma once

#include "messaging/Message.h"

#include "mfc/CString.h"

class CRecordPresetInUseMsg : public CMessage {
public:
    explicit CRecordPresetInUseMsg(const CString& name) : m_strName(name) {}
    const CString& GetName() const { return m_strName; }

private:
    CString m_strName;
};
