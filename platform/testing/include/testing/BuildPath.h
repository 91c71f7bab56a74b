// Files of the build tree that test programs use (tools, modules, fixtures), found from the running program.
#pragma once

namespace telvio::testing {

// The host path of a file given relative to the top of the build tree. Test programs name their build files
// this way rather than by absolute paths compiled in, so their objects are the same in every clone.
const char* BuildPath(const char* relative);

} // namespace telvio::testing
