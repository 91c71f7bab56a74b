/*
 * Builds the one simulated machine of the process, hands it out and takes it down. PowerOn picks
 * the test's configuration or the one from machine.ini; the constructor puts the display cards on
 * the bus, then the boards, and starts the field clocks last, and the destructor undoes this in a
 * careful order. Interrupts go from a board through ServiceInterrupt to the callbacks of its
 * card's hook. The power lock serialises building and removal, while g_machine is read without it.
 * Removal is refused while drivers, mapped ranges, callbacks, locked surfaces or interrupt
 * routines hold the machine.
 */
#include "sim/display/Machine.h"

#include "ntkernel/hal.h"
#include "ntkernel/kernel.h"
#include "win32/prefix.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace telvio::sim {

namespace {

namespace hal = telvio::ntkernel::hal;

// Guards building, removal and g_testConfig. The list of loaded drivers is read before taking it,
// never under it, because a loading driver takes this lock while the loader's is held.
std::mutex g_powerLock;
// Written under the power lock but read without it, so it may only point to a fully built machine.
std::atomic<Machine*> g_machine{nullptr};
// Empty means that the next power-on reads machine.ini.
std::optional<MachineConfig> g_testConfig;
std::uint64_t g_machinesBuilt = 0; // under the power lock
// Shared by the threads outside the drivers that use the machine; taken whole while it goes.
std::shared_mutex g_lifeLock;

// The display card's own configuration space (the frame buffer in BAR 0), guarded for the bus's callers.
struct DisplayPci {
    std::mutex lock;
    std::unique_ptr<PciConfig> space;
};
// Allocated once and never freed, so its locks outlive static destruction and serve each later
// machine. `card` must be 0 or 1.
DisplayPci& TheDisplayPci(int card = 0) {
    static DisplayPci* pci = new DisplayPci[2];
    return pci[card];
}

// A BAR's size must be a power of two: 0x3000 bytes take 0x4000. The smallest answer is 0x1000,
// and doubling stops at 0x80000000, where another shift would give 0.
std::uint32_t PowerOfTwoAtLeast(std::size_t n) {
    std::uint32_t p = 0x1000;
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "simulated machine: %s\n", what);
    std::abort();
}

} // namespace

// The generation picks the hex digit, the flags its value: generation 6 with a = 0x28 gives 4 *
// 0x100 = 0x400. Any other generation than 4 to 6 has no route.
std::uint32_t CodecRoute(int generation, std::uint32_t a, std::uint32_t b) {
    std::uint32_t scale = generation == 4 ? 1 : generation == 5 ? 0x10 : generation == 6 ? 0x100 : 0;
    if (scale == 0)
        return 0;
    // The order decides. Both bits of `a` must be tested before 0x08 alone, and b's 0x08 wins over
    // a lone 0x20 in `a`, giving 8 and not 2.
    if ((a & 0x08) && (a & 0x20))
        return 4 * scale;
    if (a & 0x08)
        return 1 * scale;
    if (b & 0x08)
        return 8 * scale;
    if (a & 0x20)
        return 2 * scale;
    return 0;
}

// The inverted routes are those with digit 1 or 4, which CodecRoute gives exactly when `a` has
// 0x08. Digits 2 and 8, and no route, are not inverted.
bool CodecRouteInverted(std::uint32_t route) {
    switch (route) {
    case 1:
    case 4:
    case 0x10:
    case 0x40:
    case 0x100:
    case 0x400:
        return true;
    default:
        return false;
    }
}

// The member defaults are the main road, and the other configurations start from them too, so a
// changed default reaches all of them.
MachineConfig MachineConfig::MainRoad() {
    return MachineConfig{};
}

MachineConfig MachineConfig::TimeShift() {
    MachineConfig m;
    // ORed in, so the default bits stay. CodecRoute tests only 0x08 of this word, so the codec
    // route remains the main road's.
    m.display.featureWord0 |= 0x80;
    return m;
}

