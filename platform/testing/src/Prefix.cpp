/*
 * Makes a uniquely named prefix folder and sets it as the process's prefix root; deletes such a
 * folder unless TELVIO_KEEP_PREFIX is set.
 */
#include "testing/Prefix.h"

#include "win32/prefix.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace telvio::testing {

std::string MakeTemporaryPrefix() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-test-XXXXXX";
    // mkdtemp replaces the X's inside templ itself, so templ holds the real path afterwards.
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary prefix");
    telvio::win32::SetPrefixRootForTesting(templ);
    return templ;
}

void RemoveTemporaryPrefix(const std::string& hostPath) {
    if (hostPath.empty() || std::getenv("TELVIO_KEEP_PREFIX"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(hostPath, ec);
}

} // namespace telvio::testing
