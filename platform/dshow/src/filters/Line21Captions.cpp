/*
 * Turns caption byte pairs into rows of text held in two memories, one displayed and one hidden.
 * Decode() strips parity, tracks the channel and drops repeated control codes, then sends commands
 * to Control() and characters to Put(). Both work at a shared cursor, m_row and m_column, in the
 * memory that Target() returns. Pairs must arrive in stream order, because the meaning of each
 * depends on the mode, channel and cursor left by earlier ones.
 */
#include "dshow/line21.h"

#include <utility>

namespace telvio::dshow {

namespace {
// Rows of the preamble address codes: first byte (without the channel bit) and bit 5 of the second.
int PacRow(BYTE b1, BYTE b2) {
    // For example, 0x14 0x60 reads rows[4][1] = 14. Rows count from zero.
    static const int rows[8][2] = {{10, 10}, {0, 1}, {2, 3}, {11, 12}, {13, 14}, {4, 5}, {6, 7}, {8, 9}};
    return rows[b1 & 0x07][(b2 & 0x20) ? 1 : 0];
}
} // namespace

void Line21Captions::Reset() {
    int wanted = m_wanted;
    *this = Line21Captions();
    m_wanted = wanted;
}

std::string Line21Captions::DisplayedText() const {
    std::string text;
    for (const std::string& line : m_displayed) {
        size_t end = line.find_last_not_of(' ');
        if (end == std::string::npos)
            continue;
        if (!text.empty())
            text += '\n';
        text += line.substr(0, end + 1);
    }
    return text;
}

void Line21Captions::Put(char c) {
    std::string& line = Target()[m_row];
    // Text past the last column keeps overwriting that column instead of growing the line.
    if (m_column >= kColumns)
        m_column = kColumns - 1;
    // An indent can put the cursor beyond the text, so the gap is filled with spaces.
    if (static_cast<int>(line.size()) < m_column)
        line.resize(static_cast<size_t>(m_column), ' ');
    if (static_cast<int>(line.size()) == m_column)
        line += c;
    else
        line[static_cast<size_t>(m_column)] = c;
    ++m_column;
}

void Line21Captions::RollUp() {
    // With m_row 14 and m_rollRows 3, top is 12: rows 13 and 14 move up one, row 14 is emptied,
    // and rows 0 to 11 are cleared.
    int top = m_row - m_rollRows + 1;
    if (top < 0)
        top = 0;
    for (int r = top; r < m_row; ++r)
        m_displayed[r] = m_displayed[r + 1];
    m_displayed[m_row].clear();
    for (int r = 0; r < top; ++r)
        m_displayed[r].clear();
    m_column = 0;
}

void Line21Captions::Decode(BYTE a, BYTE b) {
    BYTE b1 = a & 0x7F, b2 = b & 0x7F;
    if (b1 == 0 && b2 == 0)
        return;
    if (b1 >= 0x10 && b1 <= 0x1F) {
        m_channel = (b1 & 0x08) ? 2 : 1;
        // Control codes are normally sent twice, so an identical successor is ignored. Clearing
        // the memory lets a third copy count as a new command.
        if (m_lastControl[0] == b1 && m_lastControl[1] == b2) {
            m_lastControl[0] = 0;
            return;
        }
        m_lastControl[0] = b1;
        m_lastControl[1] = b2;
        if (m_channel == m_wanted)
            Control(static_cast<BYTE>(b1 & ~0x08), b2);
        return;
    }
    m_lastControl[0] = 0;
    // Text carries no channel mark; it belongs to the channel of the last control code.
    if (m_channel != m_wanted)
        return;
    for (BYTE c : {b1, b2})
        if (c >= 0x20)
            Put(c == 0x7F ? ' ' : static_cast<char>(c));
}

void Line21Captions::Control(BYTE b1, BYTE b2) {
    if ((b1 == 0x14 || b1 == 0x15) && b2 >= 0x20 && b2 <= 0x2F) {
        switch (b2) {
        case 0x20: // resume caption loading
            m_mode = Mode::PopOn;
            break;
        case 0x21: // backspace
            if (m_column > 0) {
                --m_column;
                std::string& line = Target()[m_row];
                if (static_cast<int>(line.size()) > m_column)
                    line.erase(static_cast<size_t>(m_column), 1);
            }
            break;
        case 0x25:
        case 0x26:
        case 0x27: // roll-up with 2, 3 or 4 rows
            // A repeated roll-up command keeps the text and cursor row; only entry from another
            // mode clears the screen.
            if (m_mode != Mode::RollUp) {
                for (std::string& line : m_displayed)
                    line.clear();
                m_row = kRows - 1;
            }
            m_mode = Mode::RollUp;
            // 0x25 - 0x23 gives 2 rows, and 0x27 gives 4.
            m_rollRows = b2 - 0x23;
            m_column = 0;
            break;
        case 0x29: // resume direct captioning
            m_mode = Mode::PaintOn;
            break;
        case 0x2C: // erase displayed memory
            for (std::string& line : m_displayed)
                line.clear();
            break;
        case 0x2D: // carriage return
            if (m_mode == Mode::RollUp) {
                RollUp();
            } else if (m_row < kRows - 1) {
                ++m_row;
                m_column = 0;
            }
            break;
        case 0x2E: // erase non-displayed memory
            for (std::string& line : m_hidden)
                line.clear();
            break;
        case 0x2F: // end of caption: the loaded caption is shown
            // Swapping leaves the old caption in hidden memory until it is erased or overwritten.
            for (int r = 0; r < kRows; ++r)
                std::swap(m_displayed[r], m_hidden[r]);
            m_mode = Mode::PopOn;
            break;
        default:
            break;
        }
        return;
    }
    if (b1 == 0x11 && b2 >= 0x20 && b2 <= 0x2F) {
        Put(' '); // a mid-row attribute takes a column
        return;
    }
    if (b1 == 0x11 && b2 >= 0x30 && b2 <= 0x3F) {
        Put('?'); // special characters outside the basic set
        return;
    }
    if (b2 >= 0x40 && b2 <= 0x7F) {
        // Preamble address: row and indent.
        int row = PacRow(b1, b2);
        // In roll-up mode a new address moves the line being written along with the cursor.
        if (m_mode == Mode::RollUp && row != m_row) {
            m_displayed[row] = m_displayed[m_row];
            m_displayed[m_row].clear();
        }
        m_row = row;
        // For b2 = 0x54 the indent is (4 >> 1) * 4 = 8 columns; without bit 0x10 the row starts at
        // column 0.
        m_column = (b2 & 0x10) ? ((b2 & 0x0E) >> 1) * 4 : 0;
    }
}

} // namespace telvio::dshow
