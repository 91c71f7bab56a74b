// Version information from the version records of the prefix.
//
// prefix/version-records.txt, written by the install step, one section per file:
//   [C:\Program Files\Vorkel\Telvio\Telvio.exe]
//   type=1                      VFT_APP, VFT_DLL, VFT_DRV
//   translation=040904b0        language and code page
//   string FileVersion=1.0.0.0  the string table, in order
// The version block handed to callers: a header (magic, size, VS_FIXEDFILEINFO, translation, string count)
// followed by the strings as name\0value\0 pairs.
#include "win32/version.h"

#include "module_search.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/prefix.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

using telvio::win32::VersionRecord;
using telvio::win32::detail::EqualNoCase;

namespace {

// Answers version queries from a text file of records, and updates that file. For a query,
// FindRecord resolves the file name and picks its section out of ReadRecords, BuildBlock packs it
// into one flat block, and VerQueryValueA later finds values inside the caller's copy of that
// block. Callers normally ask for the size first and then fetch the data; each of the two calls
// reads the file and builds the block anew, as no records are cached in memory.
// SetFileVersionRecord is the writing side: it rewrites the whole file under a lock.
constexpr DWORD kBlockMagic = 0x49565654; // "TVVI"

// The size covers the header and the strings after it, so VerQueryValueA knows where the block
// ends without being told the buffer length.
struct BlockHeader {
    DWORD magic;
    DWORD size;
    VS_FIXEDFILEINFO fixed;
    DWORD translation;
    DWORD stringCount;
};
// 4 + 4 + 52 + 4 + 4 bytes, without padding; the strings begin right after, at offset 68.
static_assert(sizeof(BlockHeader) == 68, "version block header");

struct Entry {
    std::string path;
    VersionRecord record;
};

std::string RecordsPath() {
    return telvio::win32::PrefixRoot() + "/version-records.txt";
}

// A file that cannot be opened yields an empty list, so the first record can be written before the
// file exists. Lines ahead of the first section, lines without '=' and unknown keys are dropped,
// and a later rewrite does not bring them back.
std::vector<Entry> ReadRecords() {
    std::vector<Entry> entries;
    std::ifstream in(RecordsPath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            entries.push_back(Entry{line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (entries.empty())
            continue;
        VersionRecord& r = entries.back().record;
        // The first '=' splits the line, so a value may contain '=' but a name may not.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "type") {
            r.fileType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "translation") {
            // Read as hexadecimal: 040904b0 gives language 0x0409 and code page 0x04b0.
            DWORD t = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 16));
            r.language = static_cast<WORD>(t >> 16);
            r.codePage = static_cast<WORD>(t);
        } else if (key.rfind("string ", 0) == 0) {
            r.strings.emplace_back(key.substr(7), value);
        }
    }
    return entries;
}

// Produces the form ReadRecords parses. Equal entries give equal text, which lets
// SetFileVersionRecord detect a change by comparing two results.
std::string WriteRecords(const std::vector<Entry>& entries) {
    std::ostringstream out;
    out << ";; Version records of the files the install step installed.\n";
    for (const auto& e : entries) {
        char translation[16];
        // Zero padding to four digits each keeps the language in the upper half when the text is
        // parsed back.
        std::snprintf(translation, sizeof translation, "%04x%04x", e.record.language, e.record.codePage);
        out << "\n[" << e.path << "]\ntype=" << e.record.fileType << "\ntranslation=" << translation << "\n";
        for (const auto& [name, value] : e.record.strings)
            out << "string " << name << "=" << value << "\n";
    }
    return out.str();
}

