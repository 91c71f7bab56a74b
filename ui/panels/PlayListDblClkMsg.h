// A row of the playlist's list was double-clicked: its file is current and the panel asks for it to play.
#pragma once

#include "messaging/Message.h"

class CPlayListDblClkMsg : public CMessage {};
