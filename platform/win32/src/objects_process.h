// Command lines of processes (internal to platform/win32).
#pragma once

#include <string>
#include <vector>

namespace telvio::win32::detail {

// Splits a command line into arguments the way the C run-time does for main(): the program name up to the
// first blank outside quotes; then blanks separate arguments, quotes group, 2n backslashes before a quote give
// n backslashes and a grouping quote, 2n+1 give n and a literal quote, "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// The Windows path of the program as the process that started it named it ("C:\...\Telvio.exe"), when it
// was started by CreateProcessA and that path still names the running file; empty otherwise.
const std::string& StartedImageWindowsPath();

} // namespace telvio::win32::detail
