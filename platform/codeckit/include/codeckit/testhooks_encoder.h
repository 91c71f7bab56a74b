// Test hook of the encoder filters' input pins: a function called on the streaming thread once a sample has passed
// the pin's state check and before the filter takes it, over the whole process, so that a test can hold a sample
// there while the filter stops. Null (the default) lets every sample through.
#pragma once

#include <functional>

namespace telvio::codeckit {

void SetEncoderSampleAdmittedHookForTesting(std::function<void()> hook);

} // namespace telvio::codeckit
