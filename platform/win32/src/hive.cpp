#include "hive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace telvio::win32::detail {
namespace {

constexpr std::array<char, 256> MakeFoldTable() {
    std::array<char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int f = i;
        if (i >= 'A' && i <= 'Z')
            f = i + 0x20;
        else if (i >= 0xC0 && i <= 0xDE && i != 0xD7)
            f = i + 0x20; // Latin-1 capitals with their small letters 0x20 above
        else if (i == 0x8A || i == 0x8C || i == 0x8E)
            f = i + 0x10; // S, OE, Z with caron / ligature
        else if (i == 0x9F)
            f = 0xFF; // Y with diaeresis
        table[static_cast<std::size_t>(i)] = static_cast<char>(f);
    }
    return table;
}

constexpr std::array<char, 256> kFold = MakeFoldTable();

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

// The lines of a text. Lines end in LF, CRLF or a lone CR (files from old editors). Where the next LF and the next
// CR are is kept until the reading passes them: each is looked for once, however the two kinds mix.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool AtEnd() const { return pos_ >= text_.size(); }

    std::string_view Next() {
        const std::size_t end = std::min(Following('\n', lf_), Following('\r', cr_));
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (pos_ < text_.size() && text_[pos_] == '\r')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n' && (pos_ == end || text_[pos_ - 1] == '\r'))
            ++pos_;
        return line;
    }

private:
    // The place of the next `c` at or after the reading position (the end when there is none).
    std::size_t Following(char c, std::size_t& kept) const {
        if (kept == std::string_view::npos || kept < pos_) {
            const void* at = std::memchr(text_.data() + pos_, c, text_.size() - pos_);
            kept = at ? static_cast<std::size_t>(static_cast<const char*>(at) - text_.data()) : text_.size();
        }
        return kept;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lf_ = std::string_view::npos;
    std::size_t cr_ = std::string_view::npos;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses a quoted string starting at s[0] == '"'; returns the characters consumed (0 on error).
std::size_t ParseQuoted(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"')
            return i + 1;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return 0;
        char e = s[i];
        if (e == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 't') {
            out += '\t';
        } else if (e == '0') {
            out += '\0';
        } else {
            out += e; // \\ and \" and anything else stand for the character itself
        }
    }
    return 0;
}

bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out) {
    out.clear();
    s = Trim(s);
    if (s.empty())
        return true;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t comma = s.find(',', pos);
        if (comma == std::string_view::npos)
            comma = s.size();
        std::string_view token = Trim(s.substr(pos, comma - pos));
        if (token.empty()) {
            // A trailing comma before the end is tolerated; an empty item in the middle is not.
            if (comma != s.size() && comma + 1 < s.size())
                return false;
        } else {
            if (token.size() > 2)
                return false;
            int value = 0;
            for (char c : token) {
                int d = HexDigit(c);
                if (d < 0)
                    return false;
                value = value * 16 + d;
            }
            out.push_back(static_cast<BYTE>(value));
        }
        pos = comma + 1;
    }
    return true;
}

// The key names of the last section read and their keys. The sections of a hive follow the order of their paths,
// so that most of a section's path is the last one's: those keys are not looked up again.
struct SectionPath {
    std::vector<std::string> names;
    std::vector<RegKey*> keys;
    std::vector<std::string> next; // the names of the section being read
};

