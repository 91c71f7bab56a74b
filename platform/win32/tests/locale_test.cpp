/*
 * Checks the text that GetDateFormatA and GetTimeFormatA produce, comparing it with English
 * strings fixed in tables. Date and Time wrap the two calls and turn a failure into text holding
 * the error code, so one string comparison covers both outcomes. The tests of buffer sizes and
 * refused arguments call the functions directly, because they need the raw count and the last
 * error. The test of null times sets the process's time zone and a virtual clock first, so "now"
 * is a known moment.
 */
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Leaves wDayOfWeek and wMilliseconds at zero and checks no ranges, so it can also build dates
// that do not exist, such as February 30.
SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    return st;
}

// The count returned includes the terminating null, so an empty result still gives n = 1 and is
// told apart from a failure, which gives 0.
std::string Date(const SYSTEMTIME* st, DWORD flags, const char* picture) {
    char buffer[80];
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, flags, st, picture, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer) : "<fail " + std::to_string(GetLastError()) + ">";
}

// Works like Date but passes the system default locale where Date passes the user default, so the
// tables cover both values.
std::string Time(const SYSTEMTIME* st, DWORD flags, const char* picture) {
    char buffer[80];
    const int n = GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, flags, st, picture, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer) : "<fail " + std::to_string(GetLastError()) + ">";
}

} // namespace

