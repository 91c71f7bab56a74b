// The entries that answer "not supported" for now: name, result.
#pragma once

struct UnsupportedEntry {
    const char* name;
    int arguments;
    long result;
};

inline constexpr UnsupportedEntry kUnsupported[] = {
    {"VTSetTVTChannel", 2, 36},
    {"VTSetTVTFrequency", 3, 0},
    {"VTSetTVTBand", 2, 36},
    {"VTGetTVTMinChannel", 3, 36},
    {"VTGetTVTMaxChannel", 3, 36},
    {"VTGetTVTFrequencyRange", 4, 36},
    {"VTAddTVTChannel", 4, 36},
    {"VTSearchNextTVTChannel", 6, 36},
    {"VTGetTVTChannelInfo", 6, 36},
    {"VTGetTVTunerCountry", 1, 36},
    {"VTTestSetTVTunerCountry", 1, 1},
    {"VTSetTVTunerCountry", 1, 36},
    {"VTCheckEuropeanMode", 0, 0},
};
