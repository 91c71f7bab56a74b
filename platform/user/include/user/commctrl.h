// The common controls the system uses: header, list view (report view), tool tips. Their window classes are
// registered with the standard ones; their notifications come as WM_NOTIFY to the parent (or, for the tool
// tip, to the window its tool names).
#pragma once

#include "gdi/wingdi.h"
#include "win32/types.h"

// Makes sure the common control classes (trackbar, up-down, progress bar, list view ...) are registered in this
// process, so that dialog templates can name them.
void InitCommonControls();

// ---- notifications ---------------------------------------------------------------------------------------------

#ifndef TELVIO_NMHDR_DEFINED
#define TELVIO_NMHDR_DEFINED
// The notification structs below begin with this header, so a WM_NOTIFY handler can read lParam as
// NMHDR*, look at code and then cast to the larger type. The guard lets another header supply the
// same struct first.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;
#endif

// Notification codes count down from zero in unsigned arithmetic, so NM_CLICK is 0xFFFFFFFE. Each
// control has its own block further down (LVN_ from -100, HDN_ from -300); compare them as UINT.
#define NM_FIRST 0u
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// Values for the CtlType of an owner-draw request, telling the parent which kind of control asks.
#define ODT_HEADER 100
#define ODT_LISTVIEW 102

// A marker and not an address: the owner supplies the text on demand. Compare a pszText with it
// before reading through the pointer.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<INT_PTR>(-1)))
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKA

// ---- header "SysHeader32" ----------------------------------------------------------------------------------------

#define WC_HEADERA "SysHeader32"
// The names without a suffix stand for the ANSI forms throughout this header, whether or not
// UNICODE is defined.
#define WC_HEADER WC_HEADERA

// Zero is the default and cannot be tested with &; the same holds for the other zero styles below.
#define HDS_HORZ 0x0000
#define HDS_BUTTONS 0x0002
#define HDS_HIDDEN 0x0008

// Bits for HDITEMA::mask, naming the fields that count in a call. Width and height share a bit
// because both use cxy.
#define HDI_WIDTH 0x0001
#define HDI_HEIGHT HDI_WIDTH
#define HDI_TEXT 0x0002
#define HDI_FORMAT 0x0004
#define HDI_LPARAM 0x0008
#define HDI_IMAGE 0x0020
#define HDI_ORDER 0x0080

// The low two bits are one alignment value, not separate flags: compare fmt & HDF_JUSTIFYMASK with
// these. The higher bits say what the item shows.
#define HDF_LEFT 0x0000
#define HDF_RIGHT 0x0001
#define HDF_CENTER 0x0002
#define HDF_JUSTIFYMASK 0x0003
#define HDF_OWNERDRAW 0x8000
#define HDF_STRING 0x4000

// Used for both setting and getting, with mask choosing the fields. When text is fetched, pszText
// is the caller's buffer and cchTextMax its size, so both must be set before the call.
typedef struct _HD_ITEMA {
    UINT mask;
    int cxy;
    LPSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
    int iImage;
    int iOrder;
} HDITEMA, *LPHDITEMA;
typedef HDITEMA HDITEM;
typedef HDITEMA* LPHDITEM;

// For HDM_LAYOUT: prc gives the space the header may use, and pwpos receives the position it
// should take. The caller then moves the window itself.
typedef struct _HD_LAYOUT {
    RECT* prc;
    WINDOWPOS* pwpos;
} HDLAYOUT, *LPHDLAYOUT;

#define HHT_NOWHERE 0x0001
#define HHT_ONHEADER 0x0002
#define HHT_ONDIVIDER 0x0004
#define HHT_ONDIVOPEN 0x0008

// The caller fills pt in client coordinates; the control answers in flags and iItem.
typedef struct _HD_HITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
} HDHITTESTINFO, *LPHDHITTESTINFO;

