// Filter data registration: registering again what is registered changes nothing in the hive, and registering
// less removes what is no longer wanted.
#include "dshow/combase.h"
#include "dshow/uuids.h"

#include "com/oleauto.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using telvio::testing::PrefixTest;

const CLSID kFilter = {0x6d1c2a10, 0x3f6e, 0x4b21, {0x9a, 0x11, 0x5e, 0x70, 0x21, 0x33, 0x44, 0x55}};

// Any failure to open counts as absent, and a failed open leaves no handle to close.
bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The query passes null for type, data and size, so it asks only whether the value is there. A
// missing key gives false as well.
bool ValueExists(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

struct Registration : PrefixTest {};

} // namespace

TEST_F(Registration, AgainChangesNothingAndLessRemovesTheRest) {
    const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
    char16_t in[] = u"In", out[] = u"Out";
    // Both entries share one type array and differ in the count: In takes two types, so it has
    // Types\0 and Types\1, while Out takes just the first and ends at Types\0. The second flag set
    // on Out marks it as an output pin.
    const REGFILTERPINS pins[] = {{in, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, types},
                                  {out, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, types}};
    REGFILTER2 two{};
    // Version 1 selects the cPins and rgPins members of the structure's union.
    two.dwVersion = 1;
    two.dwMerit = MERIT_NORMAL;
    two.cPins = 2;
    two.rgPins = pins;
    ASSERT_EQ(telvio::dshow::RegisterFilterData(kFilter, u"Test filter", MERIT_NORMAL, nullptr, nullptr, &two), S_OK);
    const std::string key = "CLSID\\" + telvio::com::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" +
                            telvio::com::GuidToString(kFilter);
    ASSERT_TRUE(KeyExists(key + "\\Pins\\Out\\Types\\0"));
    ASSERT_TRUE(ValueExists(key + "\\Pins\\In\\Types\\1", "SubType"));

    // The count is taken after the first registration, so it measures the second alone. It also
    // catches a rewrite of equal values, which reading the values back would not show.
    const auto changes = telvio::win32::HiveChangeCount(HKEY_CLASSES_ROOT);
    ASSERT_EQ(telvio::dshow::RegisterFilterData(kFilter, u"Test filter", MERIT_NORMAL, nullptr, nullptr, &two), S_OK);
    EXPECT_EQ(telvio::win32::HiveChangeCount(HKEY_CLASSES_ROOT), changes) << "registered as it was: nothing written";

    // One pin of one type now, and a stray value of an older registration: what is not wanted goes.
    HKEY stray = nullptr;
    // The stray value goes on the instance key itself, above the pins, so the cleanup has to reach
    // that level too.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &stray), ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(stray, "Old", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(stray);
    const REGFILTERPINS fewer[] = {{in, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, types}};
    // The copy keeps version and merit, so only the pins differ: Out is gone, and In keeps type 0
    // and loses type 1.
    REGFILTER2 less = two;
    less.cPins = 1;
    less.rgPins = fewer;
    ASSERT_EQ(telvio::dshow::RegisterFilterData(kFilter, u"Test filter", MERIT_NORMAL, nullptr, nullptr, &less), S_OK);
    EXPECT_FALSE(KeyExists(key + "\\Pins\\Out"));
    EXPECT_FALSE(KeyExists(key + "\\Pins\\In\\Types\\1"));
    EXPECT_TRUE(ValueExists(key + "\\Pins\\In\\Types\\0", "MajorType"));
    EXPECT_FALSE(ValueExists(key, "Old"));
    // This shows that the instance key survived. Without it, the check for "Old" would also pass
    // if the whole key had been deleted.
    EXPECT_TRUE(ValueExists(key, "FriendlyName"));
}
