// The playback device as the controller meets it: the installed prefix, the simulated machine in virtual time, a
// video window (a CWnd over it), a logging receiver on the device's dispatcher and windows registered for the
// end-of-playback message; and a short recording of the tuned station made through the device's own recording
// path, to be played back.
#pragma once

#include "CaptureDeviceFixture.h"
#include "CommandFrequencyFoundMsg.h"
#include "CommandFrequencySearchedMsg.h"
#include "CommandTopLimitFrequencyReachedMsg.h"
#include "VideoPlaybackDevice.h"

#include "messaging/PlaybackMessages.h"
#include "mfc/CWnd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace playbacktest {

using namespace capturetest;

// Everything dispatched through the device, with the thread it came on.
class DeviceLog : public CReceiver {
public:
    struct Entry {
        std::type_index type = typeid(void);
        DWORD thread = 0;
        double position = 0.0;
        int ended = 0;
        int value = 0;
    };
    ~DeviceLog() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        Entry e;
        e.type = typeid(*message);
        e.thread = GetCurrentThreadId();
        if (e.type == typeid(CPlaybackPositionMsg)) {
            auto* m = static_cast<CPlaybackPositionMsg*>(message);
            e.position = m->GetPosition();
            e.ended = m->IsEnded();
        } else if (e.type == typeid(CCommandFrequencyFoundMsg)) {
            e.value = static_cast<CCommandFrequencyFoundMsg*>(message)->GetFrequency();
        } else if (e.type == typeid(CCommandFrequencySearchedMsg)) {
            e.value = static_cast<CCommandFrequencySearchedMsg*>(message)->GetValue();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back(e);
    }
    std::vector<Entry> Log() {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_;
    }
    std::vector<Entry> Positions() {
        std::vector<Entry> out;
        for (const auto& e : Log())
            if (e.type == typeid(CPlaybackPositionMsg))
                out.push_back(e);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Entry> log_;
};

// End-of-playback messages received, by window.
inline std::map<HWND, int>& EndNotices() {
    static std::map<HWND, int> notices;
    return notices;
}

inline LRESULT CALLBACK CountingWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CVideoPlaybackDevice::kEndOfFileMessage && wParam == 0 && lParam == 0)
        ++EndNotices()[hWnd];
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// A request handler that runs what it is given: inside a dispatch, so with the dispatcher's mutex held.
class RequestHandler : public CReceiver {
public:
    explicit RequestHandler(std::function<void()> run) : run_(std::move(run)) {}
    ~RequestHandler() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage*) override { run_(); }

private:
    std::function<void()> run_;
};

// The device with its graph wrapper in reach of the test, to look at the graph it built.
class PeekDevice : public CVideoPlaybackDevice {
public:
    using CVideoPlaybackDevice::CVideoPlaybackDevice;
    CDirectShowManager& Manager() { return m_manager; }
};

class PlaybackDeviceTest : public CaptureDeviceTest {
protected:
    bool ConstructDevice() override { return false; }

    void SetUp() override {
        CaptureDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        manager_.reset();
        EndNotices().clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = CountingWndProc;
        wc.lpszClassName = "PlaybackNoticeTest";
        RegisterClassA(&wc);
        for (auto& w : controllers_) {
            w = CreateWindowExA(0, "PlaybackNoticeTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
            ASSERT_NE(w, nullptr);
        }
        ASSERT_TRUE(parent_.Attach(window_));
        MakeDevice();
    }
    void TearDown() override {
        StopWhileTimeMoves();
        time_.Stop();
        pb_.reset();
        time_.Start();
        parent_.Detach();
        for (auto w : controllers_)
            if (w)
                DestroyWindow(w);
        CaptureDeviceTest::TearDown();
    }

    // A file still playing is stopped before time stands still for the device to go: the card's decoder drains
    // its frames in virtual time.
    void StopWhileTimeMoves() {
        try {
            if (pb_ && pb_->IsPlaybackMode())
                pb_->Stop();
        } catch (...) {
        }
    }

    // Constructed and set up as the controller does it.
    virtual void MakeDevice() {
        auto device = std::make_unique<PeekDevice>(&controller_);
        graph_ = &device->Manager();
        pb_ = std::move(device);
        log_.AddToDispatcher(pb_.get());
        pb_->Initialize();
        pb_->SetVideoParent(&parent_);
        for (auto w : controllers_)
            pb_->RegisterToMessage(w, CVideoPlaybackDevice::kEndOfFileMessage);
    }

    // Live video of the tuner at a channel.
    void Live(int channel) {
        pb_->SetCurrentChannel(channel);
        pb_->SwitchToVideoMode(2);
        // The video window sizes the picture once it shows.
        pb_->SetVideoDestination(CRect(0, 0, 704, 480), false);
        Show(300);
    }

    // A recording of the current live picture, 352 x 240 without sound (MJPEG, or with type 2 MPEG at 3,000 kbit/s),
    // for about the seconds asked (by the device's own count).
    CString Record(const std::string& name, unsigned seconds, int type = 0) {
        BYTE block[kVideoFormatBlockSize];
        RecordBlock352x240(block, type);
        if (type == 2) {
            const std::int32_t mpeg[] = {3000, 10, 1, 4, 2}; // kbit/s, audio rate index, motion, P and B pictures
            std::memcpy(block + 96, mpeg, sizeof mpeg);
        }
        pb_->SetVideoCaptureFormat(block);
        const CString file(("C:\\" + name).c_str());
        pb_->StartRecording(file, true, false);
        LONG captured = 0;
        LONG dropped = 0;
        unsigned done = 0;
        for (int step = 0; step < 100 * static_cast<int>(seconds) && done < seconds; ++step) {
            Show(20);
            pb_->GetRecordingStatus(&captured, &dropped, &done);
        }
        pb_->StopRecording();
        return file;
    }
    std::string Host(const std::string& name) { return HostPath("drive_c/" + name); }

    // Pumps in steps of virtual time until the condition holds or the time is up; whether it held.
    template <class F> bool PumpUntil(F condition, DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 20) {
            if (condition())
                return true;
            Show(20);
        }
        return condition();
    }

    // Whether the position message with the end flag has come.
    bool EndReported() {
        for (const auto& e : log_.Positions())
            if (e.ended)
                return true;
        return false;
    }

    // The names of the filters in the device's graph.
    std::vector<std::string> Filters() { return FilterNames(*graph_); }

    // What a call threw as the device's exception.
    template <class F> static bool ThrowsDeviceException(F f) {
        try {
            f();
        } catch (const CVideoPlaybackDeviceException&) {
            return true;
        } catch (...) {
            return false;
        }
        return false;
    }

    CDispatcher controller_;
    DeviceLog log_;
    CWnd parent_;
    HWND controllers_[2] = {};
    std::unique_ptr<CVideoPlaybackDevice> pb_;
    CDirectShowManager* graph_ = nullptr; // the device's wrapper
};

} // namespace playbacktest
