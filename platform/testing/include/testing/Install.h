// The install step in tests. Running telvio-setup costs seconds (it loads and registers every module), so it runs
// once per build tree into a template prefix, and each test gets a copy of the template in its own prefix.
#pragma once

#include <string>

namespace telvio::testing {

// Lays out the current prefix as `telvio-setup --build <this build tree>` does: copied from the build tree's
// template, which is made (or made again, once a program or module of the build is newer than it) under a lock,
// so test processes running at once share one. When the prefix already holds a file the template has, the install
// step runs over the prefix itself instead, as it merges with what is there. False, with the reason in `error`,
// when the step failed.
bool InstallPrefix(std::string* error = nullptr);

// A test that changes a file the install step laid out as a link into the build tree (a program, a module) first
// makes it a copy of its own here, so that the build's file is never written. The Windows path of the current
// prefix; true when the file is the prefix's own now (a copy, a plain file, or none yet).
bool OwnFileInPrefix(const std::string& windowsPath, std::string* error = nullptr);

} // namespace telvio::testing
