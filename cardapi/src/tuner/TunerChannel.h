// One channel slot of the tuner's table: a frequency range with a name, and the channel assigned to it.
#pragma once

#include "windows.h"

#include <string>

class CVTTunerChannel {
public:
    CVTTunerChannel() = default;
    CVTTunerChannel(DWORD base, std::string name) : BaseFrequency(base), Name(std::move(name)) {}

    // Against the width of every slot, the process's "Bandwidth".
    bool InRange(DWORD frequency) const;
    // Refused (false, unchanged) outside the slot's range or for a number above 200.
    bool Assign(LONG band, DWORD number, DWORD frequency);

    bool operator<(const CVTTunerChannel& other) const { return BaseFrequency < other.BaseFrequency; }

    DWORD BaseFrequency = 0;
    std::string Name = "None";
    DWORD Frequency = 0;
    DWORD Number = 0;
    LONG Band = -1;
    LONG Added = 0;
};
