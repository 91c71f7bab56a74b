/*
 * Expands percent pictures into text for dates and for time spans. Both formatters walk the
 * picture once, copy plain characters through and replace each code by its value; a code they do
 * not know comes out as it was written. The date formatter also knows the # flag, which drops
 * leading zeros or selects the long form, and calls itself for the codes that stand for a whole
 * picture. A null picture gives an empty string.
 */
#include "TimeFormat.h"

#include <cstdio>

namespace telvio::mfc {

namespace {

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Without padding the width becomes 1, which the zero flag cannot widen: 5 at width 2 gives "05",
// or "5" with noPad.
void Number(std::string& out, int value, int width, bool noPad) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", noPad ? 1 : width, value);
    out += text;
}

// Week of the year with weeks starting on firstDay (0 Sunday, 1 Monday); days before the first are week 0.
int WeekNumber(const std::tm& tm, int firstDay) {
    // Days since the week began. For 1 January on a Wednesday and weeks from Sunday, this is 3 and
    // the week is (0 + 7 - 3) / 7 = 0; on Sunday the 5th it is (4 + 7 - 0) / 7 = 1.
    const int weekday = (tm.tm_wday - firstDay + 7) % 7;
    return (tm.tm_yday + 7 - weekday) / 7;
}

} // namespace

std::string FormatTm(const char* picture, const std::tm& tm, const std::string& zone) {
    std::string out;
    // Values out of range fall back to the first name, so the tables are not read past their ends.
    // The numeric codes still print the field as it stands.
    const int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    const int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    for (const char* p = picture ? picture : ""; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Remembers the percent sign, so that an unknown or unfinished code can be copied out
        // whole, with its #.
        const char* start = p;
        bool alt = false;
        if (p[1] == '#') {
            alt = true;
            ++p;
        }
        const char c = *++p;
        if (!c) {
            out.append(start);
            // Leaves the loop, not just this step: p is on the terminator, and the loop's ++p
            // would go past it.
            break;
        }
        switch (c) {
        case 'a':
            out.append(kDays[wday], 3);
            break;
        case 'A':
            out += kDays[wday];
            break;
        case 'b':
            out.append(kMonths[mon], 3);
            break;
        case 'B':
            out += kMonths[mon];
            break;
        case 'c':
            // The pictures passed on contain none of c, x and X, so the recursion goes one level
            // deep.
            out += alt ? FormatTm("%A, %B %#d, %Y %H:%M:%S", tm, zone) : FormatTm("%m/%d/%y %H:%M:%S", tm, zone);
            break;
        case 'x':
            out += alt ? FormatTm("%A, %B %#d, %Y", tm, zone) : FormatTm("%m/%d/%y", tm, zone);
            break;
        case 'X':
            out += FormatTm("%H:%M:%S", tm, zone);
            break;
        case 'd':
            Number(out, tm.tm_mday, 2, alt);
            break;
        case 'H':
            Number(out, tm.tm_hour, 2, alt);
            break;
        case 'I':
            // Hours 0 and 12 both show as 12, and 13 as 1.
            Number(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2, alt);
            break;
        case 'j':
            // tm_yday counts from 0, so 1 January prints as 001.
            Number(out, tm.tm_yday + 1, 3, alt);
            break;
        case 'm':
            Number(out, tm.tm_mon + 1, 2, alt);
            break;
        case 'M':
            Number(out, tm.tm_min, 2, alt);
            break;
        case 'p':
            out += tm.tm_hour < 12 ? "AM" : "PM";
            break;
        case 'S':
            Number(out, tm.tm_sec, 2, alt);
            break;
        case 'U':
            Number(out, WeekNumber(tm, 0), 2, alt);
            break;
        case 'W':
            Number(out, WeekNumber(tm, 1), 2, alt);
            break;
        case 'w':
            Number(out, tm.tm_wday, 1, alt);
            break;
        case 'y':
            // tm_year counts from 1900: 105 is 2005 and prints as 05.
            Number(out, (tm.tm_year + 1900) % 100, 2, alt);
            break;
        case 'Y':
            Number(out, tm.tm_year + 1900, 1, alt);
            break;
        case 'z':
        case 'Z':
            out += zone;
            break;
        case '%':
            out += '%';
            break;
        default:
            // p is on the unknown letter, hence the + 1 to take it in.
            out.append(start, static_cast<size_t>(p - start + 1));
            break;
        }
    }
    return out;
}

std::string FormatSpan(const char* picture, long long days, long hours, long minutes, long seconds) {
    std::string out;
    char number[32];
    for (const char* p = picture ? picture : ""; *p; ++p) {
        // A percent sign at the very end has no code after it and is copied as plain text.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'D':
            // Days are not padded and have no upper limit, as they are the largest unit here.
            std::snprintf(number, sizeof number, "%lld", days);
            break;
        case 'H':
            std::snprintf(number, sizeof number, "%02ld", hours);
            break;
        case 'M':
            std::snprintf(number, sizeof number, "%02ld", minutes);
            break;
        case 'S':
            std::snprintf(number, sizeof number, "%02ld", seconds);
            break;
        case '%':
            std::snprintf(number, sizeof number, "%%");
            break;
        default:
            // The # flag is not known here: "%#H" comes out unchanged, "%#" from this case and the
            // H as plain text.
            std::snprintf(number, sizeof number, "%%%c", *p);
            break;
        }
        out += number;
    }
    return out;
}

} // namespace telvio::mfc
