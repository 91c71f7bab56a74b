// The simulated machine of a process: the display card and the Veltrane card fitted to it, registered with the
// kernel's hardware routing (PCI functions, register windows, the frame buffer as device memory, the
// interrupt line), with the board's field clock running.
//
// TelvioSimPowerOn() (or Machine::PowerOn()) builds it; later calls return the same machine until a test takes
// it off. Tests choose another configuration with SetMachineConfigForTesting: before the power-on it is kept
// for it; a test asking for the machine already on gets it; one asking for another replaces the machine when
// nothing holds it (no driver loaded, no view of its ranges, no callback or interrupt routine hooked to it, no
// surface locked in its frame buffer), and is refused, naming the holder, while something does.
#pragma once

#include "sim/board/Board.h"
#include "sim/display/DisplayCard.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace telvio::sim {

// Where the machine puts things on PCI bus 0.
inline constexpr std::uint32_t kDisplayPciDevice = 1;
inline constexpr std::uint32_t kBoardPciDevice = 2;
// A second display card with its capture board, when the machine has one.
inline constexpr std::uint32_t kSecondDisplayPciDevice = 3;
inline constexpr std::uint32_t kSecondBoardPciDevice = 4;

// A second display card carrying a capture board of its own (its own frame buffer, PCI functions, register
// windows and interrupt line).
struct SecondCardConfig {
    DisplayConfig display;
    BoardConfig board = DefaultBoardConfig();

    bool operator==(const SecondCardConfig&) const = default;
};

struct MachineConfig {
    bool boardFitted = true;
    BoardConfig board = DefaultBoardConfig();
    DisplayConfig display;
    std::optional<World> world; // none: World::Load()
    // A second card and board; its board's interrupt line must differ from the first's.
    std::optional<SecondCardConfig> secondCard;

    // The configurations worth simulating.
    static MachineConfig MainRoad();           // generation 6, decoder variant 1, US tuner, NTSC
    static MachineConfig Pal();                // generation 6, decoder variant 0, codec ports inverted, PAL tuner
    static MachineConfig Secam();              // generation 5, French tuner, SECAM camera
    static MachineConfig Generation4();        // no tuner, no audio processor
    static MachineConfig MultiChip(int chips); // board type 5 with inputs 4 and 5
    static MachineConfig TimeShift();          // the main road with the second-family chip that carries time shift
    // The machine of the prefix: "card = timeshift" in prefix/signal/machine.ini gives TimeShift(), "card = none"
    // the main road's display card without the board, anything else (or no file) the main road.
    static MachineConfig Load();

    bool operator==(const MachineConfig&) const = default;
};

// The codec route the board's wiring follows from the display chip and its flag words (0: no codec).
std::uint32_t CodecRoute(int generation, std::uint32_t flagA, std::uint32_t flagB);
bool CodecRouteInverted(std::uint32_t route);

class Machine {
public:
    static Machine& PowerOn();
    static Machine* Get(); // null before the first power-on

    Board* GetBoard() { return board_.get(); } // null without a board
    DisplayCard& Display() { return *display_; }
    const MachineConfig& Config() const { return config_; }
    // Which machine of the process this is (1 the first built, never reused): a layer that keeps state of the
    // machine's cards tells by it that the machine was replaced.
    std::uint64_t Serial() const { return serial_; }
    const World& GetWorld() const { return world_; } // the stations its boards receive

    // The display cards in bus order (1 or 2) and the board each carries (null: none).
    int CardCount() const { return second_ ? 2 : 1; }
    DisplayCard* Card(int card);
    Board* BoardOf(int card);
    // The card whose capture board has its chip 0 registers at `aperture0`; null when none has.
    DisplayCard* CardOfAperture(std::uint32_t aperture0);

    std::uint32_t ApertureAddress(int chip) const; // 0 for a chip the board does not have
    std::uint32_t ApertureAddress(int card, int chip) const;
    std::uint8_t InterruptLine() const;

    // The display driver's interrupt routine: takes the board's interrupt status and calls the hook's
    // callbacks; false when nothing was pending (not this device's interrupt).
    bool ServiceInterrupt();
    // Its deferred routine, after every deferred routine the callbacks queued: the board may go on.
    void InterruptServiced();
    // Whether such an interrupt routine is connected.
    void ConnectInterruptRoutine(bool connected);
    // The same for the board of card `card` (its own line and the card's interrupt interface).
    bool ServiceInterrupt(int card);
    void InterruptServiced(int card);
    void ConnectInterruptRoutine(int card, bool connected);

    // Stops the field clock (at process exit).
    void PowerOff();

    // Keeps the machine from being taken off while held: for the threads outside the drivers that use it
    // (the sound card's line in).
    static std::shared_lock<std::shared_mutex> Hold();

    // What holds the machine on (drivers, views of its ranges, hooked callbacks, locked surfaces), one
    // holder a line; empty when nothing does.
    std::string HoldersForTesting();

private:
    explicit Machine(MachineConfig config);
    ~Machine();
    friend struct MachineOwner;

    MachineConfig config_;
    std::uint64_t serial_ = 0;
    World world_;
    std::unique_ptr<DisplayCard> display_;
    std::unique_ptr<Board> board_;
    std::vector<std::uint32_t> apertures_;
    struct Second {
        std::unique_ptr<DisplayCard> display;
        std::unique_ptr<Board> board;
        std::vector<std::uint32_t> apertures;
    };
    std::unique_ptr<Second> second_;
};

// The machine the next power-on builds. The machine on stays when it is the one asked for (down to its world),
// and is taken off when it is another and nothing holds it. False, with why in `holder` (and on stderr), when
// something holds another machine on; false too when the card cannot exist (a chip generation other than 4 to
// 6, other than one or two heads, a second card beside a first without a board or with its board on the first
// board's interrupt line).
bool SetMachineConfigForTesting(const MachineConfig& config, std::string* holder = nullptr);

// Takes the machine off the bus (its boards stopped, its PCI functions, register windows and frame buffers
// removed) and forgets the configuration a test chose, so that the next power-on builds the prefix's machine.
// False, naming the holder, while something holds it; true when no machine is on.
bool PowerOffMachineForTesting(std::string* holder = nullptr);

} // namespace telvio::sim

extern "C" void TelvioSimPowerOn();
// For the test harness after each test, after the drivers went: PowerOffMachineForTesting; the holder, if any,
// is written to `holder`.
extern "C" int TelvioSimPowerOffForTesting(char* holder, std::size_t size);
