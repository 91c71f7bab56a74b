// The display driver's private escapes over the simulated machine's display card.
#include "display/escape.h"

#include "gdi/surface.h"
#include "sim/display/Machine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace telvio::display {
namespace {

using sim::DisplayCard;
using sim::Machine;

std::atomic<int> g_answered{0};
std::atomic<int> g_refused{0};

std::uint32_t Word(const char* p, int index) {
    std::uint32_t v = 0;
    std::memcpy(&v, p + 4 * index, 4);
    return v;
}

void Put(char* out, int index, std::uint32_t v) {
    std::memcpy(out + 4 * index, &v, 4);
}

// "\\.\DISPLAYn" names device n - 1; anything else is not a display of this driver.
int DeviceIndex(const char* name) {
    if (name == nullptr)
        return -1;
    unsigned n = 0;
    if (std::sscanf(name, "\\\\.\\DISPLAY%u", &n) != 1 || n == 0)
        return -1;
    return static_cast<int>(n) - 1;
}

// The display devices: the machine's cards in bus order, then the plain adapters after the first card.
int DeviceCount(Machine& machine) {
    return machine.CardCount() + machine.Display().Config().plainAdapters;
}

// The card behind display device `device`; null for a plain adapter.
DisplayCard* CardOfDevice(Machine& machine, int device) {
    return device >= 0 && device < machine.CardCount() ? machine.Card(device) : nullptr;
}

// A plain adapter: a display device without capture hardware, with its own frame buffer address.
std::array<std::uint8_t, sim::kDeviceRecordSize> PlainRecord(const DisplayCard& card, int device) {
    std::array<std::uint8_t, sim::kDeviceRecordSize> r{};
    auto put = [&r](std::size_t at, std::uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
    const DisplayCard::DesktopMode mode = card.Mode();
    put(4, 0x10DE0000u | 0x0100u | static_cast<std::uint32_t>(device));
    put(24, 0xE0000000u + (static_cast<std::uint32_t>(device) << 24));
    put(28, 0xD0000000u + (static_cast<std::uint32_t>(device) << 24));
    put(60, static_cast<std::uint32_t>(mode.width));
    put(64, static_cast<std::uint32_t>(mode.width));
    put(68, static_cast<std::uint32_t>(mode.width));
    put(72, static_cast<std::uint32_t>(mode.height));
    put(76, static_cast<std::uint32_t>(mode.bitsPerPixel));
    std::memcpy(r.data() + 84, "Plain display", 13);
    return r;
}

// Mode record: width, height, width, height, bits per pixel, refresh, pitch in bytes, flags, 0.
void ModeRecord(const DisplayCard& card, std::uint32_t* words) {
    const DisplayCard::DesktopMode mode = card.Mode();
    words[0] = static_cast<std::uint32_t>(mode.width);
    words[1] = static_cast<std::uint32_t>(mode.height);
    words[2] = words[0];
    words[3] = words[1];
    words[4] = static_cast<std::uint32_t>(mode.bitsPerPixel);
    words[5] = 60;
    words[6] = static_cast<std::uint32_t>(mode.width * ((mode.bitsPerPixel + 7) / 8));
    words[7] = 0x2; // an overlay-capable mode
    words[8] = 0;
}

int Query(Machine& machine, int device, int cbInput, const char* input, int cbOutput, char* output) {
    DisplayCard& card = machine.Display();
    if (cbInput < 4 || input == nullptr)
        return 0;
    const sim::DisplayConfig& c = card.Config();
    if (c.oldDriver || !c.escapes)
        return 0;
    auto need = [&](int in, int out) { return cbInput >= in && cbOutput >= out && (out == 0 || output != nullptr); };
    switch (Word(input, 0)) {
    case QUERY_DEVICE_COUNT:
        if (!need(4, 4))
            return 0;
        Put(output, 0, static_cast<std::uint32_t>(DeviceCount(machine)));
        return 1;
    case QUERY_DEVICE_RECORD: {
        if (!need(8, static_cast<int>(sim::kDeviceRecordSize)))
            return 0;
        const int index = static_cast<int>(Word(input, 1));
        if (index < 0 || index >= DeviceCount(machine))
            return 0;
        const DisplayCard* of = CardOfDevice(machine, index);
        const auto record = of != nullptr ? of->DeviceRecord() : PlainRecord(card, index);
        std::memcpy(output, record.data(), record.size());
        return 1;
    }
    case QUERY_MODE_RECORD: {
        if (!need(4, 36))
            return 0;
        std::uint32_t words[9];
        ModeRecord(card, words);
        std::memcpy(output, words, sizeof words);
        return 1;
    }
    case QUERY_BOARD_INFORMATION:
        if (!need(4, 4))
            return 0;
        Put(output, 0, CardOfDevice(machine, device) ? CardOfDevice(machine, device)->Config().boardInformation : 0);
        return 1;
    case QUERY_DEVICE_WORD:
        if (!need(4, 4))
            return 0;
        Put(output, 0, CardOfDevice(machine, device) ? CardOfDevice(machine, device)->Config().deviceWord : 0);
        return 1;
    case QUERY_REVISION:
        if (!need(4, 4))
            return 0;
        Put(output, 0, c.revision);
        return 1;
    case QUERY_COLOR_KEY:
        if (!need(8, 4))
            return 0;
        Put(output, 0, Word(input, 1) == 128 && c.colorKeySupported ? 1 : 0);
        return 1;
    default:
        return 0;
    }
}

// The control sub-functions; `p` are the parameters after the three header words, `out` the output.
int Control(Machine& machine, int device, std::uint32_t sub, const char* p, int params, char* out, int outSize) {
    // A card answers for itself; a plain adapter's answers come from the first card's mode.
    DisplayCard* of = CardOfDevice(machine, device);
    DisplayCard& card = of != nullptr ? *of : machine.Display();
    const sim::DisplayConfig& c = card.Config();
    auto param = [&](int i) { return i < params ? Word(p, i) : 0u; };
    auto fits = [&](int in, int o) { return params >= in && outSize >= o; };
    const bool own = of != nullptr; // a display device of a capture board
    switch (sub) {
    case CONTROL_ESCAPE_SUPPORT:
        if (!fits(0, 8))
            return 0;
        Put(out, 0, c.oldDriver ? CONTROL_OLD_DRIVER_VERSION : CONTROL_DRIVER_VERSION);
        Put(out, 1, CONTROL_DRIVER_SIGNATURE);
        return 1;
    case CONTROL_FEATURES:
        if (!fits(0, 8))
            return 0;
        Put(out, 0, own ? c.featureWord0 : c.plainFeatureWord0);
        Put(out, 1, own ? c.featureWord1 : c.plainFeatureWord1);
        return 1;
    case CONTROL_DEVICE_INFORMATION: {
        // 16 bytes identify the chip (identity, revision, board type); 68 or more the whole device information.
        if (!fits(0, 16) || (outSize > 16 && outSize < 68))
            return 0;
        const auto record = own ? card.DeviceRecord() : PlainRecord(card, device);
        auto rec = [&](int at) { return Word(reinterpret_cast<const char*>(record.data()), at / 4); };
        std::memset(out, 0, static_cast<std::size_t>(outSize));
        Put(out, 0, rec(4));
        Put(out, 1, own ? c.revision : 0);
        Put(out, 3, rec(12));
        if (outSize == 16)
            return 1;
        std::memcpy(out + 16, record.data() + 84, 31);
        Put(out, 13, rec(28));
        Put(out, 14, rec(24));
        Put(out, 15, rec(36));
        if (outSize >= 72)
            Put(out, 17, 16); // the second display's line offset: word 17 lies past a 68-byte answer
        return 1;
    }
    case CONTROL_DEVICE_INFORMATION_7: {
        if (!fits(0, 52))
            return 0;
        const auto record = own ? card.DeviceRecord() : PlainRecord(card, device);
        std::memset(out, 0, 52);
        Put(out, 0, Word(reinterpret_cast<const char*>(record.data()), 11));
        Put(out, 2, Word(reinterpret_cast<const char*>(record.data()), 12));
        return 1;
    }
    case CONTROL_MODE_RECORD: {
        if (!fits(0, 28))
            return 0;
        std::uint32_t words[9];
        ModeRecord(card, words);
        std::memset(out, 0, 28);
        for (int i = 0; i < 5; ++i)
            Put(out, i, words[i]);
        Put(out, 5, words[7]);
        Put(out, 6, words[6]);
        return 1;
    }
    case CONTROL_BOARD_INFORMATION:
        if (!fits(0, 64))
            return 0;
        std::memset(out, 0, 64);
        Put(out, 0, own ? c.boardInformation : 0);
        return 1;
    default:
        break;
    }

    std::lock_guard<std::mutex> guard(card.EncoderLock());
    sim::EncoderState& e = card.Encoder();
    const bool second = card.HasSecondOutput();
    switch (sub) {
    case CONTROL_CLOCK_RECORD: {
        // For the mode of the parameters (width, height, bits per pixel): the codec bus clock the clock option
        // chose, the divisor that brings it down to the mode's pixel clock (60 Hz with a quarter of blanking)
        // and the bytes per pixel.
        if (!fits(3, 36))
            return 0;
        const std::uint32_t width = param(0), height = param(1), bits = param(2);
        if (width == 0 || height == 0 || width > 8192 || height > 8192 ||
            (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32))
            return 0;
        const std::uint32_t clock = (e.clockOption & 3) == 3 ? c.agpClockKHz : c.pciClockKHz;
        const std::uint64_t pixelKHz = static_cast<std::uint64_t>(width) * height * 60 * 5 / 4 / 1000;
        std::memset(out, 0, 36);
        Put(out, 2, width);
        Put(out, 3, height);
        Put(out, 4, bits);
        Put(out, 5, clock);
        Put(out, 6, static_cast<std::uint32_t>(pixelKHz == 0 ? 1 : (clock + pixelKHz - 1) / pixelKHz));
        Put(out, 7, (bits + 7) / 8);
        Put(out, 8, e.clockOption);
        return 1;
    }
    case CONTROL_CLOCK_OPTION:
        if (!fits(3, 24))
            return 0;
        e.clockOption = param(1);
        std::memset(out, 0, 24);
        Put(out, 0, 1);
        return 1;
    case CONTROL_ENCODER_READ: {
        if (!fits(1, 4) || param(0) > 8)
            return 0;
        Put(out, 0, e.properties[param(0)]);
        return 1;
    }
    case CONTROL_ENCODER_WRITE: {
        const std::uint32_t property = param(0);
        if (!fits(2, 4) || (property != 1 && property != 2 && property != 4 && property != 8))
            return 0;
        if (e.refuseEncoderWrites) {
            ++e.refusedWrites;
            return 0;
        }
        e.properties[property] = param(1);
        ++e.propertyWrites;
        Put(out, 0, 1);
        return 1;
    }
    case CONTROL_ENCODER_REGISTER_READ:
        if (!fits(1, 4) || param(0) >= 64)
            return 0;
        Put(out, 0, e.registers[param(0)]);
        return 1;
    case CONTROL_ENCODER_REGISTER_WRITE:
        if (!fits(2, 4) || param(0) >= 64)
            return 0;
        e.registers[param(0)] = param(1);
        Put(out, 0, 1);
        return 1;
    case CONTROL_ENCODER_ENABLE:
        if (!fits(1, 4))
            return 0;
        e.enabled = param(0) != 0 ? 1 : 0;
        Put(out, 0, 1);
        return 1;
    case CONTROL_ENCODER_OUTPUT_READ:
        if (!fits(0, 4))
            return 0;
        Put(out, 0, e.outputWord);
        return 1;
    case CONTROL_ENCODER_OUTPUT_WRITE:
        if (!fits(1, 4))
            return 0;
        if (e.refuseEncoderWrites) {
            ++e.refusedWrites;
            return 0;
        }
        e.outputWord = param(0);
        Put(out, 0, 1);
        return 1;
    case CONTROL_SECOND_OUTPUT:
        if (!fits(0, 4))
            return 0;
        Put(out, 0, second ? 1 : 0);
        return 1;
    case CONTROL_SECOND_PRESENCE:
        // Word 0 alone (4 bytes) answers the presence; 8 bytes add the second output's activity.
        if (!fits(0, 4) || (outSize != 4 && outSize < 8))
            return 0;
        Put(out, 0, second && e.secondConnected ? 1 : 0);
        if (outSize >= 8)
            Put(out, 1, e.properties[0] != 0 || c.heads == 2 ? 1 : 0);
        return 1;
    case CONTROL_SECOND_SWITCH:
        if (!fits(2, 4) || !second)
            return 0;
        e.properties[0] = param(0) != 0 ? 1 : 0;
        Put(out, 0, 1);
        return 1;
    case CONTROL_SECOND_STATE_RECORD:
        // Word 0: in use (a client holds the output's handle), 1 the handle, 2 and 3 the size of the desktop
        // window it shows (0 while none is), 4 the output's mode.
        if (!fits(0, 24))
            return 0;
        std::memset(out, 0, 24);
        if (e.secondHandle != 0) {
            const bool shown = e.secondWindow[0] != 0;
            Put(out, 0, 1);
            Put(out, 1, e.secondHandle);
            Put(out, 2, shown ? e.secondWindow[0] : 0);
            Put(out, 3, shown ? e.secondWindow[1] : 0);
        }
        Put(out, 4, e.secondMode);
        return 1;
    case CONTROL_SECOND_BLOCKED:
        if (!fits(0, 4))
            return 0;
        Put(out, 0, 0);
        return 1;
    case CONTROL_SECOND_BLOCK_RECORD: {
        // The multi-head record: word 0 the second head drives a monitor (which also blocks the desktop
        // switch to the TV), words 1-4 the first head's desktop rectangle and words 5-8 the second's.
        if (!fits(0, 36))
            return 0;
        std::memset(out, 0, 36);
        if (!own)
            return 1; // a plain adapter has one head
        const DisplayCard::HeadRect r = card.SecondHeadRect();
        Put(out, 0, c.heads == 2 ? 1 : 0);
        if (c.heads == 2) {
            const DisplayCard::DesktopMode mode = card.Mode();
            Put(out, 3, static_cast<std::uint32_t>(mode.width));
            Put(out, 4, static_cast<std::uint32_t>(mode.height));
        }
        Put(out, 5, static_cast<std::uint32_t>(r.left));
        Put(out, 6, static_cast<std::uint32_t>(r.top));
        Put(out, 7, static_cast<std::uint32_t>(r.right));
        Put(out, 8, static_cast<std::uint32_t>(r.bottom));
        return 1;
    }
    case CONTROL_SECOND_ALLOCATE:
        if (!fits(1, 4) || !second || e.secondHandle != 0)
            return 0; // one handle at a time
        e.secondHandle = 0x5C0 + param(0);
        Put(out, 0, e.secondHandle);
        return 1;
    case CONTROL_SECOND_FREE:
        if (!fits(1, 4) || !second || param(0) == 0 || param(0) != e.secondHandle)
            return 0;
        e.secondHandle = 0;
        Put(out, 0, 1);
        return 1;
    case CONTROL_SECOND_WINDOW:
        // Enabling names the handle in word 6; disabling too (its words 0 and 1 are 0).
        if (!fits(10, 4) || !second || param(6) == 0 || param(6) != e.secondHandle)
            return 0;
        for (int i = 0; i < 10; ++i)
            e.secondWindow[i] = param(i);
        ++e.secondWindows;
        Put(out, 0, 1);
        return 1;
    case CONTROL_SECOND_STATE:
        if (!fits(0, 4) || !second)
            return 0;
        Put(out, 0, e.secondMode);
        return 1;
    case CONTROL_SECOND_CONFIGURE:
        if (!fits(8, 8) || !second || (e.properties[0] != 0 && e.secondMode == 3))
            return 0;
        // Answered with the pitch the output now fetches: the one asked for, or its longest line.
        for (int i = 0; i < 8; ++i)
            e.secondConfig[i] = param(i);
        e.secondConfig[7] = std::min(param(7), c.secondLinePixels);
        Put(out, 0, 1);
        Put(out, 1, e.secondConfig[7]);
        return 1;
    default:
        return 0;
    }
}

int Escape(const char* deviceName, int escape, int cbInput, const char* input, int cbOutput, char* output) {
    const int device = DeviceIndex(deviceName);
    Machine& machine = Machine::PowerOn();
    if (device < 0 || device >= DeviceCount(machine) || cbInput < 0 || cbOutput < 0 || (cbInput > 0 && !input))
        return 0;
    // One driver for every device: its escape interface is the first card's.
    const sim::DisplayConfig& c = machine.Display().Config();
    switch (escape) {
    case ESCAPE_QUERYESCSUPPORT:
        if (cbInput < 4)
            return 0;
        if (Word(input, 0) == ESCAPE_QUERY)
            return c.escapes && !c.oldDriver ? static_cast<int>(QUERY_SIGNATURE) : 0;
        return Word(input, 0) == ESCAPE_CONTROL && c.escapes ? 1 : 0;
    case ESCAPE_QUERY:
        return Query(machine, device, cbInput, input, cbOutput, output);
    case ESCAPE_CONTROL: {
        if (!c.escapes || cbInput < 12)
            return 0;
        const std::uint32_t inSize = Word(input, 1), outSize = Word(input, 2);
        if (inSize != static_cast<std::uint32_t>(cbInput) || outSize != static_cast<std::uint32_t>(cbOutput) ||
            (cbOutput > 0 && output == nullptr) || (inSize - 12) % 4 != 0)
            return 0;
        return Control(machine, device, Word(input, 0), input + 12, static_cast<int>((inSize - 12) / 4), output,
                       cbOutput);
    }
    default:
        return 0;
    }
}

int CountedEscape(const char* deviceName, int escape, int cbInput, const char* input, int cbOutput, char* output) {
    const int result = Escape(deviceName, escape, cbInput, input, cbOutput, output);
    (result != 0 ? g_answered : g_refused).fetch_add(1);
    return result;
}

// The modes a card offers: the common sizes at 8 to 32 bits per pixel that fit half its frame buffer, and
// always the one it starts in and the one it is in.
constexpr DWORD kRefreshRate = 60;

std::vector<gdi::DisplayModeSetting> ModesOf(const DisplayCard& card) {
    static constexpr int kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768}, {1152, 864},
                                        {1280, 1024}, {1600, 1200}, {1920, 1200}};
    static constexpr int kDepths[] = {8, 16, 24, 32};
    std::vector<gdi::DisplayModeSetting> modes;
    auto add = [&](int w, int h, int bits) {
        for (const gdi::DisplayModeSetting& m : modes)
            if (m.width == w && m.height == h && m.bitsPerPixel == bits)
                return;
        modes.push_back({w, h, bits, 0, kRefreshRate});
    };
    const sim::DisplayConfig& c = card.Config();
    add(c.desktopWidth, c.desktopHeight, c.bitsPerPixel);
    for (const auto& size : kSizes)
        for (int bits : kDepths)
            if (static_cast<std::uint64_t>(size[0]) * size[1] * (bits / 8) <= card.FrameBufferSize() / 2)
                add(size[0], size[1], bits);
    const DisplayCard::DesktopMode now = card.Mode();
    add(now.width, now.height, now.bitsPerPixel);
    return modes;
}