MachineConfig MachineConfig::Load() {
    std::ifstream in(win32::PrefixRoot() + "/signal/machine.ini");
    std::string line;
    bool timeShift = false, noBoard = false;
    std::uint16_t chip = 0;
    // A missing file fails the first read and leaves the main road. At most 64 lines are read, and
    // a later chip line replaces an earlier one.
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        // Case, spaces, tabs and carriage returns do not count: "Card = TimeShift" becomes
        // "card=timeshift". The whole line must then match, so trailing text makes it ignored.
        std::string compact;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r')
                compact += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // One to four hexadecimal digits must follow, so stoul cannot throw and the value fits 16
        // bits. A value of 0 means the generation's own chip, as if the line were absent.
        static const std::string kChip = "displaychip=0x";
        if (compact == "card=timeshift") {
            timeShift = true;
        } else if (compact == "card=none") {
            noBoard = true;
        } else if (compact.rfind(kChip, 0) == 0 && compact.size() > kChip.size() &&
                   compact.size() <= kChip.size() + 4 &&
                   compact.find_first_not_of("0123456789abcdef", kChip.size()) == std::string::npos) {
            // A value that is no 16-bit hexadecimal number leaves the generation's own chip.
            chip = static_cast<std::uint16_t>(std::stoul(compact.substr(kChip.size()), nullptr, 16));
        }
    }
    // The settings combine: a file with both card lines gives the time shift display card without
    // a board.
    MachineConfig m = timeShift ? TimeShift() : MainRoad();
    m.display.chip = chip;
    m.boardFitted = !noBoard;
    return m;
}

MachineConfig MachineConfig::Pal() {
    MachineConfig m;
    m.display.featureWord1 = 0x98; // flag A: route 0x100, inverted ports
    m.display.featureWord0 = 0x00;
    m.board.decoderVariant = 0;
    m.board.audioProcessorVersion = 10; // audio type 1: the tuner at 0xC2 is type 6
    m.board.tunerIntermediateHz = 38'900'000;
    m.board.composite = LocalSource("CAMERA 1", VideoStandard::PalBG);
    // Takes the board's configuration as it stands here, so the fields above must be set first.
    m.board.description = BoardDescription(m.board, "VT2-0000002");
    return m;
}

MachineConfig MachineConfig::Secam() {
    MachineConfig m;
    m.display.generation = 5;
    // Without 0x08 or 0x20 here, the flag in featureWord0 decides: 8 * 0x10 = 0x80, a route
    // without inversion.
    m.display.featureWord1 = 0x90;
    m.display.featureWord0 = 0x08; // route 0x80
    m.board.decoderVariant = 0;
    m.board.tunerAddress = 0xC6; // with audio type 1: tuner type 3
    m.board.audioProcessorVersion = 10;
    m.board.tunerIntermediateHz = 38'900'000;
    m.board.composite = LocalSource("CAMERA 1", VideoStandard::SecamL);
    m.board.description = BoardDescription(m.board, "VT2-0000003");
    return m;
}

MachineConfig MachineConfig::Generation4() {
    MachineConfig m;
    m.display.generation = 4;
    // 0x38 has both 0x08 and 0x20, which is digit 4, and generation 4 scales it by 1.
    m.display.featureWord1 = 0x38; // route 4, inverted ports; no tuner flag
    m.display.featureWord0 = 0x00;
    m.board.tunerFitted = false;
    m.board.audioProcessorFitted = false;
    m.board.audioSwitchFitted = false;
    m.board.description = BoardDescription(m.board, "VT2-0000004");
    return m;
}

// `chips` is stored unchecked; MakeBoard needs at least one, since it uses the first register
// window.
MachineConfig MachineConfig::MultiChip(int chips) {
    MachineConfig m;
    // Reaches the driver as 0xA0 in the device record, the revision shifted left by 5.
    m.display.boardRevision = 5;
    m.display.featureWord1 = 0x10;
    m.display.featureWord0 = 0x08;
    m.board.boardType = 5;
    m.board.chipCount = chips;
    m.board.tunerFitted = false;
    m.board.audioProcessorFitted = false;
    m.board.audioSwitchFitted = false;
    m.board.input4 = LocalSource("DECK 4", VideoStandard::NtscM);
    m.board.input5 = LocalSource("DECK 5", VideoStandard::NtscM);
    m.board.description = BoardDescription(m.board, "VT2-0000005");
    return m;
}