// The names of a section's path, empty ones dropped; false when there are more than a key may have above it.
bool SplitSection(std::string_view inner, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    const auto endPart = [&] {
        if (!part.empty())
            parts.push_back(std::move(part));
        part.clear();
        return parts.size() <= kMaxKeyDepth;
    };
    for (std::size_t i = 0;;) {
        const std::size_t slash = inner.find('\\', i);
        part.append(inner.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
        if (slash == std::string_view::npos)
            return endPart();
        if (slash + 1 < inner.size() && inner[slash + 1] == '\\') {
            i = slash + 2;
        } else if (slash + 3 < inner.size() && inner[slash + 1] == 'x' && HexDigit(inner[slash + 2]) >= 0 &&
                   HexDigit(inner[slash + 3]) >= 0) {
            part += static_cast<char>(HexDigit(inner[slash + 2]) * 16 + HexDigit(inner[slash + 3]));
            i = slash + 4;
            continue;
        } else {
            i = slash + 1; // a single backslash separates too
        }
        if (!endPart())
            return false;
    }
}

// "[a\\b]" -> the key, created along the path; null when the section name is not valid.
RegKey* ParseSection(std::string_view line, RegKey& root, SectionPath& last) {
    std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || close == 0)
        return nullptr;
    std::vector<std::string>& parts = last.next;
    if (!SplitSection(line.substr(1, close - 1), parts))
        return nullptr;
    // A key name is printable text: control bytes come from a damaged file, and are never made into keys.
    for (const auto& p : parts) {
        if (p.size() > kMaxKeyNameLength)
            return nullptr;
        for (unsigned char ch : p)
            if (ch < 0x20 || ch == 0x7F)
                return nullptr;
    }
    std::size_t same = 0;
    while (same < parts.size() && same < last.names.size() && parts[same] == last.names[same])
        ++same;
    last.keys.resize(same);
    RegKey* key = same == 0 ? &root : last.keys.back();
    for (std::size_t i = same; i < parts.size(); ++i) {
        key = &key->Subkey(parts[i]);
        last.keys.push_back(key);
    }
    last.names.swap(parts);
    return key;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// One value line (and its continuation lines); false when it does not parse.
bool ParseValue(std::string_view line, Lines& lines, RegKey& key) {
    std::string name;
    std::string_view rest;
    if (line[0] == '@') {
        rest = line.substr(1);
    } else if (line[0] == '"') {
        std::size_t used = ParseQuoted(line, name);
        if (used == 0)
            return false;
        rest = line.substr(used);
    } else {
        return false;
    }
    if (name.size() > kMaxValueNameLength)
        return false;
    rest = TrimLeft(rest);
    if (rest.empty() || rest[0] != '=')
        return false;
    rest = Trim(rest.substr(1));

    RegValue value;
    value.name = name;
    if (!rest.empty() && rest[0] == '"') {
        std::string data;
        std::size_t used = ParseQuoted(rest, data);
        if (used == 0 || !Trim(rest.substr(used)).empty())
            return false;
        value.type = 1; // REG_SZ
        value.data.assign(data.begin(), data.end());
        value.data.push_back(0);
    } else if (StartsWith(rest, "dword:")) {
        std::string_view digits = Trim(rest.substr(6));
        if (digits.empty() || digits.size() > 8)
            return false;
        DWORD v = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<DWORD>(d);
        }
        value.type = 4; // REG_DWORD
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<BYTE>(v >> (8 * i)));
    } else if (StartsWith(rest, "hex")) {
        std::string_view after = rest.substr(3);
        DWORD type = 3; // REG_BINARY
        if (!after.empty() && after[0] == '(') {
            std::size_t close = after.find(')');
            if (close == std::string_view::npos || close == 1 || close > 9)
                return false;
            type = 0;
            for (char c : after.substr(1, close - 1)) {
                int d = HexDigit(c);
                if (d < 0)
                    return false;
                type = type * 16 + static_cast<DWORD>(d);
            }
            after = after.substr(close + 1);
        }
        if (after.empty() || after[0] != ':')
            return false;
        std::string bytes(Trim(after.substr(1)));
        // A continuation never reaches past a section header: a value cut short loses no key after it.
        while (!bytes.empty() && bytes.back() == '\\' && !lines.AtEnd()) {
            Lines next = lines;
            std::string_view following = Trim(next.Next());
            if (!following.empty() && following[0] == '[')
                break;
            lines = next;
            bytes.pop_back();
            bytes += following;
        }
        if (!bytes.empty() && bytes.back() == '\\')
            bytes.pop_back();
        if (!ParseHexBytes(bytes, value.data))
            return false;
        value.type = type;
    } else if (rest == "-") {
        return true; // a deletion marker: nothing to hold
    } else {
        return false;
    }

    if (RegValue* earlier = key.FindValue(value.name))
        key.AssignValue(*earlier, value.type, std::move(value.data)); // the last line of a name holds
    else
        key.AddValue(std::move(value));
    return true;
}

