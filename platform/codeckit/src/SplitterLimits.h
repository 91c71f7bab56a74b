// Sizes the splitter base's pins share.
#pragma once

#include <windows.h>

namespace telvio::codeckit::splitter {

constexpr LONG kReadSize = 65536;

} // namespace telvio::codeckit::splitter
