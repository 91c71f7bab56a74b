// What the input files share: the key-state test, the key table's setter and the cursor's clip.
#pragma once

#include "wm.h"

#include <array>

namespace telvio::user::wm {

bool Down(const std::array<BYTE, 256>& keys, int vk);
void SetKey(UINT vk, bool down); // lock held: the system key state, with toggles and pressed-since bits
POINT Clamp(POINT pt);           // lock held: a point kept inside the ClipCursor rectangle
// lock held: a move posted to the window under the still cursor, as the mouse ends up over it when a capture goes
void SynthesizeMouseMove();

} // namespace telvio::user::wm
