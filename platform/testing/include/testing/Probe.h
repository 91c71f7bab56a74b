// An independent reader of the files our code writes: what an outside tool (ffprobe, identify, djpeg) prints
// about them.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace telvio::testing {

// What a shell command writes to its standard output, read whole (binary output too).
inline std::string RunCommand(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

// key=value lines of ffprobe's stream section for stream `index` (counting every frame when asked).
inline std::map<std::string, std::string> ProbeStream(const std::string& hostPath, int index, bool countFrames) {
    std::string cmd = "ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") + "-select_streams " +
                      std::to_string(index) + " -show_streams -of default=noprint_wrappers=1 '" + hostPath + "' 2>&1";
    std::map<std::string, std::string> fields;
    std::istringstream lines(RunCommand(cmd));
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        else if (!line.empty())
            fields["error"] += line;
    }
    return fields;
}

} // namespace telvio::testing
