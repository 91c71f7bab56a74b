// Date and time pictures for English (United States).
#include "win32/locale.h"

#include "win32/datetime.h"
#include "win32/errors.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Indexed by wDayOfWeek, where 0 is Sunday; the abbreviations below keep the same order.
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kDayAbbreviations[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by wMonth - 1, since SYSTEMTIME counts months from 1.
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The length of a letter run picks its form, so 5 March 2024 comes out as "Tuesday, March 5, 2024"
// here and as "3/5/2024" in the short form.
const char kLongDate[] = "dddd, MMMM d, yyyy";
const char kShortDate[] = "M/d/yyyy";
const char kYearMonth[] = "MMMM yyyy";
const char kTime[] = "h:mm:ss tt";

constexpr DWORD kCommonFlags = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
constexpr DWORD kDateForms = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH;
constexpr DWORD kTimeFlags = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;

bool IsKnownLocale(LCID locale) {
    if (locale >> 16)
        return false; // a sort order or a reserved bit: none exists here
    const DWORD language = locale & 0xFFFF;
    return language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) || language == LOCALE_USER_DEFAULT ||
           language == LOCALE_SYSTEM_DEFAULT || language == LOCALE_NEUTRAL;
}

// Padding sets a minimum width and never cuts: 7 becomes "07", while 2024 stays "2024".
std::string Number(unsigned value, bool twoDigits) {
    char text[16];
    std::snprintf(text, sizeof text, twoDigits ? "%02u" : "%u", value);
    return text;
}

