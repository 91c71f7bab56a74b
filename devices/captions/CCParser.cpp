/*
 * Decodes line-21 caption bytes into text, command and font messages. Receive unpacks the driver's
 * string and ParseData walks it under the lock, gathering characters in m_pendingText until a
 * control pair arrives. ControlPair first settles that text and then hands the pair to the method
 * for its group. These methods only append to an output list; Deliver dispatches the list once the
 * lock is free, so receivers can take their own locks.
 */
#include "CCParser.h"

#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCTextMsg.h"

#include "messaging/CaptureDeviceMessages.h"
#include "threads/Win32AutoLock.h"

#include "com/oleauto.h"

#include <string>
#include <typeinfo>

namespace {

// The basic character set as code page 1252; 0x7F, the solid block, has no character.
constexpr BYTE CharacterFor(BYTE c) {
    switch (c) {
    case 0x2A:
        return 0xE1;
    case 0x5C:
        return 0xE9;
    case 0x5E:
        return 0xED;
    case 0x5F:
        return 0xF3;
    case 0x60:
        return 0xFA;
    case 0x7B:
        return 0xC7;
    case 0x7C:
        return 0xF7;
    case 0x7D:
        return 0xD1;
    case 0x7E:
        return 0xF1;
    case 0x7F:
        return 0x00;
    default:
        return c;
    }
}

// The special characters 0x30-0x3F (second byte of 11 or 19); 0x37, the music note, is kept as the section
// sign, which the renderer draws as a note.
constexpr BYTE kSpecial[16] = {0xAE, 0xB0, 0xBD, 0xBF, 0x99, 0xA2, 0xA3, 0xA7,
                               0xE0, 0x20, 0xE8, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB};

// Preamble rows by the first byte's low three bits, for second bytes 0x40-0x5F and 0x60-0x7F; 0 addresses none.
constexpr int kPreambleRows[8][2] = {{11, 0}, {1, 2}, {3, 4}, {12, 13}, {14, 15}, {5, 6}, {7, 8}, {9, 10}};

} // namespace

CCCParser::CCCParser() = default;

CCCParser::~CCCParser() {
    RemoveFromAllDispatchers();
}

// Services 1 and 2 are captions on data channels 1 and 2; 3 and 4 are text on the same two
// channels. m_enabled is not touched, so a new choice of mode counts from the next mode code.
void CCCParser::SetCCService(int service) {
    CWin32AutoLock guard(&m_lock);
    switch (service) {
    case 0:
        m_serviceMode = 0;
        break;
    case 1:
        m_serviceMode = 1;
        m_dataChannel = 1;
        break;
    case 2:
        m_serviceMode = 1;
        m_dataChannel = 2;
        break;
    case 3:
        m_serviceMode = 2;
        m_dataChannel = 1;
        break;
    case 4:
        m_serviceMode = 2;
        m_dataChannel = 2;
        break;
    default:
        break;
    }
}

// Forgets the decoding state but keeps the chosen service. No characters are passed on until a
// mode code of that service sets m_enabled again.
void CCCParser::Reset() {
    CWin32AutoLock guard(&m_lock);
    m_enabled = false;
    m_channelActive = false;
    m_textPending = false;
    m_underline = m_italic = m_flash = false;
    m_lineBreakSent = false;
    m_foreground = 0;
    m_background = 7;
    m_lastControlPair = 0;
    m_currentRow = 1;
    m_pendingText.Empty();
    m_heldControl = 0;
}

void CCCParser::Receive(CMessage* message) {
    if (typeid(*message) != typeid(CCCDataMsg))
        return;
    BSTR data = reinterpret_cast<BSTR>(static_cast<CCCDataMsg*>(message)->GetData());
    if (!data)
        return;
    const std::string bytes =
        telvio::com::WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(data), SysStringLen(data)));
    // The message hands the string over: it is freed here after its bytes are copied, so no other
    // receiver may use it.
    SysFreeString(data);
    ParseData(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
}

