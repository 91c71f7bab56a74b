// The drive table of the prefix, for `telvio-setup --drive`.
#pragma once

#include <string>

namespace setup {

// Prints one line per drive: letter, host folder, type, label, ro/rw.
int ListDrives();
// "X=FOLDER[,TYPE][,label=TEXT][,ro]" adds or replaces drive X; "X=" removes it. Exit status.
int SetDrive(const std::string& entry);

} // namespace setup
