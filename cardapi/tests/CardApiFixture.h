// The card API as its callers see it: installed into a fresh prefix by the install step and loaded by name,
// over the real drivers and the simulated machine of this process.
#pragma once

#include "TimePump.h"

#include "cardapi/vtapi.h"

#include "sim/display/Machine.h"
#include "testing/ChildProcess.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cardapi_test {

// The shared section's fields the tests read, at their offsets.
inline constexpr std::size_t kBoardSize = 3088;
// The value is 4 * 3088, so four board records of kBoardSize bytes lie before this word. A board
// index of 4 in SharedView::Board would already read these counters.
inline constexpr std::size_t kBoardCountAt = 12352;
inline constexpr std::size_t kOpenContextsAt = 12356;
inline constexpr std::size_t kDriverUsersAt = 12372;
inline constexpr std::size_t kProcessCountAt = 12764;
inline constexpr std::size_t kReinitPendingAt = 12768;

inline bool InstallCard() {
    return telvio::testing::InstallPrefix();
}

// The exports are looked up by name at each call, so no function pointer here goes stale when the
// library is freed and loaded again. Load must have succeeded before a wrapper is used: the
// looked-up pointer is called without a check.
class Api {
public:
    bool Load() {
        // Only one handle is kept, so call Free before loading again. A second load would add a
        // reference that a single Free does not give back.
        module_ = LoadLibraryA("VTAPI.dll");
        return module_ != nullptr;
    }
    void Free() {
        // The test and the fixture's TearDown may both call Free. With module_ reset to null, the
        // second call does nothing.
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
    }
    HMODULE Module() const { return module_; }
    // Nothing checks F against the export, so the caller must give its exact signature. An unknown
    // name yields a null pointer, which LiveVideo::Fn turns into a test failure.
    template <class F> F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    LONG ReferenceCount() const { return Get<LONG (*)()>("VTGetReferenceCount")(); }
    LONG DeviceCount() const { return Get<LONG (*)()>("VTGetDeviceCount")(); }
    DWORD DeviceHandle(LONG board) const { return Get<DWORD (*)(LONG)>("VTGetDeviceHandle")(board); }
    LONG BoardInfo(DWORD board, VTBoardInfo* info) const {
        return Get<LONG (*)(DWORD, VTBoardInfo*)>("VTGetBoardInfo")(board, info);
    }
    // A new context tunes the default channel, which waits for the tuner: time moves on while it does.
    LONG Open(LONG board, LONG type, VTHANDLE* out) const {
        // The pump has to be a named local: a temporary would be gone at the semicolon, before the
        // export starts to wait.
        TimePump pump;
        return Get<LONG (*)(LONG, LONG, VTHANDLE*)>("VTGetWindowHandle")(board, type, out);
    }
    LONG Release(VTHANDLE h) const { return Get<LONG (*)(VTHANDLE)>("VTReleaseWindowHandle")(h); }
    LONG SetAttribute(VTHANDLE h, DWORD id, LONG v) const {
        return Get<LONG (*)(VTHANDLE, DWORD, LONG)>("VTSetAttribute")(h, id, v);
    }
    LONG GetAttribute(VTHANDLE h, DWORD id, LONG* v) const {
        return Get<LONG (*)(VTHANDLE, DWORD, LONG*)>("VTGetAttribute")(h, id, v);
    }
    LONG GetDefault(VTHANDLE h, DWORD id, LONG* v) const {
        return Get<LONG (*)(VTHANDLE, DWORD, LONG*)>("VTGetDefaultAttribute")(h, id, v);
    }
    LONG SetBoardConfig(VTHANDLE h, LONG c) const { return Get<LONG (*)(VTHANDLE, LONG)>("VTSetBoardConfig")(h, c); }
    LONG GetBoardConfig(VTHANDLE h) const { return Get<LONG (*)(VTHANDLE)>("VTGetBoardConfig")(h); }
    LONG SetDenc(LONG board, DWORD id, LONG v) const {
        return Get<LONG (*)(LONG, DWORD, LONG)>("VTSetDencAttribute")(board, id, v);
    }
    LONG GetDenc(LONG board, DWORD id, LONG* v) const {
        return Get<LONG (*)(LONG, DWORD, LONG*)>("VTGetDencAttribute")(board, id, v);
    }
    LONG MjpgOpen(LONG board, VTHANDLE* out) const {
        TimePump pump;
        return Get<LONG (*)(DWORD, LONG, DWORD, DWORD, VTHANDLE*)>("MJPGOpenDevice")(0, board, 0, 0, out);
    }
    LONG MjpgClose(VTHANDLE h) const { return Get<LONG (*)(VTHANDLE)>("MJPGCloseDevice")(h); }
    LONG MjpgCommand(VTHANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, OVERLAPPED* o) const {
        return Get<LONG (*)(VTHANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPOVERLAPPED)>("MJPGCommand")(
            h, code, in, inSize, out, outSize, o);
    }

private:
    HMODULE module_ = nullptr;
};

// The shared section as another reader maps it.
class SharedView {
public:
    // This opens an existing section and never creates one. If nobody has created it yet, both
    // members stay null and Valid() is false.
    SharedView() {
        section_ = OpenFileMappingA(FILE_MAP_READ, FALSE, "VTAPI_SHARED_DATA");
        if (section_)
            base_ = static_cast<const BYTE*>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0));
    }
    ~SharedView() {
        if (base_)
            UnmapViewOfFile(base_);
        if (section_)
            CloseHandle(section_);
    }
    bool Valid() const { return base_ != nullptr; }
    // Takes a byte offset and reads the mapping afresh each time. Check Valid() first, because
    // base_ is used here without a test.
    LONG Word(std::size_t at) const {
        LONG v = 0;
        std::memcpy(&v, base_ + at, 4);
        return v;
    }
    // Board(2, 16) reads the word at 2 * 3088 + 16 = 6192.
    LONG Board(int board, std::size_t at) const { return Word(kBoardSize * board + at); }

private:
    HANDLE section_ = nullptr;
    const BYTE* base_ = nullptr;
};

// A file that cannot be opened gives an empty string, so a search of ErrorLog() for absent text
// also succeeds when no log was written.
inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CardApi : public telvio::testing::PrefixTest {
protected:
    virtual void Configure() {}
    void SetUp() override {
        PrefixTest::SetUp();
        // Virtual time is on before the library is loaded, so that its waits run on the clock a
        // TimePump moves.
        telvio::win32::clock::EnableVirtualTimeForTesting();
        Configure();
        // A failed assertion leaves only this function. Derived fixtures therefore ask
        // HasFatalFailure() after calling it.
        ASSERT_TRUE(InstallCard());
    }
    void TearDown() override {
        // The library is let go while the prefix it was loaded from is still in place.
        api_.Free();
        PrefixTest::TearDown();
    }
    void Load() { ASSERT_TRUE(api_.Load()) << GetLastError(); }
    std::string ErrorLog() const { return ReadHostFile(HostPath("drive_c/Program Files/Vorkel/Drivers/VTAPIErr.log")); }

    Api api_;
};

} // namespace cardapi_test