bool CCCParser::ParseData(const BYTE* data, int count) {
    std::vector<Output> out;
    {
        CWin32AutoLock guard(&m_lock);
        int i = 0;
        // If a read ended with 0x14 and this one begins with 0x2C, they form the pair 0x142C and
        // the loop starts at index 1.
        if (m_heldControl != 0 && count > 0 && data) {
            const BYTE first = m_heldControl;
            m_heldControl = 0;
            // A pair's second byte is a character code; anything else starts afresh and the held byte is lost.
            if (data[0] >= 0x20 && data[0] <= 0x7F) {
                ControlPair(first, data[0], out);
                i = 1;
            }
        }
        for (; data && i < count; ++i) {
            const BYTE b = data[i];
            if (b >= 0x10 && b <= 0x1F) {
                if (i + 1 == count) {
                    // The driver may end a read inside a pair: the next delivery completes it.
                    m_heldControl = b;
                } else if (data[i + 1] != 0) {
                    ControlPair(b, data[i + 1], out);
                    ++i;
                }
                continue;
            }
            // Also drops bytes with the top bit set, so parity has to be stripped before the data
            // gets here.
            if (b < 0x20 || b > 0x7F)
                continue;
            if (m_enabled && m_channelActive) {
                const char c = static_cast<char>(CharacterFor(b));
                m_pendingText += CString(&c, 1);
                m_textPending = true;
                m_lineBreakSent = false;
            }
        }
    }
    Deliver(out);
    return true;
}

void CCCParser::ControlPair(BYTE first, BYTE second, std::vector<Output>& out) {
    const WORD pair = static_cast<WORD>(first << 8 | second);
    if (pair == m_lastControlPair) {
        // The second copy of a doubled code; a third acts again.
        m_lastControlPair = 0;
        return;
    }
    // Bit 0x08 of the first byte tells the data channel: 0x14 belongs to channel 1, 0x1C to
    // channel 2.
    const bool ours = ((first & 0x08) != 0) == (m_dataChannel == 2);
    // Erase non-displayed memory takes back what was loaded since the last code: it must never be sent.
    const bool erasesPending = ours && m_enabled && (pair & 0x7670) == 0x1420 && second == 0x2E;
    // Text goes out before the code that follows it, even when that code is for the other channel,
    // because it belongs to the position and colours in force until now.
    if (m_textPending) {
        if (erasesPending)
            m_pendingText.Empty();
        else
            SendText(out);
        m_textPending = false;
    }
    m_lastControlPair = pair;
    m_channelActive = ours;
    if (!m_channelActive)
        return;
    // The masks drop the channel bit, so both channels take the same branches: 0x1470 and 0x1C70
    // both match here. This test accepts second bytes from 0x40 to 0x7F, the others parts of 0x20
    // to 0x3F.
    if ((pair & 0x7040) == 0x1040) {
        PreambleAddressCode(first, second, out);
    } else if ((pair & 0x7770) == 0x1120) {
        MidRowCode(second, out);
    } else if ((pair & 0x7670) == 0x1420) {
        MiscellaneousControlCode(second, out);
    } else if ((pair & 0x7770) == 0x1130) {
        if (m_enabled) {
            const char c = static_cast<char>(kSpecial[second & 0x0F]);
            m_pendingText += CString(&c, 1);
            m_textPending = true;
        }
    }
}

void CCCParser::PreambleAddressCode(BYTE first, BYTE second, std::vector<Output>& out) {
    if (!m_enabled)
        return;
    m_underline = m_italic = m_flash = false;
    m_foreground = 0;
    m_background = 7;
    // A carriage return just before has already moved to a new line; the flag keeps a preamble
    // from breaking it twice.
    if (!m_lineBreakSent) {
        SendCommand(CCCCommandMsg::kCarriageReturn, out);
        m_lineBreakSent = true;
    }
    m_underline = (second & 0x01) != 0;
    // With bit 0x10 clear, bits 1 to 3 give the colour: 0x44 gives 2, blue, and 0x4E gives 7,
    // which means italics in white. With the bit set the colour stays white.
    if ((second & 0x10) == 0) {
        const int colour = (second >> 1) & 0x07;
        if (colour == 7)
            m_italic = true;
        else
            m_foreground = colour;
    }
    // For 0x14 0x70 the low bits give entry 4 and bit 0x20 the second column, so row 15. A table
    // value of 0 leaves the row as it was. The row must be set before SendCommand, which reads it.
    const int row = kPreambleRows[first & 0x07][(second & 0x20) ? 1 : 0];
    if (row != 0)
        m_currentRow = row;
    SendCommand(CCCCommandMsg::kPreamble, out);
    SendFont(out);
}

