// What the control tests share: the install step run over the control modules of the build, registry reads, and
// a control's persisted stream as bytes.
#pragma once

#include "com/objbase.h"
#include "com/oleidl.h"
#include "testing/RunTool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace controltest {

// Links the given files of the build's lib/ folder into a build folder of the test's own and runs the install
// step over it, which registers the controls through their DllRegisterServer.
inline void InstallModules(const std::string& build, std::initializer_list<const char*> files) {
    namespace fs = std::filesystem;
    fs::create_directories(build + "/bin");
    fs::create_directories(build + "/lib");
    for (const char* f : files)
        fs::create_symlink(std::string(CONTROLS_MODULE_DIR) + "/" + f, build + "/lib/" + f);
    telvio::testing::ToolResult setup = telvio::testing::RunTool(CONTROLS_SETUP_PATH, {"--build", build});
    ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
}

// A string value under HKEY_CLASSES_ROOT (the default value with a null name), "<missing>" when there is none.
inline std::string RegString(const std::string& key, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<missing>";
    char value[512] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(value) : "<missing>";
}

// The stream a control saves, as bytes.
inline std::vector<BYTE> Saved(IUnknown* control) {
    IPersistStreamInit* persist = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    if (!persist)
        return {};
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream->Release();
    persist->Release();
    return bytes;
}

// A control made from the bytes, without a window (nothing resizes it or sets its caption), saved again.
inline std::vector<BYTE> Reloaded(REFCLSID clsid, const BYTE* bytes, size_t size) {
    IPersistStreamInit* persist = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                               reinterpret_cast<void**>(&persist)),
              S_OK);
    if (!persist)
        return {};
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(bytes, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(persist->Load(stream), S_OK);
    stream->Release();
    std::vector<BYTE> saved = Saved(persist);
    persist->Release();
    return saved;
}

} // namespace controltest
