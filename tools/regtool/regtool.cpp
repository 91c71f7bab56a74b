// regtool: reads and changes the registry of the prefix that TELVIO_PREFIX names, through the registry API.
#include "win32/errors.h"
#include "win32/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char kUsage[] =
    "usage: regtool get KEY NAME\n"
    "       regtool set KEY NAME TYPE VALUE...\n"
    "       regtool delete KEY [NAME]\n"
    "       regtool dump [-r] KEY\n"
    "\n"
    "KEY   a root and a path: HKLM\\Software\\Vorkel (roots HKLM, HKCU, HKCR, HKCC or their long names\n"
    "      HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG)\n"
    "NAME  a value name; \"\" or @ is the key's default value\n"
    "TYPE  sz, expand_sz     VALUE is the text\n"
    "      multi_sz          the items as several VALUE arguments, or in one VALUE separated by \\0\n"
    "      dword             VALUE in decimal or 0x hex\n"
    "      binary            VALUE in hex, bytes optionally separated by spaces, commas or colons\n"
    "\n"
    "get prints the value (text as it is, multi_sz one item a line, dword in decimal, other types in hex).\n"
    "delete without NAME removes the key with all its subkeys. dump shows the key, its values with type and\n"
    "length in bytes, and its subkeys (-r: their content too).\n"
    "Texts are passed through as bytes (code page 1252).\n";

// Carries the exit code up to main after the message has been printed: 1 for a registry error, 2
// for a wrong command line. Throwing instead of calling exit lets the destructors of open Key
// objects run.
struct Failure {
    int code;
};

// Codes without a case here are reported by number alone.
[[noreturn]] void Fail(const std::string& what, LONG error) {
    const char* reason = "";
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        reason = ": not found";
        break;
    case ERROR_ACCESS_DENIED:
        reason = ": access denied";
        break;
    case ERROR_INVALID_PARAMETER:
        reason = ": invalid parameter";
        break;
    case ERROR_BAD_PATHNAME:
        reason = ": invalid key path";
        break;
    case ERROR_REGISTRY_IO_FAILED:
        reason = ": the hive could not be read or written";
        break;
    default:
        break;
    }
    std::fprintf(stderr, "regtool: %s%s (error %ld)\n", what.c_str(), reason, static_cast<long>(error));
    throw Failure{1};
}

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "regtool: %s\n\n%s", problem.c_str(), kUsage);
    throw Failure{2};
}

// Folds the 26 ASCII letters and nothing else, whatever the locale: "hklm" equals "HKLM", while
// bytes above 127 must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// An empty sub stands for the root itself; Full then leaves out the backslash.
struct KeyPath {
    HKEY root = nullptr;
    std::string rootName; // long form, for messages and dumps
    std::string sub;      // below the root, without leading or trailing backslashes
    std::string Full() const { return sub.empty() ? rootName : rootName + "\\" + sub; }
};

// Splits at the first backslash: "hklm\Software\Vorkel\" gives HKEY_LOCAL_MACHINE and
// "Software\Vorkel". Without a backslash, find returns npos, so the whole text is taken as the
// root and sub stays empty.
KeyPath ParseKey(const std::string& text) {
    static const struct {
        const char* shortName;
        const char* longName;
        HKEY key;
    } kRoots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    std::size_t slash = text.find('\\');
    std::string root = text.substr(0, slash);
    KeyPath path;
    for (const auto& r : kRoots) {
        if (EqualNoCase(root, r.shortName) || EqualNoCase(root, r.longName)) {
            path.root = r.key;
            path.rootName = r.longName;
        }
    }
    if (!path.root)
        Usage("unknown root key in \"" + text + "\"");
    if (slash != std::string::npos)
        path.sub = text.substr(slash + 1);
    while (!path.sub.empty() && path.sub.back() == '\\')
        path.sub.pop_back();
    return path;
}

// Dump prints the default value as an unquoted @, so the name it shows can be typed back here.
std::string ValueNameArg(const std::string& arg) {
    return arg == "@" ? std::string() : arg;
}

