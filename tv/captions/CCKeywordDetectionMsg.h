// Keywords found in the captions: a keyword list of its own (no file) holding the upper-cased words found, and
// the accepted flag the controller sets when it acted on them.
#pragma once

#include "KeywordList.h"

#include "messaging/CommandMessage.h"

class CCCKeywordDetectionMsg : public CCommandMessage, public CKeywordList {
public:
    CCCKeywordDetectionMsg() = default;
};
