// Caption text from the line-21 parser: the characters collected since its last message, in code page 1252
// (a solid block arrives as a zero byte). The playback device sets the relayed flag when it passes it on.
#pragma once

#include "messaging/Message.h"

#include "mfc/CString.h"

#include <windows.h>

class CCCTextMsg : public CMessage {
public:
    explicit CCCTextMsg(const CString& text) : m_text(text) {}

    CString GetText() const { return m_text; }
    BYTE IsRelayed() const { return m_relayed; }
    void SetRelayed() { m_relayed = 1; }

private:
    CString m_text;
    BYTE m_relayed = 0;
};
