// Test hooks of the shell.
#pragma once

namespace telvio::shell {

// The query of special folder `csidl` fails in this process while refused (a profile without that folder).
void SetSpecialFolderRefusedForTesting(int csidl, bool refused);

} // namespace telvio::shell
