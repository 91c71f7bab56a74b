// The open and save dialogs take what a user types: any name either is refused (the dialog is cancelled with
// no error) or gives a full path on a drive of the prefix, in a folder that exists, with no "." or ".." parts,
// that fits the buffer. Every input goes through the dialog's check of a typed name; every 64th also through a
// real dialog, which is slow to open and close. Seed it with seeds/filedialog (names of each kind for each
// dialog).
#include "shell/commdlg.h"
#include "shell/testhooks_filedlg.h"

#include "user/winuser.h"
#include "win32/file.h"
#include "win32/paths.h"
#include "win32/prefix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string g_prefix;

void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

[[noreturn]] void Fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "%s: %s\n", what, path.c_str());
    std::abort();
}

constexpr char kFilters[] = "AVI (*.avi)\0*.avi\0All (*.*)\0*.*\0\0";

// A chosen path: full, on a drive of the prefix, no empty, "." or ".." parts, in a folder that exists.
void CheckChosen(const std::string& path, std::size_t nameOffset) {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\' || path[0] < 'A' || path[0] > 'Z')
        Fail("not a full path", path);
    if (!((GetLogicalDrives() >> (path[0] - 'A')) & 1))
        Fail("not a drive of the prefix", path);
    std::string part;
    for (char c : path.substr(3) + "\\") {
        if (c != '\\') {
            part += c;
            continue;
        }
        if (part.empty() || part == "." || part == "..")
            Fail("parts left unresolved", path);
        part.clear();
    }
    if (nameOffset > path.size())
        Fail("offsets outside the path", path);
    const std::string folder = path.substr(0, nameOffset > 3 ? nameOffset - 1 : 3);
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail("the folder does not exist", path);
}

// The check alone, with what the dialog below shows: the folder of its start name and the filter scripted.
void ThroughTheCheck(const std::string& typed, bool save, DWORD flags, int filterIndex, const char* defExt) {
    telvio::shell::FileNameCheck check;
    check.save = save;
    check.flags = flags;
    check.filters = {{"AVI (*.avi)", "*.avi"}, {"All (*.*)", "*.*"}};
    check.filter = filterIndex >= 1 && filterIndex <= 2 ? filterIndex - 1 : 0;
    check.defaultExtension = defExt ? defExt : "";
    check.folder = "C:\\Rec";
    const telvio::shell::FileNameVerdict verdict = telvio::shell::CheckFileNameForTesting(typed, check);
    switch (verdict.kind) {
    case telvio::shell::FileNameVerdict::kNothing:
        if (typed.find_first_not_of(' ') != std::string::npos)
            Fail("a name taken for nothing", typed);
        break;
    case telvio::shell::FileNameVerdict::kRefused:
        if (verdict.text.empty())
            Fail("a refusal without a message", typed);
        break;
    case telvio::shell::FileNameVerdict::kPatterns:
        if (verdict.text.find_first_of("*?") == std::string::npos)
            Fail("patterns without a wildcard", verdict.text);
        break;
    case telvio::shell::FileNameVerdict::kFolder: {
        const DWORD attributes = GetFileAttributesA(verdict.text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            Fail("a folder to enter that is none", verdict.text);
        break;
    }
    case telvio::shell::FileNameVerdict::kChosen: {
        const std::size_t slash = verdict.text.rfind('\\');
        CheckChosen(verdict.text, slash == std::string::npos ? verdict.text.size() + 1 : slash + 1);
        if (!save && (flags & OFN_FILEMUSTEXIST) && GetFileAttributesA(verdict.text.c_str()) == INVALID_FILE_ATTRIBUTES)
            Fail("a missing file chosen to open", verdict.text);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_prefix = templ;
    telvio::win32::SetPrefixRootForTesting(g_prefix);
    std::atexit(&RemovePrefix);
    std::filesystem::create_directories(g_prefix + "/drive_c/Rec/Sub");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 600)
        return 0;
    // The first byte picks the dialog and its flags; the rest is typed.
    const std::uint8_t mode = data[0];
    const std::string typed(reinterpret_cast<const char*>(data + 1), size - 1);
    if (typed.find('\0') != std::string::npos)
        return 0;
    const bool save = (mode & 0x40) != 0;
    const int filterIndex = (mode >> 4) & 3;
    const char* defExt = (mode & 2) ? "avi" : nullptr;
    const DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | ((mode & 1) ? OFN_FILEMUSTEXIST : 0);
    ThroughTheCheck(typed, save, flags, filterIndex, defExt);
    static unsigned long inputs = 0;
    if (inputs++ % 64 != 0)
        return 0;

    telvio::shell::ResetFileDialogScriptsForTesting();
    telvio::shell::ScriptFileDialogForTesting({true, typed, filterIndex, (mode & 8) != 0});
    char file[MAX_PATH] = "C:\\Rec\\start";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilters;
    ofn.lpstrFile = file;
    ofn.nMaxFile = (mode & 4) ? 40 : MAX_PATH;
    ofn.lpstrDefExt = defExt;
    ofn.Flags = flags;
    const BOOL chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    const DWORD error = CommDlgExtendedError();
    // The record of the dialog goes with its input: an input that ends holding more memory than it began with is
    // run a second time to look for a leak.
    telvio::shell::ResetFileDialogScriptsForTesting();
    if (!chosen) {
        if (error != 0 && error != FNERR_BUFFERTOOSMALL)
            Fail("unexpected error", std::to_string(error));
        return 0;
    }
    const std::string path = file;
    if (path.size() + 1 > ofn.nMaxFile)
        Fail("longer than the buffer", path);
    if (ofn.nFileExtension > path.size())
        Fail("offsets outside the path", path);
    CheckChosen(path, ofn.nFileOffset);
    return 0;
}
