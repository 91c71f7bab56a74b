// The count of threads blocked with a virtual-time deadline (internal to platform/win32).
#pragma once

namespace telvio::win32::clock {

// A thread starts (+1) or stops (-1) waiting for a virtual-time deadline.
void CountVirtualTimeWaiter(int delta);

} // namespace telvio::win32::clock
