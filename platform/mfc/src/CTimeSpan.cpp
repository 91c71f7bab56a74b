/*
 * Formats a span from its day, hour, minute and second parts.
 */
#include "mfc/CTimeSpan.h"

#include "TimeFormat.h"

CString CTimeSpan::Format(LPCTSTR pFormat) const {
    return CString(telvio::mfc::FormatSpan(pFormat, GetDays(), GetHours(), GetMinutes(), GetSeconds()).c_str());
}
