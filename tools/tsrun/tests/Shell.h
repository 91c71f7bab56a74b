// What a shell command writes to its standard output, for the tsrun tests.
#pragma once

#include <cstdio>
#include <string>

namespace tooltest {

inline std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[65536];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

} // namespace tooltest
