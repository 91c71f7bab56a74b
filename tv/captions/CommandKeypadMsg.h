// A key typed in a panel, passed to the controller (digits build a channel number).
#pragma once

#include "messaging/Message.h"

class CCommandKeypadMsg : public CMessage {
public:
    explicit CCommandKeypadMsg(int virtualKey) : m_key(virtualKey) {}
    int GetKey() const { return m_key; }

private:
    int m_key;
};