#define HDM_FIRST 0x1200
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_INSERTITEMA (HDM_FIRST + 1)
#define HDM_DELETEITEM (HDM_FIRST + 2)
#define HDM_GETITEMA (HDM_FIRST + 3)
#define HDM_SETITEMA (HDM_FIRST + 4)
#define HDM_LAYOUT (HDM_FIRST + 5)
#define HDM_HITTEST (HDM_FIRST + 6)
#define HDM_GETITEMRECT (HDM_FIRST + 7)
// Turns a position on screen, counted from the left, into an item index. The two differ once
// columns have been reordered.
#define HDM_ORDERTOINDEX (HDM_FIRST + 15)
#define HDM_GETORDERARRAY (HDM_FIRST + 17)
#define HDM_SETORDERARRAY (HDM_FIRST + 18)
#define HDM_INSERTITEM HDM_INSERTITEMA
#define HDM_GETITEM HDM_GETITEMA
#define HDM_SETITEM HDM_SETITEMA

// The block starts at 0xFFFFFED4 (-300), so HDN_ITEMCLICKA is -302.
#define HDN_FIRST (0u - 300u)
#define HDN_ITEMCHANGINGA (HDN_FIRST - 0)
#define HDN_ITEMCHANGEDA (HDN_FIRST - 1)
#define HDN_ITEMCLICKA (HDN_FIRST - 2)
#define HDN_ITEMDBLCLICKA (HDN_FIRST - 3)
#define HDN_DIVIDERDBLCLICKA (HDN_FIRST - 5)
#define HDN_BEGINTRACKA (HDN_FIRST - 6)
#define HDN_ENDTRACKA (HDN_FIRST - 7)
#define HDN_TRACKA (HDN_FIRST - 8)
// The wide forms lie 20 below their ANSI partners: HDN_ITEMCLICKA is -302 and HDN_ITEMCLICKW is
// -322. The names without a suffix below choose the ANSI codes.
#define HDN_ITEMCHANGINGW (HDN_FIRST - 20)
#define HDN_ITEMCHANGEDW (HDN_FIRST - 21)
#define HDN_ITEMCLICKW (HDN_FIRST - 22)
#define HDN_ITEMDBLCLICKW (HDN_FIRST - 23)
#define HDN_DIVIDERDBLCLICKW (HDN_FIRST - 25)
#define HDN_BEGINTRACKW (HDN_FIRST - 26)
#define HDN_ENDTRACKW (HDN_FIRST - 27)
#define HDN_TRACKW (HDN_FIRST - 28)
#define HDN_ITEMCHANGING HDN_ITEMCHANGINGA
#define HDN_ITEMCHANGED HDN_ITEMCHANGEDA
#define HDN_ITEMCLICK HDN_ITEMCLICKA
#define HDN_DIVIDERDBLCLICK HDN_DIVIDERDBLCLICKA
#define HDN_BEGINTRACK HDN_BEGINTRACKA
#define HDN_ENDTRACK HDN_ENDTRACKA
#define HDN_TRACK HDN_TRACKA

typedef struct tagNMHEADERA {
    NMHDR hdr;
    int iItem;
    int iButton; // 0 left, 1 right, 2 middle
    HDITEMA* pitem;
} NMHEADERA, *LPNMHEADERA;
typedef NMHEADERA NMHEADER;
typedef NMHEADERA* LPNMHEADER;
typedef NMHEADERA HD_NOTIFY;

// ---- list view "SysListView32" (report view) ---------------------------------------------------------------------

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEW WC_LISTVIEWA

// The view is a number in the low two bits. LVS_LIST (3) contains the bits of both LVS_REPORT and
// LVS_SMALLICON, so test (style & LVS_TYPEMASK) == LVS_REPORT and not a single bit.
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
#define LVS_OWNERDRAWFIXED 0x0400
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000

// Extended styles travel through LVM_SETEXTENDEDLISTVIEWSTYLE and must not be mixed into the
// window style, where 0x0001 already means LVS_REPORT.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_FULLROWSELECT 0x00000020

