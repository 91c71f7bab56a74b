// The speaker's beeps: Beep's tones and MessageBeep's sounds, kept in the order they were played so that tests
// can tell what the user heard.
#pragma once

#include "win32/types.h"

#include <vector>

// A tone of dwFreq hertz (37 to 32767) for dwDuration milliseconds; other frequencies fail with
// ERROR_INVALID_PARAMETER.
BOOL Beep(DWORD dwFreq, DWORD dwDuration);

namespace telvio::mm {

struct BeepRecord {
    enum class Kind { Tone, Message };
    Kind kind = Kind::Tone;
    DWORD frequency = 0; // tones
    DWORD duration = 0;  // tones, in milliseconds
    UINT type = 0;       // MessageBeep's sound type
};

// What this process played since it started or since the last clear.
std::vector<BeepRecord> BeepsForTesting();
void ClearBeepsForTesting();

} // namespace telvio::mm
