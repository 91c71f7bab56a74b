// The hardware routing: register windows, device memory and ports registered by the simulated devices, the
// register and port accessors, I/O-space mappings, PCI configuration space and the DMA resolver.
#include "internal.h"

#include "ntkernel/hal.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace telvio::ntkernel::detail {
namespace {

// One registered stretch of addresses or ports; for ports, base is the first port number. After
// registration only ioMappings changes, so the other fields may be read without the hardware lock.
// The shared pointer keeps the handlers alive for an access in progress while the range is
// removed.
struct Range {
    std::string name;
    hal::RangeKind kind;
    std::uintptr_t base;
    SIZE_T size;
    hal::RegisterHandlers handlers;
    // Counts MmMapIoSpace calls not yet undone, for the whole range and not per address. Guarded
    // by Hardware::lock.
    int ioMappings = 0;
};
using RangePtr = std::shared_ptr<Range>;

struct PciFunction {
    telvio::ntkernel::hal::PciConfigHandlers handlers;
};

// The routing tables shared by all threads. The lock guards everything but generation, which is
// atomic so that register accesses can test their cached range without locking.
struct Hardware {
    std::mutex lock;
    std::map<std::uintptr_t, RangePtr> memory; // register windows and device memory, by base
    std::map<ULONG, RangePtr> ports;           // by first port
    // Raised on every change to memory, which makes all threads' cached ranges stale. It starts at
    // 1 so that a new RangeCache, at 0, does not match.
    std::atomic<std::uint64_t> generation{1};
    std::map<ULONG, PciFunction> pci; // bus << 8 | device << 3 | function
    std::vector<DmaFault> dmaFaults;
};

// Allocated once and not destroyed, so it can still be used while the process exits.
Hardware& TheHardware() {
    static Hardware* hardware = new Hardware;
    return *hardware;
}

struct RangeCache {
    std::uint64_t generation = 0;
    RangePtr range;
};

// Finds the range holding an address, first in a per-thread cache of the last hit, then in the map
// under the lock. Repeated accesses to one device thus take no lock. Misses are not cached. The
// caller must not hold the hardware lock.
RangePtr FindMemoryRange(std::uintptr_t address) {
    Hardware& h = TheHardware();
    thread_local RangeCache cache;
    // Loaded before the lock is taken. If the map changes in between, the hit is stored under the
    // older number and is simply looked up again next time; loading it later could mark an
    // outdated range as current.
    std::uint64_t generation = h.generation.load(std::memory_order_acquire);
    if (cache.generation == generation && cache.range && address >= cache.range->base &&
        address < cache.range->base + cache.range->size)
        return cache.range;
    std::lock_guard<std::mutex> guard(h.lock);
    // upper_bound gives the first range starting above the address, so the one before it is the
    // only candidate. With ranges at 0x10000 (size 0x1000) and 0x20000, address 0x10004 steps back
    // to 0x10000 and matches, while 0x11800 lies past its end and finds nothing.
    auto it = h.memory.upper_bound(address);
    if (it == h.memory.begin())
        return nullptr;
    --it;
    if (address >= it->second->base + it->second->size)
        return nullptr;
    cache.generation = generation;
    cache.range = it->second;
    return it->second;
}

// The same search over port numbers, but without a cache, so each port access takes the lock.
RangePtr FindPort(ULONG port) {
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.ports.upper_bound(port);
    if (it == h.ports.begin())
        return nullptr;
    --it;
    if (port >= it->second->base + it->second->size)
        return nullptr;
    return it->second;
}

// The value of a read nobody answers: 0xFF for one byte, 0xFFFF for two. Width 4 is separate
// because shifting a 32-bit value by 32 is undefined.
ULONG Ones(ULONG width) {
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Sends a read inside a register window to the device's handler as an offset and width. The
// handler runs after the hardware lock is released, so it may call back into this code.
template <class T> T ReadRegister(volatile T* reg) {
    auto a = reinterpret_cast<std::uintptr_t>(reg);
    RangePtr r = FindMemoryRange(a);
    if (r && r->kind == hal::RangeKind::Registers) {
        // An access that runs past the window's end, or a window without a read handler, reads as
        // all ones.
        if (a + sizeof(T) > r->base + r->size || !r->handlers.read)
            return static_cast<T>(Ones(sizeof(T)));
        return static_cast<T>(r->handlers.read(static_cast<ULONG>(a - r->base), sizeof(T)));
    }
    // Device memory and addresses in no range are real memory here and are read directly.
    return *reg;
}

template <class T> void WriteRegister(volatile T* reg, T value) {
    auto a = reinterpret_cast<std::uintptr_t>(reg);
    RangePtr r = FindMemoryRange(a);
    if (r && r->kind == hal::RangeKind::Registers) {
        // Inside a register window a write that does not fit or has no handler is dropped; it must
        // not fall through to the plain store below.
        if (a + sizeof(T) <= r->base + r->size && r->handlers.write)
            r->handlers.write(static_cast<ULONG>(a - r->base), sizeof(T), value);
        return;
    }
    *reg = value;
}

// The pointer is only a port number in disguise and is not dereferenced. Ports that nobody
// registered read as all ones.
template <class T> T ReadPort(T* port) {
    auto p = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(port));
    RangePtr r = FindPort(p);
    if (!r || p + sizeof(T) > r->base + r->size || !r->handlers.read)
        return static_cast<T>(Ones(sizeof(T)));
    return static_cast<T>(r->handlers.read(static_cast<ULONG>(p - r->base), sizeof(T)));
}

template <class T> void WritePort(T* port, T value) {
    auto p = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(port));
    RangePtr r = FindPort(p);
    // Writes to unregistered ports, or running past the range's end, are dropped silently.
    if (r && p + sizeof(T) <= r->base + r->size && r->handlers.write)
        r->handlers.write(static_cast<ULONG>(p - r->base), sizeof(T), value);
}

