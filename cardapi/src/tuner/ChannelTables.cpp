// The tuner's country and channel tables: the registry layout under "TVTFreq", this process's table of channel
// slots, the lookups by number, frequency and identifier, and the exports that select the country and band,
// report ranges, answer channel queries and add channels.
#include "ChannelTable.h"

#include "../AudioProcessor.h"

#include "../WindowHandle.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Every registry access here starts from this key under HKEY_LOCAL_MACHINE. It holds the "Country"
// value, the "TVTCountry" key that maps a country to its entry, one key per standards string with
// the slots, and "CurrentFreq", the channel list in use.
constexpr const char* kFreqKey = "Software\\Vorkel\\Veltrane\\0\\TVTFreq";
constexpr std::size_t kCountrySize = 32, kEntrySize = 64, kValueNameSize = 256;

// The table is read by the calling thread and copied by the search thread; one lock keeps a copy whole.
std::mutex g_tableLock;
// Replaced whole by VTLoadChannelTables and VTAddTVTChannel, never edited in place. Readers take a
// copy through VTChannelTableCopy, so an index is good only for the copy it was found in.
std::vector<CVTTunerChannel> g_table;
// Width of a slot, in the unit of BaseFrequency. It stays 0 until a table loads, and with 0
// InRange accepts no frequency.
DWORD g_bandwidth = 0;

// Owns one registry handle and closes it on every way out of a function. Copying is disabled
// because two owners would close the same handle twice.
struct Key {
    HKEY h = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

// Asks for one byte less than the buffer holds and clears the buffer first, so the text ends in a
// zero even if the stored string has none. A missing value, one too long for the buffer or one of
// another type gives false.
bool ReadString(HKEY key, const char* name, char* buffer, std::size_t size) {
    DWORD type = 0, length = static_cast<DWORD>(size - 1);
    std::memset(buffer, 0, size);
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length) == ERROR_SUCCESS &&
           type == REG_SZ;
}

// Leaves *value alone unless the registry holds a four-byte REG_DWORD, so a caller's default
// survives a failed read.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, length = 4, v = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &length) != ERROR_SUCCESS ||
        type != REG_DWORD || length != 4)
        return false;
    *value = v;
    return true;
}

// The channel number of a list value: its name past the first character, in decimal; 0 when it is none.
DWORD ChannelNumberOf(const char* name) {
    // The default value of a key has an empty name; without this test the loop would start beyond
    // the terminator.
    if (!name[0])
        return 0;
    DWORD n = 0;
    for (const char* p = name + 1; *p; ++p) {
        // Digits count up to the first other character: "F12" gives 12, while "MinChannel" gives 0
        // because its second character is no digit.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            break;
        n = n * 10 + static_cast<DWORD>(*p - '0');
        // The cap is checked after each digit, so n is at most 1000000 before the next
        // multiplication and cannot overflow a DWORD.
        if (n > 1000000)
            return 0;
    }
    return n;
}

// Every (number, frequency) of a channel list key.
std::vector<std::pair<DWORD, DWORD>> ChannelValues(HKEY key) {
    std::vector<std::pair<DWORD, DWORD>> values;
    for (DWORD i = 0;; ++i) {
        char name[kValueNameSize];
        DWORD nameLength = sizeof name, type = 0, data = 0, size = 4;
        const LONG rc = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // A value with more than four bytes of data makes the call fail with ERROR_MORE_DATA; it
        // is passed over and the index still moves on.
        if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4)
            continue;
        // "Band", "MinChannel" and "MaxChannel" live in the same key as the channels; their number
        // comes out as 0, which drops them here.
        const DWORD number = ChannelNumberOf(name);
        if (number > 0 && data != 0)
            values.emplace_back(number, data);
    }
    return values;
}

// The standards part of the country's "TVTCountry" entry and its sound-standard name.
bool CountryEntry(HKEY freq, const char* country, std::string* standards, std::string* sound) {
    Key countries;
    char entry[kEntrySize + 1];
    if (RegOpenKeyExA(freq, "TVTCountry", 0, KEY_READ, &countries.h) != ERROR_SUCCESS ||
        !ReadString(countries.h, country, entry, sizeof entry))
        return false;
    std::string text = entry;
    // The entry is split at its first comma: "A,B" gives standards "A" and sound "B". Without a
    // comma the whole text is the standards part and the sound name is empty.
    const auto comma = text.find(',');
    *standards = text.substr(0, comma);
    if (sound)
        *sound = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    return true;
}

