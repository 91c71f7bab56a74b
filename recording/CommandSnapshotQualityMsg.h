// The snapshot panel's request to the controller to store a new JPEG quality (0 to 1); the controller sets the
// reply when the quality was stored.
#pragma once

#include "messaging/CommandMessage.h"

class CCommandSnapshotQualityMsg : public CCommandMessage {
public:
    explicit CCommandSnapshotQualityMsg(float quality) : m_fQuality(quality) {}
    float GetQuality() const { return m_fQuality; }

private:
    float m_fQuality;
};
