// The TV viewer runs (1) or ended (0): the timer-program panel keeps itself above other windows while it runs.
#pragma once

#include "messaging/Message.h"

class CTimerAlwaysOnTopMsg : public CMessage {
public:
    explicit CTimerAlwaysOnTopMsg(int on) : m_on(on) {}
    int GetOn() const { return m_on; }

private:
    int m_on = 0;
};
