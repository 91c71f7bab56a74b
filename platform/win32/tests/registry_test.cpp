/*
 * Checks the registry calls against the text hive files of a test prefix: user.reg for the current
 * user and system.reg for the machine and its classes. Values are set through the API and read
 * back from the cached hive, and several tests then drop that cache to prove that the file alone
 * holds the same state. Writes may still be pending when a call returns, so a test flushes before
 * it looks at a file's text or size. The read-only switch for the machine hive is shared by the
 * whole process and has to be reset after use.
 */
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/registry.h"
#include "win32/testhooks_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

// Without the terminator flag the bytes are the text alone, which lets a test store a REG_SZ that
// does not end in a zero.
std::vector<BYTE> Bytes(std::string_view s, bool terminator = false) {
    std::vector<BYTE> v(s.begin(), s.end());
    if (terminator)
        v.push_back(0);
    return v;
}

struct RegistryTest : PrefixTest {
    // The switch is cleared here as well as in the test that sets it, because a failed ASSERT
    // leaves that test early and the next one would find the machine hive read-only.
    void TearDown() override {
        telvio::win32::SetMachineKeyReadOnlyForTesting(false);
        PrefixTest::TearDown();
    }

    // Uses EXPECT because gtest's ASSERT macros need a void function. After a failure the test
    // goes on with whatever handle came back, null if the call left it alone. The caller closes
    // the key.
    HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition),
                  ERROR_SUCCESS)
            << path;
        return key;
    }

    // What another process sees: this process's cached hives are dropped and read again from the files.
    void ReloadFromDisk() { telvio::win32::SetPrefixRootForTesting(prefix_); }

    // The file as another reader sees it: what this process has not written yet is written first.
    std::string FileText(const char* name) {
        // Both hives are flushed whichever file is asked for, so the caller need not know which
        // one has changes pending. A file that does not exist reads as an empty string.
        RegFlushKey(HKEY_LOCAL_MACHINE);
        RegFlushKey(HKEY_CURRENT_USER);
        std::ifstream in(prefix_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

struct Query {
    LONG rc;
    DWORD type;
    std::vector<BYTE> data;
};

// Asks twice: a null buffer first to learn the type and size, then a buffer of that size. A
// failure of the first call is returned with no data. The last resize keeps just the bytes the
// second call reported.
Query Read(HKEY key, const char* name) {
    Query q{};
    DWORD size = 0;
    q.rc = RegQueryValueExA(key, name, nullptr, &q.type, nullptr, &size);
    if (q.rc != ERROR_SUCCESS)
        return q;
    q.data.resize(size);
    q.rc = RegQueryValueExA(key, name, nullptr, &q.type, q.data.data(), &size);
    q.data.resize(size);
    return q;
}

} // namespace

TEST_F(RegistryTest, EveryTypeAndLengthRoundTripsThroughTheHiveFile) {
    std::vector<BYTE> preset(68);
    for (size_t i = 0; i < preset.size(); ++i)
        preset[i] = static_cast<BYTE>(i * 37 + 1); // includes 0x00, 0x22 ("), 0x5c (\), 0x0a
    // Type and bytes must come back exactly as stored, with nothing repaired on the way: no zero
    // is added to the unterminated text, zero-length text stays different from text that is one
    // zero byte, and a REG_DWORD of 2 bytes stays 2 bytes. The entry with the empty name is the
    // key's default value.
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {"Text", REG_SZ, Bytes("C:\\Program Files\\\"Vorkel\"", true)},
        {"Unterminated", REG_SZ, Bytes("no zero")},
        {"Empty text", REG_SZ, Bytes("", true)},
        {"Zero-length text", REG_SZ, {}},
        {"Latin \xe9\xc4\x80", REG_SZ, Bytes("caf\xe9 \x80 line\nbreak\ttab", true)},
        {"Expand", REG_EXPAND_SZ, Bytes("%WINDIR%\\x", true)},
        {"Multi", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}},
        {"Dword", REG_DWORD, {0x2a, 0, 0, 0x80}},
        {"Short dword", REG_DWORD, {1, 2}},
        {"Preset", REG_BINARY, preset},
        {"Empty binary", REG_BINARY, {}},
        {"One byte", REG_BINARY, {1}},
        {"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"None", REG_NONE, {9}},
        {"", REG_SZ, Bytes("default", true)},
        {"Name\\With\\Backslashes and \"quotes\"", REG_DWORD, {7, 0, 0, 0}},
    };
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record");
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    RegCloseKey(key);

    // Pass 0 reads the hive in memory and pass 1 reads it again from the file, so a mistake in the
    // written text shows up in pass 1 alone. The path is opened in another case than it was
    // created with.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            ReloadFromDisk();
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VORKEL\\telvio\\record", 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        for (const auto& c : cases) {
            Query q = Read(key, c.name);
            EXPECT_EQ(q.rc, ERROR_SUCCESS) << c.name << " pass " << pass;
            EXPECT_EQ(q.type, c.type) << c.name << " pass " << pass;
            EXPECT_EQ(q.data, c.data) << c.name << " pass " << pass;
        }
        RegCloseKey(key);
    }
    // The section header in the file doubles each backslash of the key path. The machine hive was
    // not touched, so its file is empty or absent.
    EXPECT_NE(FileText("user.reg").find("[Software\\\\Vorkel\\\\Telvio\\\\Record]"), std::string::npos);
    EXPECT_EQ(FileText("system.reg"), "");
}

