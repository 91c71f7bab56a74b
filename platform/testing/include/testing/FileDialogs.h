// The open and save dialogs of the prefix, answered by a script (see shell/testhooks_filedlg.h).
#pragma once

#include "shell/testhooks_filedlg.h"

namespace telvio::testing {

using telvio::shell::FileDialogAnswer;
using telvio::shell::FileDialogShown;

inline void ScriptFileDialog(const FileDialogAnswer& answer) {
    telvio::shell::ScriptFileDialogForTesting(answer);
}
inline void ScriptFileDialogCancel() {
    telvio::shell::ScriptFileDialogForTesting(FileDialogAnswer{false, {}, 0, true});
}
inline std::vector<FileDialogShown> FileDialogsShown() {
    return telvio::shell::FileDialogsShownForTesting();
}
inline void ResetFileDialogs() {
    telvio::shell::ResetFileDialogScriptsForTesting();
}

} // namespace telvio::testing
