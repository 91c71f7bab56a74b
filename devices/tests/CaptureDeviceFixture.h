// The DirectShow capture device as the playback device meets it: the prefix installed by the install step, the
// simulated machine with its board and the broadcast world, in virtual time; a graph wrapper, a 704 x 480 window
// for the video, a logging owner in the playback device's place, and the device constructed over them.
#pragma once

#include "AMCaptureDevice.h"
#include "ScalerFixture.h"

#include "com/oleauto.h"
#include "messaging/CaptureDeviceMessages.h"
#include "sim/display/Machine.h"
#include "testing/Probe.h"
#include "win32/debug.h"
#include "win32/testhooks_files.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <typeindex>
#include <vector>

namespace capturetest {

using namespace scalertest;

// The playback device's place: logs every message the device's callbacks hand over, with the thread it came on,
// and keeps a video destination.
class LoggingOwner : public ICaptureDeviceOwner {
public:
    struct Entry {
        std::type_index type = typeid(void);
        DWORD thread = 0;
        int frequency = 0;
        int value = 0;
        std::string text; // the channel text, or the caption characters (one per wide character)
    };

    ~LoggingOwner() override { RemoveFromAllDispatchers(); }

    void Receive(CMessage* message) override {
        Entry e;
        e.type = typeid(*message);
        e.thread = GetCurrentThreadId();
        if (e.type == typeid(CFrequencyFoundMsg)) {
            e.frequency = static_cast<CFrequencyFoundMsg*>(message)->GetFrequency();
        } else if (e.type == typeid(CFrequencySearchedMsg)) {
            auto* m = static_cast<CFrequencySearchedMsg*>(message);
            e.frequency = m->GetFrequency();
            e.value = m->GetValue();
            e.text = static_cast<LPCSTR>(m->GetChannelID());
        } else if (e.type == typeid(CCCDataMsg)) {
            // The receiving side owns the string, as the caption parser does.
            WCHAR* data = static_cast<CCCDataMsg*>(message)->GetData();
            if (data) {
                const UINT n = SysStringLen(reinterpret_cast<BSTR>(data));
                for (UINT i = 0; i < n; ++i)
                    e.text += static_cast<char>(data[i] & 0xFF);
                SysFreeString(reinterpret_cast<BSTR>(data));
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back(std::move(e));
    }
    RECT GetVideoDestination() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return destination_;
    }
    void SetDestination(RECT r) {
        std::lock_guard<std::mutex> guard(mutex_);
        destination_ = r;
    }
    std::vector<Entry> Log() {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Entry> log_;
    RECT destination_{0, 0, 704, 480};
};

// The names of the filters in a graph wrapper's graph (none without a graph).
inline std::vector<std::string> FilterNames(CDirectShowManager& manager) {
    std::vector<std::string> names;
    CComInterfacePointer<IGraphBuilder> graph(manager.GetGraphBuilder());
    CComInterfacePointer<IEnumFilters> e;
    if (graph)
        graph->EnumFilters(&e);
    IBaseFilter* f = nullptr;
    while (e && e->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        std::string name;
        for (const WCHAR* c = info.achName; *c; ++c)
            name += static_cast<char>(*c);
        names.push_back(name);
        if (info.pGraph)
            info.pGraph->Release();
        f->Release();
    }
    return names;
}

// A record preset's video format block for 352 x 240 at 29.97 pictures a second: MJPEG ("dmb1", format type 0)
// or uncompressed (YUY2, format type 1).
inline void RecordBlock352x240(BYTE (&block)[kVideoFormatBlockSize], int type = 0) {
    std::memset(block, 0, sizeof block);
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 333667;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 352;
    vih.bmiHeader.biHeight = 240;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = type == 0 ? 24 : 16;
    vih.bmiHeader.biCompression = type == 0 ? 0x31626D64 : 0x32595559;
    vih.bmiHeader.biSizeImage = 352 * 240 * vih.bmiHeader.biBitCount / 8;
    std::memcpy(block, &vih, sizeof vih);
    std::memcpy(block + kFormatTypeOffset, &type, sizeof type);
}

// What a shell command writes to its standard output.
using telvio::testing::RunCommand;

class CaptureDeviceTest : public IntakaTest {
protected:
    // The program's place in the prefix: its folder is where the device keeps "_temp_.avi".
    static constexpr const char* kProgram = "C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe";
    static constexpr const char* kHostProgramFolder = "drive_c/Program Files/Vorkel/Telvio";
    static constexpr RECT kWindow{100, 100, 804, 580};

    // Whether SetUp constructs the device (a test of construction builds its own).
    virtual bool ConstructDevice() { return true; }

    void SetUp() override {
        IntakaTest::SetUp();
        if (HasFatalFailure())
            return;
        telvio::win32::SetExecutableWindowsPathForTesting(ProgramPath());
        telvio::desktop::Start();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "CaptureDeviceTest";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "CaptureDeviceTest", "video", WS_POPUP | WS_VISIBLE, kWindow.left, kWindow.top,
                                  kWindow.right - kWindow.left, kWindow.bottom - kWindow.top, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(window_, nullptr);
        manager_ = std::make_unique<CDirectShowManager>();
        if (ConstructDevice())
            device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
    }
    void TearDown() override {
        // The graph's clock must not go while time is being moved.
        time_.Stop();
        device_.reset();
        manager_.reset();
        time_.Start();
        if (window_)
            DestroyWindow(window_);
        screen::PumpMessages();
        telvio::win32::SetExecutableWindowsPathForTesting("");
        IntakaTest::TearDown();
    }

    // The program's Windows path; a test of long folders gives another.
    virtual std::string ProgramPath() { return kProgram; }

    telvio::sim::Board& Board() { return *telvio::sim::Machine::Get()->GetBoard(); }

    // The live graph built, placed over the whole window and running, as the playback device starts it.
    void StartLive() {
        device_->CreateGraph();
        manager_->SetVideoParent(window_);
        manager_->SetVideoDestination(owner_.GetVideoDestination());
        manager_->SetVisible(true);
        manager_->Start();
    }
    // The device's graph taken down with time standing still (the graph's clock goes with it).
    void DestroyLive() {
        time_.Stop();
        device_->DestroyGraph();
        time_.Start();
    }

    // Lets the card show fields for a while of virtual time, the windows' threads pumped.
    void Show(DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 20) {
            screen::PumpMessages();
            Sleep(20);
        }
        screen::PumpMessages();
    }

    // A screenshot of the virtual screen, saved under the test's folder and read back.
    std::shared_ptr<telvio::gdi::Surface> Shot(const std::string& name) {
        const std::string path = HostPath(name);
        if (!screen::SaveScreenshot(path))
            return nullptr;
        return screen::LoadPng(path);
    }

    // The test picture's text line (0 name, 1 time, 2 frame counter) in a shown picture (32-bit, its top left
    // given) of the card's frame: in 704 x 480 the 720-pixel frame sits 16 pixels left of the part shown and a
    // few lines above it, in proportion at other sizes; the scaling of the fields moves each text line by a line
    // or two, so the nearby placements are tried. The memory from 16 pixels left and 8 lines above the shown
    // part must be readable.
    static std::string ReadShownText(std::uint8_t* shown, std::ptrdiff_t pitch, int line, int width = 704,
                                     int height = 480) {
        const int frameWidth = (720 * width + 352) / 704;
        const int left = frameWidth - width;
        std::string last;
        for (int dy : {4, 2, 6, 0, 8}) {
            for (int lines : {486, 484, 488, 480}) {
                const int top = dy * height / 480;
                telvio::sim::PictureBuffer picture{shown - left * 4 - top * pitch, frameWidth, lines * height / 480,
                                                   pitch, telvio::sim::PixelFormat::Rgb32};
                for (int parity = 0; parity < 2; ++parity) {
                    last = telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Field, parity, line);
                    if (!last.empty() && last.find('?') == std::string::npos)
                        return last;
                }
            }
        }
        return last;
    }
    // The same over a screenshot, in a window's client area.
    static std::string TextOnScreen(const telvio::gdi::Surface& shot, RECT client, int line) {
        const std::ptrdiff_t pitch =
            reinterpret_cast<const std::uint8_t*>(shot.Row(1)) - reinterpret_cast<const std::uint8_t*>(shot.Row(0));
        auto* shown =
            reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot.Row(client.top))) + 4 * client.left;
        return ReadShownText(shown, pitch, line);
    }

    // What a call threw as a capture-device exception: its result; S_OK when it threw nothing.
    template <class F> static HRESULT Thrown(F f) {
        try {
            f();
        } catch (const CCaptureDeviceException& e) {
            return e.GetHResult();
        }
        return S_OK;
    }

    // The card's volume as the card API holds it for its first context (muted: 0), read through the API's
    // exports as the programs load it; -1 when it cannot be read.
    static LONG CardVolume() {
        // The card API's audio volume attribute.
        constexpr DWORD kAudioVolume = 122;
        HMODULE api = LoadLibraryA("VTAPI.dll");
        if (!api)
            return -1;
        using Find = DWORD(WINAPI*)(LONG);
        using Get = LONG(WINAPI*)(DWORD, DWORD, LONG*);
        auto find = reinterpret_cast<Find>(reinterpret_cast<void*>(GetProcAddress(api, "VTFindWindowHandle")));
        auto get = reinterpret_cast<Get>(reinterpret_cast<void*>(GetProcAddress(api, "VTGetAttribute")));
        LONG value = -1;
        const bool read = find && get && get(find(0), kAudioVolume, &value) == 0;
        FreeLibrary(api);
        return read ? value : -1;
    }
    // The error log of the program's folder.
    std::string ErrorLog() {
        std::ifstream in(HostPath(std::string(kHostProgramFolder) + "/TelvioErr.log"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The traces written after a mark, as the debugger output has them: the log file itself is emptied by the
    // first trace of every module (the filters' too), which may come at any time. A mark starts afresh.
    size_t LogMark() {
        telvio::win32::ClearDebugOutputForTesting();
        return 0;
    }
    std::string LogSince(size_t mark) {
        const std::string out = telvio::win32::DebugOutputForTesting();
        return mark < out.size() ? out.substr(mark) : std::string();
    }
    bool Traced(size_t mark, const std::string& trace) { return LogSince(mark).find(trace) != std::string::npos; }

    LoggingOwner owner_;
    HWND window_ = nullptr;
    std::unique_ptr<CDirectShowManager> manager_;
    std::unique_ptr<CAMCaptureDevice> device_;
};

} // namespace capturetest
