// Tuning services of the library: the tuner-specific values of a request, and tuning a bare frequency (the
// channel search uses it on its own thread).
#pragma once

#include "../SharedData.h"

class CVTWindowHandle;

// The 32-byte request of the control driver's tuner codes; the status answer has the status byte in the
// last word, and the mute request its value at offset 12.
struct VTTunerRequest {
    DWORD DeviceHandle;
    DWORD Channel; // 0 for a bare frequency
    DWORD Band;
    DWORD Reserved0;
    DWORD Frequency; // 100 Hz units
    DWORD IntermediateFrequency;
    DWORD BandByte; // low byte
    DWORD Reserved2;
};
static_assert(sizeof(VTTunerRequest) == 32, "layout");

DWORD VTTunerIntermediateFrequency(const VTAPI_BOARD& b, DWORD frequency);
DWORD VTTunerBandByte(const VTAPI_BOARD& b, DWORD frequency, DWORD channel);
VTTunerRequest VTMakeTunerRequest(const VTAPI_BOARD& b, DWORD number, LONG band, DWORD frequency);

// The AFC bits after tuning (0..7; 0 when nothing was done); with lock given and a carrier near, the video
// decoder's horizontal lock (1 or 0) after a further wait.
LONG VTTuneFrequency(CVTWindowHandle* context, DWORD frequency, LONG* lock);

// The channel a newly opened context wants on its board's tuner: nothing is sent until the port first starts
// (VTStartWantedChannel programs it then and leaves its settling to whoever first needs it) or the tuner's state
// is read (VTTuneWantedChannel tunes it, or finishes its settling); dropped when another channel, a frequency or
// a probe is tuned first or the context closes.
void VTWantChannel(CVTWindowHandle* context, DWORD channel);
// The channel this thread's context opens want instead of the registry's (0: the registry's).
void VTSetThreadOpenChannel(DWORD channel);
DWORD VTThreadOpenChannel();
void VTStartWantedChannel(LONG board);
void VTTuneWantedChannel(LONG board);
void VTDropWantedChannel(LONG board);

// What this process's tuners hold is no longer known (the boards were initialised again).
void VTForgetTunedChannels();
