// Entries whose work comes with the display, tuner, audio-processor, caption and teletext parts of the
// library. Until then each answers "not supported" (36), or the failure value of an entry that answers a
// value rather than a status, and touches nothing.
#include "cardapi/vtapi.h"

extern "C" {} // extern "C"
