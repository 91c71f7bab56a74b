// The kernel's registry calls over the hives, and the counted-string helpers.
#include "ntkernel/kernel.h"

#include "win32/win32.h"

#include <gtest/gtest.h>

#include <string>

using namespace telvio::ntkernel;

namespace {

// Checks the registry through the Zw calls a driver uses, then reads one value back through the
// Win32 API to show that both reach the same hive. CreateKey returns an open handle that the test
// must close with ZwClose. Values are written first, then queried with buffers of chosen sizes or
// through an RtlQueryRegistryValues table. The last test needs no registry and covers counted
// strings, whose lengths are in bytes and whose text need not end in a null.
HANDLE CreateKey(const char16_t* path, ULONG* disposition = nullptr) {
    UNICODE_STRING name;
    // The string points at path without copying it, and the attributes point at the string, so all
    // three must stay alive until ZwCreateKey returns.
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ULONG d = 0;
    EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &d), STATUS_SUCCESS);
    if (disposition != nullptr)
        *disposition = d;
    return key;
}

TEST(KernelRegistry, ValuesRoundTripThroughTheHive) {
    ULONG disposition = 0;
    HANDLE key = CreateKey(u"\\Registry\\Machine\\SOFTWARE\\Vorkel\\KernelTest", &disposition);
    // Holds only if the key did not exist before, which is why the test deletes it at the end.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    UNICODE_STRING count, name;
    RtlInitUnicodeString(&count, u"Count");
    RtlInitUnicodeString(&name, u"Name");
    ULONG seven = 7;
    // Five characters and the terminator, 6 * 2 = 12 bytes. The terminator is stored too, because
    // sizeof text is passed as the size.
    const char16_t text[] = u"Gr\u00FC\u00DFe";
    EXPECT_EQ(ZwSetValueKey(key, &count, 0, REG_DWORD, &seven, sizeof seven), STATUS_SUCCESS);
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(text), sizeof text), STATUS_SUCCESS);

    // The hive holds code page 1252 text.
    HKEY win32Key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\KernelTest", 0, KEY_READ, &win32Key), ERROR_SUCCESS);
    char stored[16] = {};
    DWORD size = sizeof stored;
    EXPECT_EQ(RegQueryValueExA(win32Key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
              ERROR_SUCCESS);
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, the final e would become part of \xDF.
    EXPECT_EQ(std::string(stored), "Gr\xFC\xDF"
                                   "e");
    RegCloseKey(win32Key);

    UCHAR buffer[64];
    ULONG needed = 0;
    // The fixed part is three ULONGs, 12 bytes, and the DWORD adds 4, hence 16 needed. With 8
    // bytes not even the fixed part fits, which is the too-small error.
    EXPECT_EQ(ZwQueryValueKey(key, &count, KeyValuePartialInformation, buffer, 8, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 16u);
    // 14 bytes hold the fixed part but just 2 of the 4 data bytes, so this is an overflow and the
    // header can still be read.
    EXPECT_EQ(ZwQueryValueKey(key, &count, KeyValuePartialInformation, buffer, 14, &needed), STATUS_BUFFER_OVERFLOW);
    // This points into buffer, so each later query changes what it shows.
    auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(partial->DataLength, 4u) << "the fixed part is filled in";
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
    EXPECT_EQ(partial->Type, REG_SZ);
    // Both sides include the terminator: 12 bytes of data make 6 characters.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(partial->Data), partial->DataLength / 2),
              std::u16string(text, sizeof text / 2));
    UNICODE_STRING missing;
    RtlInitUnicodeString(&missing, u"Missing");
    EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // The first close must really retire the handle, so a second one is refused.
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);

    UNICODE_STRING absent;
    RtlInitUnicodeString(&absent, u"\\Registry\\Machine\\SOFTWARE\\Vorkel\\NoSuchKey");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &absent, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\KernelTest"), ERROR_SUCCESS);
}