// Owns one open registry handle. A constructor that fails throws through Fail, and the destructor
// then does not run, so an existing Key holds a handle that was opened successfully. Copying is
// disabled because two copies would close the same handle twice.
class Key {
public:
    // With create set, a missing key is made, otherwise it is an error. Of the commands, set alone
    // passes true, so a mistyped path in get or dump does not leave a new key behind.
    Key(const KeyPath& path, REGSAM access, bool create) {
        LONG rc = create ? RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, 0, access, nullptr, &key_, nullptr)
                         : RegOpenKeyExA(path.root, path.sub.c_str(), 0, access, &key_);
        if (rc != ERROR_SUCCESS)
            Fail("cannot open " + path.Full(), rc);
    }
    ~Key() { RegCloseKey(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Asks twice: the first call has no buffer and yields the size, the second fetches the bytes. The
// last resize cuts the buffer to what the second call reported, in case another process shortened
// the value in between. A failure of either call ends in Fail.
Value Query(HKEY key, const std::string& name, const std::string& where) {
    Value v;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &v.type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        v.data.resize(size);
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &v.type, v.data.data(), &size);
        v.data.resize(size);
    }
    if (rc != ERROR_SUCCESS)
        Fail("cannot read \"" + name + "\" of " + where, rc);
    return v;
}

std::string Hex(const std::vector<BYTE>& data) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (BYTE b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Reads the low byte first: 2a 00 00 00 gives 42. The data must hold at least four bytes, which
// the callers check. Each byte is widened before the shift, since a plain int shifted by 24 could
// run into the sign bit.
DWORD AsDword(const std::vector<BYTE>& d) {
    return static_cast<DWORD>(d[0]) | static_cast<DWORD>(d[1]) << 8 | static_cast<DWORD>(d[2]) << 16 |
           static_cast<DWORD>(d[3]) << 24;
}

// Stored text need not end in a zero, so the whole data is used when none is found. Anything after
// the first zero is not shown, though the length printed by Dump still counts it.
std::string Text(const std::vector<BYTE>& d) {
    std::string s(d.begin(), d.end());
    std::size_t zero = s.find('\0');
    return zero == std::string::npos ? s : s.substr(0, zero);
}

// Splits at zero bytes: 'a' 0 'b' 'c' 0 0 gives "a" and "bc". An empty item ends the list, and
// whatever follows it is ignored.
std::vector<std::string> Items(const std::vector<BYTE>& d) {
    std::vector<std::string> items;
    std::string current;
    for (BYTE b : d) {
        if (b != 0) {
            current += static_cast<char>(b);
            continue;
        }
        if (current.empty())
            break; // the empty item that ends the list
        items.push_back(current);
        current.clear();
    }
    // The last item may lack its terminator; it is kept all the same.
    if (!current.empty())
        items.push_back(current);
    return items;
}

// Returns null for a type without a name here; Dump then prints the number instead.
const char* TypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return nullptr;
    }
}

// Escaping the backslash as well as the quote keeps the closing quote unambiguous: C:\x is shown
// as "C:\\x".
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void PrintValue(const Value& v) {
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        std::printf("%s\n", Text(v.data).c_str());
    } else if (v.type == REG_MULTI_SZ) {
        for (const auto& item : Items(v.data))
            std::printf("%s\n", item.c_str());
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::printf("%lu\n", static_cast<unsigned long>(AsDword(v.data)));
    } else {
        std::printf("%s\n", Hex(v.data).c_str());
    }
}

// The one-line form for dump, where PrintValue gives the bare form for get. Items of a multi_sz
// are quoted one by one and separated by spaces, so "a b" stays distinct from "a" "b". An empty
// list gives empty text.
std::string Describe(const Value& v) {
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ)
        return Quoted(Text(v.data));
    if (v.type == REG_MULTI_SZ) {
        std::string out;
        for (const auto& item : Items(v.data))
            out += (out.empty() ? "" : " ") + Quoted(item);
        return out;
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
        // The longest result, 0xffffffff (4294967295), takes 23 characters and the terminator.
        char buf[40];
        std::snprintf(buf, sizeof buf, "0x%08lx (%lu)", static_cast<unsigned long>(AsDword(v.data)),
                      static_cast<unsigned long>(AsDword(v.data)));
        return buf;
    }
    return Hex(v.data);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Here high holds the first digit of a byte still waiting for its second, or -1 between bytes. "01