// "1.2.3.4" or "1, 2, 3, 4" -> the two version words.
void ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
    unsigned parts[4] = {0, 0, 0, 0};
    int n = 0;
    const char* p = text.c_str();
    while (*p && n < 4) {
        while (*p == ' ')
            ++p;
        if (*p < '0' || *p > '9')
            break;
        // strtoul moves p past the digits. The mask keeps a part within its 16 bits, so 65537
        // becomes 1 and does not spill into its neighbour.
        parts[n++] = static_cast<unsigned>(std::strtoul(p, const_cast<char**>(&p), 10)) & 0xFFFF;
        while (*p == ' ')
            ++p;
        if (*p != '.' && *p != ',')
            break;
        ++p;
    }
    // "1, 2, 3, 4" gives 0x00010002 and 0x00030004; parts not given count as 0, so "1.2" gives
    // 0x00010002 and 0.
    ms = parts[0] << 16 | parts[1];
    ls = parts[2] << 16 | parts[3];
}

// The first match wins if a name occurs twice. The pointer refers into the record and lasts only
// as long as its strings are left alone.
const std::string* FindString(const VersionRecord& r, const char* name) {
    for (const auto& [key, value] : r.strings)
        if (EqualNoCase(key, name))
            return &value;
    return nullptr;
}

// The record of a file, found as LoadLibrary finds it; false with the error set when there is none.
bool FindRecord(LPCSTR fileName, VersionRecord& record) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto file = telvio::win32::detail::FindModuleFile(fileName);
    if (!file.ok) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    for (auto& e : ReadRecords()) {
        // Sections are matched by the resolved Windows path, not by the name the caller passed.
        if (EqualNoCase(e.path, file.windows)) {
            record = std::move(e.record);
            return true;
        }
    }
    // The file exists but has no section, which callers can tell from a missing file by the error
    // code.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
}

std::vector<BYTE> BuildBlock(const VersionRecord& r) {
    BlockHeader h{};
    h.magic = kBlockMagic;
    h.fixed.dwSignature = VS_FFI_SIGNATURE;
    h.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    // Without this string the version words keep the zeros from the initialisation of h.
    if (const std::string* v = FindString(r, "FileVersion"))
        ParseVersion(*v, h.fixed.dwFileVersionMS, h.fixed.dwFileVersionLS);
    if (const std::string* v = FindString(r, "ProductVersion"))
        ParseVersion(*v, h.fixed.dwProductVersionMS, h.fixed.dwProductVersionLS);
    h.fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    h.fixed.dwFileOS = VOS_NT_WINDOWS32;
    h.fixed.dwFileType = r.fileType;
    // The language goes in the low word here, the reverse of the text form: 040904b0 becomes
    // 0x04b00409.
    h.translation = static_cast<DWORD>(r.language) | static_cast<DWORD>(r.codePage) << 16;
    h.stringCount = static_cast<DWORD>(r.strings.size());
    // Room for the header comes first; it is filled in last, once the strings are appended and the
    // total size is known.
    std::vector<BYTE> block(sizeof h);
    for (const auto& [name, value] : r.strings) {
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
        block.insert(block.end(), value.begin(), value.end());
        block.push_back(0);
    }
    h.size = static_cast<DWORD>(block.size());
    std::memcpy(block.data(), &h, sizeof h);
    return block;
}