// Bus 1, device 2, function 3 gives 0x100 | 0x10 | 3 = 0x113. Keys are unique only while device
// stays below 32 and function below 8, and they sort by bus first, which BusExistsLocked uses.
ULONG PciKey(ULONG bus, ULONG device, ULONG function) {
    return bus << 8 | device << 3 | function;
}

// Bus 0 exists even when empty; another bus exists once a function is registered on it. The first
// key at or after the bus's start decides: for bus 1 with only key 0x208 present, 0x208 >> 8 is 2,
// so bus 1 does not exist. The caller holds the lock.
bool BusExistsLocked(Hardware& h, ULONG bus) {
    if (bus == 0)
        return true;
    auto it = h.pci.lower_bound(PciKey(bus, 0, 0));
    return it != h.pci.end() && (it->first >> 8) == bus;
}

// Takes the hardware lock itself, for the changing ioMappings, so callers must not hold it. A null
// info is allowed when only the existence matters.
bool FillInfo(const RangePtr& r, hal::RangeInfo* info) {
    if (info != nullptr) {
        std::lock_guard<std::mutex> guard(TheHardware().lock);
        *info = hal::RangeInfo{r->name, r->kind, r->base, r->size, r->ioMappings};
    }
    return true;
}

} // namespace
} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// --- the simulator's side ---------------------------------------------------------------------------------------

