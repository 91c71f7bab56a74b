/*
 * Tests the text form of registry hives at two levels. The HiveFileTest cases put a hive file in
 * the prefix and read it through the registry calls, so they cover loading, value types and the
 * backup of a damaged file. The Hive cases call Parse and Serialize directly and compare the text
 * or the key tree, without a file. Both levels share kOddHive, which is a parsing sample for one
 * and the starting text for random edits in the other.
 */
#include "hive.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using telvio::testing::PrefixTest;
using telvio::win32::detail::Hive;
using telvio::win32::detail::ParseReport;

namespace {

// Adds nothing to PrefixTest; it gives the file-based cases a suite name of their own.
class HiveFileTest : public PrefixTest {};

// Binary mode keeps CR, LF and zero bytes exactly as the test wrote them. The stream closes on
// return, so the text is in the file before a registry call reads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Asks for the size with a null buffer first, then for the data. The result is empty when the key
// cannot be opened, so a caller that must tell a missing value from an empty one passes rc, which
// gets the first error or success.
std::vector<BYTE> Value(HKEY root, const char* key, const char* name, DWORD* type = nullptr, LONG* rc = nullptr) {
    HKEY h = nullptr;
    std::vector<BYTE> data;
    LONG r = RegOpenKeyExA(root, key, 0, KEY_READ, &h);
    if (r == ERROR_SUCCESS) {
        DWORD size = 0;
        r = RegQueryValueExA(h, name, nullptr, type, nullptr, &size);
        data.resize(size);
        if (r == ERROR_SUCCESS)
            r = RegQueryValueExA(h, name, nullptr, type, data.data(), &size);
        RegCloseKey(h);
    }
    if (rc)
        *rc = r;
    return data;
}

// LF and CRLF are mixed on purpose, also after the continuation backslashes. Blob runs from 00 to
// 43 hex over three lines, which makes 68 bytes.
const char kOddHive[] = "; a hand-written hive\r\n"
                        "# another comment style\n"
                        "\n"
                        "   \n"
                        "[Software\\\\Vorkel\\\\Telvio\\\\Properties]\r\n"
                        "\"Quote \\\"inside\\\"\"=\"say \\\"hi\\\" to C:\\\\Temp\\\\\"\n"
                        "  \"Indented\" = dword:0000002A\n"
                        "@=\"the default\"\n"
                        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
                        "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\r\n"
                        "    2f,30,31,32,33,34,35,36,37,38,39,3a,3b,3c,3d,3e,3f,40,41,42,43\n"
                        "\"Expand\"=hex(2):25,00\n"
                        "\"Multi\"=hex(7):61,00,62,00,00\n"
                        "\"Twice\"=dword:00000001\n"
                        "\"Twice\"=dword:00000002\n"
                        "\"Deleted\"=-\n"
                        "[Single\\Backslash\\Path]\n"
                        "\"Ok\"=\"yes\"\n";

} // namespace

