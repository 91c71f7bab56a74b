// The owner a capture device reports to, in place of the playback device: it takes nothing from the device and
// gives it the video rectangle.
#pragma once

#include "AMCaptureDevice.h"

namespace telvio::bench {

class CaptureOwner : public ICaptureDeviceOwner {
public:
    CaptureOwner(int width, int height) : m_width(width), m_height(height) {}
    ~CaptureOwner() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage*) override {}
    RECT GetVideoDestination() override { return RECT{0, 0, m_width, m_height}; }

private:
    int m_width, m_height;
};

} // namespace telvio::bench
