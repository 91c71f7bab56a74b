/*
 * Gives the message root its virtual destructor out of line.
 */
#include "messaging/Message.h"

CMessage::~CMessage() = default;
