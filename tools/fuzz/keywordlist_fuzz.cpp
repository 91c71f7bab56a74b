// The keyword file "KeywordList.dat": any file loads without a fault, and what it loaded saves and loads back
// to the same words (those without a zero byte, which a text line cannot carry).
#include "MemoryTemp.h"

#include "KeywordList.h"

#include "win32/prefix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string g_prefix;

void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

std::vector<std::string> Words(CKeywordList& list) {
    std::vector<std::string> words;
    list.GotoBeginning();
    for (int i = 0; i < list.GetCount(); ++i, list.GotoNextWord()) {
        const CString w = list.GetCurrentWord();
        words.emplace_back(static_cast<LPCSTR>(w), static_cast<size_t>(w.GetLength()));
    }
    return words;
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
    std::filesystem::create_directories(g_prefix + "/drive_c");
    if (std::FILE* f = std::fopen((g_prefix + "/drive_c/KeywordList.dat").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    static CKeywordList* list = new CKeywordList; // never destroyed: the platform goes first at exit
    if (!list->LoadList("C:\\KeywordList.dat"))
        return 0;
    std::vector<std::string> words = Words(*list);
    for (const std::string& w : words)
        if (w.find('\0') != std::string::npos)
            return 0;
    list->SaveList("C:\\copy.dat");
    list->LoadList("C:\\copy.dat");
    if (Words(*list) != words) {
        std::fprintf(stderr, "the keywords did not load back as saved\n");
        std::abort();
    }
    return 0;
}