// The band attribute in the shared board record is the selection that VTResetCurrentFreq builds
// from: 0 picks the air list, 1 the cable list.
LONG BandOf(int board) {
    return g_shared->Boards[board].AttributeTables[0][VTSLOT_TUNER_BAND].Current;
}

// Wider than the two bands with channel lists: it only bounds what is handed to MinChannel and
// MaxChannel.
bool ValidBand(LONG band) {
    return band >= 0 && band <= 3;
}

// The last slot of the band among the matches, unless one of the band itself comes first.
template <class Match>
bool Find(const std::vector<CVTTunerChannel>& table, LONG band, Match match, CVTTunerChannel* out, int* position) {
    // Remembers the latest match from another band while the loop looks for one of the wanted
    // band, which returns at once. With matches at index 4 (band 0) and 5 (band 1), band 1 gives 5
    // and band 0 gives 4, but band 2 also gives 5. A caller that needs the band itself must
    // therefore compare out->Band afterwards.
    int other = -1;
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        if (!match(table[i]))
            continue;
        if (table[i].Band == band) {
            if (out)
                *out = table[i];
            if (position)
                *position = i;
            return true;
        }
        other = i;
    }
    if (other < 0)
        return false;
    if (out)
        *out = table[other];
    if (position)
        *position = other;
    return true;
}

bool FindInByNumber(const std::vector<CVTTunerChannel>& t, LONG band, DWORD number, CVTTunerChannel* out,
                    int* position) {
    // A slot without an assignment has number 0: no channel is numbered so.
    if (number == 0)
        return false;
    return Find(
        t, band, [number](const CVTTunerChannel& c) { return c.Number == number; }, out, position);
}

// Matches on the capture range of a slot, not on its assigned frequency, so slots without a
// channel are found too.
bool FindInByFrequency(const std::vector<CVTTunerChannel>& t, LONG band, DWORD frequency, CVTTunerChannel* out,
                       int* position) {
    return Find(
        t, band, [frequency](const CVTTunerChannel& c) { return c.InRange(frequency); }, out, position);
}

// An identifier of more than two characters that begins with "E" or "S" is compared without that letter.
std::string Comparable(std::string id) {
    // "S21" becomes "21", but "S5" has only two characters and keeps its letter.
    if (id.size() > 2 && (id[0] == 'E' || id[0] == 'S'))
        id.erase(0, 1);
    return id;
}

bool FindInById(const std::vector<CVTTunerChannel>& t, LONG band, const char* wanted, CVTTunerChannel* out,
                int* position) {
    std::string target = wanted;
    // The identifiers of the slots lose their letter in the comparison below, so in European cable
    // mode the wanted one must lose it too: "S21" and "21" then both find the slot formatted as
    // "S21".
    if (VTEuropeanMode() && band == 1)
        target = Comparable(target);
    return Find(
        t, band,
        [&target](const CVTTunerChannel& c) {
            char id[kChannelIdSize];
            return VTFormatChannelId(c.Band, c.Name, &c, id, sizeof id) && Comparable(id) == target;
        },
        out, position);
}

void Trace(const char* message, const char* place) {
    VTDebugLog(VTLOG_TRACE, message, place);
}

void Error(const char* message, const char* place) {
    VTDebugLog(VTLOG_ERROR, message, place);
}

} // namespace

// The range includes the base and excludes base plus width: base 1000 and width 60 accept 1000 to
// 1059. The base is compared first because the unsigned subtraction would wrap for a lower
// frequency.
bool CVTTunerChannel::InRange(DWORD frequency) const {
    const DWORD width = VTChannelBandwidth();
    return frequency >= BaseFrequency && frequency - BaseFrequency < width;
}

// Changes nothing when it refuses, either because the frequency lies outside the slot or because
// the number is above kMaxChannelNumber. Added is left to the caller.
bool CVTTunerChannel::Assign(LONG band, DWORD number, DWORD frequency) {
    if (!InRange(frequency) || number > kMaxChannelNumber)
        return false;
    Band = band;
    Frequency = frequency;
    Number = number;
    return true;
}

DWORD VTChannelBandwidth() {
    return g_bandwidth;
}

// The lock is held only while copying; callers then search or change their own copy without it.
std::vector<CVTTunerChannel> VTChannelTableCopy() {
    std::lock_guard<std::mutex> guard(g_tableLock);
    return g_table;
}

