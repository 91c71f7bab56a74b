// The speaker: tones and message sounds are recorded in order, and a tone outside the speaker's range fails.
#include "mm/beep.h"

#include "user/winuser.h"

#include "win32/errors.h"

#include <gtest/gtest.h>

using telvio::mm::BeepRecord;

// Makes four accepted sound calls and three refused ones, then reads the record back by index and
// empties it.
TEST(Beep, TonesAndMessageSoundsAreRecordedInOrderAndBadFrequenciesFail) {
    telvio::mm::ClearBeepsForTesting();
    EXPECT_TRUE(Beep(440, 100));
    EXPECT_TRUE(MessageBeep(MB_ICONEXCLAMATION));
    EXPECT_TRUE(Beep(37, 1));
    EXPECT_TRUE(Beep(32767, 5));
    // 36 and 32768 sit one step outside the accepted ends, 37 and 32767.
    for (DWORD bad : {0u, 36u, 32768u}) {
        // Reset each round, so the error read below comes from this call.
        SetLastError(0);
        EXPECT_FALSE(Beep(bad, 100)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    const auto beeps = telvio::mm::BeepsForTesting();
    // Four, not seven: a refused tone leaves no entry.
    ASSERT_EQ(beeps.size(), 4u);
    EXPECT_EQ(beeps[0].kind, BeepRecord::Kind::Tone);
    EXPECT_EQ(beeps[0].frequency, 440u);
    EXPECT_EQ(beeps[0].duration, 100u);
    EXPECT_EQ(beeps[1].kind, BeepRecord::Kind::Message);
    EXPECT_EQ(beeps[1].type, static_cast<UINT>(MB_ICONEXCLAMATION));
    EXPECT_EQ(beeps[2].frequency, 37u);
    EXPECT_EQ(beeps[3].frequency, 32767u);
    telvio::mm::ClearBeepsForTesting();
    EXPECT_TRUE(telvio::mm::BeepsForTesting().empty());
}
