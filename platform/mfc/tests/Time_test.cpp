/*
 * Checks the time classes against fixed calendar values: seconds since 1970 in CTime, and days
 * since 30 December 1899 with a separate status in COleDateTime. Most tests build a value from its
 * parts and compare the stored number, the parts read back or the formatted text; others cover
 * arithmetic, parsing and archiving. The fixture sets the time zone to UTC, so local time and the
 * epoch count agree on any machine. The current time is read from a virtual clock that the test
 * sets and moves on itself.
 */
#include "mfc/CArchive.h"
#include "mfc/CMemFile.h"
#include "mfc/COleDateTime.h"
#include "mfc/CTime.h"

#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class TimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CTime takes its parts as local time, so another zone would shift the expected second
        // counts. tzset makes the C library read the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(TimeTest, CTimeComponentsFormatsAndArithmetic) {
    const CTime t(2026, 12, 16, 18, 41, 6);
    // 16 December is 349 days after 1 January 2026 (1767225600): 349 * 86400 = 30153600, and
    // 18:41:06 adds 67266.
    EXPECT_EQ(t.GetTime(), 1797446466);
    EXPECT_EQ(t.GetYear(), 2026);
    EXPECT_EQ(t.GetMonth(), 12);
    EXPECT_EQ(t.GetDay(), 16);
    EXPECT_EQ(t.GetHour(), 18);
    // Counted from Sunday as 1.
    EXPECT_EQ(t.GetDayOfWeek(), 4); // Wednesday

    struct Case {
        const char* picture;
        const char* text;
    };
    // The # flag drops leading zeros from numbers and turns %x into the long date. An unknown code
    // such as %Q is kept as written, and %% gives one percent sign.
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S", "2026-12-16 18:41:06"},
        {"%d.%m.%y", "16.12.26"},
        {"%#d.%#m. %#H:%M", "16.12. 18:41"},
        {"%a %b %A %B", "Wed Dec Wednesday December"},
        {"%I:%M %p", "06:41 PM"},
        {"%c", "12/16/26 18:41:06"},
        {"%x|%X", "12/16/26|18:41:06"},
        {"%#x", "Wednesday, December 16, 2026"},
        {"%j %w %U %W", "350 3 50 50"},
        {"100%% %Q", "100% %Q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(t.Format(c.picture)), c.text) << c.picture;
    // 4 January 2026 is the first Sunday of the year: %U, with weeks from Sunday, is already in
    // week 1, while %W, with weeks from Monday, is still in week 0.
    EXPECT_EQ(std::string(CTime(2026, 1, 4, 9, 5, 0).Format("%#I %U %W")), "9 01 00");

    // 86400 + 2 * 3600 + 3 * 60 + 4 = 93784 seconds.
    const CTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetTotalSeconds(), 93784);
    EXPECT_EQ(std::string(span.Format("%D days %H:%M:%S")), "1 days 02:03:04");
    const CTime later = t + span;
    EXPECT_EQ(later - t, span);
    EXPECT_EQ(later.Format("%Y-%m-%d %H:%M:%S"), "2026-12-17 20:44:10");
    EXPECT_TRUE(later > t);
    // A month out of range is refused, not carried over into the next year.
    EXPECT_THROW(CTime(2026, 13, 1, 0, 0, 0), std::invalid_argument);

    SYSTEMTIME st{};
    ASSERT_TRUE(t.GetAsSystemTime(st));
    // SYSTEMTIME counts weekdays from Sunday as 0, one less than GetDayOfWeek.
    EXPECT_EQ(st.wDayOfWeek, 3);
    EXPECT_EQ(CTime(st), t);
}

TEST_F(TimeTest, CurrentTimeFollowsTheProcessClock) {
    // The clock takes nanoseconds, hence the factor of 1000000000 on the seconds.
    telvio::win32::clock::EnableVirtualTimeForTesting(1797446466LL * 1000000000LL);
    EXPECT_EQ(CTime::GetCurrentTime().GetTime(), 1797446466);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    EXPECT_EQ(now, COleDateTime(2026, 12, 16, 18, 41, 6));
    telvio::win32::clock::AdvanceVirtualTimeForTesting(61LL * 1000000000LL);
    // A double near 46372 days moves in steps of about 0.6 microseconds, so the difference is
    // compared with a tolerance.
    EXPECT_NEAR((COleDateTime::GetCurrentTime() - now).GetTotalSeconds(), 61.0, 1e-6);
}

