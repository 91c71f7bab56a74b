// One registry hive in memory and its text form (internal to platform/win32).
//
// The text form, one file per hive:
//   ;; comment lines start with ';' or '#'
//   [Software\\Vorkel\\Vtpath]                 a key, its path below the hive root, components joined by "\\"
//   "AppPath"="C:\\Program Files\\Vorkel"      REG_SZ (text + terminating zero); \\ \" and \xHH escapes
//   @="text"                                   the default value
//   "Count"=dword:0000002a                     REG_DWORD of 4 bytes
//   "Blob"=hex:01,02,ff,\                      REG_BINARY; a trailing '\' continues on the next line
//     03
//   "Path"=hex(2):25,00                        any other type or length: hex(<type in hex>):bytes
// Strings are code page 1252 bytes. Lines that do not parse are skipped and counted, never fatal.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace telvio::win32::detail {

// Registry names compare case-insensitively in code page 1252.
char FoldChar(char c);
std::string FoldName(std::string_view name);
bool NamesEqual(std::string_view a, std::string_view b);

// Deepest key nesting a hive accepts (keeps parsing, copying and destruction bounded).
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegKey {
    std::string name;
    std::vector<RegValue> values;                           // in creation order
    std::map<std::string, std::unique_ptr<RegKey>> subkeys; // by folded name, so in case-insensitive order

    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    RegValue* FindValue(std::string_view valueName);
    const RegValue* FindValue(std::string_view valueName) const;
    RegKey* FindSubkey(std::string_view keyName);
    // The named subkey, created when absent; `created` tells which.
    RegKey& Subkey(std::string_view keyName, bool* created = nullptr);
};

struct ParseReport {
    std::size_t skippedLines = 0; // lines that did not parse
};

class Hive {
public:
    Hive();
    RegKey& Root() { return *root_; }
    const RegKey& Root() const { return *root_; }

    // Replaces the content with the parsed text.
    void Parse(std::string_view text, ParseReport* report = nullptr);
    // The text form; `title` becomes the first comment line.
    std::string Serialize(std::string_view title) const;

private:
    std::unique_ptr<RegKey> root_;
};

} // namespace telvio::win32::detail
