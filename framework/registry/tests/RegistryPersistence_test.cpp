/*
 * Exercises CRegistryPersistence, a template that ties a typed value to a named registry value: it
 * loads on construction and saves on assignment and on destruction. Loading tries the primary
 * hive, then the fallback hive if one is given, then the default, and skips a value whose type or
 * length is wrong. Saving goes to the primary hive alone. The tests reach the held value through a
 * cast to T&, which changes it without saving, while plain assignment saves at once; much of what
 * is tested rests on that difference. Results are read back through the raw registry API.
 */
#include "registry/RegistryPersistence.h"

#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "win32/testhooks_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

const char kKey[] = "Software\\Vorkel\\Telvio\\Test";

struct Stored {
    bool found = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Asks for the size first and then reads into a buffer of that size, so values of any length come
// back whole. The last resize trims the buffer to what was actually delivered.
Stored Read(HKEY hive, const char* name, const char* key = kKey) {
    Stored stored;
    HKEY h = nullptr;
    if (RegOpenKeyExA(hive, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return stored;
    DWORD size = 0;
    if (RegQueryValueExA(h, name, nullptr, &stored.type, nullptr, &size) == ERROR_SUCCESS) {
        stored.data.resize(size);
        stored.found = RegQueryValueExA(h, name, nullptr, &stored.type, stored.data.data(), &size) == ERROR_SUCCESS;
        stored.data.resize(size);
    }
    RegCloseKey(h);
    return stored;
}

void Write(HKEY hive, const char* name, DWORD type, const void* data, DWORD size, const char* key = kKey) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(hive, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(h);
}

// The argument's type sets the stored length: a bool gives 1 byte, a 16-bit integer 2, an int 4.
// The loading test uses this to make values that are too short or too long.
template <class T> void WriteBinary(HKEY hive, const char* name, const T& value) {
    Write(hive, name, REG_BINARY, &value, sizeof value);
}

// Takes ints so the tables can list byte values without casts; values are cut to their low 8 bits.
std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> bytes;
    for (int v : values)
        bytes.push_back(static_cast<BYTE>(v));
    return bytes;
}

bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// Stands for any plain enum used as a setting; it is stored like an int, in four bytes.
enum eTestSource { kComposite = 0, kSVideo = 1, kTuner = 2 };

// A rectangle as the window classes keep it: four 32-bit signed values.
struct Quad {
    std::int32_t left, top, right, bottom;
};

// A record of odd size, kept as it lies in memory.
struct Record68 {
    BYTE bytes[68];
};

class RegistryPersistence : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::ClearDebugOutputForTesting();
    }
    void TearDown() override {
        // The switch outlives a test, so it is turned off here, where it takes effect even if an
        // assertion ended the test early.
        telvio::win32::SetMachineKeyReadOnlyForTesting(false);
        PrefixTest::TearDown();
    }

    // Binds a value, lets its destructor store it, and returns what the per-user hive holds.
    template <class T> Stored StoreThroughDestructor(const char* name, const T& value) {
        {
            CRegistryPersistence<T> setting(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, name, T());
            // Assigning through the reference bypasses the saving operator=, so the destructor at
            // the end of this scope is what does the writing.
            static_cast<T&>(setting) = value;
        }
        // The default T() differs from the values passed in, so a failed load shows up in the
        // comparison. This object saves too when it is destroyed, but only after the return value
        // has been read.
        CRegistryPersistence<T> reread(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, name, T());
        EXPECT_TRUE(std::memcmp(&static_cast<T&>(reread), &value, sizeof(T)) == 0) << name << " reads back";
        return Read(HKEY_CURRENT_USER, name);
    }
};

} // namespace

