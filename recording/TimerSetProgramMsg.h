// A timer program filled by a quick timer request: the timer-program panel shows it.
#pragma once

#include "messaging/Message.h"

class CProgram;

class CTimerSetProgramMsg : public CMessage {
public:
    explicit CTimerSetProgramMsg(CProgram* program) : m_pProgram(program) {}
    CProgram* GetProgram() const { return m_pProgram; }

private:
    CProgram* m_pProgram; // a program of the timer settings' list
};
