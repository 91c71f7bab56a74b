/*
 * Checks that CProperties takes its settings from the user hive, then the machine hive, then
 * built-in defaults, and where and in what form it stores them. Setters write to the user hive at
 * once, and the destructor writes all the settings there, including those that came from the
 * machine hive or a default. Read and Write go straight to the registry, so the stored bytes are
 * checked apart from the getters. Inner scopes end the object's life at the point where its final
 * writes are to be examined.
 */
#include "registry/Properties.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

const char kProperties[] = "Software\\Vorkel\\Telvio\\Properties";
// The side panel flag is kept under this key, unlike the other settings tested here.
const char kBigRemote[] = "Software\\Vorkel\\Telvio\\Big Remote";

struct Stored {
    bool found = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

Stored Read(HKEY hive, const char* key, const char* name) {
    Stored stored;
    HKEY h = nullptr;
    if (RegOpenKeyExA(hive, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return stored;
    // A value longer than this makes the query fail and is reported as not found, with no data.
    BYTE data[512];
    DWORD size = sizeof data;
    stored.found = RegQueryValueExA(h, name, nullptr, &stored.type, data, &size) == ERROR_SUCCESS;
    if (stored.found)
        stored.data.assign(data, data + size);
    RegCloseKey(h);
    return stored;
}

// The caller supplies the exact byte count, which for REG_SZ must include the terminating zero.
void Write(HKEY hive, const char* key, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(hive, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(h);
}

// A value that is not exactly four bytes gives 0, so the nonzero values expected below also prove
// the length.
std::int32_t Int32Of(const Stored& s) {
    std::int32_t v = 0;
    if (s.data.size() == sizeof v)
        std::memcpy(&v, s.data.data(), sizeof v);
    return v;
}

using CPropertiesTest = PrefixTest;

TEST_F(CPropertiesTest, DefaultsAreHeldAndWrittenPerUserAtDestruction) {
    {
        CProperties properties;
        EXPECT_TRUE(properties.GetShowTooltips());
        EXPECT_FALSE(properties.GetSourceAspectRatio());
        EXPECT_FALSE(properties.GetTVOut());
        EXPECT_FALSE(properties.GetSidePanel());
        EXPECT_FALSE(properties.GetAlwaysOnTop());
        EXPECT_EQ(properties.GetSlideShowDelay(), 10);
        EXPECT_STREQ(properties.GetVolumeControl(), "Master Out");
        EXPECT_FALSE(Read(HKEY_CURRENT_USER, kProperties, "ShowTooltips").found); // nothing written yet
    }
    struct Case {
        const char* key;
        const char* name;
        DWORD type;
        // Flags take one byte, the delay four bytes with the lowest first (10, 0, 0, 0), and the
        // text its ten characters plus a terminating zero.
        std::vector<BYTE> data;
    } cases[] = {
        {kProperties, "ShowTooltips", REG_BINARY, {1}},
        {kProperties, "SourceAspectRatio", REG_BINARY, {0}},
        {kProperties, "TVOut", REG_BINARY, {0}},
        {kBigRemote, "Side Panel", REG_BINARY, {0}},
        {kProperties, "AlwaysOnTop", REG_BINARY, {0}},
        {kProperties, "Slideshow Delay", REG_BINARY, {10, 0, 0, 0}},
        {kProperties, "VolumeControl", REG_SZ, {'M', 'a', 's', 't', 'e', 'r', ' ', 'O', 'u', 't', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stored s = Read(HKEY_CURRENT_USER, c.key, c.name);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.data, c.data);
        // Saving must leave the machine hive untouched, even though it is one of the places read.
        EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, c.key, c.name).found);
    }
}

TEST_F(CPropertiesTest, MachineValuesAreReadAndCopiedToTheUser) {
    const BYTE on = 1;
    const std::int32_t delay = 4;
    Write(HKEY_LOCAL_MACHINE, kBigRemote, "Side Panel", REG_BINARY, &on, 1);
    Write(HKEY_LOCAL_MACHINE, kProperties, "Slideshow Delay", REG_BINARY, &delay, sizeof delay);
    // Seven characters and the terminating zero make 8 bytes.
    Write(HKEY_LOCAL_MACHINE, kProperties, "VolumeControl", REG_SZ, "Line In", 8);
    // The user's own value wins over the machine's.
    Write(HKEY_LOCAL_MACHINE, kProperties, "AlwaysOnTop", REG_BINARY, &on, 1);
    const BYTE off = 0;
    // The hives disagree on purpose: reading the machine's value first would turn the flag on.
    Write(HKEY_CURRENT_USER, kProperties, "AlwaysOnTop", REG_BINARY, &off, 1);
    {
        CProperties properties;
        EXPECT_TRUE(properties.GetSidePanel());
        EXPECT_EQ(properties.GetSlideShowDelay(), 4);
        EXPECT_STREQ(properties.GetVolumeControl(), "Line In");
        EXPECT_FALSE(properties.GetAlwaysOnTop());
    }
    // The user hive had no such value before; the destructor put the machine's one there.
    EXPECT_EQ(Read(HKEY_CURRENT_USER, kBigRemote, "Side Panel").data, std::vector<BYTE>{1});
    EXPECT_EQ(Int32Of(Read(HKEY_CURRENT_USER, kProperties, "Slideshow Delay")), 4);
}

TEST_F(CPropertiesTest, ASetterWritesTheNewValueAtOnce) {
    {
        CProperties properties;
        properties.SetSlideShowDelay(20);
        EXPECT_EQ(properties.GetSlideShowDelay(), 20);
        // Read while the object is still alive, so the setter must have done the writing, not the
        // destructor.
        EXPECT_EQ(Int32Of(Read(HKEY_CURRENT_USER, kProperties, "Slideshow Delay")), 20);
        properties.SetTVOut(true);
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kProperties, "TVOut").data, std::vector<BYTE>{1});
        properties.SetVolumeControl("Wave");
        EXPECT_STREQ(properties.GetVolumeControl(), "Wave");
        const Stored line = Read(HKEY_CURRENT_USER, kProperties, "VolumeControl");
        EXPECT_STREQ(reinterpret_cast<const char*>(line.data.data()), "Wave");
    }
    EXPECT_EQ(Int32Of(Read(HKEY_CURRENT_USER, kProperties, "Slideshow Delay")), 20);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, kProperties, "TVOut").data, std::vector<BYTE>{1});
    const Stored line = Read(HKEY_CURRENT_USER, kProperties, "VolumeControl");
    EXPECT_STREQ(reinterpret_cast<const char*>(line.data.data()), "Wave");
    // A fresh object has to find the saved values in the registry, since it shares nothing with
    // the first one.
    CProperties again;
    EXPECT_EQ(again.GetSlideShowDelay(), 20);
    EXPECT_TRUE(again.GetTVOut());
}

} // namespace
