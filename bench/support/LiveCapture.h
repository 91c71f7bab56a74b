// The capture device's live graph as the benchmarks run it: an owner in place of the playback device (it takes
// nothing from the device and gives it the video rectangle), and the graph built, placed in the window, running
// and tuned to the tuner's channel.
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

// Throws what the device throws.
inline void StartLiveVideo(CAMCaptureDevice& device, CDirectShowManager& manager, CaptureOwner& owner, HWND window,
                           int channel) {
    device.CreateGraph();
    manager.SetVideoParent(window);
    manager.SetVideoDestination(owner.GetVideoDestination());
    manager.SetVisible(true);
    manager.Start();
    device.SetSource(2);
    device.SetChannel(channel);
}

} // namespace telvio::bench