// Bits for LVITEMA::mask; a field whose bit is missing is not part of the request.
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIF_INDENT 0x0010

#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
// The state word also holds two small numbers: bits 8 to 11 are the overlay image and bits 12 to
// 15 the state image.
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
// Moves a state image index into bits 12 to 15: 2 becomes 0x2000. The field has room for 0 to 15;
// 16 would give 0x10000, outside LVIS_STATEIMAGEMASK.
#define INDEXTOSTATEIMAGEMASK(i) (static_cast<UINT>(i) << 12)

#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_BELOW 0x0200

#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3

#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
// Shares the value 0x0008 with LVHT_ONITEMSTATEICON, and so overlaps LVHT_ONITEM. Look at iItem as
// well to tell a point above the list from one on an item.
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020

#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003

// Negative widths ask LVM_SETCOLUMNWIDTH to work out the width itself, so they must not be treated
// as pixels.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2

// One struct serves items and subitems: iItem is the row and iSubItem the column, 0 being the item
// itself. mask says which of the other fields are in use.
typedef struct tagLVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Limits a state change to these bits. state 0 with stateMask LVIS_SELECTED clears the
    // selection and leaves the focus alone.
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
} LVITEMA, *LPLVITEMA;
typedef LVITEMA LVITEM;
typedef LVITEMA* LPLVITEM;
typedef LVITEMA LV_ITEM;

typedef struct tagLVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    // The subitem whose text the column shows, which need not equal the column's place on screen;
    // that is iOrder.
    int iSubItem;
    int iImage;
    int iOrder;
} LVCOLUMNA, *LPLVCOLUMNA;
typedef LVCOLUMNA LVCOLUMN;
typedef LVCOLUMNA* LPLVCOLUMN;
typedef LVCOLUMNA LV_COLUMN;

typedef struct tagLVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
} LVHITTESTINFO, *LPLVHITTESTINFO;

typedef struct tagNMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // For a state change, compare the new and old values to see what happened: selected in
    // uNewState but not in uOldState means the item has just been selected.
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
typedef NMLISTVIEW NM_LISTVIEW;

// The control names the item and the wanted fields in item.mask, and the owner fills them in
// before it returns from WM_NOTIFY.
typedef struct tagLVDISPINFOA {
    NMHDR hdr;
    LVITEMA item;
} NMLVDISPINFOA, *LPNMLVDISPINFOA;
typedef NMLVDISPINFOA NMLVDISPINFO;
typedef NMLVDISPINFOA LV_DISPINFO;

typedef struct tagLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
} NMLVKEYDOWN, *LPNMLVKEYDOWN;