void AppendEscaped(std::string& out, std::string_view s, bool sectionName) {
    static const char* kHex = "0123456789abcdef";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // A backslash cannot be part of a key name made through the API, but a hand-written \x5c can.
        if (u < 0x20 || u == 0x7f || (sectionName && c == '\\')) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else if (!sectionName && (c == '\\' || c == '"')) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
}

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    AppendEscaped(out, s, false);
    out += '"';
}

// REG_SZ data that a quoted string reproduces exactly: text, one terminating zero, no other zero.
bool IsPlainString(const RegValue& v) {
    if (v.type != 1 || v.data.empty() || v.data.back() != 0)
        return false;
    return std::find(v.data.begin(), v.data.end() - 1, 0) == v.data.end() - 1;
}

void AppendValue(std::string& out, const RegValue& v) {
    static const char* kHex = "0123456789abcdef";
    std::size_t lineStart = out.size();
    if (v.name.empty())
        out += '@';
    else
        AppendQuoted(out, v.name);
    out += '=';
    if (IsPlainString(v)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == 4 && v.data.size() == 4) {
        DWORD d = static_cast<DWORD>(v.data[0]) | static_cast<DWORD>(v.data[1]) << 8 |
                  static_cast<DWORD>(v.data[2]) << 16 | static_cast<DWORD>(v.data[3]) << 24;
        char buf[16];
        for (int i = 0; i < 8; ++i)
            buf[i] = kHex[(d >> (28 - 4 * i)) & 15];
        out += "dword:";
        out.append(buf, 8);
    } else {
        if (v.type == 3) {
            out += "hex:";
        } else {
            out += "hex(";
            char buf[16];
            int n = 0;
            DWORD t = v.type;
            do {
                buf[n++] = kHex[t & 15];
                t >>= 4;
            } while (t);
            while (n)
                out += buf[--n];
            out += "):";
        }
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            if (i > 0) {
                out += ',';
                if (out.size() - lineStart > 76) {
                    out += "\\\n  ";
                    lineStart = out.size() - 2;
                }
            }
            out += kHex[v.data[i] >> 4];
            out += kHex[v.data[i] & 15];
        }
    }
    out += '\n';
}

// Small pieces of the text are gathered in `out`; a key's long value text goes to `put` as it stands, after what
// was gathered before it.
constexpr std::size_t kGathered = 64 * 1024;

bool AppendKey(std::string& out, const RegKey& key, std::string& path, bool isRoot, const Hive::Put& put) {
    if (!isRoot || !key.Values().empty()) {
        out += '[';
        out += path;
        out += "]\n";
        const std::string& text = key.ValuesText();
        if (text.size() < kGathered) {
            out += text;
        } else {
            if (!put(out) || !put(text))
                return false;
            out.clear();
        }
        out += '\n';
        if (out.size() >= kGathered) {
            if (!put(out))
                return false;
            out.clear();
        }
    }
    for (const auto& [folded, sub] : key.subkeys) {
        std::size_t mark = path.size();
        if (!isRoot)
            path += "\\\\";
        AppendEscaped(path, sub->name, true);
        if (!AppendKey(out, *sub, path, false, put))
            return false;
        path.resize(mark);
    }
    return true;
}

} // namespace

char FoldChar(char c) {
    return kFold[static_cast<unsigned char>(c)];
}

std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = FoldChar(c);
    return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    return true;
}

RegKey::~RegKey() = default;

namespace {
constexpr std::size_t kScannedValues = 16; // keys with more values than this are looked up through the index
}

