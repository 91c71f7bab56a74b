// The entries that answer "not supported" for now: name, result.
#pragma once

struct UnsupportedEntry {
    const char* name;
    int arguments;
    long result;
};

inline constexpr UnsupportedEntry kUnsupported[] = {};