// For LVM_SORTITEMS: the first two arguments are the lParam values of two items, not their
// indexes, and the third is the caller's own value. A negative result puts the first item before
// the second.
typedef int(CALLBACK* PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

// Messages from 0x1000 are shared with the month calendar (MCM_FIRST below), so a number has a
// meaning only together with the class of the window it is sent to.
#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_GETSTRINGWIDTHA (LVM_FIRST + 17)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_EDITLABELA (LVM_FIRST + 23)
#define LVM_GETEDITCONTROL (LVM_FIRST + 24)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTEXTCOLOR (LVM_FIRST + 35)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSUBITEMRECT (LVM_FIRST + 56)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_SETCOLUMNORDERARRAY (LVM_FIRST + 58)
#define LVM_GETCOLUMNORDERARRAY (LVM_FIRST + 59)
#define LVM_GETITEM LVM_GETITEMA
#define LVM_SETITEM LVM_SETITEMA
#define LVM_INSERTITEM LVM_INSERTITEMA
#define LVM_GETSTRINGWIDTH LVM_GETSTRINGWIDTHA
#define LVM_EDITLABEL LVM_EDITLABELA
#define LVM_GETCOLUMN LVM_GETCOLUMNA
#define LVM_SETCOLUMN LVM_SETCOLUMNA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA
#define LVM_GETITEMTEXT LVM_GETITEMTEXTA
#define LVM_SETITEMTEXT LVM_SETITEMTEXTA

// The block starts at 0xFFFFFF9C (-100), which makes LVN_GETDISPINFOA -150.
#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_BEGINLABELEDITA (LVN_FIRST - 5)
#define LVN_ENDLABELEDITA (LVN_FIRST - 6)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_BEGINDRAG (LVN_FIRST - 9)
#define LVN_BEGINRDRAG (LVN_FIRST - 11)
#define LVN_GETDISPINFOA (LVN_FIRST - 50)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_BEGINLABELEDIT LVN_BEGINLABELEDITA
#define LVN_ENDLABELEDIT LVN_ENDLABELEDITA
#define LVN_GETDISPINFO LVN_GETDISPINFOA

// ---- tool tips "tooltips_class32" --------------------------------------------------------------------------------

#define TOOLTIPS_CLASSA "tooltips_class32"
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA

#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02

// Changes how uId is read: with this flag it is a window handle, and the tool's area is that
// window instead of rect.
#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100

#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3

// Set cbSize to the size of the struct before sending it. A tool is identified by hwnd and uId
// together, so later messages about it must carry the same pair.
typedef struct tagTOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;    // the window that owns the tool and gets its notifications
    UINT_PTR uId; // the tool's id, or its window with TTF_IDISHWND
    RECT rect;    // in hwnd's client coordinates (not with TTF_IDISHWND)
    HINSTANCE hinst;
    LPSTR lpszText; // LPSTR_TEXTCALLBACK: asked for with TTN_NEEDTEXT
    LPARAM lParam;
} TTTOOLINFOA, *LPTTTOOLINFOA, TOOLINFOA, *LPTOOLINFOA;
typedef TTTOOLINFOA TOOLINFO;
typedef TTTOOLINFOA* LPTOOLINFO;

typedef struct tagNMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    // Room inside the notification for a short text of up to 79 characters and the terminator. A
    // longer text goes through lpszText and must outlive the handler.
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
} NMTTDISPINFOA, *LPNMTTDISPINFOA;
typedef NMTTDISPINFOA NMTTDISPINFO;
typedef NMTTDISPINFOA TOOLTIPTEXTA;
typedef NMTTDISPINFOA TOOLTIPTEXT;

typedef struct _TT_HITTESTINFOA {
    HWND hwnd;
    POINT pt;
    TTTOOLINFOA ti;
} TTHITTESTINFOA, *LPTTHITTESTINFOA;

// 0x0400 is WM_USER, where every window class may number its own messages. 0x0401 is TTM_ACTIVATE
// here but TBM_GETRANGEMIN for a trackbar and PBM_SETRANGE for a progress bar, so the target
// window decides.
#define TTM_ACTIVATE (0x0400 + 1)
#define TTM_SETDELAYTIME (0x0400 + 3)
#define TTM_ADDTOOLA (0x0400 + 4)
#define TTM_DELTOOLA (0x0400 + 5)
#define TTM_NEWTOOLRECTA (0x0400 + 6)
#define TTM_RELAYEVENT (0x0400 + 7)
#define TTM_GETTOOLINFOA (0x0400 + 8)
#define TTM_SETTOOLINFOA (0x0400 + 9)
#define TTM_HITTESTA (0x0400 + 10)
#define TTM_GETTEXTA (0x0400 + 11)
#define TTM_UPDATETIPTEXTA (0x0400 + 12)
#define TTM_GETTOOLCOUNT (0x0400 + 13)
#define TTM_WINDOWFROMPOINT (0x0400 + 16)
#define TTM_TRACKACTIVATE (0x0400 + 17)
#define TTM_TRACKPOSITION (0x0400 + 18)
#define TTM_SETTIPBKCOLOR (0x0400 + 19)
#define TTM_SETTIPTEXTCOLOR (0x0400 + 20)
#define TTM_GETDELAYTIME (0x0400 + 21)
#define TTM_SETMAXTIPWIDTH (0x0400 + 24)
#define TTM_POP (0x0400 + 28)
#define TTM_ADDTOOL TTM_ADDTOOLA
#define TTM_DELTOOL TTM_DELTOOLA
#define TTM_NEWTOOLRECT TTM_NEWTOOLRECTA
#define TTM_GETTOOLINFO TTM_GETTOOLINFOA
#define TTM_SETTOOLINFO TTM_SETTOOLINFOA
#define TTM_HITTEST TTM_HITTESTA
#define TTM_GETTEXT TTM_GETTEXTA
#define TTM_UPDATETIPTEXT TTM_UPDATETIPTEXTA

