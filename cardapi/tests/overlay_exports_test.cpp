// The overlay, display and scaler entries over a live display: source and destination geometry by video
// standard, the limited destination, the colour key, the one-frame display state and the scaler format word.
#include "LiveVideoFixture.h"

namespace {

using namespace cardapi_test;

using GetRect = LONG(WINAPI*)(VTHANDLE, RECT*);
using PutRect = LONG(WINAPI*)(VTHANDLE, const RECT*);

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

class OverlayExports : public LiveVideo {
protected:
    void SetUp() override {
        LiveVideo::SetUp();
        if (!HasFatalFailure())
            SelectConfiguration();
    }
};

TEST_F(OverlayExports, GeometryFollowsTheVideoStandard) {
    struct Case {
        LONG standard; // attribute 113: 0 525-line, 1 625-line
        RECT maxSource, maxDestination, limited;
    };
    const Case cases[] = {
        {0, {0, 0, 688, 235}, {0, 0, 720, 480}, {152, 144, 872, 624}},
        {1, {0, 0, 688, 277}, {0, 0, 720, 576}, {152, 96, 872, 672}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        ASSERT_EQ(api_.SetAttribute(h_, VTATTR_STANDARD, c.standard), VTAPI_OK);
        RECT r{};
        ASSERT_EQ(Fn<GetRect>("VTGetMaxOverlaySource")(h_, &r), VTAPI_OK);
        EXPECT_TRUE(Same(r, c.maxSource)) << Text(r);
        ASSERT_EQ(Fn<GetRect>("VTGetMaxOverlayDestination")(h_, &r), VTAPI_OK);
        EXPECT_TRUE(Same(r, c.maxDestination)) << Text(r);

        // The whole visible field as the source reads back as it was given.
        ASSERT_EQ(Fn<PutRect>("VTSetOverlaySource")(h_, &c.maxSource), VTAPI_OK);
        ASSERT_EQ(Fn<GetRect>("VTGetOverlaySource")(h_, &r), VTAPI_OK);
        EXPECT_TRUE(Same(r, c.maxSource)) << Text(r);

        // The whole screen asked for: centred within the largest destination.
        const RECT screen{0, 0, 1024, 768};
        ASSERT_EQ(Fn<PutRect>("VTSetOverlayLimitedDestination")(h_, &screen), VTAPI_OK);
        ASSERT_EQ(Fn<GetRect>("VTGetOverlayDestination")(h_, &r), VTAPI_OK);
        EXPECT_TRUE(Same(r, c.limited)) << Text(r);

        // An empty destination is refused and leaves the last one.
        const RECT empty{300, 300, 300, 400};
        EXPECT_EQ(Fn<PutRect>("VTSetOverlayDestination")(h_, &empty), VTAPI_FAILED);
        ASSERT_EQ(Fn<GetRect>("VTGetOverlayDestination")(h_, &r), VTAPI_OK);
        EXPECT_TRUE(Same(r, c.limited)) << Text(r);
    }
}

TEST_F(OverlayExports, KeyStateAndFormatWords) {
    using GetWord = LONG(WINAPI*)(VTHANDLE, DWORD*);
    using PutWord = LONG(WINAPI*)(VTHANDLE, DWORD);
    DWORD key = 0;
    ASSERT_EQ(Fn<GetWord>("VTGetColorKey")(h_, &key), VTAPI_OK);
    EXPECT_EQ(key, 0xFFFFFFFFu) << "never set";
    ASSERT_EQ(Fn<PutWord>("VTSetColorKey")(h_, 0x102030), VTAPI_OK);
    ASSERT_EQ(Fn<GetWord>("VTGetColorKey")(h_, &key), VTAPI_OK);
    EXPECT_EQ(key, 0x102030u);

    ASSERT_EQ(Fn<PutWord>("VTSetScalerOutputFormat")(h_, 7), VTAPI_OK);
    DWORD format = 0;
    ASSERT_EQ(Fn<GetWord>("VTGetScalerOutputFormat")(h_, &format), VTAPI_OK);
    EXPECT_EQ(format, 7u);

    // One more frame is presented, then none.
    LONG state = -1;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG, LONG)>("VTScaleSingleFrame")(h_, 0, 0), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG*)>("VTGetDisplayState")(h_, &state), VTAPI_OK);
    EXPECT_EQ(state, 2);
    Fields(4);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG*)>("VTGetDisplayState")(h_, &state), VTAPI_OK);
    EXPECT_EQ(state, 0);

    // Dual fields at the value they have change nothing; the display state survives a change.
    using OnOff = LONG(WINAPI*)(VTHANDLE, LONG);
    ASSERT_EQ(Fn<OnOff>("VTEnableDisplay")(h_, 1), VTAPI_OK);
    EXPECT_EQ(Fn<OnOff>("VTEnableDualFields")(h_, 0), VTAPI_OK);
    EXPECT_EQ(Fn<OnOff>("VTEnableDualFields")(h_, 1), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG*)>("VTGetDisplayState")(h_, &state), VTAPI_OK);
    EXPECT_EQ(state, 1);
}

} // namespace