void CCCParser::MidRowCode(BYTE second, std::vector<Output>& out) {
    if (!m_enabled)
        return;
    const int colour = (second >> 1) & 0x07;
    // Colours 0 to 6 also end italics and flash; 7 turns italics on and keeps the foreground
    // colour.
    if (colour <= 6) {
        m_foreground = colour;
        m_underline = m_italic = m_flash = false;
    }
    m_underline = (second & 0x01) != 0;
    if (colour == 7) {
        m_italic = true;
        m_flash = false;
    }
    SendFont(out);
}

void CCCParser::MiscellaneousControlCode(BYTE second, std::vector<Output>& out) {
    const bool caption = m_serviceMode == 1, text = m_serviceMode == 2;
    auto modeCode = [&](bool selected, int command) {
        // Every mode code first switches output off, so when captions are chosen a text mode code
        // silences them until the next caption mode code.
        m_enabled = false;
        if (selected) {
            m_enabled = true;
            SendCommand(command, out);
        }
    };
    switch (second) {
    case 0x20:
        modeCode(caption, CCCCommandMsg::kPopOn);
        break;
    case 0x21:
        if (m_enabled)
            SendCommand(CCCCommandMsg::kBackspace, out);
        break;
    case 0x24:
    case 0x2C:
        if (m_enabled)
            SendCommand(CCCCommandMsg::kErase, out);
        break;
    case 0x25:
        modeCode(caption, CCCCommandMsg::kRollUp2);
        break;
    case 0x26:
        modeCode(caption, CCCCommandMsg::kRollUp3);
        break;
    case 0x27:
        modeCode(caption, CCCCommandMsg::kRollUp4);
        break;
    case 0x28:
        if (m_enabled) {
            m_flash = true;
            SendFont(out);
            SendCommand(CCCCommandMsg::kBackspace, out);
        }
        break;
    case 0x29:
        modeCode(caption, CCCCommandMsg::kPaintOn);
        break;
    case 0x2A:
    case 0x2B:
        modeCode(text, CCCCommandMsg::kTextMode);
        break;
    case 0x2D:
        if (m_enabled) {
            SendCommand(CCCCommandMsg::kCarriageReturn, out);
            m_lineBreakSent = true;
        }
        break;
    case 0x2E:
        // Taken back in ControlPair, before the pending text could go out.
        if (m_enabled) {
            m_pendingText.Empty();
            m_textPending = false;
        }
        break;
    case 0x2F:
        // Tests the service and not m_enabled, so this code is sent on even before a mode code has
        // arrived.
        if (caption)
            SendCommand(CCCCommandMsg::kErase, out);
        break;
    default:
        break;
    }
}

void CCCParser::SendText(std::vector<Output>& out) {
    Output o{Output::Text, m_pendingText};
    out.push_back(std::move(o));
    m_pendingText.Empty();
}

void CCCParser::SendCommand(int command, std::vector<Output>& out) {
    Output o{Output::Command, CString()};
    o.command = command;
    o.value = m_currentRow;
    out.push_back(std::move(o));
}

void CCCParser::SendFont(std::vector<Output>& out) {
    Output o{Output::Font, CString()};
    // The values are copied now because later codes in the same delivery may change them before
    // Deliver runs.
    o.underline = m_underline;
    o.italic = m_italic;
    o.flash = m_flash;
    o.foreground = m_foreground;
    o.background = m_background;
    out.push_back(std::move(o));
}

void CCCParser::Deliver(std::vector<Output>& out) {
    for (Output& o : out) {
        switch (o.kind) {
        case Output::Text: {
            // The message lives only for this Dispatch, so a receiver that needs it longer must
            // copy what it needs.
            CCCTextMsg message(o.text);
            Dispatch(&message);
            break;
        }
        case Output::Command: {
            CCCCommandMsg message(o.command, o.value);
            Dispatch(&message);
            break;
        }
        case Output::Font: {
            CCCFontMsg message(o.underline, o.italic, o.flash, o.foreground, o.background);
            Dispatch(&message);
            break;
        }
        }
    }
}