#define TTN_FIRST (0u - 520u)
#define TTN_GETDISPINFOA (TTN_FIRST - 0)
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)
// The older name for the same code, so a switch must not list both TTN_NEEDTEXT and
// TTN_GETDISPINFO.
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
#define TTN_NEEDTEXT TTN_NEEDTEXTA
#define TTN_GETDISPINFO TTN_GETDISPINFOA

// ---- trackbar "msctls_trackbar32" --------------------------------------------------------------------------------

#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TRACKBAR_CLASS TRACKBAR_CLASSA

#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
#define TBS_HORZ 0x0000
// The side of the ticks shares a value between the two directions: 0x0004 means top on a
// horizontal bar and left on a vertical one. Bottom and right are the zero default.
#define TBS_TOP 0x0004
#define TBS_BOTTOM 0x0000
#define TBS_LEFT 0x0004
#define TBS_RIGHT 0x0000
#define TBS_BOTH 0x0008
#define TBS_NOTICKS 0x0010
#define TBS_NOTHUMB 0x0080

#define TBM_GETPOS (0x0400)
#define TBM_GETRANGEMIN (0x0400 + 1)
#define TBM_GETRANGEMAX (0x0400 + 2)
#define TBM_SETPOS (0x0400 + 5)
// Packs both ends into one lParam, 16 bits each. TBM_SETRANGEMIN and TBM_SETRANGEMAX set one end
// at a time and are not bound to 16 bits.
#define TBM_SETRANGE (0x0400 + 6)
#define TBM_SETRANGEMIN (0x0400 + 7)
#define TBM_SETRANGEMAX (0x0400 + 8)
#define TBM_SETTICFREQ (0x0400 + 20)
#define TBM_SETPAGESIZE (0x0400 + 21)
#define TBM_GETPAGESIZE (0x0400 + 22)
#define TBM_SETLINESIZE (0x0400 + 23)
#define TBM_GETLINESIZE (0x0400 + 24)
#define TBM_GETTHUMBRECT (0x0400 + 25)
#define TBM_GETCHANNELRECT (0x0400 + 26)

// LOWORD of the WM_HSCROLL / WM_VSCROLL the parent gets.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
// The position comes in the HIWORD for this code and TB_THUMBTRACK alone; for the others the
// parent asks with TBM_GETPOS.
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// ---- progress bar "msctls_progress32" ---------------------------------------------------------------------------

#define PROGRESS_CLASSA "msctls_progress32"
#define PROGRESS_CLASS PROGRESS_CLASSA

#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04

#define PBM_SETRANGE (0x0400 + 1)
#define PBM_SETPOS (0x0400 + 2)
#define PBM_DELTAPOS (0x0400 + 3)
#define PBM_SETSTEP (0x0400 + 4)
#define PBM_STEPIT (0x0400 + 5)
// Takes the low end in wParam and the high end in lParam, while PBM_SETRANGE squeezes both into
// one lParam at 16 bits each.
#define PBM_SETRANGE32 (0x0400 + 6)
#define PBM_GETRANGE (0x0400 + 7)
#define PBM_GETPOS (0x0400 + 8)
#define PBM_SETBARCOLOR (0x0400 + 9)
// Lies outside the WM_USER range used by the other progress bar messages, so it cannot be derived
// from the same base.
#define PBM_SETBKCOLOR 0x2001

typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;

// ---- up-down "msctls_updown32" ------------------------------------------------------------------------------------

#define UPDOWN_CLASSA "msctls_updown32"
#define UPDOWN_CLASS UPDOWN_CLASSA

#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080

// The upper end goes in the LOWORD and the lower end in the HIWORD, the reverse of TBM_SETRANGE.
// For 0 to 100 that is MAKELONG(100, 0).
#define UDM_SETRANGE (0x0400 + 101)
#define UDM_GETRANGE (0x0400 + 102)
#define UDM_SETPOS (0x0400 + 103)
#define UDM_GETPOS (0x0400 + 104)
#define UDM_SETBUDDY (0x0400 + 105)
#define UDM_GETBUDDY (0x0400 + 106)
#define UDM_SETBASE (0x0400 + 109)
#define UDM_GETBASE (0x0400 + 110)
#define UDM_SETRANGE32 (0x0400 + 111)
#define UDM_GETRANGE32 (0x0400 + 112)
#define UDM_SETPOS32 (0x0400 + 113)
#define UDM_GETPOS32 (0x0400 + 114)

#define UDN_FIRST (0u - 721u)
#define UDN_DELTAPOS (UDN_FIRST - 1)

// Sent before the position changes: iPos is the present value and iDelta the proposed step. The
// parent may alter iDelta, or return nonzero to refuse the change.
typedef struct _NM_UPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
} NMUPDOWN, *LPNMUPDOWN;

// ---- month calendar "SysMonthCal32" -------------------------------------------------------------------------------
// One month at a time: a title with the month and two arrows, the weekdays, six weeks of days (the neighbouring
// months' days in the trailing colour) and today's date. A click on a day selects it (MCN_SELCHANGE, then
// MCN_SELECT to the owner or parent); the arrows show the month before or after. Registered with the standard set;
// ICC_DATE_CLASSES is accepted for it.

#define MONTHCAL_CLASSA "SysMonthCal32"
#define MONTHCAL_CLASS MONTHCAL_CLASSA
#define ICC_DATE_CLASSES 0x00000100

// Same base as LVM_FIRST: 0x1001 is MCM_GETCURSEL here and LVM_SETBKCOLOR for a list view.
#define MCM_FIRST 0x1000
#define MCM_GETCURSEL (MCM_FIRST + 1)
#define MCM_SETCURSEL (MCM_FIRST + 2)
#define MCM_GETMINREQRECT (MCM_FIRST + 9)
#define MCM_SETCOLOR (MCM_FIRST + 10)
#define MCM_GETCOLOR (MCM_FIRST + 11)
#define MCM_SETTODAY (MCM_FIRST + 12)
#define MCM_GETTODAY (MCM_FIRST + 13)

#define MCSC_BACKGROUND 0
#define MCSC_TEXT 1
#define MCSC_TITLEBK 2
#define MCSC_TITLETEXT 3
#define MCSC_MONTHBK 4
#define MCSC_TRAILINGTEXT 5

// Unlike the other blocks, this one counts upwards: MCN_SELCHANGE is -749 (0xFFFFFD13) and
// MCN_SELECT is -746.
#define MCN_FIRST (0U - 750U)
#define MCN_SELCHANGE (MCN_FIRST + 1)
#define MCN_SELECT (MCN_FIRST + 4)

typedef struct tagNMSELCHANGE {
    NMHDR nmhdr;
    SYSTEMTIME stSelStart;
    SYSTEMTIME stSelEnd;
} NMSELCHANGE, *LPNMSELCHANGE;
typedef NMSELCHANGE NMSELECT, *LPNMSELECT;

