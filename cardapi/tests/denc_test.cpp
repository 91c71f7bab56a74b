// The TV encoder's attributes go to the display driver; what it refuses is reported and not pretended.
#include "CardApiFixture.h"

#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;

TEST_F(CardApi, EncoderAttributesReachTheDisplayDriver) {
    Load();
    auto& display = Machine::Get()->Display();
    // Starting at -1 keeps a read that stores nothing from passing as the expected 1.
    LONG v = -1;
    EXPECT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    {
        // Encoder state is read under its lock in a block of its own, so the lock is free again
        // before the next API call.
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        EXPECT_EQ(display.Encoder().properties[1], 1u) << "the desktop goes out through the encoder";
        EXPECT_EQ(display.Encoder().enabled, 1u);
    }
    EXPECT_EQ(api_.GetDenc(0, 624, &v), VTAPI_OK);
    EXPECT_EQ(v, 1);
    int writes = 0;
    {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        // The count is taken after the first write and compared after the repeat, so it need not
        // start from a known number.
        writes = display.Encoder().propertyWrites;
    }
    EXPECT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        EXPECT_EQ(display.Encoder().propertyWrites, writes) << "the same value sends nothing new";
    }
    EXPECT_EQ(api_.SetDenc(0, 609, 5), VTAPI_BAD_ATTRIBUTE);
    // 624 was accepted on board 0 above, so the board number alone causes this refusal.
    EXPECT_EQ(api_.SetDenc(1, 624, 0), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(api_.SetDenc(0, 608, 0), VTAPI_OK);
    {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        EXPECT_EQ(display.Encoder().outputWord, 1u) << "NTSC output";
    }
    EXPECT_EQ(api_.GetDenc(0, 621, &v), VTAPI_OK);
    EXPECT_EQ(v, 1) << "the registry default is the current value too";
    EXPECT_EQ(api_.Get<LONG (*)(LONG, DWORD, LONG*)>("VTGetDencDefaultAttribute")(0, 621, &v), VTAPI_OK);
    EXPECT_EQ(v, 1);

    // A refused write: the call fails and the table holds what the encoder really has.
    {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        display.Encoder().refuseEncoderWrites = true;
    }
    // The read that follows must give 0, not the 1 asked for: a refused write may not stay in the
    // table.
    EXPECT_EQ(api_.SetDenc(0, 620, 1), VTAPI_FAILED);
    EXPECT_EQ(api_.GetDenc(0, 620, &v), VTAPI_OK);
    EXPECT_EQ(v, 0);
    {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        // Writes have to be accepted again before the reset below, which must bring 624 from 1 to
        // 0.
        display.Encoder().refuseEncoderWrites = false;
    }
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    EXPECT_EQ(api_.Get<LONG (*)(VTHANDLE)>("VTResetDesktopEncode")(h), VTAPI_OK);
    EXPECT_EQ(api_.GetDenc(0, 624, &v), VTAPI_OK);
    EXPECT_EQ(v, 0) << "with 618 off the reset goes to 624";
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

// Letting the desktop go from the encoder (the TV output or the colour bar off) sets the desktop's display
// flags again; switching them on leaves the desktop alone.
TEST_F(CardApi, TheEncoderLettingGoReappliesTheDisplayFlags) {
    Load();
    auto& display = Machine::Get()->Display();
    struct Case {
        const char* what;
        DWORD attribute;
        LONG on;
    } cases[] = {{"the desktop on the TV", 624, 1}, {"the TV output", 618, 1}, {"the colour bar", 620, 1}};
    // Each pass sets the interlaced flag afresh and ends with its attribute off, so the cases do
    // not lean on each other.
    for (const Case& c : cases) {
        DEVMODEA interlaced{};
        interlaced.dmSize = sizeof interlaced;
        // Only the display flags are named as valid, so the call leaves size and depth alone. The
        // flag serves as a marker: without a nonzero value beforehand, the 0 expected after
        // switching off would prove nothing.
        interlaced.dmFields = DM_DISPLAYFLAGS;
        interlaced.dmDisplayFlags = DM_INTERLACED;
        ASSERT_EQ(ChangeDisplaySettingsA(&interlaced, 0), DISP_CHANGE_SUCCESSFUL) << c.what;
        ASSERT_EQ(api_.SetDenc(0, c.attribute, c.on), VTAPI_OK) << c.what;
        EXPECT_EQ(display.DisplayFlags(), static_cast<std::uint32_t>(DM_INTERLACED)) << c.what << ": on";
        ASSERT_EQ(api_.SetDenc(0, c.attribute, 0), VTAPI_OK) << c.what;
        EXPECT_EQ(display.DisplayFlags(), 0u) << c.what << ": off";
        EXPECT_EQ(display.Mode().width, 1024) << c.what << ": the mode itself stays";
    }
}

} // namespace
