// The install step registers Scaler.ax: its COM class (in-process, "Both") and its filter data, merit 0x600000
// with pin "In" of the card's private major type (any subtype) and pin "Out" of the overlay type; after its
// DllUnregisterServer both are gone.
#include "ScalerFixture.h"

#include "testing/RunTool.h"

namespace {

using namespace scalertest;

// Returns just the text the tool printed and drops its exit code, so a key that cannot be dumped
// appears below as missing lines, with the whole output in the failure message.
std::string Dump(const std::string& key) {
    return telvio::testing::RunTool(REGTOOL_PATH, {"dump", key}).out;
}

class ScalerRegistration : public ScalerTest {
protected:
    bool WithSource() override { return false; }
};

TEST_F(ScalerRegistration, SetupWritesTheClassAndTheFilterDataAndUnregisteringRemovesThem) {
    const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{665D3481-8E3C-11CF-83FF-444553540000}";
    // A filter's data lives under the DirectShow filter category's class, in a subkey of Instance
    // named by the filter's own class id, so registration touches two separate places.
    const std::string instance = "HKEY_CLASSES_ROOT\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                                 "{665D3481-8E3C-11CF-83FF-444553540000}";
    // The number after REG_SZ is the value's size with its terminating zero: "Veltrane Scaler" has
    // 15 characters and is listed as 16, a class id in braces has 38 and is listed as 39.
    // Backslashes inside a value are doubled in the dump.
    const struct {
        std::string key;
        std::vector<std::string> lines;
    } expected[] = {
        {clsid, {"@ REG_SZ 16 \"Veltrane Scaler\""}},
        {clsid + "\\InprocServer32",
         {"@ REG_SZ 41 \"C:\\\\Program Files\\\\Vorkel\\\\Telvio\\\\Scaler.ax\"",
          "\"ThreadingModel\" REG_SZ 5 \"Both\""}},
        {instance,
         {"\"FriendlyName\" REG_SZ 16 \"Veltrane Scaler\"",
          "\"CLSID\" REG_SZ 39 \"{665D3481-8E3C-11CF-83FF-444553540000}\"", "\"Merit\" REG_DWORD 4 0x00600000",
          "subkeys: 1"}},
        {instance + "\\Pins", {"subkeys: 2", "  In", "  Out"}},
        {instance + "\\Pins\\In",
         {"\"Direction\" REG_DWORD 4 0x00000000", "\"Rendered\" REG_DWORD 4 0x00000000",
          "\"Zero\" REG_DWORD 4 0x00000000", "\"Many\" REG_DWORD 4 0x00000000"}},
        {instance + "\\Pins\\In\\Types", {"subkeys: 1"}},
        {instance + "\\Pins\\In\\Types\\0",
         {"\"MajorType\" REG_SZ 39 \"{8B127D60-93A7-11CF-83FF-444553540000}\"",
          "\"SubType\" REG_SZ 39 \"{00000000-0000-0000-0000-000000000000}\""}},
        {instance + "\\Pins\\Out",
         {"\"Direction\" REG_DWORD 4 0x00000001", "\"Rendered\" REG_DWORD 4 0x00000000",
          "\"Zero\" REG_DWORD 4 0x00000000", "\"Many\" REG_DWORD 4 0x00000000"}},
        {instance + "\\Pins\\Out\\Types\\0",
         {"\"MajorType\" REG_SZ 39 \"{73646976-0000-0010-8000-00AA00389B71}\"",
          "\"SubType\" REG_SZ 39 \"{E436EB7F-524F-11CE-9F53-0020AF0BA770}\""}},
    };
    for (const auto& e : expected) {
        const std::string dump = Dump(e.key);
        // Lines are looked up as substrings in any order, so extra values under a key pass; where
        // their number matters, the "subkeys:" line pins it down.
        for (const auto& line : e.lines)
            EXPECT_NE(dump.find(line), std::string::npos) << e.key << " lacks " << line << "\n" << dump;
    }

    // Loaded from the installed path that InprocServer32 names, so the registered copy itself does
    // the unregistering.
    HMODULE module = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\Scaler.ax");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto unregister =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(unregister, nullptr);
    // The pointer leads into the module, so the call has to come before FreeLibrary.
    EXPECT_EQ(unregister(), S_OK);
    FreeLibrary(module);
    // Looking at the two top keys is enough, since a registry subkey cannot outlive its parent.
    // The dump must fail, and its output must not mention the filter's name either.
    for (const std::string& key : {clsid, instance}) {
        const telvio::testing::ToolResult gone = telvio::testing::RunTool(REGTOOL_PATH, {"dump", key});
        EXPECT_NE(gone.exitCode, 0) << key << "\n" << gone.out;
        EXPECT_EQ(gone.out.find("Veltrane Scaler"), std::string::npos) << gone.out;
    }
}

} // namespace
