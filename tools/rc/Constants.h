// The symbolic constants resource texts use without including anything: window, dialog and control styles,
// dialog result ids, version flags and languages.
#pragma once

#include <cstdint>
#include <string>

namespace rc {

// False when the name is not a built-in constant.
bool BuiltinConstant(const std::string& name, std::uint32_t& value);

} // namespace rc
