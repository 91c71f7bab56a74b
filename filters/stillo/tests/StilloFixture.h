// The bitmap source as its users meet it: installed into a fresh prefix by the install step and created by the
// graph manager or by class id; pictures come from ImageMagick and hand-made headers.
#pragma once

#include "com/objbase.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "testing/ComPtr.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace stillotest {

template <class T> using Ptr = telvio::testing::ComPtr<T>;

// Output and exit status of a shell command.
inline std::pair<int, std::string> Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    return {::pclose(pipe), out};
}

class InstalledTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override {
        CoUninitialize();
        PrefixTest::TearDown();
    }

    // A picture of ImageMagick's, made at drive_c/<name>: a gradient with a yellow block near the top left, so
    // that a picture upside down or mirrored differs; format is ImageMagick's name of the file format.
    std::string MakePicture(const std::string& name, const std::string& options, const std::string& format = "BMP3",
                            int width = 96, int height = 64) {
        const std::string path = HostPath("drive_c/" + name);
        auto [status, out] = Shell("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                   " gradient:red-blue -fill yellow -draw 'rectangle 10,6 40,20' " + options + " '" +
                                   format + ":" + path + "'");
        EXPECT_EQ(status, 0) << out;
        return path;
    }
    // The same picture as ImageMagick reads it, as PNG.
    std::string AsPng(const std::string& bmpPath) {
        const std::string png = bmpPath + ".png";
        auto [status, out] = Shell("convert '" + bmpPath + "' -alpha off 'PNG24:" + png + "'");
        EXPECT_EQ(status, 0) << out;
        return png;
    }
    void WriteFile(const std::string& name, const std::vector<BYTE>& bytes) {
        std::ofstream(HostPath("drive_c/" + name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    HRESULT NewGraph(IGraphBuilder** graph) {
        return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(graph));
    }
    HRESULT NewFilter(REFCLSID clsid, IBaseFilter** filter) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
    }
};

// The class ids of the filters in a graph.
inline std::vector<CLSID> FilterClasses(IGraphBuilder* graph) {
    std::vector<CLSID> classes;
    Ptr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.out())))
        return classes;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        CLSID clsid{};
        f->GetClassID(&clsid);
        classes.push_back(clsid);
        f->Release();
    }
    return classes;
}

inline bool Contains(const std::vector<CLSID>& classes, REFCLSID clsid) {
    for (const CLSID& c : classes)
        if (IsEqualCLSID(c, clsid))
            return true;
    return false;
}

inline IPin* PinOf(IBaseFilter* filter, const char16_t* name) {
    IPin* pin = nullptr;
    filter->FindPin(name, &pin);
    return pin;
}

} // namespace stillotest
