// What the mixer, wave and timer parts of the module share: the module's scheduler and the wave handles.
#pragma once

#include "mm/mmsystem.h"
#include "sim/clock/Scheduler.h"

namespace telvio::mm {

// The one thread of the module: wave buffers complete and timers fire on it, in the simulator's time.
sim::Scheduler& ModuleScheduler();

// Whether a handle is an open wave-in (input) or wave-out device of this process.
bool IsOpenWaveHandle(const void* handle, bool input);

} // namespace telvio::mm