TEST_F(RegistryPersistence, EachTypeHasItsStoredForm) {
    struct Case {
        const char* name;
        Stored stored;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    Record68 record{};
    // Marking the first and the last byte shows that the record is neither shifted nor cut short.
    record.bytes[0] = 0xAB;
    record.bytes[67] = 0xCD;
    std::vector<BYTE> recordBytes(68, 0);
    recordBytes[0] = 0xAB;
    recordBytes[67] = 0xCD;
    // Numbers are stored lowest byte first: -2 is fe ff ff ff, 640 (0x280) is 80 02 00 00 and 480
    // (0x1e0) is e0 01 00 00. A long takes four bytes here whatever its size in memory, and -3
    // must regain its sign when read back. Of the types in this table, unsigned long is the one
    // stored as REG_DWORD.
    const Case cases[] = {
        {"bool", StoreThroughDestructor("bool", true), REG_BINARY, Bytes({1})},
        {"int", StoreThroughDestructor("int", -2), REG_BINARY, Bytes({0xfe, 0xff, 0xff, 0xff})},
        {"unsigned int", StoreThroughDestructor("unsigned int", 0x01020304u), REG_BINARY, Bytes({4, 3, 2, 1})},
        {"long", StoreThroughDestructor("long", -3L), REG_BINARY, Bytes({0xfd, 0xff, 0xff, 0xff})},
        {"unsigned long", StoreThroughDestructor("unsigned long", 0x0A0B0C0DUL), REG_DWORD,
         Bytes({0x0d, 0x0c, 0x0b, 0x0a})},
        {"float", StoreThroughDestructor("float", 1.0f), REG_BINARY, Bytes({0, 0, 0x80, 0x3f})},
        {"enum", StoreThroughDestructor("enum", kTuner), REG_BINARY, Bytes({2, 0, 0, 0})},
        {"rect", StoreThroughDestructor("rect", Quad{1, -1, 640, 480}), REG_BINARY,
         Bytes({1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x80, 2, 0, 0, 0xe0, 1, 0, 0})},
        {"record", StoreThroughDestructor("record", record), REG_BINARY, recordBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.stored.found);
        EXPECT_EQ(c.stored.type, c.type);
        EXPECT_EQ(c.stored.data, c.bytes);
    }

    { CRegistryPersistence<CString> text(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "text", "Default"); }
    Stored text = Read(HKEY_CURRENT_USER, "text");
    EXPECT_EQ(text.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(text.data.begin(), text.data.end()), std::string("Default", 8)); // with its zero

    // The same forms, as the registry tool shows them: name, type, exact length.
    telvio::testing::ToolResult dump = telvio::testing::RunTool(REGTOOL_PATH, {"dump", std::string("HKCU\\") + kKey});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The space after the length matters: without it, "REG_BINARY 1" would also match a length of
    // 16.
    for (const char* line :
         {"\"bool\" REG_BINARY 1 ", "\"int\" REG_BINARY 4 ", "\"unsigned int\" REG_BINARY 4 ", "\"long\" REG_BINARY 4 ",
          "\"unsigned long\" REG_DWORD 4 ", "\"float\" REG_BINARY 4 ", "\"enum\" REG_BINARY 4 ",
          "\"rect\" REG_BINARY 16 ", "\"record\" REG_BINARY 68 ", "\"text\" REG_SZ 8 "})
        EXPECT_NE(dump.out.find(line), std::string::npos) << line << " in\n" << dump.out;
}

TEST_F(RegistryPersistence, LoadsFromTheUserHiveThenTheMachineHiveThenTheDefault) {
    // Three different numbers, so the value held tells which source it came from.
    const int user = 11, machine = 22, fallback = 33;
    const std::int16_t shortValue = 5;
    const std::int64_t longValue = 5;
    const DWORD dword = 44;
    struct Case {
        const char* name;
        bool inUser, inMachine;
        int userForm; // 0 right, 1 too short, 2 too long, 3 REG_DWORD
        int expected;
    } cases[] = {
        {"both", true, true, 0, user},
        {"machine only", false, true, 0, machine},
        {"neither", false, false, 0, fallback},
        {"user too short", true, true, 1, machine},
        {"user too long", true, true, 2, machine},
        {"user of the wrong type", true, true, 3, machine},
        {"wrong user, no machine", true, false, 1, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inUser) {
            if (c.userForm == 0)
                WriteBinary(HKEY_CURRENT_USER, c.name, user);
            else if (c.userForm == 1)
                WriteBinary(HKEY_CURRENT_USER, c.name, shortValue);
            else if (c.userForm == 2)
                WriteBinary(HKEY_CURRENT_USER, c.name, longValue);
            else
                Write(HKEY_CURRENT_USER, c.name, REG_DWORD, &dword, 4);
        }
        if (c.inMachine)
            WriteBinary(HKEY_LOCAL_MACHINE, c.name, machine);
        {
            // The destructor runs before the checks that follow. In the cases with a malformed
            // user value it replaces that value with a proper four-byte REG_BINARY.
            CRegistryPersistence<int> setting(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, c.name, fallback);
            EXPECT_EQ(static_cast<int&>(setting), c.expected);
        }
        // Whatever was held goes to the user hive; the machine hive is left alone.
        Stored stored = Read(HKEY_CURRENT_USER, c.name);
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_BINARY));
        ASSERT_EQ(stored.data.size(), 4u);
        int held = 0;
        std::memcpy(&held, stored.data.data(), 4);
        EXPECT_EQ(held, c.expected);
        if (c.inMachine) {
            EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, c.name).data.size(), 4u);
        }
    }

    // unsigned long the other way round: a REG_BINARY of 4 bytes is not its form.
    WriteBinary(HKEY_CURRENT_USER, "dword", user);
    CRegistryPersistence<unsigned long> setting(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "dword", 9);
    EXPECT_EQ(static_cast<unsigned long&>(setting), 9u);
}

