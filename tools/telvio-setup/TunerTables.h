// The tuner's country tables that the install step writes under the card's "TVTFreq" key: the selectable
// countries, and per group of TV standards the channel slots (name and lower edge) with the default air and
// cable channel lists. Frequencies in units of 100 Hz; a slot's lower edge lies 1.25 MHz below its picture
// carrier.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

namespace setup {

struct TunerValue {
    std::string name;
    DWORD value;
};

// A key below "TVTFreq" with every value it holds.
struct TunerKey {
    std::string path;
    std::vector<TunerValue> values;
};

struct TunerCountry {
    const char* name;
    const char* entry; // the standards, a comma, the sound-standard name
};

extern const TunerCountry kTunerCountries[];
extern const std::size_t kTunerCountryCount;

// The slot-definition keys and their "Air" and "Cable" default lists.
std::vector<TunerKey> TunerTableKeys();

} // namespace setup
