// The last favourite was cleared: favourites-only stepping has nothing left to step through.
#pragma once

#include "messaging/Message.h"

class CChannelListNoMoreFavoriteMsg : public CMessage {};