// The standards of board 0 decide for the whole process, whichever board a caller works on. Before
// the shared memory is there, or with no board, the answer is false.
bool VTEuropeanMode() {
    return g_shared && g_shared->BoardCount > 0 && std::strstr(g_shared->Boards[0].CountryStandards, "_MN_") == nullptr;
}

// Cuts the identifier for one band out of a slot name that may carry both, split by a backslash.
// For a name such as "F7\S12" air gives "7", and cable gives "S12" in European mode and "12"
// otherwise. When the name has nothing for the band, the text is "----" and the result false. With
// a null out it serves as a test of whether a slot belongs to a band, which is how
// VTLoadChannelTables uses it.
bool VTFormatChannelId(LONG band, const std::string& name, const CVTTunerChannel* record, char* out, std::size_t size) {
    const auto find = [&name](auto pred) -> long {
        for (std::size_t i = 0; i < name.size(); ++i)
            if (pred(static_cast<unsigned char>(name[i])))
                return static_cast<long>(i);
        return -1;
    };
    // Positions of the first band letter, backslash and digit, or -1 when absent. Once L is known
    // to be present, L < B also proves that there is a backslash.
    const long L = find([](unsigned char c) { return c == 'S' || c == 'E' || c == 's' || c == 'e'; });
    const long B = find([](unsigned char c) { return c == '\\'; });
    const long D = find([](unsigned char c) { return std::isdigit(c) != 0; });
    // Without a record the slot counts as not added, so the name alone decides. Added slots get an
    // identifier even where their name has none for the band.
    const bool added = record && record->Added;
    const bool european = VTEuropeanMode();
    const auto from = [&name](long at) {
        return at < static_cast<long>(name.size()) ? name.substr(at) : std::string();
    };
    bool found = true;
    std::string id;
    // Air: a name with a band letter but no backslash, such as "FS21", belongs to cable alone and
    // is refused. If the digit comes before the backslash, the text between the first character
    // and the backslash is taken.
    if (band == 0) {
        if (D < 0)
            id = name;
        else if (L < 0)
            id = from(1);
        else if (L < B && added)
            id = european ? from(L) : from(L + 1);
        else if (L < B)
            id = name.substr(0, B);
        else if (B < 0)
            found = false;
        else if (D < B)
            id = name.substr(1, B - 1);
        else
            id = name.substr(0, B);
    } else {
        // Cable: a name without a band letter, such as "F5", has no place here unless the slot was
        // added, and then it gives "5". European mode keeps the letter, the other mode drops it.
        if (L < 0 && !added)
            found = false;
        else if (L < 0 && D < 0)
            id = name;
        else if (L < 0)
            id = from(1);
        else if (!european)
            id = from(L + 1);
        else if (L < B)
            id = from(B + 1);
        else
            id = from(L);
    }
    if (!found)
        id = "----";
    // A long identifier is cut to size - 1 characters, so the result is terminated whenever
    // anything is written.
    if (out && size > 0) {
        const std::size_t n = std::min(id.size(), size - 1);
        std::memcpy(out, id.data(), n);
        out[n] = 0;
    }
    return found;
}

// The position refers to a copy that is gone on return. To index a table with it, search your own
// copy, as VTAddTVTChannel and the search thread do.
bool VTFindChannelByNumber(LONG band, DWORD number, CVTTunerChannel* out, int* position) {
    return FindInByNumber(VTChannelTableCopy(), band, number, out, position);
}

bool VTFindChannelByFrequency(LONG band, DWORD frequency, CVTTunerChannel* out, int* position) {
    return FindInByFrequency(VTChannelTableCopy(), band, frequency, out, position);
}

// Searches the caller's table, so the position can be used in it directly. The slot width is still
// that of the process.
bool VTFindChannelByFrequencyIn(const std::vector<CVTTunerChannel>& table, LONG band, DWORD frequency,
                                CVTTunerChannel* out, int* position) {
    return FindInByFrequency(table, band, frequency, out, position);
}

// Null is turned away first because FindInById builds a std::string from the pointer.
bool VTFindChannelById(LONG band, const char* id, CVTTunerChannel* out, int* position) {
    return id && FindInById(VTChannelTableCopy(), band, id, out, position);
}

