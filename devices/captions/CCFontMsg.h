// Caption attributes from the line-21 parser. Colours are caption colour indexes: 0 white, 1 green, 2 blue,
// 3 cyan, 4 red, 5 yellow, 6 magenta, 7 black.
#pragma once

#include "messaging/Message.h"

#include <windows.h>

class CCCFontMsg : public CMessage {
public:
    CCCFontMsg(BYTE underline, BYTE italic, BYTE flash, int foreground, int background)
        : m_underline(underline), m_italic(italic), m_flash(flash), m_foreground(foreground), m_background(background) {
    }

    BYTE GetUnderline() const { return m_underline; }
    BYTE GetItalic() const { return m_italic; }
    BYTE GetFlash() const { return m_flash; }
    int GetForegroundColor() const { return m_foreground; }
    int GetBackgroundColor() const { return m_background; }
    BYTE IsRelayed() const { return m_relayed; }
    void SetRelayed() { m_relayed = 1; }

private:
    BYTE m_underline;
    BYTE m_italic;
    BYTE m_flash;
    int m_foreground;
    int m_background;
    BYTE m_relayed = 0;
};
