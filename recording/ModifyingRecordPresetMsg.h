// Sent by the record settings when a named preset was inserted or replaced (1) or deleted (0).
#pragma once

#include "messaging/Message.h"

#include "mfc/CString.h"

class CModifyingRecordPresetMsg : public CMessage {
public:
    enum { kDeleted = 0, kInserted = 1 };

    CModifyingRecordPresetMsg(int operation, const CString& name) : m_nOperation(operation), m_strName(name) {}
    int GetOperation() const { return m_nOperation; }
    const CString& GetName() const { return m_strName; }

private:
    int m_nOperation;
    CString m_strName;
};