TEST(Locale, DateFormsAndPictures) {
    const SYSTEMTIME tuesday = At(2024, 3, 5, 14, 7, 9); // the day of the week is worked out, not read
    const SYSTEMTIME newYear = At(2009, 1, 1, 0, 0, 0);
    // A null picture takes the form named by the flags, the short one when they are 0. In a
    // picture, quoted text is copied and a doubled quote gives one apostrophe: d''MM becomes 5'03.
    // Runs longer than four letters count as four, and hh:mm stays as it is because time letters
    // mean nothing in a date.
    struct Case {
        const SYSTEMTIME* date;
        DWORD flags;
        const char* picture;
        const char* expected;
    } cases[] = {
        {&tuesday, DATE_LONGDATE, nullptr, "Tuesday, March 5, 2024"},
        {&tuesday, DATE_SHORTDATE, nullptr, "3/5/2024"},
        {&tuesday, 0, nullptr, "3/5/2024"},
        {&tuesday, DATE_YEARMONTH, nullptr, "March 2024"},
        {&newYear, DATE_LONGDATE, nullptr, "Thursday, January 1, 2009"},
        {&tuesday, 0, "dd.MM.yy", "05.03.24"},
        {&newYear, 0, "d/M/y", "1/1/9"},
        {&tuesday, 0, "ddd MMM yyyy", "Tue Mar 2024"},
        {&tuesday, 0, "dddddd MMMMM", "Tuesday March"},
        {&tuesday, 0, "yyyy-MM-dd gg", "2024-03-05 A.D."},
        {&tuesday, 0, "'day' d 'of' MMMM", "day 5 of March"},
        {&tuesday, 0, "d''MM 'it''s' hh:mm", "5'03 it's hh:mm"},
        {&tuesday, 0, "'unterminated d", "unterminated d"},
        {&tuesday, 0, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Date(c.date, c.flags, c.picture), c.expected) << (c.picture ? c.picture : "(form)");
}

TEST(Locale, TimePicturesAndFlags) {
    const SYSTEMTIME afternoon = At(2024, 3, 5, 14, 7, 9);
    const SYSTEMTIME midnight = At(2024, 3, 5, 0, 0, 5);
    // Lower-case h counts 14 as 2 and midnight as 12 unless the 24-hour flag is set; upper-case H
    // gives 14 even without it. A dropped part takes its separator along: without the marker, "tt
    // h:mm" gives "2:07" with no leading space.
    struct Case {
        const SYSTEMTIME* time;
        DWORD flags;
        const char* picture;
        const char* expected;
    } cases[] = {
        {&afternoon, 0, nullptr, "2:07:09 PM"},
        {&midnight, 0, nullptr, "12:00:05 AM"},
        {&afternoon, TIME_FORCE24HOURFORMAT, "HH':'mm':'ss", "14:07:09"},
        {&midnight, TIME_FORCE24HOURFORMAT, "HH':'mm':'ss", "00:00:05"},
        {&afternoon, TIME_FORCE24HOURFORMAT, "hh:mm", "14:07"},
        {&afternoon, 0, "hh:mm t", "02:07 P"},
        {&afternoon, 0, "H.m.s", "14.7.9"},
        {&afternoon, TIME_NOSECONDS, nullptr, "2:07 PM"},
        {&afternoon, TIME_NOMINUTESORSECONDS, nullptr, "2 PM"},
        {&afternoon, TIME_NOTIMEMARKER, nullptr, "2:07:09"},
        {&afternoon, TIME_NOTIMEMARKER, "tt h:mm", "2:07"},
        {&afternoon, 0, "'at' h 'o''clock'", "at 2 o'clock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Time(c.time, c.flags, c.picture), c.expected) << (c.picture ? c.picture : "(form)");
}

TEST(Locale, NullDateAndTimeAreTheCurrentLocalTime) {
    // The C library takes up a changed TZ when tzset runs, so the two calls belong together.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-12-31 23:59:58 UTC
    telvio::win32::clock::EnableVirtualTimeForTesting(1'735'689'598LL * 1'000'000'000);
    EXPECT_EQ(Date(nullptr, DATE_LONGDATE, nullptr), "Tuesday, December 31, 2024");
    EXPECT_EQ(Time(nullptr, TIME_FORCE24HOURFORMAT, "HH':'mm':'ss"), "23:59:58");
    // Two seconds in nanoseconds: 23:59:58 becomes midnight, and day, month and year all roll over
    // in one step.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(2'000'000'000);
    EXPECT_EQ(Date(nullptr, DATE_LONGDATE, nullptr), "Wednesday, January 1, 2025");
    EXPECT_EQ(Time(nullptr, 0, nullptr), "12:00:00 AM");
}

TEST(Locale, BufferSizes) {
    const SYSTEMTIME st = At(2024, 3, 5, 14, 7, 9);
    // With size 0 the call writes nothing and returns the size needed, terminating null included:
    // 22 characters and the null make 23.
    const int needed = GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, &st, nullptr, nullptr, 0);
    EXPECT_EQ(needed, static_cast<int>(sizeof "Tuesday, March 5, 2024"));

    char exact[sizeof "Tuesday, March 5, 2024"];
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, &st, nullptr, exact, needed), needed);
    EXPECT_STREQ(exact, "Tuesday, March 5, 2024");

    // Too short for the 23 bytes needed; the old text must survive, so a partial result may not be
    // written.
    char small[8] = "unset";
    SetLastError(0);
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, &st, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_STREQ(small, "unset");

    EXPECT_EQ(GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_FORCE24HOURFORMAT, &st, "HH':'mm':'ss", nullptr, 0), 9);
    // Eight bytes hold the characters of 14:07:09 but not the null, one short of the 9 just
    // reported.
    char time[8];
    EXPECT_EQ(GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_FORCE24HOURFORMAT, &st, "HH':'mm':'ss", time, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Locale, BadArgumentsAreRefused) {
    // These are static so that the lambdas below can use them without a capture; a lambda with a
    // capture would not convert to the plain function pointer in Case.
    static const SYSTEMTIME st = At(2024, 3, 5, 14, 7, 9);
    static const SYSTEMTIME badDate = At(2024, 2, 30, 0, 0, 0);
    static const SYSTEMTIME badTime = At(2024, 3, 5, 25, 0, 0);
    static char buffer[64];
    struct Case {
        const char* what;
        int (*call)();
        DWORD error;
    } cases[] = {
        {"picture with a form",
         [] { return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, &st, "d", buffer, 64); },
         ERROR_INVALID_FLAGS},
        {"two forms",
         [] { return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE | DATE_SHORTDATE, &st, nullptr, buffer, 64); },
         ERROR_INVALID_FLAGS},
        {"unknown date flag", [] { return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0x100, &st, nullptr, buffer, 64); },
         ERROR_INVALID_FLAGS},
        {"invalid date", [] { return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &badDate, nullptr, buffer, 64); },
         ERROR_INVALID_PARAMETER},
        {"other locale", [] { return GetDateFormatA(0x0407, 0, &st, nullptr, buffer, 64); }, ERROR_INVALID_PARAMETER},
        {"negative size", [] { return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, buffer, -1); },
         ERROR_INVALID_PARAMETER},
        {"null buffer", [] { return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, nullptr, 64); },
         ERROR_INVALID_PARAMETER},
        {"invalid time", [] { return GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &badTime, nullptr, buffer, 64); },
         ERROR_INVALID_PARAMETER},
        {"unknown time flag", [] { return GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0x100, &st, nullptr, buffer, 64); },
         ERROR_INVALID_FLAGS},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so an error left by the previous case cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}