namespace telvio::ntkernel::hal {

// Reserves addresses for a window whose accesses go to the handlers, and returns its base, or 0 if
// no space was found. The size is rounded up to whole pages, and 0 becomes one page.
ULONG_PTR AddRegisterWindow(const std::string& name, SIZE_T size, RegisterHandlers handlers) {
    size = ROUND_TO_PAGES(size == 0 ? 1 : size);
    std::uintptr_t base = ReserveLowAddressSpace(size);
    if (base == 0)
        return 0;
    auto r = std::make_shared<Range>(Range{name, RangeKind::Registers, base, size, std::move(handlers)});
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    h.memory[base] = r;
    // Raised while the lock is still held, together with the map change, so that threads drop
    // cached lookups from before it.
    h.generation++;
    return base;
}

// Registers memory that really exists, so the range has no handlers and the register accessors
// read and write it directly. Returns null if the arena cannot supply it.
void* AddDeviceMemory(const std::string& name, SIZE_T size, bool userAccessible) {
    size = ROUND_TO_PAGES(size == 0 ? 1 : size);
    void* p = ArenaAllocate(size, BlockKind::Device, PoolTag("DevM"), PAGE_SIZE, true, userAccessible);
    if (p == nullptr)
        return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(p);
    auto r = std::make_shared<Range>(Range{name, RangeKind::Memory, base, size, {}});
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    h.memory[base] = r;
    h.generation++;
    return p;
}

bool AddPortRange(const std::string& name, ULONG first, ULONG count, RegisterHandlers handlers) {
    if (count == 0 || first > 0xFFFF || first + count > 0x10000)
        return false;
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    // Two half-open ranges overlap when each starts before the other ends. Against 8 ports at
    // 0x300, a new range at 0x304 is refused, while one at 0x308 fits. Without overlaps, FindPort
    // needs to look at one candidate only.
    for (const auto& [start, r] : h.ports)
        if (first < start + r->size && start < first + count)
            return false;
    h.ports[first] = std::make_shared<Range>(Range{name, RangeKind::Ports, first, count, std::move(handlers)});
    return true;
}

// Takes the exact base that the registration returned; an address inside the range is not found.
bool RemoveRange(ULONG_PTR base) {
    RangePtr r;
    {
        Hardware& h = TheHardware();
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = h.memory.find(base);
        if (it == h.memory.end())
            return false;
        r = it->second;
        // The range leaves the map before its addresses are given back below, so no new lookup can
        // find it once they may be reused. The local pointer keeps its base and size available.
        h.memory.erase(it);
        h.generation++;
    }
    // Register windows only reserved addresses, while device memory came from the arena, so each
    // goes back to its own source.
    if (r->kind == RangeKind::Registers)
        ReleaseLowAddressSpace(r->base, r->size);
    else
        ArenaFree(reinterpret_cast<void*>(r->base), nullptr);
    return true;
}

bool RemovePortRange(ULONG first) {
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.ports.erase(first) != 0;
}

bool FindRange(ULONG_PTR address, SIZE_T length, RangeInfo* info) {
    RangePtr r = FindMemoryRange(address);
    // The last test catches a sum that wraps around: address 0x10000 with a length of all ones
    // ends at 0xFFFF, which would pass the end check.
    if (!r || address + length > r->base + r->size || address + length < address)
        return false;
    return FillInfo(r, info);
}

bool FindPortRange(ULONG port, ULONG count, RangeInfo* info) {
    RangePtr r = FindPort(port);
    if (!r || port + count > r->base + r->size)
        return false;
    return FillInfo(r, info);
}

// Returns false for numbers out of range and for a slot already taken, in which case emplace
// leaves the first registration in place.
bool AddPciFunction(ULONG bus, ULONG device, ULONG function, PciConfigHandlers handlers) {
    if (bus > 255 || device >= PCI_MAX_DEVICES || function >= PCI_MAX_FUNCTION)
        return false;
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.pci.emplace(PciKey(bus, device, function), PciFunction{std::move(handlers)}).second;
}

bool RemovePciFunction(ULONG bus, ULONG device, ULONG function) {
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.pci.erase(PciKey(bus, device, function)) != 0;
}

// Turns a device's physical address into a pointer; both have the same value here. Arena blocks
// other than Object ones are accepted first, then ranges locked by LockedRangeCovers' account.
// Anything else is logged, recorded and answered with null, which the device must handle. The
// direction only affects the report.
void* ResolveDma(ULONGLONG physical, SIZE_T length, bool deviceWrites) {
    auto a = static_cast<std::uintptr_t>(physical);
    // A zero length is checked as one byte, so the address itself still has to be valid. The fault
    // record keeps the original length.
    SIZE_T n = length == 0 ? 1 : length;
    BlockInfo b;
    if (ArenaBlockContaining(a, &b) && b.kind != BlockKind::Object && a + n <= b.base + b.size)
        return reinterpret_cast<void*>(a);
    if (a + n > a && LockedRangeCovers(a, n))
        return reinterpret_cast<void*>(a);
    DbgPrint("DMA %s %llu bytes at physical 0x%llx refused: the memory is not locked for DMA\n",
             deviceWrites ? "write of" : "read of", static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(physical));
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    h.dmaFaults.push_back(DmaFault{physical, length, deviceWrites});
    return nullptr;
}

} // namespace telvio::ntkernel::hal

