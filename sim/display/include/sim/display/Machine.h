// The simulated machine of a process: the display card and the Veltrane card fitted to it, registered with the
// kernel's hardware routing (PCI functions, register windows, the frame buffer as device memory, the
// interrupt line), with the board's field clock running.
//
// TelvioSimPowerOn() (or Machine::PowerOn()) builds it once per process; later calls return the same
// machine. Tests choose another configuration with SetMachineConfigForTesting before the first power-on; a
// test asking for the machine already on gets it, so the tests of one process can share it.
#pragma once

#include "sim/board/Board.h"
#include "sim/display/DisplayCard.h"

#include <cstdint>
#include <memory>
#include <optional>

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
    // The machine of the prefix: "card = timeshift" in prefix/signal/machine.ini gives TimeShift(), anything
    // else (or no file) the main road.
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

private:
    explicit Machine(MachineConfig config);

    MachineConfig config_;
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

// Before the first power-on, or asking for the machine already on (down to its world); false when another
// machine is already on or the card cannot exist (a chip
// generation other than 4 to 6, other than one or two heads, a second card beside a first without a board or
// with its board on the first board's interrupt line).
bool SetMachineConfigForTesting(const MachineConfig& config);

} // namespace telvio::sim

extern "C" void TelvioSimPowerOn();
