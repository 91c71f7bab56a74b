// The text of a link file, apart from the object, so that its reader is checked on any bytes.
#pragma once

#include <cstddef>
#include <string>

namespace telvio::shell {

struct ShellLinkData {
    std::string target;
    std::string arguments;
    std::string workingDirectory;
    std::string description;
};

inline constexpr std::size_t kMaxShellLinkFile = 64 * 1024;

// False for text that is no link file (no "[ShellLink]" first line, or longer than kMaxShellLinkFile).
bool ParseShellLinkFile(const char* text, std::size_t size, ShellLinkData& out);
std::string FormatShellLinkFile(const ShellLinkData& data);

} // namespace telvio::shell
