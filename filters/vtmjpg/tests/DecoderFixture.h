// The hardware MJPEG decoder as its users meet it: installed by the install step, picked by graph building for
// a "dmb1" recording of the simulated station, over the card API, the drivers and the simulated machine.
#pragma once

#include "ScalerFixture.h"

#include "cardapi/vtapi.h"
#include "dshow/axextend.h"
#include "dshow/evcode.h"
#include "testing/Install.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "vtmjpg/MJPEGDecoder.h"
#include "win32/module.h"
#include "win32/virtualmem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vtmjpgtest {

using namespace intakatest;
namespace screen = telvio::testing;
using telvio::sim::MachineConfig;

inline MachineConfig WithoutMjpeg() {
    MachineConfig m = MachineConfig::MainRoad();
    m.display.featureWord0 &= ~0x10u;
    m.display.featureWord1 &= ~0x10u;
    return m;
}

inline std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

class DecoderTest : public telvio::testing::PrefixTest {
protected:
    virtual MachineConfig Machine() { return MachineConfig::MainRoad(); }

    void SetUp() override {
        // The main thread's kernel-object state must exist before the first module loads: the module list's
        // detach at exit runs after thread-local objects made later are gone, and it waits on objects.
        if (HANDLE touch = CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
            WaitForSingleObject(touch, 0);
            CloseHandle(touch);
        }
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(Machine()));
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        time_.Start();
        telvio::desktop::Start();
    }
    void TearDown() override {
        ReleaseGraph();
        screen::PumpMessages();
        time_.Stop();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    template <class I> HRESULT Query(IUnknown* object, REFIID iid, I** out) {
        return object->QueryInterface(iid, reinterpret_cast<void**>(out));
    }
    IPin* Pin(IBaseFilter* filter, const char16_t* name) {
        IPin* pin = nullptr;
        filter->FindPin(name, &pin);
        return pin;
    }

    // Stopping needs time to move (a running codec finishes its frames at the next field); a graph's clock must
    // not go while time is being moved, so time stands still while the graph is released.
    void ReleaseGraph() {
        if (control_.p)
            control_->Stop();
        time_.Stop();
        events_.reset();
        control_.reset();
        graph_.reset();
        time_.Start();
    }
    HRESULT NewGraph() {
        ReleaseGraph();
        HRESULT hr =
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.vout());
        if (FAILED(hr))
            return hr;
        graph_->QueryInterface(IID_IMediaControl, control_.vout());
        graph_->QueryInterface(IID_IMediaEventEx, events_.vout());
        return S_OK;
    }

    // 10 s of the station as a 704 x 480 "dmb1" AVI, recorded through the video-input filter's pin "Capture" into
    // the AVI mux, once per build folder (later tests and processes take the same file), copied into drive C:
    // under `name`; the Windows path of the copy.
    std::string StationClip(const std::string& name) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(BuildDir()) / "filters" / "vtmjpg" / "clips";
        fs::create_directories(folder);
        const fs::path clip = folder / "station-704x480-10s.avi";
        const int lock = ::open((folder / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        if (!fs::exists(clip)) {
            Record(u"C:\\recording.avi", 704, 480, 10000);
            const fs::path made = HostPath("drive_c/recording.avi");
            EXPECT_TRUE(fs::exists(made) && fs::file_size(made) > 100000) << "the station was not recorded";
            if (fs::exists(made) && fs::file_size(made) > 100000) {
                const fs::path part = folder / ("station.part." + std::to_string(::getpid()));
                fs::copy_file(made, part, fs::copy_options::overwrite_existing);
                fs::rename(part, clip);
            }
        }
        if (lock >= 0)
            ::close(lock);
        std::error_code ignored;
        fs::copy_file(clip, HostPath("drive_c/" + name), fs::copy_options::overwrite_existing, ignored);
        return "C:\\" + name;
    }
    // The clip of the build folder when one was made, copied as StationClip does; empty otherwise.
    std::string CachedStationClip(const std::string& name) {
        namespace fs = std::filesystem;
        const fs::path clip = fs::path(BuildDir()) / "filters" / "vtmjpg" / "clips" / "station-704x480-10s.avi";
        std::error_code failed;
        if (!fs::exists(clip) ||
            !fs::copy_file(clip, HostPath("drive_c/" + name), fs::copy_options::overwrite_existing, failed))
            return {};
        return "C:\\" + name;
    }
    // Records the station through the video-input filter for `milliseconds` (then it lets go of the card).
    void Record(const char16_t* file, LONG width, LONG height, DWORD milliseconds) {
        Ptr<IBaseFilter> intaka;
        ASSERT_EQ(
            CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, intaka.vout()),
            S_OK);
        Ptr<IPin> capture(Pin(intaka, u"Capture"));
        Ptr<IAMStreamConfig> config;
        ASSERT_EQ(Query(capture, IID_IAMStreamConfig, config.out()), S_OK);
        Format f(FOURCC_dmb1, width, height, 333667, 24);
        ASSERT_EQ(config->SetFormat(&f.mt), S_OK);
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.vout()),
                  S_OK);
        Ptr<IMediaControl> control;
        ASSERT_EQ(Query(graph, IID_IMediaControl, control.out()), S_OK);
        Ptr<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                   builder.vout()),
                  S_OK);
        builder->SetFiltergraph(graph);
        ASSERT_EQ(graph->AddFilter(intaka, u"Video Input"), S_OK);
        Ptr<IBaseFilter> mux;
        Ptr<IFileSinkFilter> sink;
        ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file, mux.out(), sink.out()), S_OK);
        ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, intaka, nullptr, mux), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        Sleep(milliseconds);
        ASSERT_EQ(control->Stop(), S_OK);
        time_.Stop();
        sink.reset();
        mux.reset();
        builder.reset();
        config.reset();
        capture.reset();
        control.reset();
        graph.reset();
        time_.Start();
        intaka.reset();
    }

    // The names of the graph's filters.
    std::vector<std::string> FilterNames() {
        std::vector<std::string> names;
        Ptr<IEnumFilters> e;
        if (!graph_.p || FAILED(graph_->EnumFilters(e.out())))
            return names;
        IBaseFilter* f = nullptr;
        ULONG n = 0;
        while (e->Next(1, &f, &n) == S_OK) {
            FILTER_INFO info{};
            f->QueryFilterInfo(&info);
            names.push_back(Narrow(info.achName));
            if (info.pGraph)
                info.pGraph->Release();
            f->Release();
        }
        return names;
    }
    bool HasFilter(const std::string& part) {
        for (const auto& n : FilterNames())
            if (n.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string Dump() {
        std::string all;
        for (const auto& n : FilterNames())
            all += "[" + n + "] ";
        return all;
    }
    IBaseFilter* FindDecoder() {
        IBaseFilter* f = nullptr;
        if (graph_.p)
            graph_->FindFilterByName(u"Veltrane MJPEG Video Decoder", &f);
        return f;
    }

    // The decoder's card context, from the format block its output offers.
    static DWORD DecoderContext(IBaseFilter* decoder) {
        IPin* out = nullptr;
        decoder->FindPin(u"Out", &out);
        if (!out)
            return 0;
        AM_MEDIA_TYPE mt{};
        DWORD context = 0;
        if (SUCCEEDED(out->ConnectionMediaType(&mt)) && mt.cbFormat >= sizeof(VeltraneVideoFormat))
            context = reinterpret_cast<VeltraneVideoFormat*>(mt.pbFormat)->deviceContext;
        FreeMediaType(mt);
        if (context == 0) {
            Ptr<IEnumMediaTypes> types;
            AM_MEDIA_TYPE* offered = nullptr;
            ULONG n = 0;
            if (SUCCEEDED(out->EnumMediaTypes(types.out())) && types->Next(1, &offered, &n) == S_OK) {
                context = reinterpret_cast<VeltraneVideoFormat*>(offered->pbFormat)->deviceContext;
                DeleteMediaType(offered);
            }
        }
        out->Release();
        return context;
    }
    // A codec request on the decoder's context, its data in low memory. The library is the decoder's (loaded
    // again only for the call): a reference kept would hold the card API, and the machine, past the test.
    static LONG Command(DWORD context, DWORD code, void* data, DWORD length) {
        HMODULE api = LoadLibraryA("VTAPI.dll");
        const auto command = reinterpret_cast<decltype(&MJPGCommand)>(
            reinterpret_cast<void*>(api ? GetProcAddress(api, "MJPGCommand") : nullptr));
        const LONG result = command ? command(context, code, data, length, nullptr, 0, nullptr) : -1;
        if (api)
            FreeLibrary(api);
        return result;
    }
    // What the MJPEG driver counted on that context.
    static MJPEG_STATISTICS Statistics(DWORD context) {
        auto* s = static_cast<MJPEG_STATISTICS*>(
            VirtualAlloc(nullptr, sizeof(MJPEG_STATISTICS), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        MJPEG_STATISTICS copy{};
        if (s != nullptr && Command(context, MJPEG_GET_STATISTICS, s, sizeof *s) == 0)
            copy = *s;
        if (s != nullptr)
            VirtualFree(s, 0, MEM_RELEASE);
        return copy;
    }
    static MJPEG_PARAMS Params(DWORD context) {
        auto* p = static_cast<MJPEG_PARAMS*>(
            VirtualAlloc(nullptr, sizeof(MJPEG_PARAMS), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        MJPEG_PARAMS copy{};
        if (p != nullptr && Command(context, MJPEG_GET_PARAMS, p, sizeof *p) == 0)
            copy = *p;
        if (p != nullptr)
            VirtualFree(p, 0, MEM_RELEASE);
        return copy;
    }

    // The graph's events until one of `code` or the time-out; true when it came.
    bool WaitForEvent(LONG code, DWORD milliseconds) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < milliseconds) {
            LONG got = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (events_->GetEvent(&got, &p1, &p2, 0) == S_OK) {
                events_->FreeEventParams(got, p1, p2);
                if (got == code)
                    return true;
            }
            screen::PumpMessages();
            Sleep(20);
        }
        return false;
    }

    TimeDriver time_;
    Ptr<IGraphBuilder> graph_;
    Ptr<IMediaControl> control_;
    Ptr<IMediaEventEx> events_;
};

} // namespace vtmjpgtest
