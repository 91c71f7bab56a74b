/*
 * Stamps each encoder block with a stream time worked out from the groups of pictures indexed so
 * far, then writes it to the growing file.
 */
#include "lagline/EncoderChunk.h"

double FrameRateOfCode(LONG code) {
    switch (code) {
    case 2:
        return 24.0;
    case 3:
        return 25.0;
    case 5:
        return 30.0;
    default:
        return 29.97;
    }
}

LONG WriteEncoderChunk(CTSGrowingFile& file, LONG frameRateCode, IMotivaTSSplitter* splitter, const BYTE* data,
                       LONG length) {
    // 12 pictures per group of pictures, the GOP length the builder configures.
    double streamTime = double(file.IndexCount() * 12) / FrameRateOfCode(frameRateCode);
    // With 10 index entries and code 3 the block is stamped 120 / 25 = 4.8 seconds.
    LONG result = file.Write(data, length, streamTime);
    LONGLONG count = file.IndexCount();
    if (splitter && length < 0 && count != 0 && result >= 0)
        splitter->AddGopIndexEntry(static_cast<LONG>(count), file.IndexEntry(count));
    return result;
}
