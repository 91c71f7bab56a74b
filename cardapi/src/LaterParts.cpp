// Entries whose work comes with the display, tuner, audio-processor, caption and teletext parts of the
// library. Until then each answers "not supported" (36), or the failure value of an entry that answers a
// value rather than a status, and touches nothing.
#include "cardapi/vtapi.h"

extern "C" {

LONG WINAPI VTSetTVTChannel(ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTSetTVTFrequency(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetTVTBand(ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTGetTVTMinChannel(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTGetTVTMaxChannel(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTGetTVTFrequencyRange(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTAddTVTChannel(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTSearchNextTVTChannel(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTGetTVTChannelInfo(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTGetTVTunerCountry(ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTTestSetTVTunerCountry(ULONG_PTR) {
    return 1;
}

LONG WINAPI VTSetTVTunerCountry(ULONG_PTR) {
    return VTAPI_NOT_SUPPORTED;
}

LONG WINAPI VTCheckEuropeanMode() {
    return 0;
}

} // extern "C"
