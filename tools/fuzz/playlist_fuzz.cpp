// Playlist files (".vpf"): any file loads without a fault, keeps only lines naming existing media files, and
// what it loaded saves and loads back to the same entries; the play order stays a permutation when shuffled.
#include "PlayList.h"

#include "win32/prefix.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Root of the temporary tree, set once at start and used by every input; what is written to its
// drive_c folder is what the list opens under "C:\".
std::string g_prefix;

// Runs at exit; with the error code argument a failed removal is ignored instead of throwing while
// the process ends.
void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

std::vector<std::string> Entries(const CPlayList& list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list.GetCount(); ++i)
        entries.emplace_back(list.GetItem(static_cast<unsigned int>(i)));
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so the path is only known after this
    // call.
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_prefix = templ;
    telvio::win32::SetPrefixRootForTesting(g_prefix);
    std::atexit(&RemovePrefix);
    // A few media files that lines can name.
    std::filesystem::create_directories(g_prefix + "/drive_c/v");
    for (const char* name : {"a.avi", "B.MPG", "c.jpg", "d.bmp", "e e.avi"})
        if (std::FILE* f = std::fopen((g_prefix + "/drive_c/v/" + name).c_str(), "wb"))
            std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::FILE* f = std::fopen((g_prefix + "/drive_c/in.vpf").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CPlayList list(3, "C:\\in.vpf");
    const std::vector<std::string> entries = Entries(list);
    for (const std::string& e : entries)
        if (!list.IsValidFile(e.c_str()))
            std::abort();
    // Saving under a second name keeps the reload from reading the fuzzed input instead of what
    // Save wrote.
    list.SetFileName("C:\\out.vpf");
    list.Save();
    CPlayList again(3, "C:\\out.vpf");
    if (Entries(again) != entries) {
        std::fprintf(stderr, "the playlist did not load back as saved\n");
        std::abort();
    }
    // The seed is the input's length, so a failing input asks for the same shuffle when it is run
    // again.
    again.SeedShuffle(size);
    again.Shuffle(1);
    std::vector<std::string> shuffled = Entries(again);
    std::vector<std::string> sorted = entries;
    // Order may differ after the shuffle but the entries may not: sorted copies show a lost or
    // doubled one, as a, b, b does not equal a, a, b.
    std::sort(shuffled.begin(), shuffled.end());
    std::sort(sorted.begin(), sorted.end());
    if (shuffled != sorted)
        std::abort();
    if (!again.IsEmpty()) {
        // Removing entry 0 needs a list that is not empty; the step back then starts from whatever
        // position the removal left.
        again.GotoNextFile(1);
        again.RemoveFile(0);
        again.GotoPreviousFile(1);
    }
    return 0;
}
