// Scripted entries of the open and save dialogs. Each dialog shown takes the scripted entries in order, one at a
// time, as a user types them: the filter is chosen, the name typed and OK pressed, and the name is checked as
// any other. An entry the dialog refuses (its message is logged instead of shown) or that only opens a folder
// makes the dialog take the next one; when none is left the dialog is cancelled. The overwrite question is
// answered by the entry's `replace`. With nothing scripted when it opens, the dialog waits for a real user.
#pragma once

#include "win32/types.h"

#include <string>
#include <utility>
#include <vector>

namespace telvio::shell {

struct FileDialogAnswer {
    bool ok = true;      // false: the user cancels
    std::string name;    // typed into the name field: a name, a relative or a full path
    int filterIndex = 0; // 1-based filter chosen before typing; 0 keeps the one shown
    bool replace = true; // the answer to "already exists, replace it?"
};

// What one dialog showed and said.
struct FileDialogShown {
    bool save = false;
    HWND owner = nullptr;
    std::string title;
    std::string folder;                                       // the folder it opened in
    std::string name;                                         // the name field when it opened
    std::vector<std::pair<std::string, std::string>> filters; // display text and patterns
    int filterIndex = 0;                                      // the filter shown when it opened (1-based)
    std::string defaultExtension;
    DWORD flags = 0;
    std::vector<std::string> listed;   // the list when it opened: "[folder]" entries, then the matching files
    std::vector<std::string> messages; // refusals and questions, in order
};

// What the dialog's check of a typed name reads of the dialog.
struct FileNameCheck {
    bool save = false;
    DWORD flags = 0;
    std::vector<std::pair<std::string, std::string>> filters; // display text and patterns
    int filter = 0;                                           // the filter chosen (0-based)
    std::string defaultExtension;
    std::string folder; // the folder shown, full, as "C:\Rec"
};

// What a typed name means to the dialog. `text` is the refusal's message, the folder to enter, the patterns to
// list or the chosen path.
struct FileNameVerdict {
    enum Kind { kNothing, kRefused, kFolder, kPatterns, kChosen } kind = kNothing;
    std::string text;
    bool askReplace = false; // chosen: the file is there and the user is asked before it is given back
};

// The check the dialog runs when OK is pressed, without a window; a save of a new file makes it and removes it.
FileNameVerdict CheckFileNameForTesting(const std::string& typed, const FileNameCheck& dialog);

void ScriptFileDialogForTesting(const FileDialogAnswer& answer);
// The dialogs shown since the last reset, oldest first.
std::vector<FileDialogShown> FileDialogsShownForTesting();
// Drops what is left of the script and the record of the dialogs shown.
void ResetFileDialogScriptsForTesting();

} // namespace telvio::shell
