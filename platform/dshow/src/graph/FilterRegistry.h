// The registered filters of a category as the mapper wrote them, and the type matching of intelligent connect.
#pragma once

#include "dshow/strmif.h"

#include <string>
#include <utility>
#include <vector>

namespace telvio::dshow {

struct RegisteredPin {
    bool output = false;
    bool rendered = false;
    GUID category = GUID_NULL;
    std::vector<std::pair<GUID, GUID>> types; // major, subtype (GUID_NULL matches anything)
};

struct RegisteredFilter {
    CLSID clsid = GUID_NULL;
    std::string instance; // the instance key's name
    std::u16string name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;
};

// Every filter of the category (the legacy filter category when null), highest merit first.
std::vector<RegisteredFilter> ReadRegisteredFilters(const CLSID* category);

inline bool GuidMatches(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b);
}

// Whether a registered pin of the direction takes one of the given major/subtype pairs.
bool PinTakes(const RegisteredPin& pin, REFGUID major, REFGUID sub);

} // namespace telvio::dshow