// Rebuilds "CurrentFreq" from the default list of the country's standards and the board's band. It
// touches only the registry; VTLoadChannelTables must follow for the process to see the new list.
bool VTResetCurrentFreq(int board) {
    if (!g_shared || board < 0 || board >= kMaxBoards)
        return false;
    Key freq;
    char country[kCountrySize + 1];
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFreqKey, 0, KEY_READ | KEY_WRITE, &freq.h) != ERROR_SUCCESS ||
        !ReadString(freq.h, "Country", country, sizeof country))
        return false;
    // The copy below only sets values, so channels of the former country or band would survive if
    // the old key were not removed. The result is ignored because the key may not exist yet.
    RegDeleteKeyA(freq.h, "CurrentFreq");
    std::string standards;
    if (!CountryEntry(freq.h, country, &standards, nullptr))
        return false;
    const LONG band = BandOf(board);
    // For any band but 0 and 1 the source would be the standards key itself, whose values are
    // slots and not channels. VTSetTVTBand refuses such bands, and VTLoadChannelTables moves the
    // board to air before it calls here.
    const std::string source = standards + (band == 0 ? "\\Air" : band == 1 ? "\\Cable" : "");
    Key from, to;
    if (RegOpenKeyExA(freq.h, source.c_str(), 0, KEY_READ, &from.h) != ERROR_SUCCESS ||
        RegCreateKeyExA(freq.h, "CurrentFreq", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &to.h,
                        nullptr) != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0;; ++i) {
        char name[kValueNameSize];
        DWORD nameLength = sizeof name, type = 0, data = 0, size = 4;
        const LONG rc =
            RegEnumValueA(from.h, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue; // a value longer than a DWORD is not part of a channel list
        if (RegSetValueExA(to.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4) != ERROR_SUCCESS)
            return false;
    }
    // Set after the copied values, so it replaces one of the same name. ReadCurrentRange does not
    // accept a list without it.
    const DWORD bandValue = static_cast<DWORD>(band);
    return RegSetValueExA(to.h, "Band", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bandValue), 4) == ERROR_SUCCESS;
}

namespace {

// Reads "Band", "MinChannel" and "MaxChannel" of the list in use; false when one is missing or no DWORD.
bool ReadCurrentRange(HKEY freq, Key* current, DWORD* band, DWORD* minimum, DWORD* maximum) {
    // Called twice with the same Key by VTLoadChannelTables. The first handle must go, since the
    // rebuild in between deletes and recreates the key it was opened on.
    if (current->h) {
        RegCloseKey(current->h);
        current->h = nullptr;
    }
    // On success the key stays open for reading the channels. The outputs may be partly filled on
    // failure, so they count only when the result is true.
    return RegOpenKeyExA(freq, "CurrentFreq", 0, KEY_READ, &current->h) == ERROR_SUCCESS &&
           ReadDword(current->h, "Band", band) && ReadDword(current->h, "MinChannel", minimum) &&
           ReadDword(current->h, "MaxChannel", maximum) && *band <= 3;
}

} // namespace