namespace telvio::ntkernel {

// Returns a copy made under the lock, so the caller can examine it while devices go on adding
// faults.
std::vector<DmaFault> DmaFaultsForTesting() {
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.dmaFaults;
}

void ClearDmaFaultsForTesting() {
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    h.dmaFaults.clear();
}

} // namespace telvio::ntkernel

// --- register and port access -----------------------------------------------------------------------------------

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register) {
    return ReadRegister(Register);
}
USHORT READ_REGISTER_USHORT(volatile USHORT* Register) {
    return ReadRegister(Register);
}
ULONG READ_REGISTER_ULONG(volatile ULONG* Register) {
    return ReadRegister(Register);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value) {
    WriteRegister(Register, Value);
}
void WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value) {
    WriteRegister(Register, Value);
}
void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value) {
    WriteRegister(Register, Value);
}

// The buffer forms repeat the access at the one register address.
void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadRegister(Register);
}
// Count is in elements, not bytes: 4 USHORT reads fill 8 bytes of Buffer.
void READ_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadRegister(Register);
}
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadRegister(Register);
}
void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WriteRegister(Register, Buffer[i]);
}
void WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WriteRegister(Register, Buffer[i]);
}
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WriteRegister(Register, Buffer[i]);
}

UCHAR READ_PORT_UCHAR(PUCHAR Port) {
    return ReadPort(Port);
}
USHORT READ_PORT_USHORT(PUSHORT Port) {
    return ReadPort(Port);
}
ULONG READ_PORT_ULONG(PULONG Port) {
    return ReadPort(Port);
}
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
    WritePort(Port, Value);
}
void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) {
    WritePort(Port, Value);
}
void WRITE_PORT_ULONG(PULONG Port, ULONG Value) {
    WritePort(Port, Value);
}
// The port does not advance either: each element is a separate access to the same port, as a data
// port feeding a queue expects, and the range is looked up anew each time.
void READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadPort(Port);
}
void READ_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadPort(Port);
}
void READ_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadPort(Port);
}
void WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WritePort(Port, Buffer[i]);
}
void WRITE_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WritePort(Port, Buffer[i]);
}
void WRITE_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WritePort(Port, Buffer[i]);
}

// --- I/O space --------------------------------------------------------------------------------------------------

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE) {
    auto a = static_cast<std::uintptr_t>(PhysicalAddress.QuadPart);
    RangePtr r = FindMemoryRange(a);
    if (!r || NumberOfBytes == 0 || a + NumberOfBytes > r->base + r->size) {
        DbgPrint("MmMapIoSpace: no device at physical 0x%llx (%llu bytes)\n", static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(NumberOfBytes));
        return nullptr;
    }
    // Locked only now because FindMemoryRange takes the same non-recursive mutex.
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    r->ioMappings++;
    return reinterpret_cast<PVOID>(a);
}

