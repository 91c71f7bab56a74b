// The root of every message: no data, only the run-time type by which receivers tell messages apart.
#pragma once

class CMessage {
public:
    CMessage() = default;
    virtual ~CMessage();
};
