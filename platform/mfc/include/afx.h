// The application-framework classes of the platform layer.
#pragma once

#include "mfc/CFileFind.h"
#include "mfc/CString.h"
#include "mfc/CWinThread.h"
