// The fixture of the media framework's tests: a fresh prefix with the system filter module and the test filter
// module installed and registered, COM initialised, and helpers to build graphs.
#pragma once

#include "TestFilters.h"

#include "com/objbase.h"
#include "dshow/streams.h"
#include "dshow/sysfilters.h"
#include "testing/ComPtr.h"
#include "testing/Prefix.h"
#include "win32/file.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dshowtest {

// Links the host's module to a Windows path, loads it from there and runs its DllRegisterServer,
// whose result is returned. A module without that export gives E_FAIL.
inline HRESULT RegisterModule(const char* windowsPath, const char* hostPath) {
    // The result is ignored because the directory already exists from the second module on.
    CreateDirectoryA("C:\\Media", nullptr);
    if (telvio::win32::InstallModuleLink(windowsPath, hostPath) == telvio::win32::LinkResult::Failed)
        return E_FAIL;
    HMODULE module = LoadLibraryA(windowsPath);
    if (!module)
        return E_FAIL;
    using Entry = HRESULT (*)();
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    HRESULT hr = entry ? entry() : E_FAIL;
    // The module can go again: registration is kept outside it, and COM loads it anew when a
    // filter is created.
    FreeLibrary(module);
    return hr;
}

template <class T> using Ptr = telvio::testing::ComPtr<T>;

// Each test starts with both modules registered, so filters can be created by CLSID. The helpers
// that return an interface pass its reference to the caller.
class DshowTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        // The prefix has to exist first, as the links and registrations below are made inside it.
        PrefixTest::SetUp();
        // SUCCEEDED also admits S_FALSE, which CoInitialize returns when the thread is already
        // initialised.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(RegisterModule("C:\\Media\\tvdshow.ax", DSHOW_FILTERS_PATH), S_OK);
        ASSERT_EQ(RegisterModule("C:\\Media\\dshowtest.ax", DSHOW_TEST_FILTERS_PATH), S_OK);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order. A test must have released its COM pointers by now,
        // because the modules may be unloaded here.
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    // A description file for the test source.
    std::string WriteSourceFile(const std::string& name, int width, int height, int frames, LONGLONG frameTime,
                                unsigned fourcc = 0, int capture = 0, int gate = 0) {
        std::string path = "C:\\Media\\" + name;
        // The structure is written to disk byte for byte, so these values have to follow the
        // member order of TestSourceFile.
        TestSourceFile d{{'T', 'S', 'T', '1'}, width, height, frames, frameTime, fourcc, capture, gate};
        // CREATE_ALWAYS replaces a file of the same name, so a test can write a new description
        // under an old name.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, &d, sizeof d, &written, nullptr);
        CloseHandle(h);
        return path;
    }

    // Widens character by character, which fits plain ASCII text only.
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    template <class I> static HRESULT Create(REFCLSID clsid, REFIID iid, I** pp) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(pp));
    }

    // Finds the pin with index n among those of the given direction, or null when there are fewer.
    // The caller releases it.
    static IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir, int n = 0) {
        Ptr<IEnumPins> e;
        if (FAILED(f->EnumPins(e.out())))
            return nullptr;
        IPin* pin = nullptr;
        while (e->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            // n goes down only for pins of the right direction, since the first test fails for the
            // others. With pins in, out, out and n = 1 for output, the first output lowers n to 0
            // and the second is returned.
            if (d == dir && n-- == 0)
                return pin;
            pin->Release();
        }
        return nullptr;
    }

    static std::vector<std::u16string> FilterNames(IGraphBuilder* graph) {
        std::vector<std::u16string> names;
        Ptr<IEnumFilters> e;
        graph->EnumFilters(e.out());
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            FILTER_INFO info;
            f->QueryFilterInfo(&info);
            names.emplace_back(info.achName);
            // QueryFilterInfo adds a reference to the graph; keeping it would hold the graph alive
            // after the test.
            if (info.pGraph)
                info.pGraph->Release();
            f->Release();
        }
        return names;
    }

    static bool HasFilter(IGraphBuilder* graph, const char16_t* name) {
        // The whole name must be equal, including case.
        for (const auto& n : FilterNames(graph))
            if (n == name)
                return true;
        return false;
    }

    // The first 4 bytes of the renderer's current picture (the frame number the source wrote there).
    static LONG CurrentFrame(IBasicVideo* video) {
        // The first call, without a buffer, only asks for the size; the second fills the buffer. A
        // result of -1 means there was no picture to read.
        LONG size = 0;
        if (FAILED(video->GetCurrentImage(&size, nullptr)) || size <= static_cast<LONG>(sizeof(BITMAPINFOHEADER)))
            return -1;
        std::vector<BYTE> image(static_cast<size_t>(size));
        if (FAILED(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data()))))
            return -1;
        LONG frame;
        // The picture begins with its 40-byte BITMAPINFOHEADER, so the frame number is in bytes 40
        // to 43.
        std::memcpy(&frame, image.data() + sizeof(BITMAPINFOHEADER), 4);
        return frame;
    }

    // Counts the EC_COMPLETE events queued now.
    static int DrainCompletes(IMediaEventEx* events) {
        int completes = 0;
        LONG code;
        LONG_PTR p1, p2;
        // A timeout of 0 ends the loop as soon as the queue is empty. Events of other kinds are
        // taken out as well, so a later wait does not see them.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_COMPLETE)
                ++completes;
            // Event parameters can own strings or references, so they are freed for every event,
            // counted or not.
            events->FreeEventParams(code, p1, p2);
        }
        return completes;
    }
};

} // namespace dshowtest
