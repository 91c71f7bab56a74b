// The tuner's exports as the tests call them, and what the simulated tuner received.
#pragma once

#include "CardApiFixture.h"
#include "TimePump.h"

#include "sim/display/Machine.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace cardapi_test {

// The path names no root: the two write helpers open it under HKEY_LOCAL_MACHINE, and RegtoolDump
// puts HKLM in front itself.
constexpr const char* kTunerFreqKey = "Software\\Vorkel\\Veltrane\\0\\TVTFreq";

// Holds a reference to the fixture's Api, so it must not outlive that object, and the library must
// be loaded when a method is called. It may stay in use across a Free and a new Load, because each
// call looks its export up again.
struct TunerApi {
    const Api& api;

    LONG SetCountry(const char* c) const { return api.Get<LONG(WINAPI*)(const char*)>("VTSetTVTunerCountry")(c); }
    LONG TestCountry(const char* c) const { return api.Get<LONG(WINAPI*)(const char*)>("VTTestSetTVTunerCountry")(c); }
    std::string Country() const {
        // The export is given no size, so the name and its terminator must fit these 64 bytes.
        // Since they start as zeros, a call that writes nothing returns an empty string; the
        // export's own result is dropped.
        char out[64] = {};
        api.Get<LONG(WINAPI*)(char*)>("VTGetTVTunerCountry")(out);
        return out;
    }
    LONG European() const { return api.Get<LONG(WINAPI*)()>("VTCheckEuropeanMode")(); }
    LONG SetBand(VTHANDLE h, LONG band) const {
        return api.Get<LONG(WINAPI*)(VTHANDLE, LONG)>("VTSetTVTBand")(h, band);
    }
    LONG MinChannel(LONG board, LONG band, DWORD* out) const {
        return api.Get<LONG(WINAPI*)(LONG, LONG, DWORD*)>("VTGetTVTMinChannel")(board, band, out);
    }
    LONG MaxChannel(LONG board, LONG band, DWORD* out) const {
        return api.Get<LONG(WINAPI*)(LONG, LONG, DWORD*)>("VTGetTVTMaxChannel")(board, band, out);
    }
    LONG Range(VTHANDLE h, DWORD* low, DWORD* high) const {
        // The second argument is fixed at 0, so a test that needs another value has to call the
        // export through Api::Get.
        return api.Get<LONG(WINAPI*)(VTHANDLE, LONG, DWORD*, DWORD*)>("VTGetTVTFrequencyRange")(h, 0, low, high);
    }
    LONG Info(VTHANDLE h, LONG band, LONG how, char* id, DWORD* frequency, DWORD* number) const {
        return api.Get<LONG(WINAPI*)(VTHANDLE, LONG, LONG, char*, DWORD*, DWORD*)>("VTGetTVTChannelInfo")(
            h, band, how, id, frequency, number);
    }
    LONG Add(VTHANDLE h, LONG band, DWORD number, DWORD frequency) const {
        return api.Get<LONG(WINAPI*)(VTHANDLE, LONG, DWORD, DWORD)>("VTAddTVTChannel")(h, band, number, frequency);
    }
    // The tuning exports wait for the tuner: time moves on while they do.
    LONG SetChannel(VTHANDLE h, DWORD channel) const {
        TimePump pump;
        return api.Get<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetTVTChannel")(h, channel);
    }
    // The lock pointer may be null, as Vbi::Tune passes it.
    LONG SetFrequency(VTHANDLE h, DWORD frequency, LONG* lock) const {
        TimePump pump;
        return api.Get<LONG(WINAPI*)(VTHANDLE, DWORD, LONG*)>("VTSetTVTFrequency")(h, frequency, lock);
    }
    LONG ChannelState(LONG board, DWORD number) const {
        return api.Get<LONG(WINAPI*)(LONG, DWORD)>("VTGetTVTChannelState")(board, number);
    }
    LONG Status(VTHANDLE h, VTTunerStatus* out) const {
        return api.Get<LONG(WINAPI*)(VTHANDLE, VTTunerStatus*)>("VTGetTVTStatus")(h, out);
    }
    // Switching the sound on resets the sound processor, which waits too.
    LONG SoundState(LONG board, LONG on) const {
        TimePump pump;
        return api.Get<LONG(WINAPI*)(LONG, LONG)>("VTSetTVTSoundState")(board, on);
    }
    // No pump runs here, unlike in SetChannel and SetFrequency. If the search waits in virtual
    // time, the caller has to hold a TimePump around it.
    LONG Search(VTHANDLE h, LONG band, DWORD frequency, VTSearchCallback callback, ULONG_PTR context,
                DWORD granularity) const {
        return api.Get<LONG(WINAPI*)(VTHANDLE, LONG, DWORD, VTSearchCallback, ULONG_PTR, DWORD)>(
            "VTSearchNextTVTChannel")(h, band, frequency, callback, context, granularity);
    }
};

// The last programming word the tuner at this address received: divider high, low, control, band byte.
inline std::optional<std::array<int, 4>> LastTunerWord(std::uint8_t address) {
    // Each match replaces the one before, so the latest word wins, and the result stays empty if
    // there was none. Clear the board's transfer list before the step under test, or an older word
    // may be returned. The first two bytes form the divider: 0x0A and 0x10 give 10 * 256 + 16 =
    // 2576.
    std::optional<std::array<int, 4>> word;
    for (const auto& t : telvio::sim::Machine::Get()->GetBoard()->I2cTransfersForTesting())
        if (t.address == address && t.written.size() == 4 && t.acknowledged)
            word = std::array<int, 4>{t.written[0], t.written[1], t.written[2], t.written[3]};
    return word;
}

// Creates the key if it does not exist yet, so a test can prepare settings the installation did
// not write.
inline bool WriteMachineString(const std::string& key, const char* name, const std::string& value) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size counts the terminating zero, as REG_SZ data should: "40000" is stored as 6 bytes.
    const LONG rc = RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

inline bool WriteMachineDword(const std::string& key, const char* name, DWORD value) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// What the independent registry tool shows of a key.
inline std::string RegtoolDump(const std::string& key) {
    // The key stands inside double quotes on a shell command line, so it must not contain a quote,
    // dollar sign or backquote, nor end in a backslash. Error output is merged into the text,
    // where a failed dump can be seen, since the exit status is not returned.
    const std::string command = "\"" + std::string(REGTOOL_PATH) + "\" dump \"HKLM\\" + key + "\" 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        // Lines longer than 511 characters arrive in pieces, and appending joins them again.
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

} // namespace cardapi_test
