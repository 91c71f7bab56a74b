// Rectangles, points and sizes, shared by GDI and the window manager.
#pragma once

#include "win32/types.h"

#ifndef TELVIO_GDI_GEOMETRY_DEFINED
#define TELVIO_GDI_GEOMETRY_DEFINED

// Right and bottom are exclusive: left 2, right 5 covers three columns, and right <= left is
// empty.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// Holds only -32768 to 32767 per coordinate, so narrowing a POINT can lose high bits.
typedef struct tagPOINTS {
    SHORT x;
    SHORT y;
} POINTS, *PPOINTS, *LPPOINTS;

// Stops the build if LONG is not 4 bytes; 8 would make RECT 32.
static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(SIZE) == 8 && sizeof(POINTS) == 4, "geometry layouts");

#endif
