// Shell-link files: any bytes are read within their bound, and what is read writes back to text that reads the same.
#include "ShellLinkFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    telvio::shell::ShellLinkData link;
    if (!telvio::shell::ParseShellLinkFile(reinterpret_cast<const char*>(data), size, link))
        return 0;
    const std::string text = telvio::shell::FormatShellLinkFile(link);
    telvio::shell::ShellLinkData again;
    if (text.size() <= telvio::shell::kMaxShellLinkFile &&
        (!telvio::shell::ParseShellLinkFile(text.data(), text.size(), again) ||
         telvio::shell::FormatShellLinkFile(again) != text))
        std::abort();
    return 0;
}
