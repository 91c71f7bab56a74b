// How a message names a file: the text after the last "\", and of a name over 35 characters its first 15
// characters, "..." and its last 15.
#pragma once

#include "mfc/CString.h"

inline CString ShortFileName(const CString& path) {
    CString name = path.Mid(path.ReverseFind('\\') + 1);
    if (name.GetLength() > 35)
        name = name.Left(15) + "..." + name.Right(15);
    return name;
}
