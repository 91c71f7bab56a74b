// Text in the system's one ANSI code page, 1252, as the host's UTF-8 (host file names, PDF text).
#pragma once

#include <string>
#include <string_view>

namespace telvio::win32 {

// Every byte maps to one character, so the conversion is reversible.
std::string Cp1252ToUtf8(std::string_view text);

} // namespace telvio::win32
