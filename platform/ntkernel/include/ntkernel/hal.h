// The machine's hardware as the kernel sees it: what the simulated devices register so that drivers reach them.
//
// Addresses: a physical address is the address the kernel maps it to (MmMapIoSpace and MmGetPhysicalAddress
// are the identity), and all of them lie below 4 GiB.
// - A register window is a reserved address range (never memory; touching it directly faults): every
//   READ_REGISTER_* / WRITE_REGISTER_* inside it calls the device's handlers.
// - Device memory (a frame buffer) is plain memory that the device and the drivers share; register accesses to
//   it read and write the memory. User mode may hand addresses inside it to drivers (a locked surface) unless
//   it was registered kernel-only.
// - I/O ports are numbers 0-0xFFFF; READ_PORT_* / WRITE_PORT_* on a registered range call its handlers.
// Handlers run on the thread that accesses the register, at its IRQL; they must not add or remove ranges.
#pragma once

#include "win32/types.h"

#include <functional>
#include <string>

namespace telvio::ntkernel::hal {

struct RegisterHandlers {
    // offset from the start of the range; width 1, 2 or 4 bytes
    std::function<ULONG(ULONG offset, ULONG width)> read;
    std::function<void(ULONG offset, ULONG width, ULONG value)> write;
};

// A register window of `size` bytes (rounded up to pages); returns its address, or 0 when no address space
// below 4 GiB is left.
ULONG_PTR AddRegisterWindow(const std::string& name, SIZE_T size, RegisterHandlers handlers);
// Device memory of `size` bytes (rounded up to pages), zeroed; null when out of memory.
void* AddDeviceMemory(const std::string& name, SIZE_T size, bool userAccessible = true);
// Ports first .. first + count - 1; false when they overlap a registered range.
bool AddPortRange(const std::string& name, ULONG first, ULONG count, RegisterHandlers handlers);
// Removes a register window or device memory (freed) by its address, or a port range by its first port.
bool RemoveRange(ULONG_PTR base);
bool RemovePortRange(ULONG first);

enum class RangeKind { Registers, Memory, Ports };
struct RangeInfo {
    std::string name;
    RangeKind kind = RangeKind::Memory;
    ULONG_PTR base = 0;
    SIZE_T size = 0;
    int ioMappings = 0; // MmMapIoSpace views not unmapped yet
};
// The registered range that wholly holds [address, address + length) (ports: port numbers); false when none.
bool FindRange(ULONG_PTR address, SIZE_T length, RangeInfo* info = nullptr);
bool FindPortRange(ULONG port, ULONG count, RangeInfo* info = nullptr);

// Interrupt lines (0-23). An edge raise is delivered once (raises before delivery merge into one); a level line
// is delivered again after each ISR that claimed it for as long as it stays asserted. Delivery happens on the
// kernel's processor thread, which runs the line's ISRs and then the DPCs they queued.
constexpr ULONG kInterruptLines = 24;
// False when the raise never reaches the line's ISRs (a lost interrupt, as DropInterruptsForTesting asks), so a
// device that waits for its interrupt to be served knows that nobody will.
bool RaiseInterrupt(ULONG line);
void SetInterruptLine(ULONG line, bool asserted);
// Raises an edge and returns once the processor has delivered it and run the DPCs queued by then, so that a
// device can pace its interrupts to the drivers (at once when called on the processor thread itself). The
// caller must hold nothing that an ISR or DPC needs.
void RaiseInterruptAndWait(ULONG line);

// PCI configuration space of one function: the handlers see offsets 0-255 and lengths that stay inside.
struct PciConfigHandlers {
    std::function<void(ULONG offset, BYTE* data, ULONG length)> read;
    std::function<void(ULONG offset, const BYTE* data, ULONG length)> write;
};
// False when the slot is taken or out of range (device 0-31, function 0-7, bus 0-255).
bool AddPciFunction(ULONG bus, ULONG device, ULONG function, PciConfigHandlers handlers);
bool RemovePciFunction(ULONG bus, ULONG device, ULONG function);

// Where a device's DMA of `length` bytes at `physical` goes: pool memory in use, contiguous and common buffers,
// device memory, or pages a driver has locked (MmProbeAndLockPages, MmBuildMdlForNonPagedPool). Anything else
// is refused with null and recorded as a DMA fault (DmaFaultsForTesting), as is a range that runs past the end
// of what holds its start.
void* ResolveDma(ULONGLONG physical, SIZE_T length, bool deviceWrites);

} // namespace telvio::ntkernel::hal
