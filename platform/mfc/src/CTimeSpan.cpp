#include "mfc/CTimeSpan.h"

#include <cstdio>
#include <string>

CString CTimeSpan::Format(LPCTSTR pFormat) const {
    std::string out;
    char number[32];
    for (const char* p = pFormat ? pFormat : ""; *p; ++p) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'D':
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(GetDays()));
            break;
        case 'H':
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(GetHours()));
            break;
        case 'M':
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(GetMinutes()));
            break;
        case 'S':
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(GetSeconds()));
            break;
        case '%':
            std::snprintf(number, sizeof number, "%%");
            break;
        default:
            std::snprintf(number, sizeof number, "%%%c", *p);
            break;
        }
        out += number;
    }
    return CString(out.c_str());
}
