// The caption decoder of line 21: byte pairs in (with their parity bits), the displayed caption rows out.
// CC1 or CC2; pop-on, roll-up and paint-on captions; control codes sent twice count once.
#pragma once

#include "win32/types.h"

#include <string>

namespace telvio::dshow {

class Line21Captions {
public:
    static constexpr int kRows = 15;
    static constexpr int kColumns = 32;

    // channel: 1 (CC1) or 2 (CC2); other channels' data is skipped.
    void SetChannel(int channel) { m_wanted = channel == 2 ? 2 : 1; }
    void Reset();
    void Decode(BYTE first, BYTE second);

    // A displayed row (at most kColumns characters).
    const std::string& Row(int row) const { return m_displayed[row]; }
    // The displayed rows that hold text, trailing blanks removed, joined by '\n'.
    std::string DisplayedText() const;

private:
    enum class Mode { PopOn, RollUp, PaintOn };
    std::string* Target() { return m_mode == Mode::PopOn ? m_hidden : m_displayed; }
    void Put(char c);
    void RollUp();
    void Control(BYTE b1, BYTE b2);

    std::string m_displayed[kRows];
    std::string m_hidden[kRows];
    Mode m_mode = Mode::PopOn;
    int m_rollRows = 2;
    int m_row = kRows - 1;
    int m_column = 0;
    int m_channel = 1;
    int m_wanted = 1;
    BYTE m_lastControl[2] = {0, 0};
};

} // namespace telvio::dshow
