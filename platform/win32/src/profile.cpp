// Profile files over plain host file I/O.
#include "win32/profile.h"

#include "pathmap.h"
#include "win32/errors.h"
#include "win32/prefix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using telvio::win32::detail::EqualNoCase;

namespace {

// Returns a view into the caller's characters, so the result must not outlive them. A '\r' goes
// only from the back, and a text of nothing but blanks comes out empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Store writes only `text` back; `name` and `value` are parsed copies for lookups. A changed entry
// therefore has to be a whole new Line from Classify, since setting `value` alone would never
// reach the file.
struct Line {
    // Other covers blank lines, ';' comments and whatever stands before the first section header.
    // Such lines are kept so that a rewrite puts them back as they were.
    enum Kind { Other, Section, Entry } kind = Other;
    std::string text;  // the line as it is in the file, without its line end
    std::string name;  // section or key name
    std::string value; // entries: the value, trimmed, surrounding quotes removed
};

struct ProfileFile {
    std::vector<Line> lines;
    // One line end for the whole file: Store puts it after every line. A file that does not exist
    // yet starts with "\r\n".
    std::string eol = "\r\n";
    bool exists = false;
};

// Parses one line. `inSection` says whether a header has been seen already; without one, "a=b"
// stays Other and no lookup finds it.
Line Classify(std::string text, bool inSection) {
    Line line;
    std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '[') {
        std::size_t close = t.find(']');
        line.kind = Line::Section;
        // For "[abc]" the ']' is at 4, so three characters from position 1 give "abc". With no ']'
        // the rest of the line is the name, and text after a ']' is ignored.
        line.name =
            std::string(Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    } else if (inSection && !t.empty() && t.front() != ';') {
        line.kind = Line::Entry;
        std::size_t eq = t.find('=');
        // Without a '=' the position is npos, so the whole line becomes the key name and the value
        // stays empty.
        line.name = std::string(Trim(t.substr(0, eq)));
        if (eq != std::string_view::npos) {
            std::string_view v = Trim(t.substr(eq + 1));
            // Only one matching pair of quotes goes: "'a b'" gives "a b", which is how a value
            // keeps blanks at its ends. The size test stops a lone quote from counting as both its
            // own start and end.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            line.value = std::string(v);
        }
    }
    // Moved last, because `t` is a view into `text` and is read up to this point.
    line.text = std::move(text);
    return line;
}

// Host path of a profile file name: a bare name lives in the Windows folder.
struct Location {
    bool ok = false;
    DWORD error = 0;
    std::string host;
    bool inWindowsFolder = false;
};

// Only one of `host` and `error` has a meaning, depending on `ok`. The writer passes `error` on to
// its caller, while the reader treats a failed lookup like an absent file.
Location Locate(LPCSTR fileName) {
    Location loc;
    if (!fileName || !*fileName) {
        loc.error = ERROR_INVALID_PARAMETER;
        return loc;
    }
    std::string name = fileName;
    // "app.ini" becomes "C:\WINDOWS\app.ini", while ".\app.ini" has a separator and goes to the
    // resolver unchanged.
    if (name.find_first_of("\\/:") == std::string::npos) {
        name = "C:\\WINDOWS\\" + name;
        loc.inWindowsFolder = true;
    }
    auto r = telvio::win32::detail::ResolveWindowsPath(name.c_str());
    if (!r.ok) {
        loc.error = r.error;
        return loc;
    }
    if (r.isDirectory) {
        loc.error = ERROR_ACCESS_DENIED;
        return loc;
    }
    loc.ok = true;
    loc.host = r.host;
    return loc;
}

// Splits the file into classified lines. A file that cannot be opened gives no lines and `exists`
// false, which the callers handle like an empty profile.
ProfileFile Read(const std::string& host) {
    ProfileFile file;
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return file;
    file.exists = true;
    std::string text;
    char buf[16384];
    ssize_t n;
    // A read interrupted by a signal returns -1 with EINTR and is tried again; the inner test
    // keeps that -1 from being used as a length.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t firstEnd = text.find('\n');
    // The first line decides for the whole file. "a\r\nb\n" counts as "\r\n", and so does a text
    // with no line end at all.
    file.eol = (firstEnd == std::string::npos || (firstEnd > 0 && text[firstEnd - 1] == '\r')) ? "\r\n" : "\n";
    bool inSection = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // A last line without '\n' still counts as a line, and a '\n' at the very end adds no
        // empty line after it: "a\nb" and "a\nb\n" both give two lines.
        pos = end == std::string::npos ? text.size() : end + 1;
        Line line = Classify(std::move(raw), inSection);
        if (line.kind == Line::Section)
            inSection = true;
        file.lines.push_back(std::move(line));
    }
    return file;
}

