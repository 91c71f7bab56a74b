// Icons: a picture with its mask, made from an icon image of a resource (a DIB of twice the picture's height:
// colours and XOR bits, then the 1-bit AND mask) and drawn through the mask, so that the background shows where
// the mask is set. Icons live in GDI's handle table but are no GDI objects: DeleteObject, SelectObject and
// GetObjectType refuse them. LoadIconA and LoadImageA (IMAGE_ICON) of the user and resource layers load them.
#pragma once

#include "gdi/wingdi.h"

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_COMPAT 0x0004
#define DI_DEFAULTSIZE 0x0008
#define DI_NOMIRROR 0x0010

#ifndef ERROR_INVALID_CURSOR_HANDLE
#define ERROR_INVALID_CURSOR_HANDLE 1402L
#endif
#ifndef ERROR_INVALID_ICON_HANDLE
#define ERROR_INVALID_ICON_HANDLE 1414L
#endif

// The size LR_DEFAULTSIZE and DI_DEFAULTSIZE stand for.
#define TELVIO_DEFAULT_ICON_SIZE 32

// An icon from the bytes of one icon image (RT_ICON); fIcon FALSE is a cursor image, which starts with its hot
// spot (two WORDs). The bytes are checked against dwResSize: an image that does not fit, has no room for its
// mask, or is compressed gives null and ERROR_INVALID_DATA. cxDesired/cyDesired 0 take the image's own size, or
// 32 with LR_DEFAULTSIZE (0x40) in Flags; the icon is drawn at that size. dwVer must be 0x00030000.
HICON CreateIconFromResourceEx(PBYTE presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer, int cxDesired, int cyDesired,
                               UINT Flags);
inline HICON CreateIconFromResource(PBYTE presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer) {
    return CreateIconFromResourceEx(presbits, dwResSize, fIcon, dwVer, 0, 0, 0);
}
// Draws the icon at (xLeft, yTop) in the DC's logical coordinates, stretched to cxWidth x cyWidth (0: the icon's
// size, or 32 with DI_DEFAULTSIZE). DI_NORMAL: the mask ANDed onto the destination, then the colours XORed in;
// DI_MASK or DI_IMAGE alone copy that half. A flicker-free brush first fills the rectangle. istepIfAniCur must
// be 0 (icons have one step).
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags);
// DrawIconEx at the icon's size with DI_NORMAL | DI_DEFAULTSIZE.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
// Frees an icon made by CreateIconFromResourceEx or a LoadImageA without LR_SHARED; shared icons stay (TRUE).
// Another handle: FALSE and ERROR_INVALID_CURSOR_HANDLE.
BOOL DestroyIcon(HICON hIcon);

namespace telvio::gdi {

// Marks an icon as shared: it lives as long as the process and DestroyIcon leaves it.
BOOL ShareIcon(HICON icon);
// The size an icon is drawn at; false for a handle that is not an icon.
bool GetIconSize(HICON icon, int& width, int& height);

} // namespace telvio::gdi
