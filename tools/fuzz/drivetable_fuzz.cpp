// The prefix's drive table: any text parses without a fault into at most 26 drives, one per letter, and what
// is written back reads back equal.
#include "../../platform/win32/src/drivetable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

using telvio::win32::detail::ParseDriveTable;
using telvio::win32::detail::SerializeDriveTable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = ParseDriveTable(text);
    std::set<char> letters;
    for (const auto& e : entries)
        letters.insert(e.letter);
    if (entries.size() > 26 || letters.size() != entries.size()) {
        std::fprintf(stderr, "more drives than letters\n");
        std::abort();
    }
    // Fields with tabs or line ends cannot be written; the parser never makes them.
    const std::string written = SerializeDriveTable(entries);
    if (SerializeDriveTable(ParseDriveTable(written)) != written) {
        std::fprintf(stderr, "the written table does not read back equal\n");
        std::abort();
    }
    return 0;
}
