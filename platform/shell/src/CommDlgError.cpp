/*
 * Keeps one common-dialog error code per thread, handed out by reference to set and by value to
 * read.
 */
#include "commdlg_error.h"

#include "shell/commdlg.h"

namespace telvio::shell {

DWORD& CommDlgErrorOfThread() {
    thread_local DWORD error = 0;
    return error;
}

} // namespace telvio::shell

DWORD CommDlgExtendedError() {
    return telvio::shell::CommDlgErrorOfThread();
}