TEST_F(RegistryTest, QueryReportsSizesTypesAndMissingValues) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath");
    const char path[] = "C:\\Program Files\\Vorkel\\Telvio";
    ASSERT_EQ(RegSetValueExA(key, "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "apppath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The path has 30 characters, so 31 bytes were stored and 31 are reported.
    EXPECT_EQ(size, sizeof path); // the terminator counts

    // With 8 bytes of room for 31 the call fails, yet it still reports the full size and the type,
    // so a caller can allocate and ask again.
    char small[8] = "xxxxxxx";
    size = sizeof small;
    type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "AppPath", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof path);
    EXPECT_EQ(type, REG_SZ);

    char exact[sizeof path];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExA(key, "AppPath", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
    EXPECT_STREQ(exact, path);

    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND); // no default
    // A data buffer without a size pointer is refused, since the call could not know how much
    // fits.
    EXPECT_EQ(RegQueryValueExA(key, "AppPath", nullptr, &type, reinterpret_cast<BYTE*>(exact), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);

    // Starts as a non-null value so that the check below proves the failed open cleared it.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(RegistryTest, CreateReportsDispositionAndNamesIgnoreCase) {
    DWORD disposition = 0;
    // One trailing backslash in the path is accepted, while the leading one at the end of this
    // test is refused.
    HKEY a = Create(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY b = Create(HKEY_CURRENT_USER, "SOFTWARE\\vorkel\\TELVIO", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // Opening the same key twice gives two separate handles, each closed on its own, though both
    // reach the same values.
    EXPECT_NE(a, b);
    for (HKEY predefined : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CURRENT_CONFIG}) {
        EXPECT_NE(a, predefined);
        EXPECT_NE(b, predefined);
    }

    DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(a, "European Mode", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    DWORD two = 2;
    // The second write goes through the other handle and another spelling. It must replace the
    // value and not add one, so the count stays 1 and the data read through the first handle is 2.
    ASSERT_EQ(RegSetValueExA(b, "EUROPEAN MODE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    char name[32];
    DWORD nameChars = sizeof name;
    ASSERT_EQ(RegEnumValueA(a, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "European Mode"); // the first spelling is kept
    EXPECT_EQ(Read(a, "european mode").data, (std::vector<BYTE>{2, 0, 0, 0}));

    // A key name keeps the case it was created with.
    HKEY parent = Create(HKEY_CURRENT_USER, "software");
    // The previous call replaced the buffer size with the length of the name it returned, so the
    // size is set again before the next one.
    nameChars = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Vorkel");
    for (HKEY k : {a, b, parent})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A closed handle is refused from then on, for closing and for reading alike. Closing a
    // predefined root succeeds.
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(a, "European Mode", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    HKEY bad = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Leading", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
              ERROR_BAD_PATHNAME);
}

TEST_F(RegistryTest, AccessRightsOfAHandleAreEnforced) {
    // Gives the enumeration below a subkey to find at index 0, so a row with the right to
    // enumerate succeeds instead of running out of items.
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Sub"));
    // Each row holds the result expected from the four operations on a handle opened with that
    // access.
    struct Case {
        REGSAM access;
        LONG query, set, enumerate, createSub;
    } cases[] = {
        {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {KEY_CREATE_SUB_KEY | KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
        {MAXIMUM_ALLOWED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    int n = 0;
    for (const auto& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio", 0, c.access, &key), ERROR_SUCCESS);
        DWORD v = 5, size = 4;
        EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), c.set) << c.access;
        // The value asked for does not exist, so a handle that may read gets ERROR_FILE_NOT_FOUND.
        // One that may not is refused before the lookup.
        EXPECT_EQ(RegQueryValueExA(key, "Nothing", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                  c.query == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : c.query)
            << c.access;
        char name[16];
        DWORD chars = sizeof name;
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), c.enumerate) << c.access;
        HKEY sub = nullptr;
        // Each row uses a new name, because creating a key that already exists just opens it and
        // would not test the right to create.
        std::string subName = "New" + std::to_string(n++);
        EXPECT_EQ(RegCreateKeyExA(key, subName.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), c.createSub)
            << c.access;
        if (sub)
            RegCloseKey(sub);
        RegCloseKey(key);
    }
}

TEST_F(RegistryTest, MachineHiveCanBeMadeReadOnlyForTheCaller) {
    // Opened with full access before the switch is set, so the checks below show that the switch
    // also binds handles that are already open.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath");
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExA(key, "Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    // Has no subkeys, so the refused delete below can come only from the read-only state.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Leaf"));

    telvio::win32::SetMachineKeyReadOnlyForTesting(true);
    HKEY h = nullptr;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        // This test makes no SOFTWARE key under HKEY_CLASSES_ROOT, yet the answer is access denied
        // and not file not found: the refusal comes before the lookup.
        EXPECT_EQ(RegOpenKeyExA(root, "SOFTWARE", 0, KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &h), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegCreateKeyExA(root, "New", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegSetValueExA(root, "Root value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                  ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(RegSetValueExA(key, "Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(key, "Flag"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Leaf"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel", REG_SZ, "x", 1), ERROR_ACCESS_DENIED);

    // Reading goes on, also through create-for-reading of an existing key; the user hive stays writable.
    EXPECT_EQ(Read(key, "Flag").rc, ERROR_SUCCESS);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", 0, nullptr, 0, KEY_READ, nullptr, &h,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(h);
    // MAXIMUM_ALLOWED asks for whatever can be granted, so the open succeeds where an explicit
    // request for write access failed. The write through that handle is still denied.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, MAXIMUM_ALLOWED, &h), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(h, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(h);
    HKEY user = Create(HKEY_CURRENT_USER, "Software\\Vorkel");
    EXPECT_EQ(RegSetValueExA(user, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(user);

    telvio::win32::SetMachineKeyReadOnlyForTesting(false);
    // The handle from the start of the test can write again, so the switch is checked at the time
    // of the call and takes no rights away from the handle for good.
    EXPECT_EQ(RegSetValueExA(key, "Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Snapshot\\Presets"));
    HKEY presets = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Snapshot\\Presets", 0, KEY_ALL_ACCESS, &presets),
        ERROR_SUCCESS);
    BYTE b = 1;
    ASSERT_EQ(RegSetValueExA(presets, "P1", 0, REG_BINARY, &b, 1), ERROR_SUCCESS);

    // Keys have to be deleted from the leaves up: the same call succeeds further down, once
    // Presets is gone.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Snapshot"),
              ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(presets, "P2"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(presets, "p1"), ERROR_SUCCESS);
    EXPECT_EQ(Read(presets, "P1").rc, ERROR_FILE_NOT_FOUND);
    // Puts the value back so that the key is deleted while it still holds one. Values do not block
    // the delete, only subkeys do.
    ASSERT_EQ(RegSetValueExA(presets, "P1", 0, REG_BINARY, &b, 1), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\VORKEL\\TELVIO\\SNAPSHOT\\PRESETS"), ERROR_SUCCESS);
    EXPECT_EQ(Read(presets, "P1").rc, ERROR_KEY_DELETED); // the open handle outlived its key
    EXPECT_EQ(RegSetValueExA(presets, "P1", 0, REG_BINARY, &b, 1), ERROR_KEY_DELETED);
    // A handle to a deleted key still has to be closed, and closing it succeeds even though reads
    // and writes report ERROR_KEY_DELETED.
    EXPECT_EQ(RegCloseKey(presets), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Snapshot"), ERROR_SUCCESS);
    // A null subkey names the root itself, which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, nullptr), ERROR_ACCESS_DENIED);
    // After the reload the open can see only what the file holds, so the deletion must have
    // reached it.
    ReloadFromDisk();
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Snapshot", 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumerationAndKeyInformation) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\TV");
    for (const char* sub : {"channels", "Zeta", "Alpha", "beta"})
        RegCloseKey(Create(key, sub));
    const char* valueNames[] = {"Zulu", "alpha", "Mid value"};
    // The size 6 is the five digits and their terminator, the figure expected below for both the
    // needed size and the largest data.
    for (const char* name : valueNames)
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("12345"), 6), ERROR_SUCCESS);

    std::vector<std::string> subkeys;
    char name[64];
    DWORD chars;
    for (DWORD i = 0;; ++i) {
        // The count is the room in the buffer on the way in and the name's length without its zero
        // on the way out, so it is reset for each index.
        chars = sizeof name;
        LONG rc = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(chars, strlen(name));
        subkeys.push_back(name);
    }
    // Subkeys come sorted without regard to case, not in creation order. Comparing plain bytes
    // would put "Zeta" before "beta".
    EXPECT_EQ(subkeys, (std::vector<std::string>{"Alpha", "beta", "channels", "Zeta"}));
    chars = 5; // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumKeyA(key, 3, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Zeta");

    for (DWORD i = 0; i < 3; ++i) { // values come in creation order
        chars = sizeof name;
        DWORD type = 0, size = 2;
        BYTE data[2];
        // Two bytes are too few for the data, but the name, the type and the needed size are
        // filled in all the same.
        EXPECT_EQ(RegEnumValueA(key, i, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
        EXPECT_STREQ(name, valueNames[i]);
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(type, REG_SZ);
    }
    chars = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subs = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    FILETIME ft{};
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subs, &maxSub, nullptr, &values, &maxName, &maxData,
                               nullptr, &ft),
              ERROR_SUCCESS);
    // The longest names are counted without a terminator, 8 and 9 characters, while the largest
    // data is a byte count that includes the text's zero.
    EXPECT_EQ(subs, 4u);
    EXPECT_EQ(maxSub, 8u); // "channels"
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 9u); // "Mid value"
    EXPECT_EQ(maxData, 6u);
    // FILETIME counts 100-nanosecond steps from 1601, so a present-day time has a non-zero high
    // half. Zero would mean that the time was left unset.
    EXPECT_NE(ft.dwHighDateTime, 0u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, OldDefaultValueFormsAndClassesRoot) {
    // The length passed is 0 and the whole text is stored anyway: 8 characters and a terminator,
    // the 9 bytes reported below.
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, ".htm", REG_SZ, "htmlfile", 0), ERROR_SUCCESS);
    char buf[32];
    LONG size = sizeof buf;
    ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ".HTM", buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "htmlfile");
    EXPECT_EQ(size, 9);
    // As with the newer call, a short buffer fails and the size is set to what is needed.
    size = 4;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ".htm", buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 9);

    // HKEY_CLASSES_ROOT is HKLM\Software\Classes.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.htm", &key), ERROR_SUCCESS);
    Query q = Read(key, "");
    EXPECT_EQ(q.type, REG_SZ);
    EXPECT_EQ(q.data, Bytes("htmlfile", true));
    RegCloseKey(key);

    // A key without a default value answers an empty text through the old form only.
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command", &key), ERROR_SUCCESS);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command", buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "");
    // The empty answer still counts its terminator, so the size is 1.
    EXPECT_EQ(size, 1);
    EXPECT_EQ(Read(key, nullptr).rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "nothing", buf, &size), ERROR_FILE_NOT_FOUND);
    // The default value is written as @ and comes directly under the key's header. The key was set
    // through HKEY_CLASSES_ROOT, but the file holds its full machine path.
    EXPECT_NE(FileText("system.reg").find("[Software\\\\Classes\\\\.htm]\n@=\"htmlfile\""), std::string::npos);
}

// The threads write to separate keys of one hive, so they compete for the hive and its file and
// not for the same value. Results are not checked inside the threads. The count of 25 values per
// key after a reload shows whether a write was lost.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 4, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while the thread may still be
        // starting.
        threads.emplace_back([t] {
            HKEY key = nullptr;
            std::string path = "Software\\Vorkel\\Thread" + std::to_string(t);
            RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            for (DWORD i = 0; i < kWrites; ++i) {
                std::string name = "V" + std::to_string(i);
                RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4);
            }
            RegCloseKey(key);
        });
    }
    // The threads must be finished before the reload, which drops the hives they write to.
    for (auto& th : threads)
        th.join();
    ReloadFromDisk();
    for (int t = 0; t < kThreads; ++t) {
        HKEY key = nullptr;
        std::string path = "Software\\Vorkel\\Thread" + std::to_string(t);
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD values = 0;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr);
        EXPECT_EQ(values, static_cast<DWORD>(kWrites));
        RegCloseKey(key);
    }
    EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// Each rewrite reserves the old file's size for the new one: a hive that shrinks at once reads back as it is now
