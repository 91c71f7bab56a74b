// The install step registers Intaka.ax: its COM class and the filter data of its pin "Out"; the probe finds the
// filter by its friendly name through the device enumerator, and nothing once it is unregistered.
#include "IntakaFixture.h"

#include "ClassesRegistry.h"
#include "win32/module.h"

namespace {

using namespace intakatest;

using vtfilterstest::ReadDword;
using vtfilterstest::ReadString;

class Registration : public IntakaTest {};

TEST_F(Registration, SetupRegistersTheClassAndTheOutPinAndTheProbeFindsTheFilterUntilUnregistered) {
    const std::string clsid = "CLSID\\{3BBAB0F0-9393-11CF-83FF-444553540000}";
    EXPECT_EQ(ReadString(clsid, nullptr), "Veltrane Video Input");
    EXPECT_EQ(ReadString(clsid + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_NE(ReadString(clsid + "\\InprocServer32", nullptr).find("Intaka.ax"), std::string::npos);

    const std::string instance =
        "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{3BBAB0F0-9393-11CF-83FF-444553540000}";
    EXPECT_EQ(ReadString(instance, "FriendlyName"), "Veltrane Video Input");
    EXPECT_EQ(ReadDword(instance, "Merit"), 0x00600000u);
    EXPECT_EQ(ReadDword(instance + "\\Pins\\Out", "Direction"), 1u);
    EXPECT_EQ(ReadString(instance + "\\Pins\\Out\\Types\\0", "MajorType"), "{8B127D60-93A7-11CF-83FF-444553540000}");
    EXPECT_EQ(ReadString(instance + "\\Pins\\Out\\Types\\0", "SubType"), "{9AE63280-93A8-11CF-83FF-444553540000}");
    EXPECT_EQ(ReadString(instance + "\\Pins\\Capture", "Direction"), "<no key>") << "only Out is registered";

    // The probe runs in a process of its own, as a user would run it.
    telvio::testing::ToolResult found = telvio::testing::RunTool(INTAKA_PROBE_PATH, {});
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    EXPECT_NE(found.out.find("found Veltrane Video Input\npin Out\nOut 688x470\npin Capture\n"), std::string::npos)
        << found.out;
    telvio::testing::ToolResult pal = telvio::testing::RunTool(INTAKA_PROBE_PATH, {"--standard", "pal"});
    EXPECT_NE(pal.out.find("pin Out\nOut 688x554\n"), std::string::npos) << pal.out << pal.err;

    HMODULE module = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\Intaka.ax");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto unregister =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    FreeLibrary(module);
    telvio::testing::ToolResult gone = telvio::testing::RunTool(INTAKA_PROBE_PATH, {});
    EXPECT_EQ(gone.exitCode, 1) << gone.out << gone.err;
    EXPECT_NE(gone.out.find("not registered"), std::string::npos) << gone.out;
}

} // namespace
