// A request or query: the receiver that carries it out sets the accepted flag, which the sender reads after
// the dispatch together with the out fields of the subclass.
#pragma once

#include "messaging/Message.h"

#include <windows.h>

class CCommandMessage : public CMessage {
public:
    CCommandMessage() = default;
    ~CCommandMessage() override;

    void SetAccepted() { m_accepted = 1; }
    BOOL IsAccepted() const { return m_accepted; }

private:
    BOOL m_accepted = 0;
};
