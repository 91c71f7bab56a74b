// The line side of the VBI capture: where each line of a field lies in the caller's buffers, the common sample
// form, and the caption and teletext bit slicers. Plain functions over memory the caller owns, so that the
// field processing, the decode benchmark and the fuzzer share them.
#pragma once

#include "ntkernel/ntddk.h"

inline constexpr ULONG kLineSamples = 1440;
inline constexpr int kFirstVbiLine = 6;
inline constexpr int kLastVbiLine = 24;
inline constexpr ULONG kCaptionLineMask = 1u << (21 - 1);
inline constexpr ULONG kAllVbiLines = 0x00FFFFE0; // lines 6-24
inline constexpr ULONG kTeletextPacketSize = 42;

// A mapped buffer of the caller: nothing outside [Data, Data + Size) is read.
struct VBI_BUFFER {
    const UCHAR* Data;
    ULONG Size;
};

struct VBI_LAYOUT {
    bool Swapped; // field 1 reads field buffer 2
    ULONG Offset[2];
    int FirstLine;
};

VBI_LAYOUT VbiLayoutFor(ULONG generation, ULONG lineStandard, ULONG variant);

// What one field's set-up takes: the buffers, the board's geometry and the level offset in force.
struct VBI_FIELD {
    VBI_BUFFER FieldBuffer[2];
    VBI_BUFFER LineBuffer[2];
    ULONG Generation;
    ULONG Variant;
    ULONG LineStandard;
    LONG LevelOffset;
    int Field; // 1 or 2
};

// The line cursor of one field.
struct VBI_CURSOR {
    bool Valid;
    ULONG Generation;
    ULONG Variant;
    ULONG LineStandard;
    VBI_LAYOUT Layout;
    int Line;
    ULONG Mask;
    VBI_BUFFER Primary;   // the field buffer this field reads
    ULONG PrimaryAt;      // offset of the current line in it
    VBI_BUFFER Alternate; // the raw line buffer
    ULONG AlternateAt;
    PUCHAR Destination;
    ULONG DestinationLeft;
    bool DestinationMoves;
    LONG LevelOffset;
    int Field;
};

// Ready when a field buffer is mapped and there is a destination; the layout is computed again when the line
// standard changed since the last set-up.
bool VbiSetUp(VBI_CURSOR* cursor, const VBI_FIELD& field, ULONG mask, PUCHAR destination, ULONG destinationSize,
              bool destinationMoves);
// The next wanted line of the field in the common sample form, or null when the field's lines are done or the
// destination is full. A line whose 1440 bytes do not lie wholly inside its mapped buffer is skipped.
const UCHAR* VbiNextLine(VBI_CURSOR* cursor);
// Follows the next read for the rest of the field (its own mask and destination).
void VbiRetarget(VBI_CURSOR* cursor, ULONG mask, PUCHAR destination, ULONG destinationSize, bool destinationMoves);

// Line 21: the two caption bytes as sliced (parity bits included); false for no data.
bool SliceCaptionLine(const UCHAR* line, UCHAR* first, UCHAR* second);
// A teletext line: the 42 packet bytes as sliced (parity included); false for no packet.
bool SliceTeletextLine(const UCHAR* line, UCHAR* packet);
