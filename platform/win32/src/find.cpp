// FindFirstFileA / FindNextFileA / FindClose: the entries of one folder that match a name or a pattern.
#include "doomed.h"
#include "fileobject.h"
#include "handletable.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/sync.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

using namespace telvio::win32::detail;

namespace {

// The pattern forms of the classic rules: "?" also matches nothing before a dot or at the end, "*." and
// "*.*" treat the last dot of a name specially.
enum Token : char {
    kStar = '*',    // any characters
    kDosStar = '<', // any characters up to the last dot of the name
    kDosQm = '>',   // one character, or nothing at a dot or at the end
    kDosDot = '"',  // a dot, or nothing at the end
};

std::string CompilePattern(const std::string& pattern) {
    std::string p = pattern;
    for (std::size_t k = 0; k < p.size(); ++k) {
        char next = k + 1 < p.size() ? p[k + 1] : '\0';
        if (p[k] == '?')
            p[k] = kDosQm;
        else if (p[k] == '.' && (next == '?' || next == '*' || next == '\0'))
            p[k] = kDosDot;
        else if (p[k] == '*' && next == '.')
            p[k] = kDosStar;
    }
    return p;
}

// Whether the compiled pattern matches the whole name. A table of "pattern from pi matches name from si",
// filled from the ends one pattern position at a time: time and memory are linear in the name for each pattern
// position, however many stars there are.
bool Matches(const std::string& p, const std::string& s) {
    const std::size_t m = s.size();
    const std::size_t lastDot = s.rfind('.');
    std::vector<char> next(m + 1, 0), row(m + 1, 0); // rows pi + 1 and pi
    next[m] = 1;                                     // the end of the pattern matches the end of the name
    for (std::size_t pi = p.size(); pi-- > 0;) {
        const char c = p[pi];
        for (std::size_t si = m + 1; si-- > 0;) {
            bool match = false;
            if (c == kStar) {
                match = next[si] || (si < m && row[si + 1]);
            } else if (c == kDosStar) {
                // Any characters up to the last dot of the name (from before it), or to the end (from after it).
                const bool stop = si == m || (lastDot != std::string::npos && si == lastDot);
                match = next[si] || (!stop && row[si + 1]);
            } else if (c == kDosQm) {
                match = (si == m || s[si] == '.') ? next[si] : next[si + 1];
            } else if (c == kDosDot) {
                match = si == m ? next[si] : (s[si] == '.' && next[si + 1]);
            } else {
                match = si < m && FoldCase(c) == FoldCase(s[si]) && next[si + 1];
            }
            row[si] = match ? 1 : 0;
        }
        next.swap(row);
    }
    return next[0] != 0;
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
    });
}

bool FillEntry(const std::string& hostPath, const std::string& windowsName, WIN32_FIND_DATAA& data) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0 && ::lstat(hostPath.c_str(), &st) != 0)
        return false;
    if (windowsName.size() >= MAX_PATH)
        return false;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = AttributesFromStat(st);
    HostTimes times{};
    if (TimesOfHostFile(-1, hostPath, times)) {
        data.ftCreationTime = times.creation;
        data.ftLastAccessTime = times.lastAccess;
        data.ftLastWriteTime = times.lastWrite;
    }
    std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    std::memcpy(data.cFileName, windowsName.c_str(), windowsName.size() + 1);
    return true;
}

class FindObject : public LocalObject {
public:
    const char* KindName() const override { return "find"; }
    std::mutex lock;
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

HANDLE FailFind(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

} // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    telvio::win32::detail::SweepDoomed();
    if (!lpFindFileData || !lpFileName)
        return FailFind(ERROR_INVALID_PARAMETER);
    if (std::strlen(lpFileName) >= MAX_PATH)
        return FailFind(ERROR_FILENAME_EXCED_RANGE);
    // The pattern is taken as written: the trailing dot of "*." has a meaning here.
    std::string text = lpFileName;
    std::size_t cut = text.find_last_of("\\/");
    if (cut == std::string::npos && text.size() >= 2 && text[1] == ':')
        cut = 1;
    std::string folder = cut == std::string::npos ? std::string(".") : text.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    if (pattern.empty())
        return FailFind(ERROR_FILE_NOT_FOUND);
    if (DWORD error = ValidateName(pattern, true))
        return FailFind(error);

    auto find = std::make_shared<FindObject>();
    if (pattern.find_first_of("*?") == std::string::npos) {
        // A plain name: that one entry, under its spelling on disk.
        ResolvedPath r = ResolveWindowsPath(lpFileName);
        if (!r.ok)
            return FailFind(r.error);
        if (r.isRoot || !r.exists)
            return FailFind(r.isRoot || r.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        std::string hostName = r.host.substr(r.host.find_last_of('/') + 1);
        WIN32_FIND_DATAA data;
        if (FillEntry(r.host, Utf8ToCp1252(hostName), data))
            find->entries.push_back(data);
    } else {
        ResolvedPath dir = ResolveWindowsPath(folder.c_str());
        if (!dir.ok)
            return FailFind(dir.error);
        if (!dir.exists || !dir.isDirectory)
            return FailFind(ERROR_PATH_NOT_FOUND);
        std::string compiled = CompilePattern(pattern);
        std::vector<std::pair<std::string, std::string>> names; // Windows name, host name
        if (DIR* d = ::opendir(dir.host.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string host = e->d_name;
                if (host == "." || host == "..")
                    continue;
                std::string windows = Utf8ToCp1252(host);
                if (Matches(compiled, windows))
                    names.emplace_back(windows, host);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
        // Folders other than a drive root list themselves and their parent first.
        if (!dir.isRoot) {
            std::vector<std::pair<std::string, std::string>> dots;
            for (const char* name : {".", ".."})
                if (Matches(compiled, name))
                    dots.emplace_back(name, name);
            names.insert(names.begin(), dots.begin(), dots.end());
        }
        for (const auto& [windows, host] : names) {
            WIN32_FIND_DATAA data;
            std::string hostPath = dir.host + (dir.host.back() == '/' ? "" : "/") + host;
            if (FillEntry(hostPath, windows, data))
                find->entries.push_back(data);
        }
    }
    if (find->entries.empty())
        return FailFind(ERROR_FILE_NOT_FOUND);
    *lpFindFileData = find->entries[0];
    find->next = 1;
    HANDLE handle = InsertLocalObject(find);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto find = LookupLocal<FindObject>(hFindFile);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(find->lock);
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (!LookupLocal<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(hFindFile);
}
