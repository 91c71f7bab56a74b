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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// A value's name, type and data. Change the type or data of a value in a hive only through its key's AssignValue.
struct RegValue {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;

    RegValue() = default;
    RegValue(std::string valueName, DWORD valueType, std::vector<BYTE> valueData)
        : name(std::move(valueName)), type(valueType), data(std::move(valueData)) {}
};

struct RegKey {
    std::string name;
    std::map<std::string, std::unique_ptr<RegKey>> subkeys; // by folded name, so in case-insensitive order

    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    // The values in creation order.
    const std::vector<RegValue>& Values() const { return values_; }
    RegValue* FindValue(std::string_view valueName);
    const RegValue* FindValue(std::string_view valueName) const;
    // Adds a value no other value of the key has the name of.
    RegValue& AddValue(RegValue value);
    void AssignValue(RegValue& value, DWORD type, std::vector<BYTE> data);
    void RemoveValue(const RegValue* value);
    RegKey* FindSubkey(std::string_view keyName);
    // The named subkey, created when absent; `created` tells which.
    RegKey& Subkey(std::string_view keyName, bool* created = nullptr);

    // The lines of the values in the text form. Kept from one write of the hive to the next: a write into a key of
    // many values makes the lines of the changed ones only and copies the others.
    const std::string& ValuesText() const;

private:
    std::vector<RegValue> values_;
    // Where each value sits in values_, by folded name; made at the first look-up in a key of many values (a few
    // are faster to scan), kept up to date by AddValue, dropped by RemoveValue.
    mutable std::unordered_map<std::string, std::size_t> index_;
    mutable bool indexed_ = false;
    // ValuesText and where each value's line ends in it, for the values that were there when it was made; the
    // values changed since (their indices) and whether the text must be made again whole.
    mutable std::string text_;
    mutable std::vector<std::size_t> ends_;
    mutable std::vector<std::size_t> changed_;
    mutable bool remake_ = false;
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
    // The same text handed to `put` in pieces, in order; false as soon as `put` fails.
    using Put = std::function<bool(std::string_view piece)>;
    bool Write(std::string_view title, const Put& put) const;

private:
    std::unique_ptr<RegKey> root_;
};

} // namespace telvio::win32::detail
