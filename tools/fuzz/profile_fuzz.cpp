// The profile-file parser: any file reads without a fault through every query, and a value written into it
// reads back.
#include "MemoryTemp.h"

#include "win32/prefix.h"
#include "win32/profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Root of the temporary tree, set once at start; the file written below its drive_c folder is the
// one the queries open as kFile.
std::string g_prefix;
const char kFile[] = "C:\\fuzz.ini";

void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

// The names of a zero-separated list, as GetPrivateProfileString gives them.
std::vector<std::string> Names(const char* list, DWORD length) {
    // Length bounds where a name may start, not where it ends, so the list must be
    // zero-terminated. With "a", zero, "bc", zero and a length of 5, names start at 0 and 2, and
    // the next position, 5, ends the loop. An empty name ends it too.
    std::vector<std::string> out;
    for (DWORD i = 0; i < length && list[i];) {
        out.emplace_back(list + i);
        i += static_cast<DWORD>(out.back().size()) + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_prefix = templ;
    telvio::win32::SetPrefixRootForTesting(g_prefix);
    std::atexit(&RemovePrefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string host = g_prefix + "/drive_c/fuzz.ini";
    if (std::FILE* f = std::fopen(host.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Static because 70000 bytes are much for a stack. Each query overwrites it, so Names copies
    // the list out before the next call.
    static char buffer[70000];
    // A null section name asks for the names of all sections; below, a null key asks for the keys
    // of one section.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, kFile);
    std::vector<std::string> sections = Names(buffer, n);
    // With at most 20 sections of 20 keys each, and three queries a key, one input costs no more
    // than 1200 key queries.
    if (sections.size() > 20)
        sections.resize(20);
    for (const auto& section : sections) {
        n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer, sizeof buffer, kFile);
        std::vector<std::string> keys = Names(buffer, n);
        if (keys.size() > 20)
            keys.resize(20);
        for (const auto& key : keys) {
            // Eight bytes hold seven characters and the zero, so longer values go through the
            // truncating path that the large buffer seldom reaches.
            char small[8];
            GetPrivateProfileStringA(section.c_str(), key.c_str(), "none", buffer, sizeof buffer, kFile);
            GetPrivateProfileStringA(section.c_str(), key.c_str(), "none", small, sizeof small, kFile);
            GetPrivateProfileIntA(section.c_str(), key.c_str(), -1, kFile);
        }
    }
    // A value written into the first section (or a new one) reads back as written.
    const std::string section = sections.empty() ? std::string("Fuzz") : sections.front();
    // A refused write is accepted; only a write reported as done has to read back.
    if (WritePrivateProfileStringA(section.c_str(), "Fuzz Written", "value 42", kFile)) {
        n = GetPrivateProfileStringA(section.c_str(), "Fuzz Written", "", buffer, sizeof buffer, kFile);
        if (std::string(buffer, n) != "value 42") {
            std::fprintf(stderr, "a written value reads back as \"%.*s\"\n", static_cast<int>(n), buffer);
            std::abort();
        }
    }
    return 0;
}
