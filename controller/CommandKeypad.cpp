// The number keypad: digits typed on the remotes, the panels or the keyboard become a channel number, taken
// at once when no further digit can follow and otherwise after a pause.
#include "Command.h"

#include "ChannelOverlay.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"

#include <user/winuser.h>

namespace {

constexpr UINT kDigitPauseMs = 1500;

} // namespace

void CCommand::HandleCommandKeypadMsg(CCommandKeypadMsg* message) {
    if (::GetKeyState(VK_CONTROL) < 0 || m_bHotKeyDigit) {
        m_bHotKeyDigit = 0;
        return;
    }
    const UINT key = message->GetKey();
    int digit = -1;
    if (key >= '0' && key <= '9')
        digit = static_cast<int>(key - '0');
    else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        digit = static_cast<int>(key - VK_NUMPAD0);
    if (digit < 0)
        return;
    m_digits.push_front(digit);
    const int number = ConvertDigits2Channel(m_digits);
    {
        // Handed on like any other channel overlay: what is shown is the overlay window's own copy.
        CChannelOverlay shown(number, static_cast<int>(kDigitPauseMs));
        Receive(&shown);
    }
    StopTimer(kChannelDigitsTimer);
    if (m_digits.size() < 3 && number < 20) {
        StartTimer(kChannelDigitsTimer, kDigitPauseMs);
        return;
    }
    CCommandChannelControlMsg tune(3, number, m_bEuropeanMode != 0);
    m_digits.clear();
    Receive(&tune);
}