// Undoes one MmMapIoSpace, so a range mapped twice needs two calls. An unknown address, a count
// already at 0 or a length past the range's end stops the process.
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes) {
    auto a = reinterpret_cast<std::uintptr_t>(BaseAddress);
    RangePtr r = FindMemoryRange(a);
    Hardware& h = TheHardware();
    std::lock_guard<std::mutex> guard(h.lock);
    if (!r || r->ioMappings == 0 || a + NumberOfBytes > r->base + r->size)
        BugCheck(kDriverUnmappingInvalidView, "MmUnmapIoSpace of a range that is not mapped", a, NumberOfBytes);
    r->ioMappings--;
}

// Bus addresses equal physical ones, so the address is copied unchanged if something is registered
// there. An address space of 1 means ports; any other value, or a null pointer, means memory. Only
// the start address is checked, and AddressSpace is not modified.
BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE, ULONG, PHYSICAL_ADDRESS BusAddress, PULONG AddressSpace,
                               PPHYSICAL_ADDRESS TranslatedAddress) {
    auto a = static_cast<std::uintptr_t>(BusAddress.QuadPart);
    bool found = (AddressSpace != nullptr && *AddressSpace == 1) ? static_cast<bool>(FindPort(static_cast<ULONG>(a)))
                                                                 : static_cast<bool>(FindMemoryRange(a));
    if (!found)
        return FALSE;
    *TranslatedAddress = BusAddress;
    return TRUE;
}

// --- PCI configuration ------------------------------------------------------------------------------------------

namespace {

// Serves all four bus data calls and returns the number of bytes covered. A result of 0 means no
// such bus or an unusable request; an empty slot on an existing bus answers a read at offset 0
// with 2 bytes.
ULONG AccessBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length, bool write) {
    if (type != PCIConfiguration || buffer == nullptr)
        return 0;
    PCI_SLOT_NUMBER s;
    s.u.AsULONG = slot;
    telvio::ntkernel::hal::PciConfigHandlers handlers;
    {
        Hardware& h = TheHardware();
        std::lock_guard<std::mutex> guard(h.lock);
        if (bus > 255 || !BusExistsLocked(h, bus))
            return 0;
        auto it = h.pci.find(PciKey(bus, s.u.bits.DeviceNumber, s.u.bits.FunctionNumber));
        if (it == h.pci.end()) {
            // A scan reads the vendor ID to find devices, so an empty slot must deliver the
            // invalid ID; that takes two bytes of room in the buffer.
            if (write || offset != 0 || length < 2)
                return 0;
            *static_cast<PUSHORT>(buffer) = PCI_INVALID_VENDORID;
            return 2;
        }
        // Copied so that the handlers can run after the lock is released, even if the function is
        // removed meanwhile.
        handlers = it->second.handlers;
    }
    if (offset >= sizeof(PCI_COMMON_CONFIG))
        return 0;
    // Cuts the request at the end of the configuration space. The offset check above keeps the
    // subtraction from going below zero.
    ULONG n = length < sizeof(PCI_COMMON_CONFIG) - offset ? length : sizeof(PCI_COMMON_CONFIG) - offset;
    if (write) {
        // A write without a handler is ignored but still counted as done in the result.
        if (handlers.write)
            handlers.write(offset, static_cast<const BYTE*>(buffer), n);
    } else if (handlers.read) {
        handlers.read(offset, static_cast<BYTE*>(buffer), n);
    } else {
        // A function without a read handler reads as all ones, like an unanswered register.
        std::memset(buffer, 0xFF, n);
    }
    return n;
}

} // namespace

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Offset,
                            ULONG Length) {
    return AccessBusData(BusDataType, BusNumber, SlotNumber, Buffer, Offset, Length, false);
}

ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length) {
    return AccessBusData(BusDataType, BusNumber, SlotNumber, Buffer, 0, Length, false);
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Offset,
                            ULONG Length) {
    return AccessBusData(BusDataType, BusNumber, SlotNumber, Buffer, Offset, Length, true);
}

ULONG HalSetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length) {
    return AccessBusData(BusDataType, BusNumber, SlotNumber, Buffer, 0, Length, true);
}
