// What the edit control files share: the control's record and the helpers its window procedure, messages,
// painting and keys call on one another.
#pragma once

#include "ctlcommon.h"
#include "edit_measure.h"

#include <mutex>
#include <string>
#include <vector>

namespace telvio::user::wm::edit {

constexpr UINT kDefaultLimit = 0x7FFFFFFE;
constexpr int kMargin = 1;

struct Line {
    int start = 0;
    int length = 0; // without the line break
};

struct EditState {
    std::string text;
    int anchor = 0;
    int caret = 0;
    UINT limit = kDefaultLimit;
    bool modified = false;
    char passwordChar = '*';
    bool canUndo = false;
    std::string undoText;
    int undoAnchor = 0;
    int undoCaret = 0;
    HFONT font = nullptr;
    int scrollX = 0;   // pixels
    int firstLine = 0; // multi-line
    bool focused = false;
    bool selecting = false;
    int desiredX = -1; // for Up/Down
    std::vector<Line> lines;
};

EditState* S(HWND hwnd);
bool Multi(HWND hwnd);
bool InCombo(HWND hwnd);
int SelStart(const EditState* s);
int SelEnd(const EditState* s);

// Lines, positions and scrolling.
// What is shown for the text: the password character in place of every character of a password field.
std::string Shown(HWND hwnd, const EditState* s);
RECT FormatRect(HWND hwnd);
int LineHeight(const EditState* s);
int TextTop(HWND hwnd, const EditState* s);
void Layout(HWND hwnd, EditState* s);
int LineOf(const EditState* s, int index);
int VisibleLines(HWND hwnd, const EditState* s);
int LineX(HWND hwnd, const EditState* s, const MeasureDC& m, const std::string& shown, const Line& line);
POINT PosFromChar(HWND hwnd, const EditState* s, int index);
int CharFromPos(HWND hwnd, const EditState* s, POINT pt);
void UpdateScrollBars(HWND hwnd, EditState* s);
void Redraw(HWND hwnd);
void ScrollCaret(HWND hwnd, EditState* s);

// The text, the selection, undo and the clipboard.
// The platform has no clipboard API; the edit controls of the process share this one.
std::mutex& ClipboardMutex();
std::string& ClipboardText();
// The window's own text follows the field's, for what looks at windows from outside (the window directory is
// shared with other processes, so a password field shows nothing there).
void MirrorText(HWND hwnd, const EditState* s);
void SetSel(HWND hwnd, EditState* s, int anchor, int caret);
// Puts `in` in place of the selection. False when nothing could be put (limit or width reached).
bool Replace(HWND hwnd, EditState* s, std::string in, bool undoable, bool notify);
void SetText(HWND hwnd, EditState* s, const char* text);
void Copy(HWND hwnd, const EditState* s);
bool ReadOnly(HWND hwnd);
void Undo(HWND hwnd, EditState* s);

// The caret and the keys.
bool IsWordChar(char c);
void MoveCaret(HWND hwnd, EditState* s, int to, bool extend, bool keepX = false);
void KeyDown(HWND hwnd, EditState* s, WPARAM vk);
void Char(HWND hwnd, EditState* s, unsigned char c);

void Paint(HWND hwnd, EditState* s);

// The EM_ messages (and WM_UNDO, which is EM_UNDO).
LRESULT EditMessage(HWND hwnd, EditState* s, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace telvio::user::wm::edit
