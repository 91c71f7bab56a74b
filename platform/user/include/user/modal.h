// The modal loops of this thread: dialogs and message boxes from their creation to their end, menus, and the
// move and size loops. A window that must not be taken down while a loop runs inside one of its handlers (the
// handler would come back to a dead object) asks how many run.
#pragma once

namespace telvio::user {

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
