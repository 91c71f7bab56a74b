// Where MessageBeep's sound goes: the multimedia module installs its speaker when it is loaded.
#pragma once

#include "win32/types.h"

namespace telvio::user {

// The speaker MessageBeep plays through; it answers whether the sound was played. Null removes it.
using MessageBeepSpeaker = bool (*)(UINT type);
void SetMessageBeepSpeaker(MessageBeepSpeaker speaker);

} // namespace telvio::user
