/*
 * Turns a link's four texts into the text of a link file and back. Formatting flattens line breaks
 * so that each text stays on its own line, which lets the parser cut the file at newlines and
 * split name from value. Neither direction touches the disk.
 */
#include "ShellLinkFile.h"

#include <cstring>

namespace telvio::shell {
namespace {

constexpr char kHeader[] = "[ShellLink]";

// A value ends at its line's end: line breaks inside it would make a second line.
std::string OneLine(const std::string& value) {
    std::string line;
    for (char c : value)
        line += (c == '\r' || c == '\n') ? ' ' : c;
    return line;
}

} // namespace

bool ParseShellLinkFile(const char* text, std::size_t size, ShellLinkData& out) {
    if (!text || size > kMaxShellLinkFile)
        return false;
    // Filled apart from `out`, so a refused text leaves the caller's data as it was.
    ShellLinkData data;
    std::size_t at = 0;
    bool first = true;
    while (at < size) {
        std::size_t end = at;
        while (end < size && text[end] != '\n')
            ++end;
        std::string line(text + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            if (line != kHeader)
                return false;
            first = false;
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: "Arguments=/a=b" gives
        // "/a=b". Lines without one, and names not listed below, are skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == "Target")
            data.target = value;
        else if (name == "Arguments")
            data.arguments = value;
        else if (name == "WorkingDirectory")
            data.workingDirectory = value;
        else if (name == "Description")
            data.description = value;
    }
    // Still true only for empty input, which has no header line.
    if (first)
        return false;
    out = std::move(data);
    return true;
}

std::string FormatShellLinkFile(const ShellLinkData& data) {
    return std::string(kHeader) + "\r\nTarget=" + OneLine(data.target) + "\r\nArguments=" + OneLine(data.arguments) +
           "\r\nWorkingDirectory=" + OneLine(data.workingDirectory) + "\r\nDescription=" + OneLine(data.description) +
           "\r\n";
}

} // namespace telvio::shell
