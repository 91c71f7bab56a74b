// The open and save dialogs take what a user types: any name either is refused (the dialog is cancelled with
// no error) or gives a full path on a drive of the prefix, in a folder that exists, with no "." or ".." parts,
// that fits the buffer. Seed it with seeds/filedialog (names of each kind for each dialog).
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
    telvio::shell::ResetFileDialogScriptsForTesting();
    telvio::shell::ScriptFileDialogForTesting({true, typed, (mode >> 4) & 3, (mode & 8) != 0});
    char file[MAX_PATH] = "C:\\Rec\\start";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "AVI (*.avi)\0*.avi\0All (*.*)\0*.*\0\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = (mode & 4) ? 40 : MAX_PATH;
    ofn.lpstrDefExt = (mode & 2) ? "avi" : nullptr;
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | ((mode & 1) ? OFN_FILEMUSTEXIST : 0);
    const bool save = (mode & 0x40) != 0;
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
    const std::string folder = path.substr(0, ofn.nFileOffset > 3 ? ofn.nFileOffset - 1 : 3);
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail("the folder does not exist", path);
    if (ofn.nFileOffset > path.size() || ofn.nFileExtension > path.size())
        Fail("offsets outside the path", path);
    return 0;
}
