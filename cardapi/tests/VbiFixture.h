// Caption and teletext capture through the card API: a device context on the tuner input with a board
// configuration selected (so that the display runs its video port and VBI surface), a station tuned through the
// control driver, and virtual time moved on field by field.
#pragma once

#include "CardApiFixture.h"
#include "TimePump.h"

#include "desktop/desktop.h"
#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "sim/signal/World.h"
#include "win32/clock.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

namespace cardapi_test {

inline constexpr std::int64_t kVbiSecond = 1'000'000'000;
inline constexpr LONG kTunerInput = 2;

class Vbi : public CardApi {
protected:
    void SetUp() override {
        CardApi::SetUp();
        if (HasFatalFailure())
            return;
        telvio::desktop::Start();
        BeforeLoad();
        if (HasFatalFailure())
            return;
        Load();
        if (OpensAtSetUp())
            OpenContext();
        control_ = CreateFileA("\\\\.\\VOVIVA2", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(control_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(Pumped([&] { return api_.Release(h_); }), VTAPI_OK);
        }
        if (control_ != INVALID_HANDLE_VALUE)
            CloseHandle(control_);
        CardApi::TearDown();
    }

    // The installed registry may be changed here, before the library reads it.
    virtual void BeforeLoad() {}
    virtual bool OpensAtSetUp() { return true; }
    // The context on the tuner input, with a board configuration selected.
    void OpenContext() {
        ASSERT_EQ(api_.Open(0, VT_CONTEXT_VIDEO_INPUT, &h_), VTAPI_OK);
        ASSERT_EQ(Pumped([&] { return api_.SetAttribute(h_, VTATTR_INPUT_CHANNEL, kTunerInput); }), VTAPI_OK);
        ASSERT_EQ(Pumped([&] { return api_.SetBoardConfig(h_, 1); }), VTAPI_OK);
    }
    // A European country: teletext allowed, captions refused.
    static void SelectCountry(const char* country) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\TVTFreq", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "Country", 0, REG_SZ, reinterpret_cast<const BYTE*>(country),
                                 static_cast<DWORD>(std::strlen(country) + 1)),
                  ERROR_SUCCESS);
        RegDeleteKeyA(key, "CurrentFreq"); // rebuilt from the country's list when the library loads
        RegCloseKey(key);
    }

    template <class... A> LONG Call(const char* name, A... args) const {
        return api_.Get<LONG(WINAPI*)(A...)>(name)(args...);
    }
    // A call that may wait in virtual time (display restarts, the tuner, the sound processor).
    static LONG Pumped(const std::function<LONG()>& call) {
        TimePump pump;
        return call();
    }

    const telvio::sim::Station& StationNamed(const char* name) const {
        const telvio::sim::Station* s = telvio::sim::Machine::Get()->GetBoard()->GetWorld().Find(name);
        EXPECT_NE(s, nullptr) << name;
        return *s;
    }
    // Selects the video standard (0 NTSC, 1 PAL) and puts the tuner on the station's carrier.
    void Tune(const telvio::sim::Station& station, LONG standard) {
        ASSERT_EQ(Pumped([&] { return api_.SetAttribute(h_, VTATTR_STANDARD, standard); }), VTAPI_OK);
        // Through the library first, so it knows the tuner has left the channel the opening wanted.
        Pumped([&] {
            return Call("VTSetTVTFrequency", h_, static_cast<DWORD>(station.frequencyHz / 100),
                        static_cast<LONG*>(nullptr));
        });
        DWORD request[8] = {
            api_.DeviceHandle(0), 0, 0, 0, static_cast<DWORD>(station.frequencyHz / 100), 457500, 0xA1, 0};
        DWORD n = 0;
        ASSERT_TRUE(
            DeviceIoControl(control_, 0x93012B04, request, sizeof request, request, sizeof request, &n, nullptr));
    }
    // Moves the board on in steps of a tenth of a second until the condition holds or the time is up.
    static bool RunUntil(const std::function<bool()>& done, std::int64_t limit) {
        for (std::int64_t passed = 0; passed <= limit; passed += kVbiSecond / 10) {
            if (done())
                return true;
            telvio::sim::AdvanceSimulatedTimeForTesting(kVbiSecond / 10);
            telvio::ntkernel::WaitForIdleForTesting();
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the reader hands on what completed
        }
        return done();
    }
    // Waits in real time (bounded) for a condition that other threads bring about.
    static bool Eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    VTHANDLE h_ = 0;
    HANDLE control_ = INVALID_HANDLE_VALUE;
};

} // namespace cardapi_test