RegValue* RegKey::FindValue(std::string_view valueName) {
    if (values_.size() <= kScannedValues) {
        for (auto& v : values_)
            if (NamesEqual(v.name, valueName))
                return &v;
        return nullptr;
    }
    if (!indexed_) {
        index_.clear();
        index_.reserve(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i)
            index_.emplace(FoldName(values_[i].name), i);
        indexed_ = true;
    }
    auto it = index_.find(FoldName(valueName));
    return it == index_.end() ? nullptr : &values_[it->second];
}

RegValue& RegKey::AddValue(RegValue value) {
    if (indexed_)
        index_.emplace(FoldName(value.name), values_.size());
    values_.push_back(std::move(value)); // its line is made after those of the values before it
    return values_.back();
}

void RegKey::AssignValue(RegValue& value, DWORD type, std::vector<BYTE> data) {
    value.type = type;
    value.data = std::move(data);
    const auto i = static_cast<std::size_t>(&value - values_.data());
    if (i < ends_.size() && !remake_) {
        if (changed_.size() < 64)
            changed_.push_back(i);
        else
            remake_ = true; // a batch of changes: making the text again costs less than mending it
    }
}

void RegKey::RemoveValue(const RegValue* value) {
    values_.erase(values_.begin() + (value - values_.data()));
    indexed_ = false; // the later values moved up, and so would their lines
    index_.clear();
    remake_ = true;
}

const std::string& RegKey::ValuesText() const {
    if (remake_) {
        text_.clear();
        ends_.clear();
        changed_.clear();
        remake_ = false;
    }
    // A changed value's line is replaced where it stands; the lines after it move by the difference.
    std::sort(changed_.begin(), changed_.end());
    changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
    std::string line;
    for (std::size_t i : changed_) {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        line.clear();
        AppendValue(line, values_[i]);
        text_.replace(start, ends_[i] - start, line);
        const auto shift = static_cast<std::ptrdiff_t>(start + line.size()) - static_cast<std::ptrdiff_t>(ends_[i]);
        if (shift != 0)
            for (std::size_t j = i; j < ends_.size(); ++j)
                ends_[j] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(ends_[j]) + shift);
    }
    changed_.clear();
    // Values added since the text was made.
    for (std::size_t i = ends_.size(); i < values_.size(); ++i) {
        AppendValue(text_, values_[i]);
        ends_.push_back(text_.size());
    }
    return text_;
}

RegKey* RegKey::FindSubkey(std::string_view keyName) {
    auto it = subkeys.find(FoldName(keyName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegKey& RegKey::Subkey(std::string_view keyName, bool* created) {
    auto [it, inserted] = subkeys.try_emplace(FoldName(keyName));
    if (inserted) {
        it->second = std::make_unique<RegKey>();
        it->second->name = std::string(keyName);
    }
    if (created)
        *created = inserted;
    return *it->second;
}

Hive::Hive() : root_(std::make_unique<RegKey>()) {}

void Hive::Parse(std::string_view text, ParseReport* report) {
    root_ = std::make_unique<RegKey>();
    ParseReport local;
    RegKey* current = nullptr;
    SectionPath path;
    Lines lines(text);
    while (!lines.AtEnd()) {
        std::string_view line = TrimLeft(lines.Next());
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            current = ParseSection(TrimRight(line), *root_, path);
            if (!current)
                ++local.skippedLines;
            continue;
        }
        if (!current || !ParseValue(TrimRight(line), lines, *current))
            ++local.skippedLines;
    }
    if (report)
        *report = local;
}

std::string Hive::Serialize(std::string_view title) const {
    std::string out;
    Write(title, [&out](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

bool Hive::Write(std::string_view title, const Put& put) const {
    std::string out;
    out += ";; ";
    out += title;
    out += "\n;; Written by the registry of the platform layer: one section per key, values below it.\n\n";
    std::string path;
    if (!AppendKey(out, *root_, path, true, put) || !put(out))
        return false;
    return true;
}

} // namespace telvio::win32::detail