// The card behind a display name (null: the primary, the first card).
DisplayCard* CardOfName(const char* device) {
    Machine& machine = Machine::PowerOn();
    return CardOfDevice(machine, device == nullptr || *device == '\0' ? 0 : DeviceIndex(device));
}

bool ModeOf(const char* device, int which, gdi::DisplayModeSetting* out) {
    const DisplayCard* card = CardOfName(device);
    if (card == nullptr)
        return false;
    if (which == -1) {
        const DisplayCard::DesktopMode m = card->Mode();
        *out = {m.width, m.height, m.bitsPerPixel, card->DisplayFlags(), kRefreshRate};
        return true;
    }
    if (which == -2) {
        const sim::DisplayConfig& c = card->Config();
        *out = {c.desktopWidth, c.desktopHeight, c.bitsPerPixel, 0, kRefreshRate};
        return true;
    }
    const std::vector<gdi::DisplayModeSetting> modes = ModesOf(*card);
    if (which < 0 || static_cast<std::size_t>(which) >= modes.size())
        return false;
    *out = modes[static_cast<std::size_t>(which)];
    return true;
}

// Only the interlaced flag and the one refresh rate are the card's to give.
bool SetMode(const char* device, const gdi::DisplayModeSetting& setting) {
    DisplayCard* card = CardOfName(device);
    if (card == nullptr || (setting.displayFlags & ~DWORD{DM_INTERLACED}) != 0 ||
        (setting.frequency != 0 && setting.frequency != kRefreshRate))
        return false;
    for (const gdi::DisplayModeSetting& m : ModesOf(*card)) {
        if (m.width == setting.width && m.height == setting.height && m.bitsPerPixel == setting.bitsPerPixel) {
            card->SetMode(setting.width, setting.height, setting.bitsPerPixel, setting.displayFlags);
            return true;
        }
    }
    return false;
}

// Installed while the library is loaded: GDI must not keep a hook into an unloaded library.
struct AutoInstall {
    AutoInstall() { InstallEscapeDriver(); }
    ~AutoInstall() {
        gdi::SetDisplayEscapeHook(nullptr);
        gdi::SetDisplayModeDriver({});
    }
} g_autoInstall;

} // namespace

void InstallEscapeDriver() {
    gdi::SetDisplayEscapeHook(&CountedEscape);
    gdi::SetDisplayModeDriver({&ModeOf, &SetMode});
}

EscapeCounters EscapeCountersForTesting() {
    return {g_answered.load(), g_refused.load()};
}

} // namespace telvio::display
