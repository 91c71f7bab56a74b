#include "AMCaptureDevice.h"
