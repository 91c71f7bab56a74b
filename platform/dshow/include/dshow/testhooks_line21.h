// Test hook of the Line 21 decoder: its service-state calls can be made to fail, over the whole process, so
// that a test sees how a caller copes with a decoder that cannot report or switch its captions. S_OK (the
// default) lets the calls work.
#pragma once

#include "com/unknown.h"

namespace telvio::dshow {

void SetLine21ServiceStateFailureForTesting(HRESULT getServiceState, HRESULT setServiceState);

} // namespace telvio::dshow
