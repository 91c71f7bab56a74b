// A caption command from the line-21 parser, with the caption row that was current when it was sent.
//  1 text restart or resume text display   2-4 roll-up with 2-4 rows   5 paint-on   6 pop-on loading
//  7 delete to end of row, erase displayed memory, end of caption   8 carriage return   10 backspace
// 15 preamble address (the value is the new row)
#pragma once

#include "messaging/Message.h"

#include <windows.h>

class CCCCommandMsg : public CMessage {
public:
    enum {
        kTextMode = 1,
        kRollUp2 = 2,
        kRollUp3 = 3,
        kRollUp4 = 4,
        kPaintOn = 5,
        kPopOn = 6,
        kErase = 7,
        kCarriageReturn = 8,
        kBackspace = 10,
        kPreamble = 15,
    };

    CCCCommandMsg(int command, int value) : m_command(command), m_value(value) {}

    int GetCommand() const { return m_command; }
    int GetValue() const { return m_value; }
    BYTE IsRelayed() const { return m_relayed; }
    void SetRelayed() { m_relayed = 1; }

private:
    int m_command;
    int m_value;
    BYTE m_relayed = 0;
};