std::vector<std::string> SplitSubBlock(const char* sub) {
    std::vector<std::string> parts(1);
    for (const char* p = sub; *p; ++p) {
        if (*p == '\\')
            parts.emplace_back();
        else
            parts.back() += *p;
    }
    // Leading, trailing and doubled backslashes leave empty parts. With those gone, a lone
    // backslash gives no parts at all, which VerQueryValueA takes as the request for the fixed
    // info.
    std::erase_if(parts, [](const std::string& s) { return s.empty(); });
    return parts;
}

} // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle)
        *lpdwHandle = 0;
    VersionRecord record;
    if (!FindRecord(lptstrFilename, record))
        return 0;
    return static_cast<DWORD>(BuildBlock(record).size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    VersionRecord record;
    if (!FindRecord(lptstrFilename, record))
        return FALSE;
    std::vector<BYTE> block = BuildBlock(record);
    // Checked against the block built just now, since the records may have changed after the
    // caller asked for the size.
    if (dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

// The result points into the caller's block, so it must not be freed and is valid only while that
// block is.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lplpBuffer = nullptr;
    if (puLen)
        *puLen = 0;
    BlockHeader h;
    // Copied out because the caller's buffer need not be aligned for the struct.
    std::memcpy(&h, pBlock, sizeof h);
    if (h.magic != kBlockMagic || h.size < sizeof h) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    auto* base = static_cast<const BYTE*>(pBlock);
    auto found = [&](const void* p, UINT len) {
        *lplpBuffer = const_cast<void*>(p);
        if (puLen)
            *puLen = len;
        return TRUE;
    };
    std::vector<std::string> parts = SplitSubBlock(lpSubBlock);
    if (parts.empty())
        return found(base + offsetof(BlockHeader, fixed), sizeof(VS_FIXEDFILEINFO));
    if (parts.size() == 2 && EqualNoCase(parts[0], "VarFileInfo") && EqualNoCase(parts[1], "Translation"))
        return found(base + offsetof(BlockHeader, translation), sizeof(DWORD));
    if (parts.size() == 3 && EqualNoCase(parts[0], "StringFileInfo")) {
        char table[16];
        // Rebuilds the table name from the translation, so 0x04b00409 accepts only "040904b0" as
        // the second part.
        std::snprintf(table, sizeof table, "%04x%04x", h.translation & 0xFFFF, h.translation >> 16);
        if (EqualNoCase(parts[1], table)) {
            const char* p = reinterpret_cast<const char*>(base + sizeof h);
            const char* end = reinterpret_cast<const char*>(base + h.size);
            for (DWORD i = 0; i < h.stringCount && p < end; ++i) {
                const char* value = p + std::strlen(p) + 1;
                std::size_t valueLength = std::strlen(value);
                if (EqualNoCase(p, parts[2]))
                    return found(value, static_cast<UINT>(valueLength + 1));
                p = value + valueLength + 1;
            }
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

namespace telvio::win32 {

// Returns true also when the file already held this record; only the changed flag tells the two
// apart.
bool SetFileVersionRecord(const std::string& windowsPath, const VersionRecord& record, bool* changed) {
    if (changed)
        *changed = false;
    // A line break would start a new line in the file, and '=' in a name would move the split, so
    // the record would read back differently. This is checked before the disk is touched.
    for (const auto& [name, value] : record.strings) {
        if (name.empty() || name.find_first_of("=\n\r") != std::string::npos ||
            value.find_first_of("\n\r") != std::string::npos) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    auto file = detail::FindModuleFile(windowsPath.c_str());
    if (!file.ok) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The lock has a file of its own because the rename below replaces the records file, and a
    // lock on the replaced file would not hold off a process that opens the new one.
    std::string lockPath = RecordsPath() + ".lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            ::close(lock);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Read only once the lock is held, so that an update another writer has just made is not lost.
    std::vector<Entry> entries = ReadRecords();
    // Rendered from the parsed entries rather than taken from the raw file, so differences in
    // comments or line endings alone cause no rewrite.
    std::string before = WriteRecords(entries);
    bool replaced = false;
    for (auto& e : entries) {
        // The loop runs on after a match, so duplicate sections of the same file all get the new
        // record.
        if (EqualNoCase(e.path, file.windows)) {
            e.path = file.windows;
            e.record = record;
            replaced = true;
        }
    }
    if (!replaced)
        entries.push_back(Entry{file.windows, record});
    std::string after = WriteRecords(entries);
    bool ok = true;
    if (after != before) {
        // The temporary file lies beside the records file, so the rename swaps it in as one step;
        // queries take no lock and see either the old file or the new one in full.
        std::string temp = RecordsPath() + "." + std::to_string(::getpid()) + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << after;
            // A failed write shows up here and stops the rename, leaving the old records in place.
            ok = static_cast<bool>(out.flush());
        }
        ok = ok && ::rename(temp.c_str(), RecordsPath().c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            SetLastError(ERROR_WRITE_FAULT);
        } else if (changed) {
            *changed = true;
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

} // namespace telvio::win32