// Index range of the first section of that name: [header, end).
std::optional<std::pair<std::size_t, std::size_t>> FindSection(const ProfileFile& f, std::string_view section) {
    // Names compare without regard to case and the first match wins, so lookups don't see a later
    // section of the same name. A header with nothing below it gives the range [i, i + 1).
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (f.lines[i].kind != Line::Section || !EqualNoCase(f.lines[i].name, section))
            continue;
        std::size_t end = i + 1;
        while (end < f.lines.size() && f.lines[end].kind != Line::Section)
            ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

// Needs `size` of at least 1, as `size - 1` would wrap at zero; GetPrivateProfileStringA returns
// early for that case. The result counts characters without the ending zero: "hello" into 4 bytes
// stores "hel" and returns 3.
DWORD CopyValue(std::string_view value, LPSTR out, DWORD size) {
    if (value.size() < size) {
        std::copy(value.begin(), value.end(), out);
        out[value.size()] = '\0';
        return static_cast<DWORD>(value.size());
    }
    std::copy(value.begin(), value.begin() + (size - 1), out);
    out[size - 1] = '\0';
    return size - 1;
}

// Writes the names one after another, each with its own zero, and one more zero to end the list.
// Like CopyValue it needs room for at least one byte.
DWORD CopyList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
    std::string all;
    for (const auto& n : names) {
        all += n;
        all += '\0';
    }
    if (all.empty()) { // an empty list is still ended by two zeros where they fit
        out[0] = '\0';
        if (size >= 2)
            out[1] = '\0';
        return 0;
    }
    // "a" and "bc" make 5 bytes with their zeros, so 6 bytes hold the full list and the result is
    // 5.
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = '\0';
        return static_cast<DWORD>(all.size());
    }
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    // A cut list must still end in two zeros, so two bytes are set aside. The same 5 bytes into a
    // buffer of 5 keep "a", zero, "b", then the two zeros, and the result is 3.
    std::memcpy(out, all.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

// Writers of the prefix's profile files take turns: one lock file for all of them.
class WriterLock {
public:
    // The mutex orders the threads of this process and the file lock orders the processes. Both
    // have to span the whole read, change and store, or two writers could start from the same old
    // content and the later one would drop the other's change.
    WriterLock() : guard_(Mutex()) {
        fd_ = ::open((telvio::win32::PrefixRoot() + "/profile.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~WriterLock() {
        // Closing the descriptor releases the file lock. The mutex is released after this body,
        // when `guard_` is destroyed, so the next thread finds the file lock already given up.
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

DWORD ErrorOfErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Writes the whole profile to a temporary file beside the target and renames it over the target.
// Readers take no lock, so the rename is what lets them see either the old file or the new one,
// never half of one. On failure the last error is set and the old file stays.
bool Store(const std::string& host, const ProfileFile& f) {
    std::string text;
    for (const auto& line : f.lines) {
        text += line.text;
        text += f.eol;
    }
    // The process id keeps processes apart, and the WriterLock held by the caller keeps threads of
    // one process from sharing the name. O_TRUNC clears a leftover of the same name.
    std::string temp = host + "." + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(ErrorOfErrno(errno));
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error is reported as a full disk. The code is
            // saved first because close and unlink may change errno.
            int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            SetLastError(ErrorOfErrno(e));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (::rename(temp.c_str(), host.c_str()) != 0) {
        SetLastError(ErrorOfErrno(errno));
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

// Answers one value, the key names of a section (no key name), or the section names (no section
// name). Every case parses the file anew, so nothing is cached between calls. The last error tells
// whether the file, and then the key, was found; the return value only counts characters.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0)
        return 0;
    Location loc = Locate(lpFileName);
    ProfileFile f = loc.ok ? Read(loc.host) : ProfileFile{};
    SetLastError(f.exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (!lpAppName) {
        std::vector<std::string> names;
        for (const auto& line : f.lines)
            if (line.kind == Line::Section)
                names.push_back(line.name);
        return CopyList(names, lpReturnedString, nSize);
    }
    // Names compare without the blanks around them, as the names in the file are read.
    const std::string_view app = Trim(lpAppName);
    auto section = FindSection(f, app);
    if (!lpKeyName) {
        // Only Entry lines count, so comments and blank lines don't appear. An absent section
        // gives the empty list.
        std::vector<std::string> names;
        if (section)
            for (std::size_t i = section->first + 1; i < section->second; ++i)
                if (f.lines[i].kind == Line::Entry)
                    names.push_back(f.lines[i].name);
        return CopyList(names, lpReturnedString, nSize);
    }
    if (section) {
        for (std::size_t i = section->first + 1; i < section->second; ++i)
            if (f.lines[i].kind == Line::Entry && EqualNoCase(f.lines[i].name, Trim(lpKeyName)))
                return CopyValue(f.lines[i].value, lpReturnedString, nSize);
    }
    // The file is there but the section or key is not. With no file the same error was already set
    // above.
    if (f.exists)
        SetLastError(ERROR_FILE_NOT_FOUND);
    std::string_view def = lpDefault ? std::string_view(lpDefault) : std::string_view();
    // Only blanks at the end go from the default, not tabs and not blanks in front. A null default
    // acts as an empty text.
    while (!def.empty() && def.back() == ' ')
        def.remove_suffix(1);
    return CopyValue(def, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    // A value no key can have tells "missing" apart from an empty value.
    static const char kMissing[] = "\x01missing\x01";
    // Longer values are cut to 63 characters, which leaves the leading digits that matter here.
    char buf[64];
    GetPrivateProfileStringA(lpAppName, lpKeyName, kMissing, buf, sizeof buf, lpFileName);
    if (std::strcmp(buf, kMissing) == 0)
        return static_cast<UINT>(nDefault);
    const char* p = buf;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long v = 0;
    // Stops at the first character that is no digit, so "12abc" gives 12 and "0x1F" gives 0. The
    // limit keeps `v` far inside its type: it can pass 32 bits by one more digit at most.
    while (*p >= '0' && *p <= '9' && v < 0x100000000LL)
        v = v * 10 + (*p++ - '0');
    // The cast wraps modulo 2^32, so "-1" comes back as 4294967295.
    return static_cast<UINT>(negative ? -v : v);
}

// Sets a key, deletes a key (no string) or deletes a section (no key name). The file is read,
// changed as a list of lines and stored again, all under one WriterLock.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    // These characters would change how the line parses when read back: a line break splits it,
    // '=' ends the key early, and ']' ends the section name early. The null test of lpAppName
    // comes first because the last strpbrk reads it.
    if (!lpAppName || (lpString && std::strpbrk(lpString, "\r\n")) ||
        (lpKeyName && (std::strpbrk(lpKeyName, "\r\n=") || *lpKeyName == '[' || *lpKeyName == ';')) ||
        std::strpbrk(lpAppName, "\r\n]")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Location loc = Locate(lpFileName);
    if (!loc.ok) {
        SetLastError(loc.error);
        return FALSE;
    }
    WriterLock lock;
    if (loc.inWindowsFolder) {
        // The Windows folder always exists for its callers.
        std::string folder = loc.host.substr(0, loc.host.rfind('/'));
        ::mkdir(folder.c_str(), 0755);
    }
    ProfileFile f = Read(loc.host);
    // Names without the blanks around them: the file's names are read that way, so a name written with them
    // would never be found again (and each write would add another section).
    const std::string app(Trim(lpAppName));
    const std::string key(lpKeyName ? Trim(lpKeyName) : std::string_view());
    auto section = FindSection(f, app);
    bool changed = false;
    if (!lpKeyName) {
        // Every section of that name goes, with its lines.
        while (section) {
            f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(section->first),
                          f.lines.begin() + static_cast<std::ptrdiff_t>(section->second));
            changed = true;
            section = FindSection(f, app);
        }
    } else if (!lpString) {
        if (section) {
            // Runs from the last line down to the one after the header, so an erase moves only
            // lines already visited. For the range [2, 5) it visits 4 and 3. All entries of that
            // name go, not just the first.
            for (std::size_t i = section->second; i-- > section->first + 1;) {
                if (f.lines[i].kind == Line::Entry && EqualNoCase(f.lines[i].name, key)) {
                    f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(i));
                    changed = true;
                }
            }
        }
    } else {
        // Goes through Classify so that `text`, `name` and `value` agree. Quotes in lpString stay
        // in the file text and are removed only when the value is read.
        Line entry = Classify(key + "=" + lpString, true);
        if (!section) {
            f.lines.push_back(Classify("[" + app + "]", false));
            f.lines.push_back(std::move(entry));
            changed = true;
        } else {
            std::size_t insertAt = section->first + 1;
            bool replaced = false;
            for (std::size_t i = section->first + 1; i < section->second; ++i) {
                if (f.lines[i].kind != Line::Entry)
                    continue;
                // Follows the last entry, so a new key goes before the blank lines or comments
                // that end the section. With the header at 4, entries at 5 and 6 and a blank line
                // at 7, it is inserted at 7.
                insertAt = i + 1;
                if (!replaced && EqualNoCase(f.lines[i].name, key)) {
                    // Compares whole lines, so "Key = 1" is rewritten as "Key=1" although the
                    // value is the same. Only the first entry of that name is replaced, as that is
                    // the one lookups return.
                    if (f.lines[i].text != entry.text) {
                        f.lines[i] = entry;
                        changed = true;
                    }
                    replaced = true;
                }
            }
            if (!replaced) {
                f.lines.insert(f.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
                changed = true;
            }
        }
    }
    // Nothing to do is a success and leaves the file alone: deleting a key from an absent file
    // does not create the file.
    if (!changed)
        return TRUE;
    return Store(loc.host, f) ? TRUE : FALSE;
}

DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString, DWORD nSize) {
    // The bare name makes Locate pick the Windows folder; the other two win.ini functions rely on
    // the same rule.
    return GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, "win.ini");
}

UINT GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) {
    return GetPrivateProfileIntA(lpAppName, lpKeyName, nDefault, "win.ini");
}

BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
    return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, "win.ini");
}
