// Where a save-file dialog starts for a stored file name: the name without its extension (from the last "."
// on); when its folder does not exist, the text up to the first "\" (the drive) followed by the file's name.
#pragma once

#include "mfc/CFileFind.h"
#include "mfc/CString.h"

inline CString SaveDialogStart(const CString& stored) {
    const int dot = stored.ReverseFind('.');
    CString start = dot >= 0 ? stored.Left(dot) : stored;
    const int lastSlash = start.ReverseFind('\\');
    if (lastSlash > 0) {
        CFileFind find;
        if (!find.FindFile(start.Left(lastSlash)))
            start = start.Left(start.Find('\\')) + start.Mid(lastSlash);
    }
    return start;
}
