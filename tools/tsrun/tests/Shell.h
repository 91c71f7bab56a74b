// What a shell command writes to its standard output, for the tsrun tests.
#pragma once

#include "testing/Probe.h"

#include <string>

namespace tooltest {

inline std::string Shell(const std::string& command) {
    return telvio::testing::RunCommand(command);
}

} // namespace tooltest
