// The program's command line as the shell or the scheduler hands it over: any words, each parsed the way
// CWinApp::ParseCommandLine hands them on ("/" or "-" makes a switch without its mark), the last one marked so.
// No fault, and the request is one of the three the controller knows; the numbers stay within the int's range.
#include "CommandLineInfoEx.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words split at NUL and blanks, as the command line splits them.
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' || c == ' ' || c == '\t') {
            if (!words.back().empty())
                words.emplace_back();
        } else {
            words.back().push_back(c);
        }
    }
    if (words.back().empty())
        words.pop_back();
    CCommandLineInfoEx info;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool flag = w[0] == '/' || w[0] == '-';
        info.ParseParam(flag ? w.c_str() + 1 : w.c_str(), flag, i + 1 == words.size());
    }
    const int request = info.GetRequest();
    if (request != CCommandLineInfoEx::kNothing && request != CCommandLineInfoEx::kRecord &&
        request != CCommandLineInfoEx::kOpenFile)
        std::abort();
    if (info.GetBand() != 0 && info.GetBand() != 1)
        std::abort();
    if (info.GetSource() < 0 || info.GetSource() > 2)
        std::abort();
    return 0;
}
