// A target's default for the longest input: readers of streams and texts cost the fuzzer time in proportion to
// the input, while their states are all reached within a few units (packs, frames, lines). A seed of whole files
// is cut to the default as libFuzzer loads it, and no mutation grows past it. A -max_len given on the command
// line still wins: libFuzzer reads its flags in order and the default goes first. A file run on its own is cut too:
// give a -max_len to run a longer one whole.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

namespace fuzz {

inline void DefaultMaxLength(int* argc, char*** argv, unsigned bytes) {
    static char flag[32];
    std::snprintf(flag, sizeof flag, "-max_len=%u", bytes);
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), flag);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

} // namespace fuzz
