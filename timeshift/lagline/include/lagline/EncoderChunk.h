// The builder's end of the encoder hand-off: each piece becomes a write on the growing file with its stream
// time, and each new index entry goes on to the splitter.
#pragma once

#include "lagline/TSGrowingFile.h"
#include "timeshift/MotivaTSSplitter.h"

// The MPEG frame-rate code's pictures per second: 2 → 24, 3 → 25, 5 → 30, any other → 29.97.
double FrameRateOfCode(LONG code);

// Returns what the growing file's Write returned (-1 once the disk refused a block).
LONG WriteEncoderChunk(CTSGrowingFile& file, LONG frameRateCode, IMotivaTSSplitter* splitter, const BYTE* data,
                       LONG length);