TEST_F(HiveFileTest, HandWrittenHiveWithOddContentParses) {
    WriteFile(HostPath("user.reg"), kOddHive);
    const char* key = "Software\\Vorkel\\Telvio\\Properties";
    DWORD type = 0;
    // The lookup uses another case than the file. Each escaped quote or backslash becomes one
    // character, and the string data ends with a zero byte that is not in the text.
    EXPECT_EQ(Value(HKEY_CURRENT_USER, key, "quote \"INSIDE\"", &type),
              (std::vector<BYTE>{'s', 'a', 'y', ' ',  '"', 'h', 'i', '"', ' ',  't', 'o',
                                 ' ', 'C', ':', '\\', 'T', 'e', 'm', 'p', '\\', 0}));
    EXPECT_EQ(type, REG_SZ);
    // The hex digits 0000002A are stored low byte first.
    EXPECT_EQ(Value(HKEY_CURRENT_USER, key, "Indented", &type), (std::vector<BYTE>{0x2a, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(Value(HKEY_CURRENT_USER, key, "", &type),
              (std::vector<BYTE>{'t', 'h', 'e', ' ', 'd', 'e', 'f', 'a', 'u', 'l', 't', 0}));
    std::vector<BYTE> blob = Value(HKEY_CURRENT_USER, key, "Blob", &type);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(blob.size(), 68u);
    // Each byte equals its index, so a byte lost or doubled at a line continuation shows up at its
    // place.
    for (size_t i = 0; i < blob.size(); ++i)
        EXPECT_EQ(blob[i], i);
    // The number in hex(2) or hex(7) is the value type. The bytes are taken as written: 25,00
    // stays two bytes and is not narrowed to one character.
    EXPECT_EQ(Value(HKEY_CURRENT_USER, key, "Expand", &type), (std::vector<BYTE>{0x25, 0}));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(Value(HKEY_CURRENT_USER, key, "Multi", &type), (std::vector<BYTE>{'a', 0, 'b', 0, 0}));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Of two lines with the same name, the later one wins.
    EXPECT_EQ(Value(HKEY_CURRENT_USER, key, "Twice"), (std::vector<BYTE>{2, 0, 0, 0}));
    LONG rc = 0;
    // A lone minus sign after the name leaves no value behind.
    Value(HKEY_CURRENT_USER, key, "Deleted", nullptr, &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Value(HKEY_CURRENT_USER, "single\\backslash\\path", "Ok"), (std::vector<BYTE>{'y', 'e', 's', 0}));
}

TEST_F(HiveFileTest, CorruptHiveKeepsWhatParsesAndIsBackedUpBeforeRewrite) {
    std::string corrupt = "[Good]\n\"A\"=dword:00000001\n";
    corrupt += "\"Broken\"=hex:zz,01\n\"Unterminated\"=\"abc\n\"NoEquals\" dword:1\nvalue before nothing\n";
    // The length is given because the text starts with a zero byte; without it the string would be
    // built empty.
    corrupt += std::string("\x00\xff\xfe[\x01\x02]]]\n\"Bin\"=hex(ffffffffff):01\n", 35);
    corrupt += "[Good\\\\Sub]\n\"B\"=\"kept\"\n\"Bad dword\"=dword:123456789\n";
    WriteFile(HostPath("system.reg"), corrupt);

    // One value stands before the bad lines and the other after them, so damage in the middle must
    // not end the parsing.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Good", "A"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Good\\Sub", "B"), (std::vector<BYTE>{'k', 'e', 'p', 't', 0}));
    // A value with bad hex digits is dropped whole; the valid 01 after zz is not kept as a partial
    // value.
    LONG rc = 0;
    Value(HKEY_LOCAL_MACHINE, "Good", "Broken", nullptr, &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);

    // The first write keeps the unreadable original beside the hive.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Good", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD v = 9;
    ASSERT_EQ(RegSetValueExA(key, "C", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // The backup is compared byte for byte with the whole original, including the lines that did
    // not parse.
    EXPECT_EQ(ReadFile(HostPath("system.reg.bad")), corrupt);
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Good\\Sub", "B"), (std::vector<BYTE>{'k', 'e', 'p', 't', 0}));
}

// Each round makes one to eight random edits to a fresh copy of the sample. Whatever Parse makes
// of the result, the text Serialize writes must parse with no skipped line and serialise to the
// same text again. The generator has a fixed seed, so a failing round can be repeated.
TEST(Hive, MutatedTextNeverCrashesAndSerialisingIsAFixpoint) {
    std::string seed = kOddHive;
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        int edits = 1 + static_cast<int>(rng() % 8);
        // Erasing can leave the text empty, and the remainder by its size would then divide by
        // zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0:
                text[at] = static_cast<char>(rng());
                break;
            case 1:
                text.erase(at, 1 + rng() % 16);
                break;
            case 2:
                // Inserts one character that has a meaning in the syntax, or the zero byte at
                // index 9.
                text.insert(at, 1, "\\\"[]=,:@\n\x00"[rng() % 10]);
                break;
            default:
                text.insert(at, text.substr(rng() % text.size(), rng() % 40));
                break;
            }
        }
        Hive hive;
        hive.Parse(text);
        std::string once = hive.Serialize("test");
        Hive again;
        // Only the second parse is given a report: the edited text may well have bad lines, the
        // written text may not.
        ParseReport report;
        again.Parse(once, &report);
        ASSERT_EQ(report.skippedLines, 0u) << "round " << round;
        ASSERT_EQ(again.Serialize("test"), once) << "round " << round;
    }
}

TEST(Hive, DeepAndLongNamesAreBounded) {
    // One path is 601 keys deep and the other is a single name of 300 characters. Both must be
    // refused.
    std::string deep = "[";
    for (int i = 0; i < 600; ++i)
        deep += "k\\\\";
    deep += "end]\n\"V\"=dword:00000001\n[" + std::string(300, 'n') + "]\n\"W\"=dword:00000001\n";
    Hive hive;
    ParseReport report;
    hive.Parse(deep, &report);
    EXPECT_EQ(report.skippedLines, 4u); // both sections and their values
    // Refusing the deep path must not leave its first levels behind as keys.
    EXPECT_TRUE(hive.Root().subkeys.empty());
}

// A write keeps each key's value text from the last one and mends only what changed: whatever the changes, the
// text written reads back as the values the hive holds. Keys of a few values (scanned) and of many (indexed).
TEST(Hive, TheTextWrittenAfterChangesHoldsEveryValueAsItIsNow) {
    using telvio::win32::detail::RegKey;
    using telvio::win32::detail::RegValue;
    struct Step {
        char op; // s: set (add when absent), r: remove, w: write the text and check it
        int value;
        int length; // of the data set
    };
    const std::vector<std::vector<Step>> cases = {
        {{'s', 3, 1}, {'w', 0, 0}, {'s', 3, 40}, {'s', 0, 0}, {'w', 0, 0}},                // shorter, longer, empty
        {{'s', 5, 9}, {'s', 5, 2}, {'s', 7, 100}, {'w', 0, 0}},                            // one value twice
        {{'s', 50, 3}, {'s', 1, 3}, {'w', 0, 0}, {'s', 51, 8}, {'s', 50, 1}, {'w', 0, 0}}, // added, then changed
        {{'r', 2, 0}, {'s', 4, 6}, {'w', 0, 0}, {'s', 4, 7}, {'r', 0, 0}, {'w', 0, 0}},    // removed around changes
        {{'w', 0, 0}, {'r', 9, 0}, {'s', 60, 2}, {'w', 0, 0}},
    };
    // The same steps run on a key with 4 values and on one with 40.
    for (int count : {4, 40}) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            std::string text = "[Software\\\\Many]\n";
            for (int i = 0; i < count; ++i)
                text += "\"V" + std::to_string(i) + "\"=dword:" + std::to_string(10000000 + i) + "\n";
            Hive hive;
            hive.Parse(text);
            RegKey* key = hive.Root().FindSubkey("Software")->FindSubkey("Many");
            ASSERT_NE(key, nullptr);
            hive.Serialize("test"); // the text every later write starts from
            for (const Step& step : cases[c]) {
                // The remainder keeps large numbers beyond the starting values: 50 becomes V16
                // with 4 values and stays V50 with 40, and is new in both. V5 is new with 4 values
                // but changes an existing one with 40.
                const std::string name = "V" + std::to_string(step.value % (count + 30));
                if (step.op == 's') {
                    // The data is the value's number repeated, so {'s', 3, 40} stores forty bytes
                    // of 3 and a length of 0 stores empty data.
                    std::vector<BYTE> data(static_cast<std::size_t>(step.length), static_cast<BYTE>(step.value));
                    if (RegValue* v = key->FindValue(name))
                        key->AssignValue(*v, 3, std::move(data));
                    else
                        key->AddValue(RegValue{name, 3, std::move(data)});
                } else if (step.op == 'r') {
                    // A value that is not there is passed over, as V9 is when the key starts with
                    // 4 values.
                    if (const RegValue* v = key->FindValue(name))
                        key->RemoveValue(v);
                } else {
                    // The text is read into a separate hive, so the one under test carries its
                    // kept text on into the next steps.
                    Hive read;
                    ParseReport report;
                    read.Parse(hive.Serialize("test"), &report);
                    ASSERT_EQ(report.skippedLines, 0u);
                    const RegKey* back = read.Root().FindSubkey("Software")->FindSubkey("Many");
                    ASSERT_NE(back, nullptr);
                    // Equal sizes must be certain before the loop uses one index for both lists.
                    ASSERT_EQ(back->Values().size(), key->Values().size()) << "case " << c << ", " << count;
                    for (std::size_t i = 0; i < key->Values().size(); ++i) {
                        // Values are compared by position, so their order must survive the round
                        // trip too.
                        const RegValue& want = key->Values()[i];
                        const RegValue& got = back->Values()[i];
                        EXPECT_EQ(got.name, want.name) << "case " << c << ", " << count << ", value " << i;
                        EXPECT_EQ(got.type, want.type) << "case " << c << ", " << count << ", " << want.name;
                        EXPECT_EQ(got.data, want.data) << "case " << c << ", " << count << ", " << want.name;
                    }
                }
            }
        }
    }
}

