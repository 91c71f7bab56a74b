// Where a display is wanted, the screen image lives in shared memory the display's server reads without a copy.
// The memory is the image's: it stays while anyone holds that image and goes with its last holder.
#include "desktop/desktop.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace desktop = telvio::desktop;
namespace gdi = telvio::gdi;
namespace screen = telvio::testing;

namespace {

// The shared memory segments this process made of the given size that still exist, by id.
std::set<long> SegmentsOfThisProcess(unsigned long long bytes) {
    std::set<long> ids;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, perms = 0, creator = 0;
        unsigned long long size = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == ::getpid() && size == bytes)
            ids.insert(static_cast<long>(id));
    }
    return ids;
}

class ScreenMemoryTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // A display wanted; no window is shown, so none opens.
        ::setenv("DISPLAY", ":telvio-offscreen", 1);
        ::unsetenv("TELVIO_DISPLAY");
        ::unsetenv("TELVIO_DISPLAY_UPLOAD");
    }
    void TearDown() override {
        ::setenv("TELVIO_DISPLAY", "none", 1);
        screen::ResetScreenLayoutForTesting();
        PrefixTest::TearDown();
    }
};

} // namespace

TEST_F(ScreenMemoryTest, TheSharedScreenImageLivesWhileHeldAndGoesWithItsLastHolder) {
    if (!std::ifstream("/proc/sysvipc/shm"))
        GTEST_SKIP() << "no System V shared memory here";
    // A layout of its own, so that the image is made now, with the display wanted.
    ASSERT_TRUE(screen::SetScreenLayoutForTesting(
        {screen::MonitorSetup{RECT{0, 0, 1024, 768}}, screen::MonitorSetup{RECT{1024, 0, 1824, 600}}}));
    std::shared_ptr<gdi::Surface> wide = desktop::Composite();
    ASSERT_EQ(wide->Width(), 1824);
    const unsigned long long wideBytes = 1824ull * 768 * 4;
    const std::set<long> before = SegmentsOfThisProcess(wideBytes);
    ASSERT_EQ(before.size(), 1u) << "the wide screen image is in shared memory";

    // The layout goes back: the desktop's new image is another, but the wide one is still held and usable.
    screen::ResetScreenLayoutForTesting();
    std::shared_ptr<gdi::Surface> narrow = desktop::Composite();
    ASSERT_EQ(narrow->Width(), 1024);
    EXPECT_EQ(SegmentsOfThisProcess(wideBytes), before);
    wide->Row(767)[1823] = 0x123456;
    EXPECT_EQ(wide->Pixel(1823, 767), 0x123456u);

    // Its last holder lets go: the memory is gone, nothing is left behind.
    wide.reset();
    EXPECT_TRUE(SegmentsOfThisProcess(wideBytes).empty());
    EXPECT_EQ(SegmentsOfThisProcess(1024ull * 768 * 4).size(), 1u) << "the desktop's image is still there";
}
