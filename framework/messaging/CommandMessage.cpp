/*
 * Gives CCommandMessage its destructor out of line, with nothing to release.
 */
#include "messaging/CommandMessage.h"

CCommandMessage::~CCommandMessage() = default;
