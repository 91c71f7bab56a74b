// The video-input filter as its users meet it: installed into a fresh prefix by the install step, created by
// class id, over the card API, the drivers and the simulated machine of this process, in virtual time.
#pragma once

#include "com/objbase.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "sim/display/Machine.h"
#include "testing/ComPtr.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "testing/VirtualTimeDriver.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/LinkType.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace intakatest {

template <class T> using Ptr = telvio::testing::ComPtr<T>;

inline std::string BuildDir() {
    return std::filesystem::path(TELVIO_SETUP_PATH).parent_path().parent_path().string();
}

// Moves virtual time on to the next deadline once every other thread of the process has settled, so what the card
// and the filter do in a virtual second does not depend on the machine's load.
using TimeDriver = telvio::testing::VirtualTimeDriver;

class IntakaTest : public telvio::testing::PrefixTest {
protected:
    // Chooses the simulated machine before it is powered on.
    virtual telvio::sim::MachineConfig Machine() { return telvio::sim::MachineConfig::MainRoad(); }

    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(Machine()));
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Opening a card context waits in virtual time (the tuner settles): time moves whenever all is still.
        time_.Start();
    }
    void TearDown() override {
        time_.Stop();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    HRESULT CreateFilter(IBaseFilter** filter) {
        return CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
    }
    template <class I> HRESULT Query(IUnknown* object, REFIID iid, I** out) {
        return object->QueryInterface(iid, reinterpret_cast<void**>(out));
    }
    IPin* Pin(IBaseFilter* filter, const char16_t* name) {
        IPin* pin = nullptr;
        filter->FindPin(name, &pin);
        return pin;
    }

    // The capture graph a recording program builds: the filter's pin "Capture" through the capture graph
    // builder into the AVI mux and the file writer.
    struct CaptureGraph {
        Ptr<IGraphBuilder> graph;
        Ptr<ICaptureGraphBuilder2> builder;
        Ptr<IBaseFilter> mux;
        Ptr<IFileSinkFilter> sink;
        Ptr<IMediaControl> control;
        void Release() {
            control.reset();
            sink.reset();
            mux.reset();
            builder.reset();
            graph.reset();
        }
    };
    // The graph's clock stops listening to virtual time when it goes; it must not go while time is being moved
    // (the clock's listener is not waited for), so time stands still while a graph is released.
    void ReleaseGraph(CaptureGraph& g) {
        time_.Stop();
        g.Release();
        time_.Start();
    }
    // Adds the filter and the AVI branch; the result of RenderStream.
    HRESULT BuildCapture(IBaseFilter* filter, const char16_t* file, CaptureGraph& g) {
        HRESULT hr =
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.graph.vout());
        if (FAILED(hr))
            return hr;
        hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                              g.builder.vout());
        if (FAILED(hr))
            return hr;
        g.builder->SetFiltergraph(g.graph);
        hr = g.graph->AddFilter(filter, u"Video Input");
        if (FAILED(hr))
            return hr;
        hr = g.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file, g.mux.out(), g.sink.out());
        if (FAILED(hr))
            return hr;
        g.graph->QueryInterface(IID_IMediaControl, g.control.vout());
        return g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, nullptr, g.mux);
    }

    TimeDriver time_;
};

// A test of a new filter through its pin "Capture" (a fixture's own TearDown lets both go before the base's).
class CapturePinTest : public IntakaTest {
protected:
    void SetUp() override {
        IntakaTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CreateFilter(filter_.out()), S_OK);
        capture_.p = Pin(filter_, u"Capture");
        ASSERT_NE(capture_.p, nullptr);
    }
    Ptr<IBaseFilter> filter_;
    Ptr<IPin> capture_;
};

// A capture format: the VIDEOINFOHEADER of pin "Capture" with its subtype from the FourCC.
struct Format {
    AM_MEDIA_TYPE mt{};
    VIDEOINFOHEADER vih{};
    Format(DWORD fourcc, LONG width, LONG height, LONGLONG frameTime, WORD bits = 16) {
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        mt.formattype = FORMAT_VideoInfo;
        mt.cbFormat = sizeof vih;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
        vih.AvgTimePerFrame = frameTime;
        vih.bmiHeader.biSize = 40;
        vih.bmiHeader.biWidth = width;
        vih.bmiHeader.biHeight = height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = bits;
        vih.bmiHeader.biCompression = fourcc;
    }
    Format(const Format&) = delete;
    Format& operator=(const Format&) = delete;
};

} // namespace intakatest
