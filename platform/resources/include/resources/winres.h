// Resources of modules: string tables, dialog templates, menus, bitmaps, version records and custom types.
//
// A module handle names the bundle to read:
// - a data module (LoadLibrary of a bundle file, e.g. "KestoStr.dll"): the mapped bundle itself;
// - null or a code module (the executable, a shared module): the bundle beside its host file, named as the host
//   file with ".res" appended ("bin/Telvio" reads "bin/Telvio.res"; a link is followed when the bundle is not
//   beside the link). A code module without such a bundle has no resources.
// Bundles are data: they are checked entry by entry and never run; a malformed bundle has no resources and its
// lookups fail with ERROR_RESOURCE_DATA_NOT_FOUND.
#pragma once

#include "gdi/icons.h"
#include "gdi/wingdi.h"
#include "win32/errors.h"
#include "win32/locale.h"
#include "win32/types.h"

#include <string>
#include <vector>

#ifndef MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

#ifndef PRIMARYLANGID
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#endif

#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#endif

// Dialog styles carried by templates.
#ifndef DS_SETFONT
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_SHELLFONT (DS_SETFONT | 0x0008L)
#endif

// The predefined control classes, as ordinals in templates.
#define DLGCLASS_BUTTON 0x0080
#define DLGCLASS_EDIT 0x0081
#define DLGCLASS_STATIC 0x0082
#define DLGCLASS_LISTBOX 0x0083
#define DLGCLASS_SCROLLBAR 0x0084
#define DLGCLASS_COMBOBOX 0x0085

// Menu item flags as templates store them.
#define MFT_TEMPLATE_GRAYED 0x0001
#define MFT_TEMPLATE_INACTIVE 0x0002
#define MFT_TEMPLATE_CHECKED 0x0008
#define MFT_TEMPLATE_POPUP 0x0010
#define MFT_TEMPLATE_MENUBARBREAK 0x0020
#define MFT_TEMPLATE_MENUBREAK 0x0040
#define MFT_TEMPLATE_END 0x0080
#define MFT_TEMPLATE_HELP 0x4000

#pragma pack(push, 2)
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE;
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18, "dialog template layouts");
typedef DLGTEMPLATE* LPDLGTEMPLATEA;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEA;
typedef LPCDLGTEMPLATEA LPCDLGTEMPLATE;
typedef void MENUTEMPLATEA;
typedef const void* LPCMENUTEMPLATEA;

// By number (MAKEINTRESOURCE) or by name ("#123" is the number 123); names compare without regard to case.
// FindResourceA takes the neutral language when there is one, else the first language found. Errors:
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND (Ex only),
// ERROR_RESOURCE_DATA_NOT_FOUND (no bundle, or a malformed one), ERROR_MOD_NOT_FOUND (unknown handle).
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// An exact language first, then the same primary language, then the neutral language.
HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
// The data stays valid while the module is loaded.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Resources need no release: always FALSE, as on Windows.
BOOL FreeResource(HGLOBAL hResData);

// The string converted to code page 1252 (characters outside it become '?'). A buffer too small gets the
// first cchBufferMax - 1 characters and the terminator; the result is the number of characters copied, without
// the terminator. A missing or empty string gives 0 and an empty buffer. A null buffer, or cchBufferMax < 1,
// gives 0 and ERROR_INVALID_PARAMETER and writes nothing; only LoadStringW takes cchBufferMax 0, storing a
// read-only pointer to the counted (unterminated) string in *lpBuffer and returning its length.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// A device bitmap (32 bits per pixel) holding the bitmap resource's pixels; free it with DeleteObject.
HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);

#ifndef IMAGE_BITMAP
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#endif
#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000
// IMAGE_BITMAP: LR_CREATEDIBSECTION gives a DIB section of the resource's own depth and colours, otherwise a
// device bitmap as LoadBitmapA; a size other than 0 (or LR_DEFAULTSIZE) is refused.
// IMAGE_ICON: the icon group's image nearest cx x cy (0 and 0: its own size, or 32 x 32 with LR_DEFAULTSIZE),
// then the deepest; an HICON drawn at that size. With LR_SHARED the icon is made once per module, name and size
// and DestroyIcon leaves it; otherwise the caller destroys it. A malformed group or image gives
// ERROR_RESOURCE_DATA_NOT_FOUND.
// IMAGE_CURSOR and LR_LOADFROMFILE are refused with ERROR_INVALID_PARAMETER.
HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
inline HANDLE LoadImage(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    return LoadImageA(hInst, name, type, cx, cy, fuLoad);
}

inline int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    return LoadStringA(instance, id, buffer, size);
}
inline HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name) {
    return LoadBitmapA(instance, name);
}
inline HRSRC FindResource(HMODULE module, LPCSTR name, LPCSTR type) {
    return FindResourceA(module, name, type);
}
inline HRSRC FindResourceEx(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    return FindResourceExA(module, type, name, language);
}

namespace telvio::resources {

// The whole string, converted to code page 1252; false (ERROR_RESOURCE_NAME_NOT_FOUND ...) when it is missing.
bool LoadResourceString(HINSTANCE instance, UINT id, std::string& text);

// The template of a dialog (DLGTEMPLATE or DLGTEMPLATEEX layout) or menu (MENUTEMPLATE layout), for the window
// system to build from; null with the error of FindResourceA when there is none.
LPCDLGTEMPLATEA FindDialogTemplate(HINSTANCE instance, LPCSTR name, DWORD* size = nullptr);
LPCMENUTEMPLATEA FindMenuTemplate(HINSTANCE instance, LPCSTR name, DWORD* size = nullptr);

// A name or ordinal field of a template (menu, class, title): an ordinal, a string, or nothing.
struct NameOrOrdinal {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::string text; // code page 1252
    bool empty() const { return !isOrdinal && text.empty(); }
};

struct DialogItem {
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    NameOrOrdinal windowClass; // an ordinal DLGCLASS_..., or a class name such as "{CLSID}"
    NameOrOrdinal title;
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false; // DLGTEMPLATEEX
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu;
    NameOrOrdinal windowClass;
    std::string title;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charSet = 0;
    std::string faceName;
    std::vector<DialogItem> items;
};

// Decodes a template of either layout; false when it is truncated or inconsistent.
bool ParseDialogTemplate(const void* data, DWORD size, DialogTemplate& out);

struct MenuItem {
    WORD flags = 0; // MFT_TEMPLATE_... without MFT_TEMPLATE_END
    WORD id = 0;    // 0 for pop-ups and separators
    std::string text;
    std::vector<MenuItem> children; // of a pop-up
    bool IsSeparator() const { return !(flags & MFT_TEMPLATE_POPUP) && id == 0 && text.empty(); }
};
bool ParseMenuTemplate(const void* data, DWORD size, std::vector<MenuItem>& out);

// Reads a VS_VERSIONINFO block as VerQueryValue does: "\" gives the VS_FIXEDFILEINFO,
// "\VarFileInfo\Translation" the translation array, "\StringFileInfo\040904b0\ProductVersion" a UTF-16
// string (its length in characters, with the terminator, in *length). Keys compare without regard to case.
bool QueryVersionValue(const void* block, DWORD blockSize, const char* subBlock, const void** value, UINT* length);

} // namespace telvio::resources