namespace {

// Puts a display card's frame buffer and configuration space on the bus.
std::unique_ptr<DisplayCard> MakeDisplayCard(const DisplayConfig& config, int card, std::uint32_t pciDevice,
                                             const char* name) {
    const std::size_t fbSize = config.frameBufferSize;
    // The memory belongs to the kernel layer: the card only borrows it, and ~Machine gives it back
    // with RemoveRange after the card is gone.
    auto* fb = static_cast<std::uint8_t*>(hal::AddDeviceMemory(name, fbSize, true));
    if (fb == nullptr)
        Fail("no memory below 4 GiB for the frame buffer");
    auto display =
        std::make_unique<DisplayCard>(config, fb, fbSize, [](std::uint64_t physical, std::size_t length, bool writes) {
            return hal::ResolveDma(physical, length, writes);
        });
    {
        // Filled before the function goes on the bus, because the handlers below use `space`
        // without a null check.
        DisplayPci& pci = TheDisplayPci(card);
        std::lock_guard<std::mutex> guard(pci.lock);
        pci.space = std::make_unique<PciConfig>(
            PciIdentity{kDisplayVendorId, DisplayDeviceId(config), 0x01, 0x03, 0x00, 0x00, kDisplayVendorId, 0x0001});
        pci.space->SetBar(0, display->FrameBufferAddress(), PowerOfTwoAtLeast(fbSize));
    }
    // The handlers capture the card's index and look the space up under its lock at each access,
    // so they hold no pointer to the display card.
    hal::AddPciFunction(0, pciDevice, 0,
                        {[card](ULONG offset, BYTE* data, ULONG length) {
                             DisplayPci& pci = TheDisplayPci(card);
                             std::lock_guard<std::mutex> guard(pci.lock);
                             pci.space->Read(offset, data, length);
                         },
                         [card](ULONG offset, const BYTE* data, ULONG length) {
                             DisplayPci& pci = TheDisplayPci(card);
                             std::lock_guard<std::mutex> guard(pci.lock);
                             pci.space->Write(offset, data, length);
                         }});
    return display;
}

// Builds a board for a display card: its register windows and configuration space on the bus, its fields
// going to the card's video port, its interrupt line raised. Returns the chip 0 window in `apertures`.
std::unique_ptr<Board> MakeBoard(BoardConfig boardConfig, const DisplayConfig& displayConfig, World world,
                                 DisplayCard& display, std::uint32_t pciDevice, const std::string& name,
                                 std::vector<std::uint32_t>& apertures) {
    // Overrides whatever the caller configured: the inversion follows the display card's flags.
    // Only this copy changes, so Machine::Config() still shows the value asked for.
    boardConfig.codecPortsInverted = CodecRouteInverted(
        CodecRoute(displayConfig.generation, displayConfig.featureWord1, displayConfig.featureWord0));
    auto made = std::make_unique<Board>(boardConfig, std::move(world));
    // The handlers below keep this raw pointer while the caller owns the board, so no register
    // access may come after the board is destroyed. HardwareHolders reports a window that is still
    // mapped.
    Board* board = made.get();
    for (int chip = 0; chip < board->Config().chipCount; ++chip) {
        ULONG_PTR base = hal::AddRegisterWindow(name + std::to_string(chip), CaptureChip::kWindowSize,
                                                {[board, chip](ULONG offset, ULONG width) {
                                                     return board->ReadRegister(chip, offset, static_cast<int>(width));
                                                 },
                                                 [board, chip](ULONG offset, ULONG width, ULONG value) {
                                                     board->WriteRegister(chip, offset, static_cast<int>(width), value);
                                                 }});
        if (base == 0)
            Fail("no address space below 4 GiB for a register window");
        board->SetBarAddress(chip, static_cast<std::uint32_t>(base));
        // Pushed in chip order, so the index in `apertures` is the chip number, which
        // ApertureAddress relies on.
        apertures.push_back(static_cast<std::uint32_t>(base));
    }
    hal::AddPciFunction(
        0, pciDevice, 0,
        {[board](ULONG offset, BYTE* data, ULONG length) { board->ReadPciConfig(offset, data, length); },
         [board](ULONG offset, const BYTE* data, ULONG length) { board->WritePciConfig(offset, data, length); }});
    board->SetFrameBuffer(display.FrameBuffer(), display.FrameBufferSize());
    board->SetFieldSink(&display.Port());
    const ULONG line = board->Config().interruptLine;
    // The line is copied into the raiser, so raising does not go back to the board's
    // configuration.
    board->SetInterruptRaiser([line] { return hal::RaiseInterrupt(line); });
    display.FitBoard(board, apertures[0], static_cast<std::uint8_t>(line));
    return made;
}

} // namespace