// An inline function, so the compiler checks the argument types that the Animate_ macros below
// cast away. SendMessageA returns after the control has answered, so pst need only live for the
// call.
inline BOOL MonthCal_GetCurSel(HWND hmc, SYSTEMTIME* pst) {
    return static_cast<BOOL>(SendMessageA(hmc, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(pst)));
}
inline BOOL MonthCal_SetCurSel(HWND hmc, const SYSTEMTIME* pst) {
    return static_cast<BOOL>(SendMessageA(hmc, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(pst)));
}
inline BOOL MonthCal_GetMinReqRect(HWND hmc, RECT* prc) {
    return static_cast<BOOL>(SendMessageA(hmc, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(prc)));
}
inline COLORREF MonthCal_SetColor(HWND hmc, int which, COLORREF color) {
    return static_cast<COLORREF>(
        SendMessageA(hmc, MCM_SETCOLOR, static_cast<WPARAM>(which), static_cast<LPARAM>(color)));
}

// ---- animation "SysAnimate32" -------------------------------------------------------------------------------------
// Plays the frames of an AVI file (or of an "AVI" resource) in a loop, paced by a window timer. The class lives in
// the animation library (telvio_user_animate), which reads AVI through the platform's AVI library and decodes
// through the installable compressors; a program registers it with InitCommonControlsEx (ICC_ANIMATE_CLASS).

