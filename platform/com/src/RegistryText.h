// Small registry helpers of the COM runtime.
#pragma once

#include "win32/registry.h"

#include <optional>
#include <string>

namespace telvio::com::detail {

// A string value (REG_SZ or REG_EXPAND_SZ) of root\subKey; name null is the default value.
std::optional<std::string> ReadString(HKEY root, const std::string& subKey, const char* name);
// Deletes a key with everything below it.
LONG DeleteTree(HKEY root, const std::string& subKey);

} // namespace telvio::com::detail
