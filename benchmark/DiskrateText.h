// Texts of the string library as the benchmark's dialogs show them.
#pragma once

#include <afx.h>

namespace diskrate {

// A string of the string library (module 1); empty when it has none.
CString LibraryString(UINT id);
// The string with its one "%.2f" replaced by the value with two decimals. The format comes from a library
// file, so it is never handed to printf.
CString WithNumber(UINT id, double value);
// A stop-icon message box over the owner, titled as the main dialog.
void StopBox(HWND owner, const CString& text);

} // namespace diskrate
