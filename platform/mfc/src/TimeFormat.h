// strftime-like formatting as the Microsoft run-time does it in the "C" locale (internal to platform/mfc).
#pragma once

#include <ctime>
#include <string>

namespace telvio::mfc {

// zone is the time-zone name for %z and %Z (empty when unknown).
std::string FormatTm(const char* picture, const std::tm& tm, const std::string& zone);

// The span pictures of CTimeSpan and COleDateTimeSpan: %D days, %H, %M and %S two digits, %% a percent sign.
std::string FormatSpan(const char* picture, long long days, long hours, long minutes, long seconds);

} // namespace telvio::mfc
