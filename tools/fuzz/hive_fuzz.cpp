// The registry hive parser: any text loads without a fault, and what is written back reads back equal. Seed it
// with seeds/hive (the start of the hive the install step writes, and a hand-written one of every kind of line).
#include "InputLength.h"

#include "../../platform/win32/src/hive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using telvio::win32::detail::Hive;
using telvio::win32::detail::ParseReport;

// Some dozens of lines hold every kind of section and value; a whole hive as a seed is cut there.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::DefaultMaxLength(argc, argv, 4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Hive hive;
    hive.Parse(text);
    const std::string written = hive.Serialize("fuzz");

    Hive again;
    ParseReport report;
    again.Parse(written, &report);
    if (report.skippedLines != 0) {
        std::fprintf(stderr, "the written hive has %zu lines that do not read back\n", report.skippedLines);
        std::abort();
    }
    if (again.Serialize("fuzz") != written) {
        std::fprintf(stderr, "the written hive does not read back equal\n");
        std::abort();
    }
    return 0;
}
