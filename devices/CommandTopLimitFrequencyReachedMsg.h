// The search reached the top of the band, relayed by the playback device to the panels.
#pragma once

#include "messaging/CommandMessage.h"

class CCommandTopLimitFrequencyReachedMsg : public CCommandMessage {};
