// What the list view files share: the control's record (columns, cells, items) and the helpers the window
// procedure, the LVM_ messages, painting, input and label editing call on one another.
#pragma once

#include "ctlcommon.h"

#include <string>
#include <vector>

namespace telvio::user::wm::listview {

constexpr int kImageSize = 16; // small and state images
constexpr int kCellMargin = 6; // text inset in a cell, each side
constexpr int kEditId = 1;
constexpr UINT_PTR kEditTimer = 0x4C45; // a click on the focused row starts the label edit when it fires
constexpr UINT kStateMask = 0xFFFF;

struct Column {
    std::string text;
    int fmt = LVCFMT_LEFT;
    int width = 60;
    int image = -1;
};

struct Cell {
    std::string text;
    bool callback = false; // the parent tells the text (LVN_GETDISPINFO)
};

struct Item {
    std::vector<Cell> cells; // by column
    int image = 0;
    UINT state = 0;
    LPARAM lParam = 0;
    int indent = 0;
};

struct ListState {
    std::vector<Column> columns;
    std::vector<Item> items;
    HWND header = nullptr;
    HFONT font = nullptr;
    COLORREF text = CLR_INVALID, textBk = CLR_INVALID, bk = CLR_INVALID; // CLR_INVALID: the system colour
    HANDLE imageLists[3] = {};
    int top = 0;
    int headerHeight = 0;
    int rowHeight = 0;
    DWORD exStyle = 0;
    bool focused = false;
    HWND edit = nullptr;
    int editItem = -1;
    WNDPROC editProc = nullptr;
    bool ending = false;
    int editCandidate = -1; // the row a pending second click would edit
    int dragCandidate = -1; // the row the left button went down on
    POINT dragFrom{};
};

ListState* S(HWND hwnd);

COLORREF TextColor(const ListState* s);
COLORREF TextBkColor(const ListState* s);
COLORREF BkColor(const ListState* s);
bool ValidItem(const ListState* s, int i);

// Notifications to the parent.
LRESULT SendNotify(HWND hwnd, NMHDR* hdr, UINT code);
LRESULT NotifyItem(HWND hwnd, UINT code, int item, int subItem = 0, UINT newState = 0, UINT oldState = 0,
                   UINT changed = 0, LPARAM lParam = 0);
void NotifySimple(HWND hwnd, UINT code);

int TextWidth(HWND hwnd, const ListState* s, const std::string& text);
// The text of a cell, from the parent when it keeps it.
std::string CellText(HWND hwnd, ListState* s, int item, int column);

// Geometry: the header, the row height, scrolling and the rectangles of rows and cells.
void Layout(HWND hwnd, ListState* s);
int PerPage(HWND hwnd, const ListState* s);
void UpdateScroll(HWND hwnd, ListState* s);
int ColumnLeft(HWND, const ListState* s, int column);
int TotalWidth(const ListState* s);
int ImageSpace(const ListState* s);
// The row's rectangles in client coordinates (which LVIR_ part).
RECT ItemRect(HWND hwnd, const ListState* s, int item, int part);
RECT SubItemRect(HWND hwnd, const ListState* s, int item, int column, int part);
void InvalidateItem(HWND hwnd, const ListState* s, int item);

// Item states and selection.
// Changes the masked state bits of one item, with the notifications; false when the parent refused.
bool SetState(HWND hwnd, ListState* s, int item, UINT state, UINT mask);
int FocusedItem(const ListState* s);
void EnsureVisible(HWND hwnd, ListState* s, int item);
// Selects only this item and gives it the focus.
void SelectOnly(HWND hwnd, ListState* s, int item);
int HitRow(HWND hwnd, const ListState* s, POINT pt, UINT* flags);
int HitColumn(HWND hwnd, const ListState* s, POINT pt);

int AutoWidth(HWND hwnd, ListState* s, int column, bool useHeader);
void SetColumnWidth(HWND hwnd, ListState* s, int column, int width);

void Paint(HWND hwnd, ListState* s);

// Label editing in an edit child.
HWND BeginEdit(HWND hwnd, ListState* s, int item);
void EndEdit(HWND hwnd, ListState* s, bool accept);

// The mouse and keys.
void CancelEditCandidate(HWND hwnd, ListState* s);
void Click(HWND hwnd, ListState* s, POINT pt, UINT code);
void Key(HWND hwnd, ListState* s, WPARAM vk);

// The LVM_ messages: columns, items and looks.
LRESULT ListMessage(HWND hwnd, ListState* s, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace telvio::user::wm::listview