// Runs only from PowerOn, under the power lock, which protects the counter; the first machine gets
// serial 1.
Machine::Machine(MachineConfig config) : config_(std::move(config)), serial_(++g_machinesBuilt) {
    display_ = MakeDisplayCard(config_.display, 0, kDisplayPciDevice, "display frame buffer");
    if (config_.secondCard) {
        second_ = std::make_unique<Second>();
        second_->display =
            MakeDisplayCard(config_.secondCard->display, 1, kSecondDisplayPciDevice, "second display frame buffer");
    }
    // Loaded once, so both boards receive the same stations. world_ keeps the result because
    // config_.world stays empty when none was given, and a later comparison needs the real one.
    World world = config_.world ? *config_.world : World::Load();
    world_ = world;
    if (!config_.boardFitted)
        display_->FitBoard(nullptr, 0, 0);
    else
        board_ = MakeBoard(config_.board, config_.display, world, *display_, kBoardPciDevice, "Veltrane capture chip ",
                           apertures_);
    // A second card always gets a board, so code that finds second_ after construction uses its
    // board without a null check.
    if (second_)
        second_->board = MakeBoard(config_.secondCard->board, config_.secondCard->display, world, *second_->display,
                                   kSecondBoardPciDevice, "second Veltrane capture chip ", second_->apertures);
    // Clocks start only when both cards are wired, so the first field and interrupt find their
    // port, hook and line in place.
    if (board_)
        board_->Start();
    if (second_)
        second_->board->Start();
}

Machine::~Machine() {
    // Off the bus: the boards stop and go before the memory they write, the frame buffers last.
    std::vector<std::uint32_t> windows = apertures_;
    // Addresses are copied now because the cards and the second window list are destroyed before
    // their ranges are removed.
    std::vector<std::uint32_t> buffers = {display_->FrameBufferAddress()};
    if (second_) {
        windows.insert(windows.end(), second_->apertures.begin(), second_->apertures.end());
        buffers.push_back(second_->display->FrameBufferAddress());
    }
    // Stops the field clocks first, before the parts that the fields go to are taken apart.
    PowerOff();
    // The cards' interrupt interfaces switch their boards' sources: they let go of the boards first.
    display_->FitBoard(nullptr, 0, 0);
    if (board_)
        hal::RemovePciFunction(0, kBoardPciDevice, 0);
    board_.reset();
    if (second_) {
        second_->display->FitBoard(nullptr, 0, 0);
        hal::RemovePciFunction(0, kSecondBoardPciDevice, 0);
        second_->board.reset();
    }
    for (std::uint32_t base : windows)
        hal::RemoveRange(base);
    hal::RemovePciFunction(0, kDisplayPciDevice, 0);
    if (second_)
        hal::RemovePciFunction(0, kSecondDisplayPciDevice, 0);
    second_.reset();
    display_.reset();
    for (std::uint32_t base : buffers)
        hal::RemoveRange(base);
    // Drops only the configuration spaces, after their functions left the bus; the locks stay for
    // the next machine.
    for (int card = 0; card < 2; ++card) {
        DisplayPci& pci = TheDisplayPci(card);
        std::lock_guard<std::mutex> guard(pci.lock);
        pci.space.reset();
    }
}

// Machine's destructor is private and this friend is the way to it, so that removal goes through
// PowerOffLocked and its check for holders.
struct MachineOwner {
    static void Delete(Machine* m) { delete m; }
};

Machine& Machine::PowerOn() {
    // The machine on is answered without the power lock: its users call here under their own locks (a surface's
    // blit under the port's), and the power lock's holder takes those locks to look for holders.
    if (Machine* m = g_machine.load())
        return *m;
    std::lock_guard<std::mutex> guard(g_powerLock);
    // Looked at again because another thread may have built the machine while this one waited; a
    // second would claim the same PCI slots.
    if (Machine* m = g_machine.load())
        return *m;
    auto* m = new Machine(g_testConfig ? *g_testConfig : MachineConfig::Load());
    // Published only after the constructor returns, so a reader without the lock never sees a
    // half-built machine. Code run during construction still gets null from Get().
    g_machine.store(m);
    // Its clock stops at exit, before the kernel goes away.
    static bool atExit = false;
    // Registered once however many machines are built: the handler stops whichever is on at exit,
    // and does nothing when none is.
    if (!atExit) {
        atExit = true;
        std::atexit([] {
            if (Machine* on = g_machine.load())
                on->PowerOff();
        });
    }
    return *m;
}