TEST(KernelRegistry, QueryRegistryValuesFillsDirectEntriesAndDefaults) {
    HANDLE key = CreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\tdrv\\Parameters");
    UNICODE_STRING name;
    ULONG level = 3;
    RtlInitUnicodeString(&name, u"Level");
    ZwSetValueKey(key, &name, 0, REG_DWORD, &level, sizeof level);
    const char16_t mode[] = u"fast";
    RtlInitUnicodeString(&name, u"Mode");
    ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(mode), sizeof mode);
    ZwClose(key);

    ULONG gotLevel = 0, gotDepth = 0, defaultDepth = 99;
    // A null Buffer asks the query to allocate one for the string, which RtlFreeUnicodeString
    // releases below.
    UNICODE_STRING gotMode{};
    // Three entries are used. The fourth stays zeroed and ends the table, since the call is given
    // no count.
    RTL_QUERY_REGISTRY_TABLE table[4] = {};
    table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Level"), &gotLevel, REG_NONE, nullptr, 0};
    table[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Mode"), &gotMode, REG_NONE, nullptr, 0};
    // Depth is never stored, so the default is copied instead and gotDepth becomes 99.
    table[2] = {nullptr,       RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Depth"), &gotDepth, REG_DWORD,
                &defaultDepth, sizeof defaultDepth};
    // The path is relative to the Services key, so it reaches the Parameters key created above.
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"tdrv\\Parameters", table, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(gotLevel, 3u);
    EXPECT_EQ(gotDepth, 99u);
    EXPECT_EQ(std::u16string(gotMode.Buffer, gotMode.Length / 2), u"fast");
    RtlFreeUnicodeString(&gotMode);

    RTL_QUERY_REGISTRY_TABLE required[2] = {};
    required[0] = {nullptr,
                   RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
                   const_cast<PWSTR>(u"Absent"),
                   &gotDepth,
                   REG_NONE,
                   nullptr,
                   0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"tdrv\\Parameters", required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // With the optional flag a missing key counts as success, even though the table holds a
    // required entry.
    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"nosuch", required, nullptr, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(PoolUsageForTesting().blocks, 0u) << "nothing left in the pool";
}

TEST(Rtl, CountedStringsCompareCopyAndConvert) {
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, u"\\Device\\VtCtrl20");
    RtlInitUnicodeString(&b, u"\\DEVICE\\vtctrl20");
    // 16 characters at 2 bytes each make 32. MaximumLength also counts the terminator, giving 34.
    EXPECT_EQ(a.Length, 32);
    EXPECT_EQ(a.MaximumLength, 34);
    EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));

    WCHAR small[6];
    UNICODE_STRING copy{0, sizeof small, small};
    // The target holds 12 bytes, so 6 of the 16 characters are copied and no terminator follows.
    // The check below therefore passes the length explicitly.
    RtlCopyUnicodeString(&copy, &a);
    EXPECT_EQ(copy.Length, sizeof small) << "cut to what fits";
    EXPECT_EQ(std::u16string(small, 6), u"\\Devic");
    EXPECT_EQ(RtlAppendUnicodeToString(&copy, u"x"), STATUS_BUFFER_TOO_SMALL);

    WCHAR digits[12];
    UNICODE_STRING number{0, sizeof digits, digits};
    // Base 16 gives upper-case digits without a prefix. The value has its top bit set, so it must
    // be treated as unsigned in both directions.
    EXPECT_EQ(RtlIntegerToUnicodeString(0x930024CC, 16, &number), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(digits, number.Length / 2), u"930024CC");
    ULONG value = 0;
    EXPECT_EQ(RtlUnicodeStringToInteger(&number, 16, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x930024CCu);

    ANSI_STRING ansi;
    // Byte 0x80 is the euro sign in code page 1252 and U+20AC in UTF-16, so copying bytes straight
    // across would fail here.
    RtlInitAnsiString(&ansi, "\x80uro");
    UNICODE_STRING wide{};
    // TRUE makes the call allocate the target buffer, here and in the conversion back, so each
    // result needs its matching free call below.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wide.Buffer, wide.Length / 2), u"\u20ACuro");
    ANSI_STRING back{};
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "\x80uro");
    RtlFreeUnicodeString(&wide);
    RtlFreeAnsiString(&back);
}

} // namespace