// and keeps no blocks past its end; one that grows past the reserve is whole too.
TEST_F(RegistryTest, AHiveThatShrinksOrGrowsIsItsTextAndNoMore) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Bulk");
    HKEY bulk = Create(key, "Big");
    // 200 values of 4000 bytes are 800,000 bytes of data, and the text form in the file takes more
    // than that.
    const std::string big(4000, 'x');
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(RegSetValueExA(bulk, ("V" + std::to_string(i)).c_str(), 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(big.data()), static_cast<DWORD>(big.size())),
                  ERROR_SUCCESS);
    RegCloseKey(bulk);
    const std::string path = prefix_ + "/user.reg";
    ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS); // the file written now, not a second later
    struct stat large {};
    ASSERT_EQ(::stat(path.c_str(), &large), 0);
    ASSERT_GT(large.st_size, 200 * 4000);

    ASSERT_EQ(RegDeleteKeyA(key, "Big"), ERROR_SUCCESS);
    // Without this flush the file could still be the large one when its size is read below.
    ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    struct stat small {};
    ASSERT_EQ(::stat(path.c_str(), &small), 0);
    EXPECT_LT(small.st_size, large.st_size / 50);
    // st_size is the length of the text, while st_blocks counts the disk space in units of 512
    // bytes. Space kept past the end of the file would show in the second figure only.
    EXPECT_LT(static_cast<off_t>(small.st_blocks) * 512, large.st_size / 10); // the reserve was given back
    // A zero byte in the text would be reserved space that was never filled and not cut off.
    EXPECT_EQ(FileText("user.reg").find('\0'), std::string::npos);

    const BYTE one = 7;
    // The file is small now, so 4000 bytes of data make the next text outgrow a reserve of the old
    // file's size.
    ASSERT_EQ(RegSetValueExA(key, "Grown", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()),
                             static_cast<DWORD>(big.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "One", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    RegCloseKey(key);
    ReloadFromDisk();
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Bulk", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(Read(again, "Grown").data, Bytes(big));
    EXPECT_EQ(Read(again, "One").data, std::vector<BYTE>{one});
    HKEY gone = nullptr;
    // The deleted key must not come back from text left over from the larger file.
    EXPECT_EQ(RegOpenKeyExA(again, "Big", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}
