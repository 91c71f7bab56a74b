// CDisplayFeatures: what the display adapters say of the capture hardware, read through the display driver's
// escape: a TV tuner, hardware MJPEG capture, MPEG capture (the maker's chip of a recent revision) and the
// S-Video input. The DirectShow capture device reads them once, at construction.
#pragma once

#include <windows.h>

class CDisplayFeatures {
public:
    // The chip identity (vendor in the high 16 bits) whose boards record MPEG.
    static constexpr DWORD kMpegChipIdentity = 0x7E1A0D06;

    // Scans every display adapter but mirroring ones: the OR of their feature words, and whether one of them
    // is the maker's chip of revision 128 or more with a tuner in its first word.
    void QueryDisplayFeatures();
    bool HasTVTuner() const { return ((m_dwFeatures[0] | m_dwFeatures[1]) & 0x80) != 0; }
    bool IsMJPEGCaptureSupported() const { return ((m_dwFeatures[0] | m_dwFeatures[1]) & 0x10) != 0; }
    bool IsMPEGCaptureSupported() const { return m_bMpegSupported != 0; }
    // A new scan: false when any adapter reports board type 5, which has no S-Video input.
    static bool HasSVideoInput();

private:
    DWORD m_dwFeatures[2] = {};
    BYTE m_bMpegSupported = 0;
};
