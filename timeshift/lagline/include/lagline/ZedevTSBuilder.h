// The time-shift graph builder: the record graph (capture source into the encoder, whose output goes into the
// segmented growing file) and the decode graph (time-shift source, splitter, decoder, mixer, renderer), driven
// by the main program through IZedevTSBuilder.
#pragma once

#include "codeckit/codeckit.h"
#include "dshow/axextend.h"
#include "lagline/TSGrowingFile.h"
#include "timeshift/MotivaTSSplitter.h"
#include "timeshift/ZedevTSBuilder.h"