TEST_F(RegistryPersistence, AnAssignmentSavesTheNewValueAtOnce) {
    WriteBinary(HKEY_CURRENT_USER, "n", 3);
    // Returns -1, a number not used in this test, when the value is missing or is not four bytes
    // long.
    auto stored = [] {
        int value = -1;
        Stored s = Read(HKEY_CURRENT_USER, "n");
        if (s.data.size() == 4)
            std::memcpy(&value, s.data.data(), 4);
        return value;
    };
    {
        CRegistryPersistence<int> setting(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "n", 0);
        // The assignment yields the new value, so it can be used inside a larger expression.
        EXPECT_EQ(setting = 5, 5);
        EXPECT_EQ(stored(), 5);
        setting = 7;
        EXPECT_EQ(stored(), 7);
        EXPECT_EQ(static_cast<int&>(setting), 7);
        // Another object of the same value sees it before this one goes.
        CRegistryPersistence<int> reader(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "n", 0);
        EXPECT_EQ(static_cast<int&>(reader), 7);
    }
    EXPECT_EQ(stored(), 7);

    // Each type, in its stored form, on the primary hive: a machine value under a fallback stays as it was.
    const bool machineFlag = true;
    WriteBinary(HKEY_LOCAL_MACHINE, "flag", machineFlag);
    {
        CRegistryPersistence<bool> flag(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "flag", false);
        EXPECT_TRUE(static_cast<bool&>(flag));
        // The true value came from the machine hive, yet false is written to the user hive. From
        // then on the user's value hides the machine's.
        flag = false;
        EXPECT_EQ(Read(HKEY_CURRENT_USER, "flag").data, Bytes({0}));
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "flag").data, Bytes({1}));
        // The constructor with a single hive has no fallback. That hive is both read and written,
        // even when it is the machine hive.
        CRegistryPersistence<unsigned long> dword(HKEY_LOCAL_MACHINE, kKey, "dword", 1);
        dword = 0x01020304ul;
        const Stored d = Read(HKEY_LOCAL_MACHINE, "dword");
        EXPECT_EQ(d.type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(d.data, Bytes({4, 3, 2, 1}));
        CRegistryPersistence<CString> text(HKEY_CURRENT_USER, kKey, "text", "old");
        text = CString("new");
        const Stored t = Read(HKEY_CURRENT_USER, "text");
        EXPECT_EQ(t.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data.data())), "new");
    }
}