// Removal takes this lock exclusively, so it waits for each holder. Take the hold before calling
// Get(): a pointer fetched earlier may already be gone.
std::shared_lock<std::shared_mutex> Machine::Hold() {
    return std::shared_lock<std::shared_mutex>(g_lifeLock);
}

// Null as well after a test took the machine off, until the next power-on.
Machine* Machine::Get() {
    return g_machine.load();
}

// The 0 past the last chip also ends the loop over chips in HardwareHolders.
std::uint32_t Machine::ApertureAddress(int chip) const {
    if (chip < 0 || chip >= static_cast<int>(apertures_.size()))
        return 0;
    return apertures_[static_cast<std::size_t>(chip)];
}

std::uint32_t Machine::ApertureAddress(int card, int chip) const {
    if (card == 0)
        return ApertureAddress(chip);
    if (card != 1 || !second_ || chip < 0 || chip >= static_cast<int>(second_->apertures.size()))
        return 0;
    return second_->apertures[static_cast<std::size_t>(chip)];
}

DisplayCard* Machine::Card(int card) {
    if (card == 0)
        return display_.get();
    return card == 1 && second_ ? second_->display.get() : nullptr;
}

Board* Machine::BoardOf(int card) {
    if (card == 0)
        return board_.get();
    return card == 1 && second_ ? second_->board.get() : nullptr;
}

DisplayCard* Machine::CardOfAperture(std::uint32_t aperture0) {
    // A card without a board reports 0 as its aperture, so 0 is ruled out before comparing.
    for (int card = 0; card < CardCount(); ++card)
        if (aperture0 != 0 && ApertureAddress(card, 0) == aperture0)
            return Card(card);
    return nullptr;
}

std::uint8_t Machine::InterruptLine() const {
    return board_ ? board_->Config().interruptLine : 0;
}

bool Machine::ServiceInterrupt() {
    return ServiceInterrupt(0);
}

void Machine::InterruptServiced() {
    InterruptServiced(0);
}

void Machine::ConnectInterruptRoutine(bool connected) {
    ConnectInterruptRoutine(0, connected);
}

bool Machine::ServiceInterrupt(int card) {
    Board* board = BoardOf(card);
    if (board == nullptr)
        return false;
    InterruptEvent e;
    if (!board->TakeInterrupt(&e))
        return false;
    // The number of callbacks called is ignored: the interrupt was this board's even if none
    // wanted it, so the answer is still true. Callbacks run on this thread, under the hook's lock.
    Card(card)->Hook().Dispatch(e.bits, e.parity);
    return true;
}

void Machine::InterruptServiced(int card) {
    if (Board* board = BoardOf(card))
        board->AcknowledgeInterrupt();
}

void Machine::ConnectInterruptRoutine(int card, bool connected) {
    if (Board* board = BoardOf(card))
        board->SetInterruptConsumer(connected);
}

// Stops the clocks and nothing more: boards, register windows and g_machine stay until the machine
// is destroyed.
void Machine::PowerOff() {
    if (board_)
        board_->Stop();
    if (second_)
        second_->board->Stop();
}

namespace {

// What holds the machine besides the drivers; under the power lock.
std::string HardwareHolders(Machine& m) {
    std::string holders;
    auto add = [&](const std::string& holder) { holders += (holders.empty() ? "" : "; ") + holder; };
    auto views = [&](std::uint32_t base) {
        hal::RangeInfo info;
        // Only a range with views counts; one that is merely registered on the bus does not hold
        // the machine.
        if (base != 0 && hal::FindRange(base, 1, &info) && info.ioMappings > 0)
            add("\"" + info.name + "\" is mapped (" + std::to_string(info.ioMappings) + " views)");
    };
    for (int card = 0; card < m.CardCount(); ++card) {
        DisplayCard& c = *m.Card(card);
        const std::string which = "card " + std::to_string(card + 1);
        views(c.FrameBufferAddress());
        for (int chip = 0; m.ApertureAddress(card, chip) != 0; ++chip)
            views(m.ApertureAddress(card, chip));
        // Disabled registrations hold it too, since the list is counted whatever its state.
        if (std::size_t n = c.Hook().RegistrationsForTesting().size())
            add(which + ": " + std::to_string(n) + " field callbacks are registered");
        if (c.Port().CpuHoldsForTesting() != 0)
            add(which + ": a surface in its frame buffer is locked");
        if (Board* b = m.BoardOf(card); b != nullptr && b->InterruptConsumerConnected())
            add(which + ": an interrupt routine is connected to its board");
    }
    return holders;
}

std::string DriverHolders() {
    std::string holders;
    for (const ntkernel::LoadedService& driver : ntkernel::LoadedDriversForTesting())
        holders += (holders.empty() ? "driver " : "; driver ") + driver.service + " is loaded" +
                   (driver.openHandles ? " (a handle to its device is open)" : "");
    return holders;
}

// Takes the machine off when nothing holds it; the power lock is held, `drivers` read before it was taken
// (a loading driver takes the power lock under the loader's).
bool PowerOffLocked(const std::string& drivers, std::string* holder) {
    Machine* on = g_machine.load();
    if (on == nullptr)
        return true;
    std::string holders = drivers;
    const std::string hardware = HardwareHolders(*on);
    if (!hardware.empty())
        holders += (holders.empty() ? "" : "; ") + hardware;
    // `holder` is written only on refusal; when the machine goes, the caller's string stays as it
    // was.
    if (!holders.empty()) {
        if (holder != nullptr)
            *holder = holders;
        return false;
    }
    // Waits for the threads that hold the machine, then clears the pointer before deleting, so a
    // thread that takes its hold afterwards finds null.
    std::unique_lock<std::shared_mutex> life(g_lifeLock);
    g_machine.store(nullptr);
    MachineOwner::Delete(on);
    return true;
}

} // namespace

