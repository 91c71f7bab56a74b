// The capture driver as a capture program reaches it: installed by the install step, opened by name through
// the capture layer's driver calls, over the real card API, kernel drivers and simulated card of this process.
#pragma once

#include "TimePump.h"

#include "cardapi/vtapi.h"
#include "desktop/desktop.h"
#include "mm/mmsystem.h"
#include "testing/Install.h"
#include "testing/MessageBoxes.h"
#include "testing/Prefix.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "vfw/msvideo.h"
#include "win32/clock.h"
#include "win32/testhooks_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vcaptest {

using cardapi_test::TimePump;

inline constexpr DWORD kVcap = mmioFOURCC('v', 'c', 'a', 'p');
inline constexpr char kSettingsKey[] = "Software\\Vorkel\\Veltrane\\0\\VidCap\\CurrentValues";

using telvio::testing::MessageBoxUser;

// RegSetValueA writes the default value of a subkey called `name`, creating it if needed, so each
// setting is a subkey of its own and not a named value under kSettingsKey. Setting reads it back
// the same way; RegQueryValueExA on kSettingsKey with `name` would not find it.
inline bool SetSetting(const char* name, const char* text) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueA(key, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Failures come back as marker text, so a failed comparison shows whether the settings key or the
// single setting was absent. The buffer holds 63 characters and the terminator; a longer text
// fails the query and also reads as "<missing>".
inline std::string Setting(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char text[64] = {};
    LONG size = sizeof text;
    const LONG status = RegQueryValueA(key, name, text, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(text) : "<missing>";
}

class VcapTest : public telvio::testing::PrefixTest {
protected:
    // Runs at the end of SetUp, after the install and before a test opens a channel, so settings
    // written here are in place when the driver is first opened.
    virtual void Configure() {}
    void SetUp() override {
        PrefixTest::SetUp();
        // The capture driver loads only on the NT family.
        telvio::win32::SetWindows95ForTesting(false);
        telvio::win32::clock::EnableVirtualTimeForTesting();
        ASSERT_TRUE(telvio::testing::InstallPrefix());
        telvio::desktop::Start();
        Configure();
    }
    // Channels close newest first, and the card API reference goes only after them. A derived
    // fixture that still has messages to send to a channel must do so before calling this, as
    // StreamTest does with its stream stop.
    void TearDown() override {
        {
            TimePump pump;
            for (auto it = open_.rbegin(); it != open_.rend(); ++it)
                CloseDriver(*it, 0, 0);
            open_.clear();
            if (api_)
                FreeLibrary(api_);
            api_ = nullptr;
        }
        PrefixTest::TearDown();
    }

    // Opens a channel of the driver as the capture layer does; null with the driver's error in `error`.
    HDRVR OpenChannel(DWORD type, DWORD* error = nullptr) {
        VIDEO_OPEN_PARMS parms{};
        parms.dwSize = sizeof parms;
        parms.fccType = kVcap;
        parms.dwVersion = 4;
        parms.dwFlags = type;
        HDRVR driver = nullptr;
        {
            TimePump pump;
            driver = OpenDriverA("msvideo", "Drivers32", reinterpret_cast<LPARAM>(&parms));
        }
        // Copied on success too; parms starts zeroed, so 0 means that no error was written.
        if (error)
            *error = parms.dwError;
        if (driver)
            open_.push_back(driver);
        return driver;
    }
    // Forgets the handle as well, so that TearDown does not close it a second time.
    void Close(HDRVR driver) {
        TimePump pump;
        EXPECT_NE(CloseDriver(driver, 0, 0), 0);
        open_.erase(std::remove(open_.begin(), open_.end(), driver), open_.end());
    }
    LRESULT Send(HDRVR driver, UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) {
        TimePump pump;
        return SendDriverMessage(driver, msg, p1, p2);
    }

    // The card API this process loaded for the driver, and the driver's device context in it.
    template <class F> F Api(const char* name) {
        // The first call takes a reference on the library that lasts until TearDown; later calls
        // reuse it. A name it does not export gives a null pointer, which callers here do not
        // check.
        if (!api_)
            api_ = LoadLibraryA("VTAPI.dll");
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(api_, name)));
    }
    // Tries ids 0 to 63 and returns the first non-zero handle, so with several contexts the lowest
    // id wins; 0 means none was found.
    VTHANDLE DriverContext() {
        auto find = Api<decltype(&VTFindWindowHandle)>("VTFindWindowHandle");
        for (LONG id = 0; id < 64; ++id)
            if (VTHANDLE h = find(id))
                return h;
        return 0;
    }
    // The call's status is dropped: -1 remains when nothing was written to `value`.
    LONG Attribute(DWORD attribute) {
        LONG value = -1;
        Api<decltype(&VTGetAttribute)>("VTGetAttribute")(DriverContext(), attribute, &value);
        return value;
    }
    LONG DefaultAttribute(DWORD attribute) {
        LONG value = -1;
        Api<decltype(&VTGetDefaultAttribute)>("VTGetDefaultAttribute")(DriverContext(), attribute, &value);
        return value;
    }

    LRESULT SetFormat(HDRVR capture, const void* header, DWORD size) {
        VIDEOCONFIGPARMS parms{};
        parms.lpData1 = const_cast<void*>(header);
        parms.dwSize1 = size;
        return Send(capture, DVM_FORMAT, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&parms));
    }
    LRESULT GetFormat(HDRVR capture, BITMAPINFOHEADER* header, DWORD size = sizeof(BITMAPINFOHEADER)) {
        VIDEOCONFIGPARMS parms{};
        parms.lpData1 = header;
        parms.dwSize1 = size;
        return Send(capture, DVM_FORMAT, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&parms));
    }
    // The positive height asks for a bottom-up picture. biSizeImage stays 0.
    static BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB) {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = bits;
        h.biCompression = compression;
        return h;
    }

    // Kept in opening order, which TearDown walks backwards.
    std::vector<HDRVR> open_;
    HMODULE api_ = nullptr;
};

} // namespace vcaptest