// However the sections follow each other (a path, one below it, one beside it, back up, another spelling of a key
// met before) and however the lines end, a section's values land in the key its path names.
TEST(Hive, EverySectionFindsItsKeyInAnyOrderAndWithAnyLineEnds) {
    // Serialize is expected to write a parent before its subkeys, siblings sorted by name, dwords
    // with eight digits and a blank line after each section.
    const std::string wanted = "[A]\n\"a\"=dword:00000001\n\n"
                               "[A\\\\B]\n\"b\"=hex:01,02,03\n\n"
                               "[A\\\\B\\\\E]\n\"e\"=\"deep\"\n\n"
                               "[A\\\\C]\n\"c\"=dword:00000002\n\n"
                               "[D]\n\"d\"=dword:00000003\n\n";
    // Three arrangements of the same tree. Keys made on the way to a deeper one keep their first
    // spelling, so [a\\C] still lands in A. One section comes up empty and gets its value later
    // under another spelling, and the last text mixes line ends and puts stray backslashes around
    // a path.
    const std::vector<std::string> texts = {
        "[A\\\\B\\\\E]\n\"e\"=\"deep\"\n[A\\\\B]\n\"b\"=hex:01,\\\n 02,03\n[D]\n\"d\"=dword:3\n"
        "[a\\\\C]\n\"c\"=dword:2\n[A]\n\"a\"=dword:1\n",
        "[A\\B\\E]\r\"e\"=\"deep\"\r[A]\r\"a\"=dword:1\r[A\\\\C]\r[a\\\\b]\r\"b\"=hex:01,02,\\\r03\r[a\\c]\r"
        "\"c\"=dword:2\r[D]\r\"d\"=dword:3\r",
        "[A\\\\B]\r\n\"b\"=hex:01,\\\r 02,\\\n 03\n\r[D]\r\r\n\"d\"=dword:3\n[A\\\\B\\\\E]\r\"e\"=\"deep\"\r\n"
        "[\\A\\\\C\\]\n\"c\"=dword:2\r\n[A]\n\"a\"=dword:1",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Hive hive;
        ParseReport report;
        hive.Parse(texts[i], &report);
        EXPECT_EQ(report.skippedLines, 0u) << "text " << i;
        const std::string written = hive.Serialize("t");
        // The comparison starts after the first blank line, so the heading before the first
        // section is left out.
        EXPECT_EQ(written.substr(written.find("\n\n") + 2), wanted) << "text " << i;
    }
}