// The lengths run from empty to 5003 characters, so a load through a small fixed buffer would be
// caught. An empty text counts as found and must not give way to the default.
TEST_F(RegistryPersistence, TextIsReadWholeWhateverItsLength) {
    struct Case {
        const char* name;
        std::string text;
        bool withZero;
    } cases[] = {
        {"empty", "", true},
        {"short", "Master Out", true},
        {"no zero", "Stored without its zero", false},
        {"300 bytes", std::string(299, 'x'), true},
        {"long", std::string(5000, 'y') + "end", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(HKEY_CURRENT_USER, c.name, REG_SZ, c.text.c_str(),
              static_cast<DWORD>(c.text.size() + (c.withZero ? 1 : 0)));
        // If the load went past the user hive, this binary value would be refused as text and the
        // default would appear in place of the stored string.
        WriteBinary(HKEY_LOCAL_MACHINE, c.name, 1); // never reached
        {
            CRegistryPersistence<CString> setting(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, c.name, "default");
            EXPECT_EQ(std::string(LPCTSTR(static_cast<CString&>(setting))), c.text);
        }
        // Saving it back keeps it whole.
        Stored stored = Read(HKEY_CURRENT_USER, c.name);
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored.data.size(), c.text.size() + 1);
    }
    // A binary value is not text.
    WriteBinary(HKEY_CURRENT_USER, "binary", 1);
    CRegistryPersistence<CString> setting(HKEY_CURRENT_USER, kKey, "binary", "default");
    EXPECT_EQ(static_cast<CString&>(setting), "default");
}

TEST_F(RegistryPersistence, AnUnboundTextIsBoundByCopyAssignment) {
    // Built without hive, key or name, so Load and Save have nothing to work on; they trace a
    // message and throw.
    CRegistryPersistence<CString> unbound;
    EXPECT_THROW(unbound.Load(), CRegistryPersistenceException);
    EXPECT_TRUE(Traced("CRegistryPersistence <CString>::Load -> Trying to load a non-intialized object\n"));
    EXPECT_THROW(unbound.Save(false), CRegistryPersistenceException);
    EXPECT_TRUE(Traced("CRegistryPersistence <CString>::Save -> Trying to save a non-intialized object\n"));

    Write(HKEY_LOCAL_MACHINE, "name", REG_SZ, "machine", 8);
    {
        CRegistryPersistence<CString> bound(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "name", "x");
        unbound = bound; // takes the binding and the text; saves nothing of its own
        // Shows that copying the binding does not write. A write here would have put "machine"
        // into the user hive.
        EXPECT_FALSE(Read(HKEY_CURRENT_USER, "name").found);
        EXPECT_EQ(static_cast<CString&>(unbound), "machine");
        // Changed through the reference, so this text reaches the registry when bound is destroyed
        // at the end of the scope.
        static_cast<CString&>(bound) = "from bound";
    }
    // Saves through the copied binding, which still works after bound is gone, and replaces the
    // text bound left behind.
    unbound = CString("changed");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Read(HKEY_CURRENT_USER, "name").data.data())), "changed");
}

