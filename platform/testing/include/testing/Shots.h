// Screenshots kept to look at: a test saves its pictures in its own folder, which goes with the test; when
// $TELVIO_SHOTS names a folder, each picture is copied there as well, under the name of the module that took it:
//
//   TELVIO_SHOTS=/tmp/shots ctest --test-dir build/default -L ui     # /tmp/shots/remotes/..., /tmp/shots/uikit/...
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace telvio::testing {

// Copies the picture at the host path to $TELVIO_SHOTS/<module>/<name> (the picture's own file name when no
// name is given). A copy that cannot be made costs the test nothing: the picture in the test's folder stands.
inline void KeepShot(const std::string& path, const std::string& module, const std::string& name = {}) {
    const char* keep = std::getenv("TELVIO_SHOTS");
    if (!keep || !*keep)
        return;
    const std::filesystem::path folder = std::filesystem::path(keep) / module;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::copy_file(path, folder / (name.empty() ? std::filesystem::path(path).filename().string() : name),
                               std::filesystem::copy_options::overwrite_existing, error);
}

} // namespace telvio::testing
