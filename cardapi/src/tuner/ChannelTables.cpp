// The tuner's country and the channel list in use, read from the registry for a board at attach. The channel
// slots themselves (their table, lookups and identifiers) come with the tuner part of the library.
#include "../SharedData.h"

#include <cstring>
#include <string>

namespace {

bool ReadString(HKEY key, const char* name, char* buffer, DWORD size) {
    DWORD type = 0, length = size - 1;
    std::memset(buffer, 0, size);
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length) == ERROR_SUCCESS &&
           type == REG_SZ;
}

bool ReadDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, length = 4;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &length) == ERROR_SUCCESS &&
           type == REG_DWORD && length == 4;
}

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

} // namespace

bool VTLoadChannelTables(int board) {
    if (board < 0 || board >= kMaxBoards)
        return false;
    Key freq;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\TVTFreq", 0, KEY_READ, &freq.h) !=
        ERROR_SUCCESS)
        return false;
    char country[33], entry[65];
    Key countries;
    if (!ReadString(freq.h, "Country", country, sizeof country) ||
        RegOpenKeyExA(freq.h, "TVTCountry", 0, KEY_READ, &countries.h) != ERROR_SUCCESS ||
        !ReadString(countries.h, country, entry, sizeof entry))
        return false;
    std::string standards = entry;
    if (const auto comma = standards.find(','); comma != std::string::npos)
        standards.resize(comma);
    Key slots, current;
    DWORD bandwidth = 0, band = 0, minimum = 0, maximum = 0;
    if (RegOpenKeyExA(freq.h, standards.c_str(), 0, KEY_READ, &slots.h) != ERROR_SUCCESS ||
        !ReadDword(slots.h, "Bandwidth", &bandwidth) ||
        RegOpenKeyExA(freq.h, "CurrentFreq", 0, KEY_READ, &current.h) != ERROR_SUCCESS ||
        !ReadDword(current.h, "Band", &band) || !ReadDword(current.h, "MinChannel", &minimum) ||
        !ReadDword(current.h, "MaxChannel", &maximum))
        return false;
    if (!g_shared)
        return false;
    VTAPI_BOARD& b = g_shared->Boards[board];
    b.AttributeTables[0][15].Current = static_cast<LONG>(band);
    std::memset(b.CountryName, 0, sizeof b.CountryName);
    std::memset(b.CountryStandards, 0, sizeof b.CountryStandards);
    std::strncpy(b.CountryName, country, sizeof b.CountryName - 1);
    std::strncpy(b.CountryStandards, standards.c_str(), sizeof b.CountryStandards - 1);
    return true;
}