// A direct call to Save reports failure by throwing. Assignment and destruction also call it but
// turn the exception into a trace message; an exception leaving a destructor would normally end
// the program.
TEST_F(RegistryPersistence, SaveFailuresThrowFromSaveAndAreOnlyTracedElsewhere) {
    telvio::win32::SetMachineKeyReadOnlyForTesting(true);
    {
        CRegistryPersistence<bool> machine(HKEY_LOCAL_MACHINE, kKey, "AlreadyRun", true);
        EXPECT_THROW(machine.Save(false), CRegistryPersistenceException);
        EXPECT_TRUE(Traced("CRegistryPersistence::Save -> Error writing to registry\n"));
        // Save leaves its own message behind, so the output is cleared before the assignment is
        // checked.
        telvio::win32::ClearDebugOutputForTesting();
        machine = false;
        EXPECT_TRUE(Traced("CRegistryPersistence::operator= -> Error saving\n"));
    }
    EXPECT_TRUE(Traced("CRegistryPersistence::~CRegistryPersistence -> Error saving\n"));
    {
        // Unsigned long and CString report under their own names, so these messages differ from
        // the general one. Save throws here with true and above with false, so the argument does
        // not suppress the exception.
        CRegistryPersistence<unsigned long> machine(HKEY_LOCAL_MACHINE, kKey, "Keys", 1);
        EXPECT_THROW(machine.Save(true), CRegistryPersistenceException);
        EXPECT_TRUE(Traced("CRegistryPersistence <DWORD>::Save -> Error writing to registry\n"));
        CRegistryPersistence<CString> text(HKEY_LOCAL_MACHINE, kKey, "Text", "t");
        EXPECT_THROW(text.Save(false), CRegistryPersistenceException);
        EXPECT_TRUE(Traced("CRegistryPersistence<CString>::Save -> Error writing to registry\n"));
    }
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, "AlreadyRun").found);

    // A value the 32-bit stored form cannot hold is refused, not cut.
    CRegistryPersistence<long> wide(HKEY_CURRENT_USER, kKey, "wide", 0);
    // This needs 33 bits; cut to 32 it would be stored as 0. Setting it through the reference
    // avoids a save before the explicit one below. It takes a platform where long is 64 bits wide.
    static_cast<long&>(wide) = 0x100000000L;
    EXPECT_THROW(wide.Save(false), CRegistryPersistenceException);
    EXPECT_FALSE(Read(HKEY_CURRENT_USER, "wide").found);
    // The object is still alive and saves once more at the end of the test, so it is given a value
    // that fits.
    static_cast<long&>(wide) = -1;
}

TEST_F(RegistryPersistence, ADateIsStoredAsItsAutomationDateThenItsStatus) {
    const COleDateTime start(2026, 12, 17, 20, 15, 0);
    {
        CRegistryPersistence<COleDateTime> setting(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "start",
                                                   COleDateTime());
        setting = start;
    }
    Stored stored = Read(HKEY_CURRENT_USER, "start");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_BINARY));
    // Eight bytes of date and four of status, written one after the other, so padding in the class
    // does not reach the registry.
    ASSERT_EQ(stored.data.size(), 12u);
    double date;
    std::int32_t status;
    std::memcpy(&date, stored.data.data(), 8);
    std::memcpy(&status, stored.data.data() + 8, 4);
    // Exact comparison is right here, because the double's bits are stored and not a rounded text
    // form.
    EXPECT_EQ(date, start.m_dt);
    EXPECT_EQ(status, 0);

    CRegistryPersistence<COleDateTime> reread(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "start", COleDateTime());
    EXPECT_TRUE(static_cast<COleDateTime&>(reread) == start);
    EXPECT_EQ(static_cast<COleDateTime&>(reread).GetYear(), 2026);
    EXPECT_EQ(static_cast<COleDateTime&>(reread).GetMinute(), 15);

    // A null date keeps its status; a status that is no date, or a short value, falls back to the default.
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    { CRegistryPersistence<COleDateTime> setting(HKEY_CURRENT_USER, kKey, "none", none); }
    // The default is a valid date, so a null status can only have come from the registry.
    CRegistryPersistence<COleDateTime> nullRead(HKEY_CURRENT_USER, kKey, "none", start);
    EXPECT_EQ(static_cast<COleDateTime&>(nullRead).GetStatus(), COleDateTime::null);

    std::vector<BYTE> bad = stored.data;
    // Byte 8 is the lowest byte of the status, which becomes 7. COleDateTime knows 0, 1 and 2, for
    // valid, invalid and null.
    bad[8] = 7;
    Write(HKEY_CURRENT_USER, "bad", REG_BINARY, bad.data(), 12);
    // Eight bytes hold the date but no status, so the length check must reject the value.
    Write(HKEY_CURRENT_USER, "short", REG_BINARY, bad.data(), 8);
    for (const char* name : {"bad", "short"}) {
        CRegistryPersistence<COleDateTime> fallback(HKEY_CURRENT_USER, kKey, name, start);
        EXPECT_TRUE(static_cast<COleDateTime&>(fallback) == start) << name;
    }
}
