// What the message boxes and small dialogs share: their texts and buttons in the shared look, and fitting the
// dialog to the height its text needs.
#pragma once

#include "resources/ResourceManager.h"

#include <afx.h>

#include <vector>

class CDialogEx;
class CLumeth;
class CQuorvelCtrlEx;

namespace uikit {

// The string library's loader, as the dialogs call it (it lives with the resource table).
using resources::LoadLibraryString;
// The text control in the shared text colour and font.
void SkinText(CLumeth& text);
// A path shown on one line of the text control: when it is wider than the control, its start is shortened
// with "..." so that the file's name stays whole ("C:\Documents and...\news.avi").
void SetPathCaption(CLumeth& text, const CString& path);
// The path shortened to fit width pixels in the font selected into dc.
CString CompactPath(HDC dc, const CString& path, int width);
// A button in the shared dialog-button look with the caption string `captionId`.
void SkinButton(CQuorvelCtrlEx& button, UINT captionId);
// When no one sees the program's windows, a box must not wait: true, and the box told on stderr and the
// debugger output with the caption of its first button (`captionId`, the one with the focus), which it answers.
bool AnsweredUnseen(const CString& title, const CString& text, UINT captionId);
// Grows (or shrinks) the dialog and the text by what the text needs beyond its present height and moves the
// buttons down by as much; returns that difference.
int FitText(CDialogEx& dialog, CLumeth& text, const std::vector<CQuorvelCtrlEx*>& buttons);

} // namespace uikit