TEST_F(TimeTest, OleDateTimeValuesAndComponents) {
    struct Case {
        int y, mo, d, h, mi, s;
        double dt;
        int dayOfWeek;
    };
    // The whole part counts days from 30 December 1899 and the fraction is the time of day. On
    // negative values the fraction still adds: -1.25 is day -1 plus a quarter, 29 December 06:00.
    // The last two rows are the first and last dates in range. The times are quarters of a day,
    // which a double holds exactly.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 7},    {1899, 12, 30, 6, 0, 0, 0.25, 7},
        {1899, 12, 29, 6, 0, 0, -1.25, 6}, // the fraction counts forward on negative dates
        {1900, 1, 1, 18, 0, 0, 2.75, 2},    {2026, 12, 16, 18, 0, 0, 46372.75, 4},
        {100, 1, 1, 0, 0, 0, -657434.0, 6}, {9999, 12, 31, 0, 0, 0, 2958465.0, 6},
    };
    for (const Case& c : cases) {
        COleDateTime date(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(date.GetStatus(), COleDateTime::valid) << c.dt;
        EXPECT_DOUBLE_EQ(date.m_dt, c.dt);
        const COleDateTime back(c.dt);
        EXPECT_EQ(back.GetYear(), c.y) << c.dt;
        EXPECT_EQ(back.GetMonth(), c.mo) << c.dt;
        EXPECT_EQ(back.GetDay(), c.d) << c.dt;
        EXPECT_EQ(back.GetHour(), c.h) << c.dt;
        EXPECT_EQ(back.GetDayOfWeek(), c.dayOfWeek) << c.dt;
    }
    EXPECT_EQ(COleDateTime(2026, 12, 31, 0, 0, 0).GetDayOfYear(), 365);
    // Half a second rounds up.
    EXPECT_EQ(COleDateTime(0.5 + 59.5 / 86400).GetSecond(), 0);
    // The value is 12:00:59.5; rounding up carries into the minute and gives 12:01:00.
    EXPECT_EQ(COleDateTime(0.5 + 59.5 / 86400).GetMinute(), 1);

    COleDateTime date;
    // 2026 is not a leap year. The setters return the new status, 1 for invalid, and the parts of
    // an invalid date read as -1.
    EXPECT_EQ(date.SetDateTime(2026, 2, 29, 0, 0, 0), 1);
    EXPECT_EQ(date.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(date.GetYear(), -1);
    EXPECT_EQ(date.SetDate(2028, 2, 29), 0);
    EXPECT_EQ(date.SetTime(23, 59, 59), 0);
    // SetTime replaces the whole value, so 29 February 2028 is gone and the date is back at 30
    // December 1899.
    EXPECT_EQ(date.GetYear(), 1899);
    // 3000000 lies beyond 2958465, the last day of year 9999.
    EXPECT_EQ(COleDateTime(3e6).GetStatus(), COleDateTime::invalid);
}

TEST_F(TimeTest, OleDateTimeArithmeticCrossesZero) {
    const COleDateTime start(1899, 12, 30, 12, 0, 0);
    const COleDateTime earlier = start - COleDateTimeSpan(1, 6, 0, 0); // 29 December 06:00
    EXPECT_DOUBLE_EQ(earlier.m_dt, -1.25);
    EXPECT_DOUBLE_EQ((start - earlier).GetTotalHours(), 30.0);
    COleDateTime moving = earlier;
    moving += COleDateTimeSpan(2, 0, 0, 0);
    // From -0.75 on the time line, two days lead to 1.25, which is 31 December 06:00.
    EXPECT_EQ(moving, COleDateTime(1899, 12, 31, 6, 0, 0));
    EXPECT_TRUE(earlier < start);
    EXPECT_TRUE(COleDateTime(-1.75) > COleDateTime(-1.25)); // 29 December 18:00 is after 06:00
    // 18:00 against 12:00 on the same day: the smaller number is the later time, so m_dt cannot be
    // compared directly.
    EXPECT_FALSE(COleDateTime(-1.75) < COleDateTime(-1.5));

    const COleDateTimeSpan span = COleDateTime(2026, 1, 2, 3, 4, 5) - COleDateTime(2026, 1, 1, 0, 0, 0);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 3);
    EXPECT_EQ(span.GetMinutes(), 4);
    EXPECT_EQ(span.GetSeconds(), 5);
    EXPECT_EQ(std::string(span.Format("%D:%H:%M:%S")), "1:03:04:05");

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    // Arithmetic on an invalid date carries the status on.
    EXPECT_EQ((invalid + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
}

TEST_F(TimeTest, OleDateTimeFormatsAndParsesTheEnUsForms) {
    const COleDateTime evening(2026, 12, 16, 18, 41, 6);
    EXPECT_EQ(std::string(evening.Format()), "12/16/2026 6:41:06 PM");
    EXPECT_EQ(std::string(evening.Format(VAR_DATEVALUEONLY)), "12/16/2026");
    EXPECT_EQ(std::string(evening.Format(VAR_TIMEVALUEONLY)), "6:41:06 PM");
    // Midnight leaves out the time, and day zero leaves out the date; 0.0 is both and shows its
    // time alone.
    EXPECT_EQ(std::string(COleDateTime(2026, 1, 5, 0, 0, 0).Format()), "1/5/2026");
    EXPECT_EQ(std::string(COleDateTime(0.0).Format()), "12:00:00 AM");
    EXPECT_EQ(std::string(evening.Format("%A %d.%m.%Y %H:%M")), "Wednesday 16.12.2026 18:41");
    COleDateTime bad;
    bad.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(std::string(bad.Format()), "Invalid DateTime");

    struct Case {
        const char* text;
        DWORD flags;
        bool ok;
        COleDateTime expected;
    };
    // A date alone means midnight, and a time alone falls on 30 December 1899. The two-digit year
    // 26 is read as 2026 but 45 as 1945. The flags keep one half of a full text. The failing rows
    // are a day that does not exist, hour 13 with PM, a trailing word, an empty text and a bare
    // number.
    const Case cases[] = {
        {"12/16/2026", 0, true, COleDateTime(2026, 12, 16, 0, 0, 0)},
        {"12/16/2026 6:41:06 PM", 0, true, evening},
        {"12/16/26 18:41:06", 0, true, evening},
        {"2026-12-16 18:41:06", 0, true, evening},
        {"2026-12-16T18:41:06", 0, true, evening},
        {"December 16, 2026 6:41:06 pm", 0, true, evening},
        {"Wednesday, Dec 16 2026", 0, true, COleDateTime(2026, 12, 16, 0, 0, 0)},
        {"16 December 2026", 0, true, COleDateTime(2026, 12, 16, 0, 0, 0)},
        {"1/1/45", 0, true, COleDateTime(1945, 1, 1, 0, 0, 0)},
        {"12 AM", 0, true, COleDateTime(0.0)},
        {"6:41 PM", 0, true, COleDateTime(1899, 12, 30, 18, 41, 0)},
        {"12/16/2026 6:41:06 PM", VAR_DATEVALUEONLY, true, COleDateTime(2026, 12, 16, 0, 0, 0)},
        {"12/16/2026 6:41:06 PM", VAR_TIMEVALUEONLY, true, COleDateTime(1899, 12, 30, 18, 41, 6)},
        {"2/30/2026", 0, false, {}},
        {"13:00 PM", 0, false, {}},
        {"12/16/2026 soon", 0, false, {}},
        {"", 0, false, {}},
        {"42", 0, false, {}},
    };
    for (const Case& c : cases) {
        COleDateTime parsed;
        EXPECT_EQ(parsed.ParseDateTime(c.text, c.flags), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(parsed, c.expected) << c.text << " gave " << parsed.Format();
        else
            EXPECT_EQ(parsed.GetStatus(), COleDateTime::invalid) << c.text;
    }
}

TEST_F(TimeTest, OleDateTimeStoredFormsAreTwelveBytes) {
    COleDateTime date(2026, 12, 16, 18, 0, 0);
    BYTE raw[sizeof(COleDateTime)];
    // The double fills the first 8 bytes and the status the next 4. status starts at -1, so the 0
    // expected below must come from the object.
    std::memcpy(raw, &date, sizeof raw);
    double dt = 0;
    LONG status = -1;
    std::memcpy(&dt, raw, 8);
    std::memcpy(&status, raw + 8, 4);
    EXPECT_EQ(dt, 46372.75);
    EXPECT_EQ(status, 0);

    CMemFile file;
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    {
        // The inner scope destroys the archive, which flushes its buffer into the file; the
        // length, two dates of 12 bytes, is right after that.
        CArchive ar(&file, CArchive::store);
        ar << date << none;
    }
    EXPECT_EQ(file.GetLength(), 24u);
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    COleDateTime a, b;
    ar >> a >> b;
    EXPECT_EQ(a, date);
    // Null is a status of its own, apart from invalid, and survives the round trip.
    EXPECT_EQ(b.GetStatus(), COleDateTime::null);
}

} // namespace
