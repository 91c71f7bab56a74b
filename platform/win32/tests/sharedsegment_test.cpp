#include "testing/Prefix.h"
#include "win32/sharedsegment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shm = telvio::win32::shm;
using telvio::testing::PrefixTest;

namespace {

// A kind of this test process alone, so the sweeps below meet no other process's segments.
struct Header {
    std::uint32_t magic;
    char prefix[512];
};
constexpr std::uint32_t kMagic = 0x54534547; // "GEST"

void Initialise(void* base, const std::string& prefix) {
    auto* h = static_cast<Header*>(base);
    std::snprintf(h->prefix, sizeof h->prefix, "%s", prefix.c_str());
    h->magic = kMagic;
}
shm::Found Validate(const void* base, const std::string& prefix) {
    const auto* h = static_cast<const Header*>(base);
    if (h->magic != kMagic)
        return shm::Found::Unfinished;
    return prefix == h->prefix ? shm::Found::Ours : shm::Found::Foreign;
}
std::string PrefixOf(const void* header) {
    const auto* h = static_cast<const Header*>(header);
    return h->magic == kMagic ? std::string(h->prefix, strnlen(h->prefix, sizeof h->prefix)) : std::string();
}

bool Exists(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/shm" + name).c_str(), &st) == 0;
}

std::string Record() {
    std::ifstream in("/dev/shm/telvio-live-segments-" + std::to_string(::getuid()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SharedSegments : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        kind_ = "t" + std::to_string(::getpid());
        layout_ = shm::SegmentLayout{kind_.c_str(), 4096, sizeof(Header), &Initialise, &Validate, &PrefixOf};
    }
    void TearDown() override {
        for (const auto& name : made_)
            ::shm_unlink(name.c_str());
        shm::RemoveStale(layout_); // forgets the segments just removed
        shm::ForgetKind(kind_.c_str());
        EXPECT_EQ(Record().find("kind\t" + kind_ + "\n"), std::string::npos);
        PrefixTest::TearDown();
    }
    // A prefix folder of its own under the test's prefix, and its segment.
    std::string Made(const std::string& folder) {
        const std::string prefix = HostPath(folder);
        std::filesystem::create_directories(prefix);
        std::string name;
        void* p = shm::Map(layout_, prefix, &name);
        EXPECT_NE(p, nullptr);
        if (p)
            ::munmap(p, layout_.size);
        made_.push_back(name);
        return name;
    }
    // A segment of the kind that no record holds, as an older build of the platform left them.
    std::string Unrecorded(const std::string& prefix) {
        const std::string name = "/telvio-" + kind_ + "-unrecorded" + std::to_string(made_.size());
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        Header h{};
        Initialise(&h, prefix);
        EXPECT_EQ(::ftruncate(fd, 4096), 0);
        EXPECT_EQ(::pwrite(fd, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
        ::close(fd);
        made_.push_back(name);
        return name;
    }

    std::string kind_;
    shm::SegmentLayout layout_{};
    std::vector<std::string> made_;
};

} // namespace

// The segments of prefixes whose folder is gone are removed, found through the record (and, the first time a kind
// is swept, by looking at every unrecorded one); the others stay, and the record forgets what was removed.
TEST_F(SharedSegments, ThoseOfPrefixesThatAreGoneAreRemovedTheOthersStay) {
    const std::string live = Made("live"), gone = Made("gone");
    const std::string unrecordedLive = Unrecorded(HostPath("live")), unrecordedGone = Unrecorded(HostPath("gone"));
    EXPECT_NE(Record().find("seg\t" + gone + "\t" + HostPath("gone") + "\n"), std::string::npos);
    EXPECT_EQ(Record().find(unrecordedGone), std::string::npos);
    std::filesystem::remove_all(HostPath("gone"));

    shm::RemoveStale(layout_);
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(Exists(unrecordedLive));
    EXPECT_FALSE(Exists(gone));
    EXPECT_FALSE(Exists(unrecordedGone));
    const std::string record = Record();
    EXPECT_EQ(record.find(gone + "\t"), std::string::npos);
    EXPECT_NE(record.find("seg\t" + unrecordedLive + "\t"), std::string::npos) << "a live one found is entered";
    EXPECT_NE(record.find("kind\t" + kind_ + "\n"), std::string::npos);

    // Later sweeps go by the record alone: an unrecorded segment made now stays, a recorded one of a folder that
    // goes is removed.
    const std::string later = Unrecorded(HostPath("elsewhere")), again = Made("again");
    std::filesystem::remove_all(HostPath("again"));
    shm::RemoveStale(layout_);
    EXPECT_TRUE(Exists(later));
    EXPECT_FALSE(Exists(again));
    EXPECT_TRUE(Exists(live));

    // What the test made leaves the record with the segments.
    std::filesystem::remove_all(HostPath("live"));
    shm::RemoveStale(layout_);
    EXPECT_FALSE(Exists(live));
    EXPECT_FALSE(Exists(unrecordedLive));
    EXPECT_EQ(Record().find("seg\t" + live + "\t"), std::string::npos);
}

// A segment whose creator still holds it (it is being made) is not removed, whatever its prefix folder says.
TEST_F(SharedSegments, OneBeingMadeIsLeftAlone) {
    const std::string name = Made("making");
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Held before its folder goes: every process's sweep meets it held (any may run now).
    std::filesystem::remove_all(HostPath("making"));
    shm::RemoveStale(layout_);
    EXPECT_TRUE(Exists(name));
    ::close(fd);
    shm::RemoveStale(layout_);
    EXPECT_FALSE(Exists(name));
}

// A process's first use of a kind sweeps only when no process of the user swept that kind within the interval:
// the marker's time decides, not how many processes start.
TEST_F(SharedSegments, TheStartSweepRunsOnceAnIntervalAmongAllProcesses) {
    const std::string marker = shm::SweepMarkerPath(kind_.c_str());
    const std::string gone = Made("gone");
    std::filesystem::remove_all(HostPath("gone"));
    // Nobody swept this kind yet: the first start does.
    ::unlink(marker.c_str());
    EXPECT_TRUE(shm::RemoveStaleNowAndThen(layout_));
    EXPECT_FALSE(Exists(gone));
    struct stat st {};
    ASSERT_EQ(::stat(marker.c_str(), &st), 0);

    // Swept a moment ago: the next start leaves what went meanwhile to a later sweep.
    const std::string later = Made("later");
    std::filesystem::remove_all(HostPath("later"));
    EXPECT_FALSE(shm::RemoveStaleNowAndThen(layout_));
    EXPECT_TRUE(Exists(later));
    // A stamp a second ahead of time() is one just written (the file's clock is finer than time()'s).
    const timespec ahead[2] = {{std::time(nullptr) + 1, 0}, {std::time(nullptr) + 1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), ahead, 0), 0);
    EXPECT_FALSE(shm::RemoveStaleNowAndThen(layout_));
    EXPECT_TRUE(Exists(later));

    // The last sweep an interval ago (or a clock set back past it): the next start sweeps again.
    for (const long age : {shm::kSweepInterval + 1, -shm::kSweepInterval - 1}) {
        const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
        EXPECT_TRUE(shm::RemoveStaleNowAndThen(layout_)) << age;
    }
    EXPECT_FALSE(Exists(later));
    ::unlink(marker.c_str());
}
