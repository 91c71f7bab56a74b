// Debugger output: a bounded sink of the process, mirrored to stderr when TELVIO_DEBUG is set.
#include "win32/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr size_t kSinkLimit = 1 << 20;

struct Sink {
    std::mutex lock;
    std::string text;
};

Sink& TheSink() {
    static Sink* sink = new Sink; // never destroyed: traces may come from destructors of other statics
    return *sink;
}

} // namespace

void OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString || !*lpOutputString)
        return;
    const size_t length = std::strlen(lpOutputString);
    Sink& sink = TheSink();
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        sink.text.append(lpOutputString, length);
        // Trimmed only once it holds twice the limit, so a full sink does not move a megabyte for every line.
        if (sink.text.size() > 2 * kSinkLimit)
            sink.text.erase(0, sink.text.size() - kSinkLimit);
        if (std::getenv("TELVIO_DEBUG")) {
            std::fwrite(lpOutputString, 1, length, stderr);
            std::fflush(stderr);
        }
    }
}

namespace telvio::win32 {

std::string DebugOutputForTesting() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    return sink.text.size() > kSinkLimit ? sink.text.substr(sink.text.size() - kSinkLimit) : sink.text;
}

void ClearDebugOutputForTesting() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.text.clear();
}

} // namespace telvio::win32
