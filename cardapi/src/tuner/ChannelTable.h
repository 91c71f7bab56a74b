// The tuner's channel table of this process, built from the registry's country tables, and its lookups.
#pragma once

#include "TunerChannel.h"

#include "../SharedData.h"

#include <cstddef>
#include <string>
#include <vector>

// Longest channel identifier the library writes, with its terminating zero: callers give buffers of this size.
inline constexpr std::size_t kChannelIdSize = 32;
inline constexpr DWORD kMaxChannelNumber = 200;

// Builds the table and board 0's country fields; false on the first missing key or value.
bool VTLoadChannelTables(int board);
// Replaces "CurrentFreq" with the default list of the board's band.
bool VTResetCurrentFreq(int board);

// Each fills a copy of the slot and its position in the table; false when none matches.
bool VTFindChannelByNumber(LONG band, DWORD number, CVTTunerChannel* out = nullptr, int* position = nullptr);
bool VTFindChannelByFrequency(LONG band, DWORD frequency, CVTTunerChannel* out = nullptr, int* position = nullptr);
bool VTFindChannelById(LONG band, const char* id, CVTTunerChannel* out = nullptr, int* position = nullptr);
// The same over a copy of the table.
bool VTFindChannelByFrequencyIn(const std::vector<CVTTunerChannel>& table, LONG band, DWORD frequency,
                                CVTTunerChannel* out, int* position);

// The identifier of a slot in a band into out (at most kChannelIdSize bytes with the zero, truncated); "----"
// and false when the slot has none there. out may be null.
bool VTFormatChannelId(LONG band, const std::string& name, const CVTTunerChannel* record, char* out, std::size_t size);

// A copy of this process's table (the search thread works on its own), and the slot width.
std::vector<CVTTunerChannel> VTChannelTableCopy();
DWORD VTChannelBandwidth();
// Board 0's standards lack "_MN_".
bool VTEuropeanMode();