typedef struct tagINITCOMMONCONTROLSEX {
    // Must hold sizeof(INITCOMMONCONTROLSEX), or InitCommonControlsEx returns FALSE.
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_ANIMATE_CLASS 0x00000080
// The tool-tip, status and tool bars: of the standard set, always registered.
#define ICC_BAR_CLASSES 0x00000004

// Registers the classes the flags name that live outside the standard set; FALSE for a bad size or an unknown
// flag.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

#define ANIMATE_CLASSA "SysAnimate32"
#define ANIMATE_CLASS ANIMATE_CLASSA

// Keeps the control's own size and centres the frame in it; without it the control takes the size
// of the frame when a movie is opened.
#define ACS_CENTER 0x0001
#define ACS_TRANSPARENT 0x0002
#define ACS_AUTOPLAY 0x0004
#define ACS_TIMER 0x0008

// wParam: the module of a resource (null: the control's own); lParam: a file name, MAKEINTRESOURCE of an "AVI"
// resource, or null to close.
#define ACM_OPENA (0x0400 + 100)
#define ACM_OPEN ACM_OPENA
// wParam: repeat count (-1 without end); lParam: MAKELONG(from, to), to 0xFFFF for the last frame.
#define ACM_PLAY (0x0400 + 101)
#define ACM_STOP (0x0400 + 102)
#define ACM_ISPLAYING (0x0400 + 104)

// WM_COMMAND codes to the parent.
#define ACN_START 1
// The code arrives in the HIWORD of wParam. A play with a repeat count sends it by itself after
// the last frame, with no ACM_STOP needed.
#define ACN_STOP 2

// Creates the control with no size at all. Without ACS_CENTER, opening a movie gives it the
// frame's size; with ACS_CENTER the caller has to size it.
#define Animate_Create(hwndP, id, dwStyle, hInstance)                                                                  \
    CreateWindowA(ANIMATE_CLASSA, nullptr, dwStyle, 0, 0, 0, 0, hwndP, reinterpret_cast<HMENU>(id), hInstance, nullptr)
#define Animate_Open(hwnd, szName) SendMessageA(hwnd, ACM_OPENA, 0, reinterpret_cast<LPARAM>(szName))
#define Animate_OpenEx(hwnd, hInst, szName)                                                                            \
    SendMessageA(hwnd, ACM_OPENA, reinterpret_cast<WPARAM>(hInst), reinterpret_cast<LPARAM>(szName))
// MAKELONG keeps 16 bits of each frame number, so a to of -1 becomes 0xFFFF, the last frame.
// Animate_Play(hwnd, 0, -1, -1) therefore plays the whole movie without end.
#define Animate_Play(hwnd, from, to, rep)                                                                              \
    SendMessageA(hwnd, ACM_PLAY, static_cast<WPARAM>(rep), static_cast<LPARAM>(MAKELONG(from, to)))
#define Animate_Stop(hwnd) SendMessageA(hwnd, ACM_STOP, 0, 0)
#define Animate_IsPlaying(hwnd) (SendMessageA(hwnd, ACM_ISPLAYING, 0, 0) != 0)
#define Animate_Close(hwnd) Animate_Open(hwnd, nullptr)
// A play from a frame to itself, once: seeking to 3 sends MAKELONG(3, 3) with count 1, and a frame
// past the end fails as it does for a play. The macro expands frame twice, so pass a value without
// side effects.
#define Animate_Seek(hwnd, frame) Animate_Play(hwnd, frame, frame, 1)

// ---- tree view "SysTreeView32" ------------------------------------------------------------------------------------

#define WC_TREEVIEWA "SysTreeView32"
#define WC_TREEVIEW WC_TREEVIEWA

#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_SHOWSELALWAYS 0x0020

// Never defined here, which keeps HTREEITEM opaque to callers while the compiler still tells it
// apart from other handles.
struct _TREEITEM;
typedef struct _TREEITEM* HTREEITEM;
// Markers and not real items: as pointers they end in 0x0000, 0x0001 and 0x0002 at the very top of
// the address range. TVI_ROOT belongs in hParent, the other two in hInsertAfter, and none may be
// dereferenced.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))

#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040

#define TVIS_SELECTED 0x0002
#define TVIS_EXPANDED 0x0020

#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// Equals TVE_COLLAPSE | TVE_EXPAND, so compare the whole action value; testing the expand bit
// alone would also match a toggle.
#define TVE_TOGGLE 0x0003

// Plain numbers, not flags: a request names exactly one relation. TVGN_CARET, the selected item,
// also serves TVM_SELECTITEM, where it moves the selection.
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_CARET 0x0009

#define TVM_INSERTITEMA 0x1100
#define TVM_DELETEITEM 0x1101
#define TVM_EXPAND 0x1102
#define TVM_GETCOUNT 0x1105
#define TVM_GETINDENT 0x1106
#define TVM_SETINDENT 0x1107
// Listed out of numeric order: 0x110B comes before TVM_GETNEXTITEM at 0x110A. Check both when
// adding a message nearby.
#define TVM_SELECTITEM 0x110B
#define TVM_GETNEXTITEM 0x110A
#define TVM_GETITEMA 0x110C
#define TVM_SETITEMA 0x110D
#define TVM_GETVISIBLECOUNT 0x1110
#define TVM_GETITEMHEIGHT 0x111C
#define TVM_SETBKCOLOR 0x111D
#define TVM_SETTEXTCOLOR 0x111E
#define TVM_INSERTITEM TVM_INSERTITEMA
#define TVM_GETITEM TVM_GETITEMA
#define TVM_SETITEM TVM_SETITEMA

// As with the list view, mask picks the fields and stateMask the state bits. Items are named by
// handle in hItem, not by index.
typedef struct tagTVITEMA {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    // Says whether the item has children, so a parent can show its button before the children have
    // been inserted.
    int cChildren;
    LPARAM lParam;
} TVITEMA, *LPTVITEMA, TVITEM, *LPTVITEM;

// hParent says under which item to insert and hInsertAfter after which sibling; the latter may be
// a TVI_ marker or the handle of an existing item.
typedef struct tagTVINSERTSTRUCTA {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMA item;
} TVINSERTSTRUCTA, *LPTVINSERTSTRUCTA, TVINSERTSTRUCT, *LPTVINSERTSTRUCT;