// 02,ff:7F" gives 01 02 ff 7f. A separator inside a byte, as in "0 1", is refused, and so is a
// digit left over at the end, as in "abc". Empty text gives no bytes.
std::vector<BYTE> ParseBinary(const std::string& text) {
    std::vector<BYTE> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':') {
            if (high >= 0)
                Usage("binary VALUE: a byte needs two hex digits");
            continue;
        }
        int d = HexDigit(c);
        if (d < 0)
            Usage(std::string("binary VALUE: '") + c + "' is not a hex digit");
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<BYTE>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0)
        Usage("binary VALUE: odd number of hex digits");
    return out;
}

DWORD ParseDword(const std::string& text) {
    const char* s = text.c_str();
    // A bare "0x" is too short to count as hex; it is then read as decimal and refused at the x.
    bool hex = text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // The sign is checked here because strtoull would accept it and turn -1 into a huge positive
    // number.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        Usage("dword VALUE must be a number from 0 to 4294967295");
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    // The base is given explicitly, so a leading zero does not mean octal: "010" is ten. Parsing
    // "12abc" stops at the a, which the test of *end catches.
    unsigned long long v = std::strtoull(hex ? s + 2 : s, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        Usage("dword VALUE must be a number from 0 to 4294967295 (decimal or 0x hex)");
    return static_cast<DWORD>(v);
}

// Turns TYPE and the VALUE arguments into the bytes to be stored. Nothing here touches the
// registry, so wrong input can be refused before a key is opened or created.
Value MakeValue(const std::string& type, const std::vector<std::string>& args) {
    Value v;
    // For the types with a single VALUE: returns it, or ends in Usage if there are none or
    // several.
    auto one = [&]() -> const std::string& {
        if (args.size() != 1)
            Usage("type " + type + " takes exactly one VALUE");
        return args[0];
    };
    if (type == "sz" || type == "expand_sz") {
        const std::string& s = one();
        v.type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        v.data.assign(s.begin(), s.end());
        // The terminator belongs to the stored data, so "default" takes eight bytes.
        v.data.push_back(0);
    } else if (type == "multi_sz") {
        v.type = REG_MULTI_SZ;
        for (const auto& arg : args) {
            std::size_t pos = 0;
            for (;;) {
                // The separator is the two typed characters backslash and 0, not a zero byte,
                // hence the step of two below.
                std::size_t sep = arg.find("\\0", pos);
                std::string item = arg.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
                // Empty items are dropped, because an empty item stored in the middle would end
                // the list for readers such as Items.
                if (!item.empty()) {
                    v.data.insert(v.data.end(), item.begin(), item.end());
                    v.data.push_back(0);
                }
                if (sep == std::string::npos)
                    break;
                pos = sep + 2;
            }
        }
        // Closes the list: "a\0bc" becomes 'a' 0 'b' 'c' 0 0, and a list without items is a single
        // zero.
        v.data.push_back(0);
    } else if (type == "dword") {
        DWORD d = ParseDword(one());
        v.type = REG_DWORD;
        // Low byte first, the reverse of AsDword.
        for (int i = 0; i < 4; ++i)
            v.data.push_back(static_cast<BYTE>(d >> (8 * i)));
    } else if (type == "binary") {
        v.type = REG_BINARY;
        v.data = ParseBinary(one());
    } else {
        Usage("unknown TYPE \"" + type + "\"");
    }
    return v;
}

void Dump(const KeyPath& path, bool recursive) {
    Key key(path, KEY_READ, false);
    std::printf("[%s]\n", path.Full().c_str());
    std::vector<char> buffer(16384);
    for (DWORD i = 0;; ++i) {
        char* name = buffer.data();
        // The call takes the buffer size in nameChars and returns the name's length in it, so it
        // has to be set again for every value.
        DWORD nameChars = static_cast<DWORD>(buffer.size());
        DWORD type = 0, size = 0;
        LONG rc = RegEnumValueA(key.get(), i, name, &nameChars, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            Fail("cannot list the values of " + path.Full(), rc);
        // The enumeration supplies just the name; type and data come from Query, so that the two
        // belong together.
        Value v = Query(key.get(), name, path.Full());
        const char* typeName = TypeName(v.type);
        std::string typeText = typeName ? typeName : "type " + std::to_string(v.type);
        std::string shown = name[0] ? Quoted(name) : "@";
        std::printf("%s %s %zu %s\n", shown.c_str(), typeText.c_str(), v.data.size(), Describe(v).c_str());
    }
    // The names are collected before anything is printed, because the count comes ahead of the
    // list and the recursion follows the whole list.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameChars = sizeof name;
        LONG rc = RegEnumKeyExA(key.get(), i, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            Fail("cannot list the subkeys of " + path.Full(), rc);
        subkeys.emplace_back(name);
    }
    std::printf("subkeys: %zu\n", subkeys.size());
    for (const auto& s : subkeys)
        std::printf("  %s\n", s.c_str());
    if (!recursive)
        return;
    for (const auto& s : subkeys) {
        std::printf("\n");
        KeyPath child = path;
        // Directly below a root there is no path to extend; joining would put a backslash in
        // front.
        child.sub = child.sub.empty() ? s : child.sub + "\\" + s;
        Dump(child, true);
    }
}

// Deletes from the leaves upwards, because RegDeleteKeyA refuses a key that still has subkeys.
// Paths stay relative to the same parent and grow with the depth: "A", then "A\B". If a deletion
// fails, the subkeys already removed stay removed. The path in sub must not be empty; Run checks
// this.
void DeleteTree(HKEY parent, const std::string& sub, const std::string& where) {
    {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(parent, sub.c_str(), 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS)
            Fail("cannot open " + where, rc);
        // The names are gathered before any deletion, since removing a subkey while enumerating by
        // index would shift the others and skip some.
        std::vector<std::string> children;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD nameChars = sizeof name;
            if (RegEnumKeyExA(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            children.emplace_back(name);
        }
        RegCloseKey(key);
        for (const auto& c : children)
            DeleteTree(parent, sub + "\\" + c, where + "\\" + c);
    }
    if (LONG rc = RegDeleteKeyA(parent, sub.c_str()); rc != ERROR_SUCCESS)
        Fail("cannot delete " + where, rc);
}

int Run(int argc, char** argv) {
    if (argc < 2)
        Usage("no command");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "-h" || command == "--help" || command == "help") {
        std::printf("%s", kUsage);
        return 0;
    }
    if (command == "get") {
        if (args.size() != 2)
            Usage("get takes KEY and NAME");
        KeyPath path = ParseKey(args[0]);
        Key key(path, KEY_QUERY_VALUE, false);
        PrintValue(Query(key.get(), ValueNameArg(args[1]), path.Full()));
        return 0;
    }
    if (command == "set") {
        if (args.size() < 4)
            Usage("set takes KEY, NAME, TYPE and VALUE");
        KeyPath path = ParseKey(args[0]);
        // The value is built before the key is opened with create set, so a bad TYPE or VALUE does
        // not leave an empty key behind.
        Value v = MakeValue(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
        Key key(path, KEY_SET_VALUE, true);
        std::string name = ValueNameArg(args[1]);
        if (LONG rc =
                RegSetValueExA(key.get(), name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
            rc != ERROR_SUCCESS)
            Fail("cannot write \"" + name + "\" of " + path.Full(), rc);
        return 0;
    }
    if (command == "delete") {
        if (args.empty() || args.size() > 2)
            Usage("delete takes KEY and an optional NAME");
        KeyPath path = ParseKey(args[0]);
        // The number of arguments decides, not whether NAME is empty: delete KEY "" removes the
        // default value, while delete KEY removes the whole tree.
        if (args.size() == 2) {
            Key key(path, KEY_SET_VALUE, false);
            std::string name = ValueNameArg(args[1]);
            if (LONG rc = RegDeleteValueA(key.get(), name.c_str()); rc != ERROR_SUCCESS)
                Fail("cannot delete \"" + name + "\" of " + path.Full(), rc);
            return 0;
        }
        if (path.sub.empty())
            Usage("a root key cannot be deleted");
        DeleteTree(path.root, path.sub, path.Full());
        return 0;
    }
    if (command == "dump") {
        // The option is recognized in front of KEY and nowhere else; after it, the count below
        // fails.
        bool recursive = !args.empty() && args[0] == "-r";
        if (recursive)
            args.erase(args.begin());
        if (args.size() != 1)
            Usage("dump takes KEY");
        Dump(ParseKey(args[0]), recursive);
        return 0;
    }
    // No return is needed after this, as Usage does not return.
    Usage("unknown command \"" + command + "\"");
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const Failure& f) {
        return f.code;
    }
}
