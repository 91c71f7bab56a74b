// What the list box files share: the control's record and the helpers its window procedure, messages,
// painting and input call on one another.
#pragma once

#include "ctlcommon.h"

#include <string>
#include <vector>

namespace telvio::user::wm::listbox {

struct Item {
    std::string text;
    ULONG_PTR data = 0;
    bool selected = false;
    int height = 0; // owner-drawn variable lists
};

struct ListState {
    std::vector<Item> items;
    int top = 0;
    int caret = -1;  // the item with the focus rectangle
    int anchor = -1; // where an extended selection starts
    int cur = -1;    // the selection of a single-selection list
    int itemHeight = 13;
    HFONT font = nullptr;
    bool focused = false;
    bool tracking = false;
    bool comboList = false;
    HWND combo = nullptr;
    std::string typed;
    DWORD typedAt = 0;
    DWORD style = 0; // the LBS_ bits in force (a combo's list takes them from the combo)
};

// Who gets the notifications and the owner-draw messages, with the control type and id to report.
struct Owner {
    HWND notify = nullptr; // WM_COMMAND
    HWND owner = nullptr;  // WM_DRAWITEM and the others
    UINT type = ODT_LISTBOX;
    UINT id = 0;
    HWND item = nullptr;
};

// The record, its owner and the geometry of the rows.
ListState* S(HWND hwnd);
bool OwnerDraw(const ListState* s);
bool HasStrings(const ListState* s);
bool MultiSel(const ListState* s);
bool Variable(const ListState* s);
int Count(const ListState* s);
bool Valid(const ListState* s, int i);
Owner OwnerOf(HWND hwnd, const ListState* s);
void Notify(HWND hwnd, const ListState* s, WORD code);
int ClientHeight(HWND hwnd);
int HeightOf(const ListState* s, int i);
// How many items, from the top, are seen whole (at least one).
int PageSize(HWND hwnd, const ListState* s);
int MaxTop(HWND hwnd, const ListState* s);
RECT ItemRect(HWND hwnd, const ListState* s, int i);
// The item under a client point, or -1 below the last one.
int ItemAt(HWND hwnd, const ListState* s, POINT pt, bool* outside = nullptr);
void UpdateScroll(HWND hwnd, ListState* s);
void Redraw(HWND hwnd);
void SetTop(HWND hwnd, ListState* s, int top);
void EnsureVisible(HWND hwnd, ListState* s, int i);
void AdjustIntegralHeight(HWND hwnd, const ListState* s);

// Items and the selection.
void Measure(HWND hwnd, ListState* s, int i);
int Insert(HWND hwnd, ListState* s, int index, LPARAM lParam, bool sorted);
LRESULT Delete(HWND hwnd, ListState* s, int i);
void Reset(HWND hwnd, ListState* s);
LRESULT Find(const ListState* s, int start, LPARAM lParam, bool exact);
bool SelectedState(const ListState* s, int i);
void SetCaret(HWND hwnd, ListState* s, int i);
// Single selection; true when it changed.
bool SelectOne(HWND hwnd, ListState* s, int i);
bool SetRange(HWND hwnd, ListState* s, int from, int to, bool on, bool clearOthers);

void Paint(HWND hwnd, ListState* s);

// The mouse, keys and scrolling.
void MousePick(HWND hwnd, ListState* s, int i, WPARAM keys, bool press);
void KeyDown(HWND hwnd, ListState* s, WPARAM vk);
void TypeChar(HWND hwnd, ListState* s, char c);
void Scroll(HWND hwnd, ListState* s, WORD code, int thumb);

// The LB_ messages.
LRESULT ListMessage(HWND hwnd, ListState* s, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace telvio::user::wm::listbox
