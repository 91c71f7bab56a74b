/*
 * Settles which host folder holds the emulated Windows drives, and translates drive letters and
 * host paths. The root is picked from the environment on first use, normalised, given a drive_c
 * folder and kept in one mutex-guarded state together with the listeners. Replacing the root also
 * rewrites TELVIO_PREFIX and then notifies the listeners.
 */
#include "win32/prefix.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace telvio::win32 {
namespace {

struct PrefixState {
    std::mutex lock;
    std::string root;
    std::vector<PrefixListener> listeners;
};

PrefixState& State() {
    static PrefixState state;
    return state;
}

std::string DefaultRoot() {
    if (const char* p = std::getenv("TELVIO_PREFIX"); p && *p)
        return p;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/telvio";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/telvio";
}

std::string Normalise(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    auto abs = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
    std::string s = ec ? path : abs.string();
    // Dropping trailing slashes lets callers append "/drive_c" without doubling the separator; a
    // lone "/" is kept.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

const std::string& PrefixRoot() {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.root.empty()) {
        st.root = Normalise(DefaultRoot());
        std::error_code ec;
        std::filesystem::create_directories(st.root + "/drive_c", ec);
    }
    return st.root;
}

std::string DriveRoot(char driveLetter) {
    // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63), giving "/drive_c".
    char d = static_cast<char>(driveLetter | 0x20);
    if (d == 'z')
        return "/";
    return PrefixRoot() + "/drive_" + d;
}

std::string WindowsPathFromHost(const std::string& hostPath) {
    std::string out = "Z:";
    for (char c : hostPath)
        out += (c == '/') ? '\\' : c;
    if (out == "Z:")
        out += '\\';
    return out;
}

void SetPrefixRootForTesting(const std::string& hostPath) {
    std::vector<PrefixListener> listeners;
    {
        auto& st = State();
        std::lock_guard<std::mutex> guard(st.lock);
        st.root = Normalise(hostPath);
        std::error_code ec;
        std::filesystem::create_directories(st.root + "/drive_c", ec);
        ::setenv("TELVIO_PREFIX", st.root.c_str(), 1);
        listeners = st.listeners;
    }
    // The copied list is walked after the lock is released, because a listener that calls
    // PrefixRoot would otherwise block on the mutex this thread holds.
    for (auto listener : listeners)
        listener();
}

void AddPrefixListener(PrefixListener listener) {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    st.listeners.push_back(listener);
}

} // namespace telvio::win32