std::string Machine::HoldersForTesting() {
    // Read before the power lock, in the same order as the two functions below.
    std::string holders = DriverHolders();
    std::lock_guard<std::mutex> guard(g_powerLock);
    const std::string hardware = HardwareHolders(*this);
    if (!hardware.empty())
        holders += (holders.empty() ? "" : "; ") + hardware;
    return holders;
}

bool PowerOffMachineForTesting(std::string* holder) {
    const std::string drivers = DriverHolders();
    std::lock_guard<std::mutex> guard(g_powerLock);
    if (!PowerOffLocked(drivers, holder))
        return false;
    // Reached only when no machine is on any more; after a refusal the chosen configuration stays
    // with the running machine.
    g_testConfig.reset();
    return true;
}

bool SetMachineConfigForTesting(const MachineConfig& config, std::string* holder) {
    const DisplayConfig& d = config.display;
    // The second head's size must be positive even on a card with one head.
    if (d.generation < 4 || d.generation > 6 || d.heads < 1 || d.heads > 2 || d.secondHeadWidth <= 0 ||
        d.secondHeadHeight <= 0)
        return false; // not a card that exists
    if (config.secondCard) {
        const DisplayConfig& s = config.secondCard->display;
        if (!config.boardFitted || s.generation < 4 || s.generation > 6 || s.heads != 1 ||
            config.secondCard->board.interruptLine == config.board.interruptLine)
            return false; // the k-th board sits on the k-th card, one head on the second; no line shared
    }
    const std::string drivers = DriverHolders();
    std::lock_guard<std::mutex> guard(g_powerLock);
    if (Machine* on = g_machine.load()) {
        // A config without a world means the prefix's world, as at power-on.
        MachineConfig asked = config;
        // Both copies get an explicit world before comparing: with one side empty, a machine
        // running the prefix's world would look different from a request for that same world.
        MachineConfig running = on->Config();
        asked.world = config.world ? *config.world : World::Load();
        running.world = on->GetWorld();
        // The matching machine stays on with its serial, and g_testConfig is left as it was.
        if (asked == running)
            return true;
        std::string why;
        if (!PowerOffLocked(drivers, &why)) {
            std::fprintf(stderr, "simulated machine: another machine was asked for, but the one on is held: %s\n",
                         why.c_str());
            if (holder != nullptr)
                *holder = why;
            return false;
        }
    }
    // Only stored: the next PowerOn builds it. An empty world stays empty here and is loaded then.
    g_testConfig = config;
    return true;
}

} // namespace telvio::sim

extern "C" void TelvioSimPowerOn() {
    telvio::sim::Machine::PowerOn();
}

extern "C" int TelvioSimPowerOffForTesting(char* holder, std::size_t size) {
    std::string why;
    const bool off = telvio::sim::PowerOffMachineForTesting(&why);
    // snprintf cuts a long text to `size` and still terminates it. On success `why` is empty, so
    // the caller's buffer becomes an empty string.
    if (holder != nullptr && size > 0)
        std::snprintf(holder, size, "%s", why.c_str());
    return off ? 1 : 0;
}
