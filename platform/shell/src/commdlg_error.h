// The error of the last common dialog of this thread, shared by the print and the file dialogs.
#pragma once

#include "win32/types.h"

namespace telvio::shell {

DWORD& CommDlgErrorOfThread();

} // namespace telvio::shell
