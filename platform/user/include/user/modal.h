// The modal loops of this thread: dialogs and message boxes from their creation to their end, menus, and the
// move and size loops. A window that must not be taken down while a loop runs inside one of its handlers (the
// handler would come back to a dead object) asks how many run.
#pragma once

namespace telvio::user {

// Whether a person sees and can answer this process's windows: a display shows them (the desktop tells as it
// loads), or a test that answers its boxes itself said so. Without one a box must not wait for good: it is told
// on the standard error stream and the debugger output and takes its default answer at once.
bool SomeoneSeesWindows();
// The desktop's part of the answer: whether this build shows the screen on a display.
void SetDisplayShowsWindows(bool (*shows)());
// A box no one sees: "caption: text" and the answer it takes, one line on stderr and the debugger output.
void TellUnseenBox(const char* caption, const char* text, const char* answer);
// A modal dialog no one sees is made, so that its own start-up runs and names it, but neither shown nor run: it
// is told as "title: not shown [no display: answered Cancel]" and ends with IDCANCEL.
void TellUnseenDialog(const char* title);

// How many modal loops of the calling thread run now (nested loops each count).
int ModalLoopDepth();

// Counts one modal loop of the calling thread for its lifetime.
class ModalLoopScope {
public:
    ModalLoopScope();
    ~ModalLoopScope();
    ModalLoopScope(const ModalLoopScope&) = delete;
    ModalLoopScope& operator=(const ModalLoopScope&) = delete;
};

} // namespace telvio::user
