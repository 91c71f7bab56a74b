// Messages the remotes introduce beside the controller's requests.
#pragma once

#include "messaging/Message.h"

// The general settings panel makes its audio-input control flash, to show where the recording line is chosen.
class CMakeAudioInputFlash : public CMessage {};