// Builds the slot table for the country in the registry. The slots come from the standards key,
// the channels of "CurrentFreq" are assigned to them, and in European mode the default channels of
// the other band are added. The new table replaces g_table only at the end, so a failure leaves
// the old one in use, with the old bandwidth restored. It also fills the board's band, channel
// limits, standards and country name.
bool VTLoadChannelTables(int board) {
    if (!g_shared || board < 0 || board >= kMaxBoards)
        return false;
    VTAPI_BOARD& b = g_shared->Boards[board];
    Key freq;
    char country[kCountrySize + 1];
    std::string standards, sound;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFreqKey, 0, KEY_READ, &freq.h) != ERROR_SUCCESS ||
        !ReadString(freq.h, "Country", country, sizeof country) || !CountryEntry(freq.h, country, &standards, &sound))
        return false;
    // Taken from the standards just read, because the board record still holds those of the
    // previous load and VTEuropeanMode would answer for them.
    const bool european = standards.find("_MN_") == std::string::npos;
    SetDefaultSoundStandard(0, sound.c_str(), FALSE);

    Key slots;
    if (RegOpenKeyExA(freq.h, standards.c_str(), 0, KEY_READ, &slots.h) != ERROR_SUCCESS)
        return false;
    std::vector<CVTTunerChannel> list;
    DWORD bandwidth = 0;
    bool haveBandwidth = false;
    for (DWORD i = 0;; ++i) {
        char name[kValueNameSize];
        DWORD nameLength = sizeof name, type = 0, data = 0, size = 4;
        const LONG rc =
            RegEnumValueA(slots.h, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4)
            continue;
        if (std::strcmp(name, "Bandwidth") == 0) {
            bandwidth = data;
            haveBandwidth = true;
        } else {
            // Every DWORD value other than "Bandwidth" is a slot, built from the value's data and
            // its name. At this point it has no channel.
            list.emplace_back(data, name);
        }
    }
    // Tested before any process state changes. With a width of 0 no frequency would fall into any
    // slot.
    if (list.empty() || !haveBandwidth || bandwidth == 0)
        return false;
    std::stable_sort(list.begin(), list.end());

    // InRange reads the process's width: the new one counts from here on.
    const DWORD previousBandwidth = g_bandwidth;
    g_bandwidth = bandwidth;
    // The old table stays in use after a failure, so its slots need their old width back.
    auto fail = [previousBandwidth] {
        g_bandwidth = previousBandwidth;
        return false;
    };

    Key current;
    DWORD band = 0, minimum = 0, maximum = 0;
    if (!ReadCurrentRange(freq.h, &current, &band, &minimum, &maximum)) {
        // A list in use that is missing or unusable is rebuilt from the default list of the band (air when the
        // board's band has no list of its own).
        const LONG boardBand = BandOf(board);
        if (boardBand != 0 && boardBand != 1)
            b.AttributeTables[0][VTSLOT_TUNER_BAND].Current = 0;
        if (!VTResetCurrentFreq(board) || !ReadCurrentRange(freq.h, &current, &band, &minimum, &maximum))
            return fail();
    }
    const LONG listBand = static_cast<LONG>(band);
    // The list in use has the last word on the band: the attribute follows it here. After a
    // rebuild the two already agree, as the rebuild wrote the attribute's band into the list.
    b.AttributeTables[0][VTSLOT_TUNER_BAND].Current = listBand;
    MinChannel(b, listBand) = minimum;
    MaxChannel(b, listBand) = maximum;

    // The identifiers below follow the European mode of this load's country, so the standards come first;
    // a failure further on puts the earlier ones back.
    char savedStandards[sizeof b.CountryStandards];
    std::memcpy(savedStandards, b.CountryStandards, sizeof savedStandards);
    std::memset(b.CountryStandards, 0, sizeof b.CountryStandards);
    std::strncpy(b.CountryStandards, standards.c_str(), sizeof b.CountryStandards - 1);

    // Copies are appended while the loops run. The fixed count keeps the loops to the original
    // slots, so an appended copy is never matched again.
    const std::size_t slotCount = list.size();
    for (const auto& [number, frequency] : ChannelValues(current.h)) {
        for (std::size_t i = 0; i < slotCount; ++i) {
            CVTTunerChannel& slot = list[i];
            if (!slot.InRange(frequency))
                continue;
            // The name has an identifier in this band, so the channel takes the slot itself. A
            // number that Assign refuses leaves the slot without a channel.
            if (VTFormatChannelId(listBand, slot.Name, nullptr, nullptr, 0)) {
                slot.Assign(listBand, number, frequency);
                break;
            }
            // This recovers channels that VTAddTVTChannel stored: their frequency lies in a slot
            // whose name has nothing for this band. They go into a copy marked Added, so the slot
            // itself stays free for the other band. In all other cases the search goes on with the
            // next slot.
            if (european && number > 12) {
                // A copy by value, since push_back may move the storage and leave the slot
                // reference dangling; the loop ends right after it.
                CVTTunerChannel copy = slot;
                if (copy.Assign(listBand, number, frequency)) {
                    copy.Added = 1;
                    list.push_back(copy);
                }
                break;
            }
        }
    }

    // European tables carry both bands. The channels of the band not in use come from its default
    // list under the standards key, not from "CurrentFreq".
    if (european) {
        const LONG other = listBand == 0 ? 1 : 0;
        Key defaults;
        DWORD otherMin = 0, otherMax = 0;
        if (RegOpenKeyExA(slots.h, other == 1 ? "Cable" : "Air", 0, KEY_READ, &defaults.h) != ERROR_SUCCESS ||
            !ReadDword(defaults.h, "MinChannel", &otherMin) || !ReadDword(defaults.h, "MaxChannel", &otherMax)) {
            std::memcpy(b.CountryStandards, savedStandards, sizeof savedStandards);
            return fail();
        }
        MinChannel(b, other) = otherMin;
        MaxChannel(b, other) = otherMax;
        for (const auto& [number, frequency] : ChannelValues(defaults.h)) {
            for (std::size_t i = 0; i < slotCount; ++i) {
                CVTTunerChannel& slot = list[i];
                if (!slot.InRange(frequency) || !VTFormatChannelId(other, slot.Name, nullptr, nullptr, 0))
                    continue;
                // A free slot takes the channel directly. One that already has a channel keeps it,
                // and a copy is appended, so one frequency range can have two rows with the same
                // BaseFrequency, one per band. The search thread relies on this when it skips rows
                // with an equal base.
                if (slot.Number == 0) {
                    slot.Assign(other, number, frequency);
                } else {
                    CVTTunerChannel copy = slot;
                    copy.Added = 0;
                    if (copy.Assign(other, number, frequency))
                        list.push_back(copy);
                }
                break;
            }
        }
    }
    // The appended copies must move into place: VTGetTVTFrequencyRange reads the two ends of the
    // table and the search walks it by index.
    std::stable_sort(list.begin(), list.end());
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        g_table = std::move(list);
    }
    // The name is set only after the table is in place, so VTGetTVTunerCountry keeps reporting the
    // previous country when a load fails.
    std::memset(b.CountryName, 0, sizeof b.CountryName);
    std::strncpy(b.CountryName, country, sizeof b.CountryName - 1);
    return true;
}

