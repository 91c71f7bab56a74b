// CRecordingFormats: the recording formats the capture device offers (by standard, processor clock and Windows
// family) and the data rate of a recording in a format; the DirectShow capture device answers through it.
#pragma once

#include "CaptureDevice.h"

class CRecordingFormats {
public:
    // Empties the map and fills it with the offered formats, in order. Standard 1 is NTSC M, any other 625 lines;
    // family 2 is the NT family.
    static void GetVideoCaptureFormats(CCaptureFormatMap& formats, int standard, unsigned int cpuMhz, int osFamily);
    // Megabytes (1,048,576 bytes) per second: MJPEG ("dmb1") by frame size and quality, any other video as the
    // 24-bit RGB the uncompressed branch writes, plus the audio's byte rate.
    static float GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality);
};