// Walks a picture: literal text (quoted or not) is handed to `literal`, each run of one picture letter to
// `field` with its length. `isField` tells the picture letters of the kind of picture.
template <class IsField, class Literal, class Field>
void WalkPicture(const char* picture, IsField isField, Literal literal, Field field) {
    for (const char* p = picture; *p;) {
        if (*p == '\'') {
            ++p;
            if (*p == '\'') { // '' is one quote
                literal('\'');
                ++p;
                continue;
            }
            // Picture letters are plain text in here. A doubled quote gives one quote and the text
            // goes on, so 'o''clock' yields o'clock. Without a closing quote the rest of the
            // picture is literal.
            while (*p) {
                if (*p == '\'') {
                    // Reading p[1] stays inside the string, as it is at worst the terminating
                    // zero.
                    if (p[1] == '\'') {
                        literal('\'');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                literal(*p++);
            }
            continue;
        }
        if (isField(*p)) {
            const char letter = *p;
            int count = 0;
            // The whole run is gathered before the call because its length chooses the form:
            // "MMMM" gives one call with 'M' and 4. The terminating zero differs from the letter
            // and ends the loop.
            while (*p == letter) {
                ++p;
                ++count;
            }
            field(letter, count);
            continue;
        }
        literal(*p++);
    }
}

// Returns the length with the terminating zero, so "3/5/2024" needs 9. A size of 0 only asks for
// that length and leaves the buffer alone; a buffer too small is not written to at all.
int CopyOut(const std::string& text, LPSTR buffer, int size) {
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    return needed;
}

// A null buffer is accepted only with size 0, the case in which CopyOut does not touch it.
bool CheckCommon(LCID locale, LPSTR buffer, int size) {
    if (!IsKnownLocale(locale) || size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate) {
    if (!CheckCommon(Locale, lpDateStr, cchDate))
        return 0;
    const DWORD form = dwFlags & kDateForms;
    // form & (form - 1) clears the lowest set bit, so anything left means that two forms were
    // asked for: 3 & 2 is 2 and is refused, 2 & 1 is 0 and passes. A picture of the caller's own
    // excludes every form flag.
    if ((dwFlags & ~(kDateForms | kCommonFlags)) || (form & (form - 1)) || (lpFormat && form)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME date;
    if (lpDate) {
        // Through a file time and back: checks every field and works out the day of the week.
        FILETIME ft;
        SYSTEMTIME day = *lpDate;
        // Only the date matters here, so the time fields are zeroed lest an hour out of range make
        // the conversion fail.
        day.wHour = day.wMinute = day.wSecond = day.wMilliseconds = 0;
        if (!SystemTimeToFileTime(&day, &ft) || !FileTimeToSystemTime(&ft, &date)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else {
        GetLocalTime(&date);
    }
    const char* picture = lpFormat                 ? lpFormat
                          : form == DATE_LONGDATE  ? kLongDate
                          : form == DATE_YEARMONTH ? kYearMonth
                                                   : kShortDate;
    std::string out;
    WalkPicture(
        picture, [](char c) { return c == 'd' || c == 'M' || c == 'y' || c == 'g'; }, [&](char c) { out += c; },
        [&](char letter, int count) {
            switch (letter) {
            case 'd':
                // One or two letters give the number, three the abbreviation, four or more the
                // full name. The caller's own wDayOfWeek is not used, as the conversion above
                // replaced it.
                if (count <= 2)
                    out += Number(date.wDay, count == 2);
                else
                    out += (count == 3 ? kDayAbbreviations : kDayNames)[date.wDayOfWeek];
                break;
            case 'M':
                if (count <= 2)
                    out += Number(date.wMonth, count == 2);
                else
                    out += (count == 3 ? kMonthAbbreviations : kMonthNames)[date.wMonth - 1];
                break;
            case 'y':
                // For 2005, "y" gives "5" and "yy" gives "05"; three or more letters give the full
                // year.
                if (count <= 2)
                    out += Number(date.wYear % 100u, count == 2);
                else
                    out += Number(date.wYear, false);
                break;
            default: // 'g': the era
                out += "A.D.";
                break;
            }
        });
    return CopyOut(out, lpDateStr, cchDate);
}

int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime) {
    if (!CheckCommon(Locale, lpTimeStr, cchTime))
        return 0;
    if (dwFlags & ~(kTimeFlags | kCommonFlags)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME time;
    // Only the time fields are checked and used, so the date part may hold anything.
    if (lpTime) {
        time = *lpTime;
        if (time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else {
        GetLocalTime(&time);
    }
    // Affects 'h' only, as 'H' is always on the 24-hour clock. The AM/PM marker stays unless
    // TIME_NOTIMEMARKER drops it.
    const bool force24 = dwFlags & TIME_FORCE24HOURFORMAT;
    std::string out;
    size_t lastFieldEnd = 0; // where the text after the last written field begins
    bool anyField = false;
    bool skipLiteral = false; // a leading field was dropped: drop the separator after it too
    WalkPicture(
        lpFormat ? lpFormat : kTime, [](char c) { return c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't'; },
        [&](char c) {
            if (!skipLiteral)
                out += c;
        },
        [&](char letter, int count) {
            const bool drop = (letter == 'm' && (dwFlags & TIME_NOMINUTESORSECONDS)) ||
                              (letter == 's' && (dwFlags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS))) ||
                              (letter == 't' && (dwFlags & TIME_NOTIMEMARKER));
            if (drop) {
                // With TIME_NOSECONDS, 15:04:05 in "h:mm:ss tt" has reached "3:04:" when the
                // seconds come up. Cutting back to the end of the minutes leaves "3:04", and the
                // space and marker that follow make it "3:04 PM".
                out.resize(lastFieldEnd); // with the separator that led up to it
                // With no field written yet, the separator after the dropped one would lead the
                // text: "tt h:mm" without its marker must give "3:04", not " 3:04".
                skipLiteral = !anyField;
                return;
            }
            skipLiteral = false;
            switch (letter) {
            case 'h':
                // On the 12-hour clock both 0 and 12 show as 12, and 15 shows as 3.
                if (force24)
                    out += Number(time.wHour, count >= 2);
                else
                    out += Number(time.wHour % 12 == 0 ? 12u : time.wHour % 12u, count >= 2);
                break;
            case 'H':
                out += Number(time.wHour, count >= 2);
                break;
            case 'm':
                out += Number(time.wMinute, count >= 2);
                break;
            case 's':
                out += Number(time.wSecond, count >= 2);
                break;
            default: // 't'
                // Noon counts as PM and midnight as AM; a single 't' gives just the first letter.
                out += time.wHour < 12 ? (count == 1 ? "A" : "AM") : (count == 1 ? "P" : "PM");
                break;
            }
            // Marks how much text a later dropped field must leave standing.
            lastFieldEnd = out.size();
            anyField = true;
        });
    return CopyOut(out, lpTimeStr, cchTime);
}
