/*
 * Turns Windows path strings into host paths and back. A path is first normalised to a root and a
 * list of components, with the remembered current directory filling in what the text leaves out;
 * the resolver then validates the names, finds the drive's host folder and walks down it, matching
 * names without regard to case. Windows text is code page 1252 and host names are UTF-8, so names
 * are converted on the way through. The current directories are shared state behind one mutex,
 * worked out on first use and again after the prefix listener has fired.
 */
#include "pathmap.h"
#include "drivetable.h"

#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/prefix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

// Code points of 0x80..0x9F in code page 1252; the five unassigned bytes map to the C1 control of the same value,
// so the conversion is reversible.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough for the callers here, as the largest value in the table above is 0x2122.
// 0x20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// 0x80..0x9F goes through the table search too: 0x0081 is found at index 1 and gives byte 0x81,
// while 0x0080 is not in the table and gives '?'.
char Cp1252FromCodePoint(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char UpperDrive(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsDriveLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The test for a final '/' keeps the root "/" of Z: from giving "//name".
std::string JoinHost(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// --- Current directory ---

struct CwdState {
    // Not recursive: code that runs under it must not call CurrentDirectory or
    // DriveCurrentDirectory, which take it themselves.
    std::mutex lock;
    bool initialised = false;
    std::string cwd;
    // Keyed by upper-case letter; the values are full paths.
    std::map<char, std::string> perDrive;
};

void ResetCurrentDirectory();

// The function-local static registers the reset listener once, whichever caller comes first.
CwdState& Cwd() {
    static CwdState state;
    static bool listening = [] {
        AddPrefixListener(&ResetCurrentDirectory);
        return true;
    }();
    (void)listening;
    return state;
}

// Leaves cwd itself alone: with the flag down, InitialiseCwd overwrites it before it is read
// again.
void ResetCurrentDirectory() {
    auto& st = Cwd();
    std::lock_guard<std::mutex> guard(st.lock);
    st.initialised = false;
    st.perDrive.clear();
}

// Caller holds st.lock.
void InitialiseCwd(CwdState& st) {
    if (st.initialised)
        return;
    st.initialised = true;
    // Stands when getcwd fails or when the host folder can be named through Z: only.
    st.cwd = "C:\\";
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) {
        // Runs under st.lock, so this conversion has to work from the drive roots and must not ask
        // for the current directory.
        std::string windows = WindowsPathForHost(buf);
        if (windows.size() >= 3 && windows[0] != 'Z')
            st.cwd = windows;
    }
    st.perDrive[st.cwd[0]] = st.cwd;
}

// Expects an upper-case letter. A drive without a remembered folder starts at its root and gets no
// entry.
std::string DriveCurrentDirectory(char drive) {
    auto& st = Cwd();
    std::lock_guard<std::mutex> guard(st.lock);
    InitialiseCwd(st);
    auto it = st.perDrive.find(drive);
    if (it != st.perDrive.end())
        return it->second;
    return std::string(1, drive) + ":\\";
}

// --- Normalisation ---

struct Normalised {
    DWORD error = 0;
    std::string root;    // "C:\" or "\\server\share" or "\\.\" (device)
    bool device = false; // \\.\ name: kept as it is
    bool unc = false;
    std::vector<std::string> components; // after the root, "." and ".." resolved
    bool trailingSeparator = false;
};

// Appends to what `out` already holds, so a relative path can climb out of the base pushed before
// it: "Dir\Sub" followed by "..\x" leaves Dir, x. Empty pieces between doubled separators are
// dropped.
void PushComponents(std::string_view text, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = i;
        while (j < text.size() && !IsSeparator(text[j]))
            ++j;
        std::string comp(text.substr(i, j - i));
        if (comp == "..") {
            // At the root there is nothing to remove, so "C:\..\x" is "C:\x".
            if (!out.empty())
                out.pop_back();
        } else if (comp != "." && !comp.empty()) {
            // Windows drops trailing dots and spaces of a name ("file." is "file").
            while (!comp.empty() && (comp.back() == '.' || comp.back() == ' '))
                comp.pop_back();
            // A name of dots alone, such as "...", is used up by the trimming and adds nothing.
            if (!comp.empty())
                out.push_back(std::move(comp));
        }
        // Steps over the separator; after the last piece i is size + 1, which ends the loop.
        i = j + 1;
    }
}

// Splits a path by its form. With D:\Games current, "\x" gives D:\x, "x" gives D:\Games\x, and
// "C:x" starts from the folder remembered for C:. Whether the target exists plays no part here.
Normalised Normalise(std::string_view in) {
    Normalised n;
    if (in.empty()) {
        n.error = ERROR_PATH_NOT_FOUND;
        return n;
    }
    std::string_view rest;
    if (in.size() >= 2 && IsSeparator(in[0]) && IsSeparator(in[1])) {
        if (in.size() >= 4 && (in[2] == '.' || in[2] == '?') && IsSeparator(in[3])) {
            // "\\?\C:\Dir" is an ordinary drive path behind a prefix, so the prefix is cut and the
            // rest starts over.
            if (in[2] == '?' && in.size() >= 6 && IsDriveLetter(in[4]) && in[5] == ':')
                return Normalise(in.substr(4));
            n.device = true;
            n.root = "\\\\.\\";
            n.components.emplace_back(in.substr(4));
            return n;
        }
        // \\server\share\rest
        n.unc = true;
        // Server and share go into the root, so ".." cannot climb above the share:
        // "\\srv\pub\a\..\..\b" keeps the root "\\srv\pub" and the one component b.
        std::size_t i = 2, parts = 0;
        n.root = "\\\\";
        while (i < in.size() && parts < 2) {
            std::size_t j = i;
            while (j < in.size() && !IsSeparator(in[j]))
                ++j;
            if (parts == 1)
                n.root += '\\';
            n.root += in.substr(i, j - i);
            ++parts;
            i = j + 1;
        }
        rest = i < in.size() ? in.substr(i) : std::string_view();
        PushComponents(rest, n.components);
        n.trailingSeparator = !rest.empty() && IsSeparator(rest.back()) && !n.components.empty();
        return n;
    }
    std::string base;
    if (in.size() >= 2 && IsDriveLetter(in[0]) && in[1] == ':') {
        char drive = UpperDrive(in[0]);
        rest = in.substr(2);
        if (!rest.empty() && IsSeparator(rest[0]))
            base = std::string(1, drive) + ":\\";
        else
            base = DriveCurrentDirectory(drive);
    } else if (IsSeparator(in[0])) {
        base = CurrentDirectory().substr(0, 3);
        rest = in;
    } else {
        base = CurrentDirectory();
        rest = in;
    }
    // base starts with "X:\" in each branch, so both cuts at 3 are in range.
    n.root = base.substr(0, 3);
    PushComponents(std::string_view(base).substr(3), n.components);
    PushComponents(rest, n.components);
    // Judged by the text given, not by the base. A path that collapses to its root gets no flag,
    // since a drive root carries its own separator.
    n.trailingSeparator = !rest.empty() && IsSeparator(rest.back()) && !n.components.empty();
    return n;
}

std::string Join(const Normalised& n) {
    std::string out = n.root;
    for (std::size_t i = 0; i < n.components.size(); ++i) {
        // Drive roots end in "\" already and a UNC root does not, hence the test before the first
        // component.
        if (i > 0 || (!out.empty() && out.back() != '\\'))
            out += '\\';
        out += n.components[i];
    }
    if (n.trailingSeparator)
        out += '\\';
    return out;
}

// The host name in `dir` that matches `name` (code page 1252) case-insensitively: the exact spelling when it
// exists, else the first matching entry in sorted order; empty when there is none.
std::string FindEntry(const std::string& dir, const std::string& name) {
    std::string exact = Cp1252ToUtf8(name);
    struct stat st;
    // An exact spelling needs no directory scan. lstat also finds a link whose target is gone.
    if (::lstat(JoinHost(dir, exact).c_str(), &st) == 0)
        return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        // readdir has no fixed order, so the smallest name is kept to make the choice repeatable:
        // with "README" and "ReadMe" present, "readme" finds "README". Host characters outside the
        // code page convert to '?', which the resolver has already refused in `name`, so they
        // cannot match.
        if (EqualNoCase(Utf8ToCp1252(entry), name) && (best.empty() || entry < best))
            best = entry;
    }
    ::closedir(d);
    return best;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsDir(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Meant for a single component: separators are not tested, because Normalise has already split the
// path at them.
DWORD ValidateName(std::string_view name, bool wildcards) {
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and fail the test
        // for control characters.
        auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|')
            return ERROR_INVALID_NAME;
        if ((c == '*' || c == '?') && !wildcards)
            return ERROR_INVALID_NAME;
    }
    return 0;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            AppendUtf8(out, kCp1252High[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

// Characters that code page 1252 lacks become '?', so different host names can convert to the same
// text.
std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Number of continuation bytes the lead byte announces; -1 marks a byte that cannot start
        // a sequence.
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool valid = extra > 0;
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        out += Cp1252FromCodePoint(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

char FoldCase(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 0x20);
    // These letters lie 0x20 above their capitals. 0xF7 is the division sign and would turn into
    // 0xD7, the multiplication sign. 0xDF has no capital in the code page and stays as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char>(c - 0x20);
    switch (c) {
    case 0x9A:
        return static_cast<char>(0x8A);
    case 0x9C:
        return static_cast<char>(0x8C);
    case 0x9E:
        return static_cast<char>(0x8E);
    case 0xFF:
        return static_cast<char>(0x9F);
    default:
        return ch;
    }
}

// Sizes can be compared first because folding turns one byte into one byte.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// ENOENT gives ERROR_FILE_NOT_FOUND even when a folder above the file is what is missing; a caller
// that must tell the two apart can use ResolvedPath::parentExists.
DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
        return ERROR_BUSY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string CurrentDirectoryOfDrive(char driveLetter) {
    return DriveCurrentDirectory(UpperDrive(driveLetter));
}

namespace {

// Holds the rules for both DriveHostRoot overloads; the result of `lookup` must test as a bool and
// lead to a DriveEntry through "->".
template <class Lookup> std::string HostRootThrough(char driveLetter, const Lookup& lookup) {
    if (!IsDriveLetter(driveLetter))
        return {};
    char d = UpperDrive(driveLetter);
    if (d == 'Z')
        return "/";
    if (d != 'C') {
        // An entry decides alone: if its folder is missing the drive does not exist, and the
        // prefix folder of that letter is not tried.
        if (auto entry = lookup(d))
            return IsDir(entry->host) ? entry->host : std::string();
    }
    std::string root = DriveRoot(d);
    // C: is returned without a look at the disk, so paths on it still resolve when its folder is
    // missing.
    if (d == 'C' || IsDir(root))
        return root;
    return {};
}

} // namespace

std::string DriveHostRoot(char driveLetter) {
    return HostRootThrough(driveLetter, [](char d) { return LookupDriveEntry(d); });
}

std::string DriveHostRoot(char driveLetter, const std::vector<DriveEntry>& table) {
    // The pointer leads into the caller's table and is used before this call returns. Entries need
    // upper-case letters to be found, and the first one for a letter wins.
    return HostRootThrough(driveLetter, [&table](char d) -> const DriveEntry* {
        for (const DriveEntry& e : table)
            if (e.letter == d)
                return &e;
        return nullptr;
    });
}

std::string CurrentDirectory() {
    auto& st = Cwd();
    std::lock_guard<std::mutex> guard(st.lock);
    InitialiseCwd(st);
    return st.cwd;
}

void SetCurrentDirectoryPath(const std::string& fullWindowsPath, const std::string& hostPath) {
    {
        auto& st = Cwd();
        std::lock_guard<std::mutex> guard(st.lock);
        // Has to come before the assignment: with the flag still down, the next reader would
        // initialise and overwrite the new folder.
        InitialiseCwd(st);
        st.cwd = fullWindowsPath;
        // The path must begin with an upper-case letter, the form lookups use;
        // ResolvedPath::windows does.
        st.perDrive[fullWindowsPath[0]] = fullWindowsPath;
    }
    // The host process follows, so that children started without a folder of their own inherit it.
    if (::chdir(hostPath.c_str()) != 0) {
        // The Windows current directory is what counts; a host folder that vanished meanwhile changes nothing.
    }
}

// Gives an empty string for null or a path Normalise rejects. Names are not validated and nothing
// has to exist.
std::string FullWindowsPath(const char* windowsPath) {
    if (!windowsPath)
        return {};
    Normalised n = Normalise(windowsPath);
    if (n.error)
        return {};
    if (n.device)
        return n.root + n.components.front();
    return Join(n);
}

// Normalises, validates, then walks down the host folders. A missing target is no error: ok is
// true, exists is false and host says where it would be. If C: holds just "Program Files",
// "c:\program files\x\y.txt" gives a host path ending in "Program Files/x/y.txt" with parentExists
// false.
ResolvedPath ResolveWindowsPath(const char* windowsPath, const PathOptions& options) {
    ResolvedPath r;
    if (!windowsPath || !*windowsPath) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    if (std::strlen(windowsPath) > options.maxLength) {
        r.error = ERROR_FILENAME_EXCED_RANGE;
        return r;
    }
    Normalised n = Normalise(windowsPath);
    if (n.error) {
        r.error = n.error;
        return r;
    }
    if (n.device) {
        r.error = ERROR_FILE_NOT_FOUND;
        return r;
    }
    if (n.unc) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    // Done before the walk, so a bad name is reported even when a folder ahead of it is missing.
    for (const std::string& comp : n.components) {
        if (DWORD e = ValidateName(comp, false)) {
            r.error = e;
            return r;
        }
    }
    // Moved out of n so that Join leaves the separator off: "C:\Dir\" is stored as "C:\Dir".
    r.trailingSeparator = n.trailingSeparator;
    n.trailingSeparator = false;
    r.windows = Join(n);
    // Checked again because a short relative name can outgrow the limit once the current directory
    // is in front of it.
    if (r.windows.size() > options.maxLength) {
        r.error = ERROR_FILENAME_EXCED_RANGE;
        return r;
    }
    r.drive = n.root[0];
    std::string root = DriveHostRoot(r.drive);
    if (root.empty()) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.isRoot = n.components.empty();
    std::string cur = root;
    bool present = IsDir(root);
    // These values remain for a drive root, where the loop does not run.
    r.parentExists = present;
    r.hostParent = root;
    for (std::size_t i = 0; i < n.components.size(); ++i) {
        const std::string& comp = n.components[i];
        bool last = i + 1 == n.components.size();
        // Taken before cur moves on, so they describe the folder that holds the last component.
        if (last) {
            r.hostParent = cur;
            r.parentExists = present;
            r.lastName = comp;
        }
        std::string match;
        if (present)
            match = FindEntry(cur, comp);
        // From the first missing component on, present stays false and the rest is appended as
        // given, without directory reads.
        if (match.empty()) {
            present = false;
            match = Cp1252ToUtf8(comp);
        }
        cur = JoinHost(cur, match);
        // A file in the middle of the path ends the matching; the last component is left to the
        // stat below.
        if (present && !last)
            present = IsDir(cur);
    }
    r.host = cur;
    struct stat st;
    // A link without a target passes FindEntry but fails here, so it counts as not existing.
    if (present && ::stat(cur.c_str(), &st) == 0) {
        r.exists = true;
        r.isDirectory = S_ISDIR(st.st_mode);
    }
    r.ok = true;
    return r;
}

HostPath MapWindowsPath(const char* windowsPath) {
    ResolvedPath r = ResolveWindowsPath(windowsPath);
    HostPath h;
    h.ok = r.ok;
    h.error = r.error;
    h.path = r.host;
    return h;
}

std::string WindowsPathForHost(const std::string& hostPath) {
    std::error_code ec;
    // The drive roots below are made canonical as well, so links on either side do not spoil the
    // comparison. The tail of the path need not exist.
    std::string host = std::filesystem::weakly_canonical(std::filesystem::absolute(hostPath, ec), ec).string();
    if (ec || host.empty())
        host = hostPath;
    // Z: is left to the fallback at the end. Where one drive's folder lies inside another's, the
    // earlier letter wins.
    for (char letter = 'A'; letter < 'Z'; ++letter) {
        std::string root = DriveHostRoot(letter);
        if (root.empty())
            continue;
        std::string canonical = std::filesystem::weakly_canonical(root, ec).string();
        if (ec)
            continue;
        // The '/' test keeps "/p/drive_cd" from matching "/p/drive_c". With that root for C:,
        // "/p/drive_c/Games/a.txt" gives "C:\Games\a.txt" and the root itself gives "C:\".
        if (host == canonical || (host.size() > canonical.size() && host.compare(0, canonical.size(), canonical) == 0 &&
                                  host[canonical.size()] == '/')) {
            std::string out = std::string(1, letter) + ":";
            std::string rest = Utf8ToCp1252(host.substr(canonical.size()));
            std::replace(rest.begin(), rest.end(), '/', '\\');
            return out + (rest.empty() ? "\\" : rest);
        }
    }
    return WindowsPathFromHost(Utf8ToCp1252(host));
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

// Writes both outputs either way: error is 0 on success, and hostPath is cleared on failure.
bool HostPathFromWindows(const char* windowsPath, std::string& hostPath, unsigned& error) {
    detail::HostPath mapped = detail::MapWindowsPath(windowsPath);
    error = mapped.ok ? 0 : mapped.error;
    hostPath = mapped.ok ? mapped.path : std::string();
    return mapped.ok;
}

std::string Cp1252ToUtf8(std::string_view text) {
    return detail::Cp1252ToUtf8(text);
}

} // namespace telvio::win32
