#include "testing/BuildPath.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

namespace telvio::testing {

namespace {

// The build tree is the nearest folder above the running program that holds the build's cache file.
std::filesystem::path BuildTop() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
        if (std::filesystem::exists(at / "CMakeCache.txt", error))
            return at;
        if (at == at.parent_path())
            break;
    }
    return dir.parent_path();
}

} // namespace

const char* BuildPath(const char* relative) {
    static const std::filesystem::path top = BuildTop();
    // Callers keep the text for the life of the process, as they would a literal.
    static std::mutex lock;
    static std::deque<std::string> paths;
    std::lock_guard<std::mutex> guard(lock);
    return paths.emplace_back((top / relative).lexically_normal().string()).c_str();
}

} // namespace telvio::testing