extern "C" {

// Tells whether the tuner of board 0 can receive the country's standards. It only reads, so it can
// be called without changing the country in use.
LONG WINAPI VTTestSetTVTunerCountry(const char* country) {
    if (!country || !g_shared || g_shared->BoardCount == 0)
        return VTAPI_FAILED;
    Key freq;
    std::string standards;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFreqKey, 0, KEY_READ, &freq.h) != ERROR_SUCCESS ||
        !CountryEntry(freq.h, country, &standards, nullptr))
        return VTAPI_FAILED;
    // The tuner type is the three bits from bit 16 up: a BoardConfig of 0x00050000 gives 5.
    const DWORD tuner = (g_shared->Boards[0].BoardConfig >> 16) & 7;
    const auto has = [&standards](const char* tag) { return standards.find(tag) != std::string::npos; };
    const auto accepts = [tuner](std::initializer_list<DWORD> types) {
        return std::find(types.begin(), types.end(), tuner) != types.end();
    };
    // The first tag that matches decides, so the order counts for an entry with several: "_BG_I_"
    // is judged as "_BG_" and refuses type 2, which "_I_" alone would accept.
    bool ok;
    if (has("_MN_"))
        ok = accepts({1, 4});
    else if (has("_BG_"))
        ok = accepts({3, 5, 7});
    else if (has("_I_"))
        ok = accepts({2, 3, 5, 7});
    else if (has("_DK_"))
        ok = accepts({3, 5, 7});
    else
        ok = accepts({3, 6, 7});
    return ok ? VTAPI_OK : VTAPI_FAILED;
}

// The country is written only after the tuner test has passed, with its terminating zero as REG_SZ
// expects.
LONG WINAPI VTSetTVTunerCountry(const char* country) {
    if (VTTestSetTVTunerCountry(country) != VTAPI_OK)
        return VTAPI_FAILED;
    Key freq;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFreqKey, 0, KEY_READ | KEY_WRITE, &freq.h) != ERROR_SUCCESS ||
        RegSetValueExA(freq.h, "Country", 0, REG_SZ, reinterpret_cast<const BYTE*>(country),
                       static_cast<DWORD>(std::strlen(country) + 1)) != ERROR_SUCCESS)
        return VTAPI_FAILED;
    // The order matters: the reset reads the "Country" value just written and rebuilds the list
    // for it, and the load then reads that list.
    return VTResetCurrentFreq(0) && VTLoadChannelTables(0) ? VTAPI_OK : VTAPI_FAILED;
}

// Copies the whole CountryName field, not just the text, so out must have room for the full field.
LONG WINAPI VTGetTVTunerCountry(char* out) {
    if (!out)
        return VTAPI_OUT_OF_RANGE;
    if (!g_shared || g_shared->BoardCount == 0)
        return VTAPI_NO_BOARD;
    std::memcpy(out, g_shared->Boards[0].CountryName, sizeof g_shared->Boards[0].CountryName);
    return VTAPI_OK;
}

LONG WINAPI VTCheckEuropeanMode() {
    return VTEuropeanMode() ? 1 : 0;
}

LONG WINAPI VTSetTVTBand(VTHANDLE handle, LONG band) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    VTAPI_BOARD& b = c->BoardRecord();
    if (b.DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    // Only air and cable have channel lists: another band would leave the list in use unusable.
    if (band != 0 && band != 1)
        return VTAPI_OUT_OF_RANGE;
    // Must be set before the reset, which takes the band from this attribute to choose between the
    // air and cable lists.
    b.AttributeTables[0][VTSLOT_TUNER_BAND].Current = band;
    return VTResetCurrentFreq(c->Board) && VTLoadChannelTables(c->Board) ? VTAPI_OK : VTAPI_FAILED;
}

