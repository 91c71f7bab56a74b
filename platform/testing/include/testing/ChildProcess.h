// Child processes for cross-process tests: the test binary starts itself in child mode.
//
//   TELVIO_CHILD_MAIN(holder) { ...; return 0; }   // argc/argv are the arguments after the child's name
//   HANDLE child = StartChild("holder", "Name");   // or CreateProcessA over ChildCommandLine for other settings
#pragma once

#include "win32/win32.h"

#include <string>

namespace telvio::testing {

using ChildMain = int (*)(int argc, char** argv);

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildMain main);
};

// A Windows command line that starts this test binary running the named child main with the given arguments
// (separated by spaces, passed as they are).
std::string ChildCommandLine(const std::string& name, const std::string& arguments = {});

// Starts this test binary as the named child with the given arguments; the child's process handle (the caller
// closes it), or nullptr when it could not be started.
HANDLE StartChild(const std::string& name, const std::string& arguments = {});

// Host path of the running test binary.
std::string SelfHostPath();

// Runs the child main named on the command line, if any; returns true and sets exitCode when it did.
bool RunChildIfRequested(int argc, char** argv, int& exitCode);

} // namespace telvio::testing

#define TELVIO_CHILD_MAIN(name)                                                                                        \
    static int TelvioChild_##name(int argc, char** argv);                                                              \
    static ::telvio::testing::ChildRegistrar s_telvioChildRegistrar_##name(#name, &TelvioChild_##name);                \
    static int TelvioChild_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
