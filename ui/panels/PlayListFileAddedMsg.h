// A row was added to the playlist's list, or the mouse moved over it: the panel refreshes its buttons.
#pragma once

#include "messaging/Message.h"

class CPlayListFileAddedMsg : public CMessage {};