// Shared by the two exports below. A load fills the limits of the band in use, and those of the
// other band only in European mode.
static LONG ChannelRange(LONG board, LONG band, DWORD* out, bool maximum) {
    if (!out || !ValidBand(band) || !VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    *out = maximum ? MaxChannel(b, band) : MinChannel(b, band);
    return VTAPI_OK;
}

LONG WINAPI VTGetTVTMinChannel(LONG board, LONG band, DWORD* out) {
    return ChannelRange(board, band, out, false);
}

LONG WINAPI VTGetTVTMaxChannel(LONG board, LONG band, DWORD* out) {
    return ChannelRange(board, band, out, true);
}

// The band argument has no name because it plays no part: the range spans the whole table. The
// upper end is the last base plus the width, one more than InRange accepts: base 8000 and width 80
// report 8080, while 8079 is the last frequency in the slot.
LONG WINAPI VTGetTVTFrequencyRange(VTHANDLE handle, LONG, DWORD* lowest, DWORD* highest) {
    if (!lowest || !highest)
        return VTAPI_OUT_OF_RANGE;
    if (!VTResolveContext(handle))
        return VTAPI_FAILED;
    const std::vector<CVTTunerChannel> table = VTChannelTableCopy();
    // front and back are undefined on an empty vector, which is what the table is before the first
    // load.
    if (table.empty())
        return VTAPI_OUT_OF_RANGE;
    *lowest = table.front().BaseFrequency;
    *highest = table.back().BaseFrequency + VTChannelBandwidth();
    return VTAPI_OK;
}

// The value of how names the input: 1 the identifier, 2 the frequency, 3 the number. The other two
// arguments receive the answer. For 2 and 3 id is an output that must hold kChannelIdSize
// characters.
LONG WINAPI VTGetTVTChannelInfo(VTHANDLE handle, LONG band, LONG how, char* id, DWORD* frequency, DWORD* number) {
    constexpr const char* kPlace = "VTGetTVTChannelInfo";
    if (!id || !frequency || !number) {
        Error("Error in the parameters (NULL pointers)", kPlace);
        return VTAPI_OUT_OF_RANGE;
    }
    if (!VTResolveContext(handle))
        return VTAPI_FAILED;
    const std::vector<CVTTunerChannel> table = VTChannelTableCopy();
    CVTTunerChannel slot;
    char line[512];
    LONG result = VTAPI_FAILED;
    switch (how) {
    case 1: {
        char wanted[kChannelIdSize];
        std::snprintf(wanted, sizeof wanted, "%s", id);
        // The lookup falls back to a slot of another band, so the band is checked again. On
        // failure frequency and number keep what the caller passed.
        if (FindInById(table, band, wanted, &slot, nullptr) && slot.Band == band) {
            *frequency = slot.Frequency;
            *number = slot.Number;
            result = VTAPI_OK;
        }
        std::snprintf(line, sizeof line, "Requesting info from ID <%s> in band %lu => Frequency: %lu, Number: %lu%s",
                      wanted, static_cast<unsigned long>(band), static_cast<unsigned long>(*frequency),
                      static_cast<unsigned long>(*number), result == VTAPI_OK ? " Succeeded" : " Failed");
        break;
    }
    case 2:
    case 3: {
        const bool found = how == 2 ? FindInByFrequency(table, band, *frequency, &slot, nullptr)
                                    : FindInByNumber(table, band, *number, &slot, nullptr);
        if (found && slot.Band == band) {
            char formed[kChannelIdSize];
            // A slot without an identifier in this band still hands "----" to the caller, but the
            // result is VTAPI_OUT_OF_RANGE and the other output stays untouched.
            if (!VTFormatChannelId(band, slot.Name, &slot, formed, sizeof formed)) {
                std::memcpy(id, formed, std::strlen(formed) + 1);
                result = VTAPI_OUT_OF_RANGE;
            } else {
                std::memcpy(id, formed, std::strlen(formed) + 1);
                if (how == 2)
                    *number = slot.Number;
                else
                    *frequency = slot.Frequency;
                result = VTAPI_OK;
            }
        }
        // On failure the log shows no identifier, because id is only an output here and need not
        // hold a string yet.
        const char* shown = result == VTAPI_OK ? id : "";
        if (how == 2)
            std::snprintf(line, sizeof line,
                          "Requesting info from Frequency <%lu> in band %lu => ID: %s, Number: %lu%s",
                          static_cast<unsigned long>(*frequency), static_cast<unsigned long>(band), shown,
                          static_cast<unsigned long>(*number), result == VTAPI_OK ? " Succeeded" : " Failed");
        else
            std::snprintf(line, sizeof line,
                          "Requesting info from Number <%lu> in band %lu => Frequency: %lu, ID: %s%s",
                          static_cast<unsigned long>(*number), static_cast<unsigned long>(band),
                          static_cast<unsigned long>(*frequency), shown, result == VTAPI_OK ? " Succeeded" : " Failed");
        break;
    }
    // Returns directly, since no trace line has been composed for an unknown flag.
    default:
        Error("Wrong flag passed", kPlace);
        return VTAPI_FAILED;
    }
    Trace(line, kPlace);
    return result;
}

// Gives a frequency to a channel of the band. If a slot of that band covers it, that channel is
// retuned; otherwise, in European mode, the slot is copied into the band under a new number. The
// change is made in a copy of the table and stored in "CurrentFreq", so later loads find it.
LONG WINAPI VTAddTVTChannel(VTHANDLE handle, LONG band, DWORD expected, DWORD frequency) {
    constexpr const char* kPlace = "VTAddTVTChannel";
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (band != 0 && band != 1)
        return VTAPI_OUT_OF_RANGE;
    std::vector<CVTTunerChannel> table = VTChannelTableCopy();
    int position = -1;
    if (!FindInByFrequency(table, band, frequency, nullptr, &position)) {
        Error("Frequency requested not found!", kPlace);
        return VTAPI_OUT_OF_RANGE;
    }
    VTAPI_BOARD& b = c->BoardRecord();
    char line[256];
    DWORD resulting = 0;
    CVTTunerChannel& slot = table[position];
    if (slot.Band == band) {
        if (slot.Frequency == frequency) {
            Trace("Frequency to add is the same as the previous one", kPlace);
            return VTAPI_OK;
        }
        // Set directly, without Assign: the lookup by frequency has already shown that it lies in
        // this slot.
        slot.Frequency = frequency;
        resulting = slot.Number;
        std::snprintf(line, sizeof line, "Replacing channel frequency => Band %lu, Number %lu, Frequency %lu",
                      static_cast<unsigned long>(band), static_cast<unsigned long>(resulting),
                      static_cast<unsigned long>(frequency));
        Trace(line, kPlace);
    } else {
        if (!VTEuropeanMode()) {
            Error("Trying to add a channel into another band, while not in european mode", kPlace);
            return VTAPI_FAILED;
        }
        // The new number follows the highest of the band: with a MaxChannel of 69 the channel
        // becomes 70.
        resulting = MaxChannel(b, band) + 1;
        CVTTunerChannel copy = slot;
        copy.Added = 0;
        if (!copy.Assign(band, resulting, frequency))
            return VTAPI_FAILED; // no number left below the highest a slot takes
        copy.Added = 1;
        table.push_back(copy);
        std::stable_sort(table.begin(), table.end());
        std::snprintf(line, sizeof line, "Adding new channel to current band => Band %lu, Number %lu, Frequency %lu",
                      static_cast<unsigned long>(band), static_cast<unsigned long>(resulting),
                      static_cast<unsigned long>(frequency));
        Trace(line, kPlace);
    }
    Key current;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kFreqKey) + "\\CurrentFreq").c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &current.h, nullptr) != ERROR_SUCCESS)
        return VTAPI_FAILED;
    // One character and then the number, the form ChannelNumberOf reads back: "F70" gives 70.
    const std::string name = "F" + std::to_string(resulting);
    if (RegSetValueExA(current.h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&frequency), 4) !=
        ERROR_SUCCESS)
        return VTAPI_FAILED;
    // An added channel raises the band's highest number even when the caller expected it, so the next one
    // does not take the same number.
    if (resulting != expected || resulting > MaxChannel(b, band)) {
        if (RegSetValueExA(current.h, "MaxChannel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&resulting), 4) !=
            ERROR_SUCCESS)
            return VTAPI_FAILED;
        MaxChannel(b, band) = resulting;
    }
    // Published last: none of the earlier returns has touched the table in use.
    std::lock_guard<std::mutex> guard(g_tableLock);
    g_table = std::move(table);
    return VTAPI_OK;
}

} // extern "C"
