// The DV-source flag and the DV chain of the record graph: process-wide (one builder per process).
#pragma once

#include "dshow/strmif.h"

namespace timeshift {

extern bool g_dvSource;
extern IBaseFilter* g_dvSplitter;
extern IBaseFilter* g_dvDecoder;

} // namespace timeshift
