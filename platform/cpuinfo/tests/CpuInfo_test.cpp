// The CPU-information library as its callers reach it: loaded by its Windows name from the installed prefix,
// its three exports found by name; the host's processor by default, the prefix's machine once one is set.
#include "cpuinfo/cpuinfo.h"
#include "testing/Cpu.h"
#include "testing/Install.h"
#include "testing/Prefix.h"

#include "win32/errors.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr const char* kLibrary = "C:\\WINDOWS\\SYSTEM32\\cpuinf32.dll";

// Gives each test an installed prefix with the library loaded and its exports held as typed
// pointers. When an ASSERT in SetUp fails, the test body is skipped but TearDown still runs, which
// is why the members start as null.
class CpuInfo : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        module_ = LoadLibraryA(kLibrary);
        ASSERT_NE(module_, nullptr) << GetLastError();
        speed_ = Export<CpuSpeedFunction>("cpuspeed");
        vendor_ = Export<CpuVendorFunction>("wincpuvendor");
        idext_ = Export<CpuIdExtFunction>("wincpuidext");
        ASSERT_TRUE(speed_ && vendor_ && idext_);
    }
    void TearDown() override {
        // The library is let go before the base class takes down the prefix it was loaded from.
        if (module_)
            FreeLibrary(module_);
        PrefixTest::TearDown();
    }

    // A missing export comes back as null, which SetUp checks for all three at once. F must match
    // the export's real signature, as the casts check nothing.
    template <class F> F Export(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    HMODULE module_ = nullptr;
    CpuSpeedFunction speed_ = nullptr;
    CpuVendorFunction vendor_ = nullptr;
    CpuIdExtFunction idext_ = nullptr;
};

TEST_F(CpuInfo, TheHostProcessorByDefault) {
    const CpuSpeedResult r = speed_(0);
    EXPECT_GT(r.normalisedMhz, 0u);
    // cpuspeed fills these fields from one identity, so they must agree exactly and no tolerance
    // is needed.
    EXPECT_EQ(r.rawMhz, r.normalisedMhz);
    EXPECT_EQ(r.cycles, r.normalisedMhz * r.microseconds);

    // The vendor against /proc/cpuinfo's own text.
    std::ifstream in("/proc/cpuinfo");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint32_t vendor = vendor_();
    if (text.find("GenuineIntel") != std::string::npos)
        EXPECT_EQ(vendor, 2u);
    else if (text.find("AuthenticAMD") != std::string::npos)
        EXPECT_EQ(vendor, 3u);
    else
        EXPECT_EQ(vendor, 0u);
    const auto host = telvio::cpuinfo::HostIdentity();
    // Family goes to bits 8-11 and model to bits 4-7, with the stepping bits left zero: family 6,
    // model 5 gives 0x650.
    EXPECT_EQ(idext_() & 0xFFFF, (host.family << 8) | (host.model << 4));
}

TEST_F(CpuInfo, ThePrefixMachineAnswersEveryExportAndGoesAgain) {
    // Several neighbours differ by 1 MHz only, so a clock that was rounded on the way would show.
    const telvio::testing::CpuSetup cases[] = {
        {3, 6, 4, 520},  {2, 6, 5, 489},  {2, 6, 5, 490},  {2, 6, 8, 589},  {2, 6, 8, 590},
        {2, 6, 10, 789}, {2, 6, 10, 790}, {3, 15, 1, 920}, {3, 15, 1, 921}, {0, 5, 2, 100},
    };
    for (const auto& c : cases) {
        // The library stays loaded throughout; the new machine shows through the same pointers
        // because each export reads the identity again on every call.
        ASSERT_TRUE(telvio::testing::SetCpuForTesting(c));
        EXPECT_EQ(speed_(0).normalisedMhz, c.mhz);
        EXPECT_EQ(vendor_() & 0xFFFF, c.vendor);
        const std::uint32_t signature = idext_() & 0xFFFF;
        EXPECT_EQ((signature >> 8) & 0xF, c.family) << c.mhz;
        EXPECT_EQ((signature >> 4) & 0xF, c.model) << c.mhz;
    }
    telvio::testing::ClearCpuForTesting();
    // With the prefix's machine gone, the exports fall back to the host.
    EXPECT_EQ(speed_(0).normalisedMhz, telvio::cpuinfo::HostIdentity().mhz);
}

} // namespace
