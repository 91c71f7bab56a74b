// The hardware routing: register windows, device memory, ports, PCI configuration space, and interrupts that
// reach a driver's ISR and DPC.
#include "TestDriverInterface.h"
#include "ntkernel/hal.h"
#include "ntkernel/kernel.h"

#include "win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

using namespace telvio::ntkernel;

namespace {

// The defaulted comparison lets a test compare a whole access log, order included, with an
// expected list. Reads are logged with value 0.
struct Access {
    ULONG offset, width, value;
    bool write;
    bool operator==(const Access&) const = default;
};

// A device whose registers record every access and read back offset + 0x100.
struct RecordingDevice {
    std::vector<Access> accesses;
    // The first handler serves reads and the second writes. Both capture this, so the device must
    // outlive the range it is registered for; the tests remove the range before the device goes
    // out of scope.
    hal::RegisterHandlers Handlers() {
        return {[this](ULONG offset, ULONG width) {
                    accesses.push_back({offset, width, 0, false});
                    // The answer depends on the offset, so a read sent to the wrong register shows
                    // in its value: offset 8 gives 0x108.
                    return offset + 0x100;
                },
                [this](ULONG offset, ULONG width, ULONG value) {
                    accesses.push_back({offset, width, value, true});
                }};
    }
};

TEST(Hardware, RegisterWindowsAndPortsRouteByAddressAndWidth) {
    RecordingDevice device;
    ULONG_PTR base = hal::AddRegisterWindow("test registers", 0x100, device.Handlers());
    ASSERT_NE(base, 0u);
    // The window must lie below 4 GB, so that its address fits in 32 bits.
    EXPECT_LT(base, ULONG_PTR{1} << 32);
    auto* reg = reinterpret_cast<volatile UCHAR*>(base);
    // The handler sees an offset from the window's base and the width in bytes, here 8 and 4, not
    // the address.
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(reg + 8)), 0x108u);
    WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(reg + 0x10), 0xBEEF);
    UCHAR bytes[3] = {1, 2, 3};
    // The buffer form writes every byte to the same register, which is why the log shows offset
    // 0x20 three times and not 0x20 to 0x22.
    WRITE_REGISTER_BUFFER_UCHAR(reg + 0x20, bytes, 3);
    EXPECT_EQ(
        device.accesses,
        (std::vector<Access>{
            {8, 4, 0, false}, {0x10, 2, 0xBEEF, true}, {0x20, 1, 1, true}, {0x20, 1, 2, true}, {0x20, 1, 3, true}}));

    PHYSICAL_ADDRESS physical;
    // The window's own address serves as its physical address, and mapping returns it unchanged,
    // also for a part of the window.
    physical.QuadPart = static_cast<LONGLONG>(base + 0x40);
    EXPECT_EQ(MmMapIoSpace(physical, 0x10, MmNonCached), reinterpret_cast<PVOID>(base + 0x40));
    MmUnmapIoSpace(reinterpret_cast<PVOID>(base + 0x40), 0x10);
    // Ends at 0xFF0 + 0x20 = 0x1010, far beyond the 0x100 bytes asked for, so the mapping is
    // refused as a whole.
    physical.QuadPart = static_cast<LONGLONG>(base + 0xFF0);
    EXPECT_EQ(MmMapIoSpace(physical, 0x20, MmNonCached), nullptr) << "runs past the window";
    hal::RangeInfo info;
    // Any address inside a range finds it, not only its base.
    ASSERT_TRUE(hal::FindRange(base + 4, 4, &info));
    EXPECT_EQ(info.name, "test registers");
    EXPECT_EQ(info.kind, hal::RangeKind::Registers);

    // Device memory is memory: register accesses read and write it.
    auto* memory = static_cast<volatile ULONG*>(hal::AddDeviceMemory("frame buffer", 8192));
    ASSERT_NE(memory, nullptr);
    // Pointer arithmetic on ULONG: this is byte offset 12. No handler is involved, so the plain
    // load that follows sees the value.
    WRITE_REGISTER_ULONG(memory + 3, 0xCAFE);
    EXPECT_EQ(memory[3], 0xCAFEu);
    physical.QuadPart = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(memory));
    EXPECT_EQ(MmMapIoSpace(physical, 8192, MmCached), const_cast<ULONG*>(memory));
    MmUnmapIoSpace(const_cast<ULONG*>(memory), 8192);
    EXPECT_TRUE(hal::RemoveRange(reinterpret_cast<ULONG_PTR>(memory)));

    RecordingDevice ports;
    ASSERT_TRUE(hal::AddPortRange("test ports", 0x300, 8, ports.Handlers()));
    // The first range covers ports 0x300 to 0x307 and this one would start at 0x306, so two ports
    // would have two owners.
    EXPECT_FALSE(hal::AddPortRange("overlap", 0x306, 4, ports.Handlers()));
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x302)), 0x02); // 0x102 cut to a byte
    // Port handlers get offsets from the start of their range too: 0x304 arrives as offset 4 with
    // width 4.
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0x304), 7);
    EXPECT_EQ(ports.accesses, (std::vector<Access>{{2, 1, 0, false}, {4, 4, 7, true}}));
    EXPECT_EQ(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(0x400)), 0xFFFF) << "no device answers";
    // The ranges are removed while both recording devices still exist, because the handlers point
    // into them.
    EXPECT_TRUE(hal::RemoveRange(base));
    EXPECT_FALSE(hal::FindRange(base + 4, 4));
    EXPECT_TRUE(hal::RemovePortRange(0x300));
}

TEST(Hardware, PciConfigurationSpaceOfTheSimulatedBus) {
    PCI_COMMON_CONFIG config{};
    // This structure is the device's whole configuration space: the handlers copy straight out of
    // it and into it, so it must stay alive until RemovePciFunction at the end.
    config.VendorID = 0x1234;
    config.DeviceID = 0x5678;
    config.u.type0.InterruptLine = 5;
    auto* bytes = reinterpret_cast<BYTE*>(&config);
    ASSERT_TRUE(hal::AddPciFunction(
        0, 3, 0,
        {[bytes](ULONG offset, BYTE* data, ULONG length) { std::memcpy(data, bytes + offset, length); },
         [bytes](ULONG offset, const BYTE* data, ULONG length) {
             // A write that starts in the first four bytes, where vendor and device ID lie, is
             // dropped completely.
             if (offset >= 4)
                 std::memcpy(bytes + offset, data, length); // IDs are fixed
         }}));
    EXPECT_FALSE(hal::AddPciFunction(0, 3, 0, {})) << "slot taken";
    // The function number stays 0 from the initialization. AsULONG then gives device and function
    // packed into the single slot value that the calls take.
    PCI_SLOT_NUMBER slot{};
    slot.u.bits.DeviceNumber = 3;
    PCI_COMMON_CONFIG read{};
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, slot.u.AsULONG, &read, sizeof read), 256u);
    EXPECT_EQ(read.VendorID, 0x1234);
    EXPECT_EQ(read.DeviceID, 0x5678);
    UCHAR line = 0;
    // 0x3C is the offset of InterruptLine in the configuration header, so the byte read is the 5
    // stored above.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, slot.u.AsULONG, &line, 0x3C, 1), 1u);
    EXPECT_EQ(line, 5);
    UCHAR newLine = 9;
    EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, slot.u.AsULONG, &newLine, 0x3C, 1), 1u);
    EXPECT_EQ(config.u.type0.InterruptLine, 9);
    UCHAR tail[16];
    // Of the 16 bytes asked for only 0x100 - 0xFC = 4 lie inside the configuration space, and the
    // return value says so.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, slot.u.AsULONG, tail, 0xFC, sizeof tail), 4u) << "cut at 256";

    slot.u.bits.DeviceNumber = 4;
    USHORT vendor = 0;
    // An empty slot on an existing bus still answers, with an invalid vendor ID, which is how a
    // driver scanning the bus notices it. A missing bus returns 0 bytes.
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, slot.u.AsULONG, &vendor, sizeof vendor), 2u) << "empty slot";
    EXPECT_EQ(vendor, PCI_INVALID_VENDORID);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 7, slot.u.AsULONG, &read, sizeof read), 0u) << "no such bus";
    EXPECT_EQ(HalGetBusData(Cmos, 0, 0, &read, sizeof read), 0u);
    EXPECT_TRUE(hal::RemovePciFunction(0, 3, 0));
}

// A device with one status register: the ISR reads it and writes 0 to acknowledge; the write also drops a
// level-triggered line.
struct InterruptingDevice {
    // Atomic because the driver's ISR may read and write the register on a thread other than the
    // test's.
    std::atomic<ULONG> status{0};
    std::atomic<bool> level{false};
    ULONG line = 5;
    hal::RegisterHandlers Handlers() {
        return {[this](ULONG, ULONG) { return status.load(); },
                [this](ULONG, ULONG, ULONG value) {
                    // The status is stored before the line is dropped. The offset and width are
                    // ignored, as there is just the one register.
                    status = value;
                    if (value == 0 && level)
                        hal::SetInterruptLine(line, false);
                }};
    }
};

// Returns a snapshot by value, so it has to be fetched again after every event whose effect is to
// be checked.
TestStats Stats(HANDLE h) {
    TestStats s{};
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_TEST_STATS, nullptr, 0, &s, sizeof s, &n, nullptr));
    return s;
}

TEST(Interrupts, RaisedLineRunsTheIsrThenItsDpcAndLostOnesDoNot) {
    ASSERT_EQ(LoadDriverForTesting("tdrv", TEST_DRIVER_PATH), STATUS_SUCCESS);
    InterruptingDevice device;
    ULONG_PTR window = hal::AddRegisterWindow("interrupting device", PAGE_SIZE, device.Handlers());
    HANDLE h = CreateFileA("\\\\.\\TESTDEV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Tells the driver which line to connect to and at what address its ISR finds the status
    // register.
    TestInterruptSetup setup{device.line, 0, window};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TEST_CONNECT_INTERRUPT, &setup, sizeof setup, nullptr, 0, &n, nullptr));

    device.status = 0xA5;
    hal::RaiseInterrupt(device.line);
    ASSERT_TRUE(WaitForIdleForTesting());
    TestStats s = Stats(h);
    EXPECT_EQ(std::string(s.log), "CIDS") << "ISR, then its DPC, then the DPC synchronised with the ISR";
    // The device's level follows from its line: 26 - 5 = 21. The routine synchronised with the ISR
    // runs at this level too, above the DPC's DISPATCH_LEVEL.
    EXPECT_EQ(s.isrIrql, 26 - device.line);
    EXPECT_EQ(s.dpcIrql, DISPATCH_LEVEL);
    EXPECT_EQ(s.syncIrql, 26 - device.line);
    EXPECT_EQ(s.lastStatus, 0xA5u);
    EXPECT_EQ(device.status.load(), 0u) << "acknowledged";

    // A lost interrupt never reaches the ISR; the next one does.
    const ULONG droppedBefore = DroppedInterruptsForTesting(device.line); // the count is the process's
    DropInterruptsForTesting(device.line, 1);
    // With the interrupt lost, nobody acknowledges this status. It is still 1 when the line is
    // raised again below, so the ISR then claims that interrupt.
    device.status = 1;
    hal::RaiseInterrupt(device.line);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(Stats(h).isrCount, 1u);
    EXPECT_EQ(DroppedInterruptsForTesting(device.line), droppedBefore + 1);
    hal::RaiseInterruptAndWait(device.line);
    EXPECT_EQ(Stats(h).isrCount, 2u) << "delivered, with its DPC, before RaiseInterruptAndWait returned";
    EXPECT_EQ(Stats(h).dpcCount, 2u);

    // Unclaimed (status 0): no DPC. Level-triggered: once, until the device drops the line.
    hal::RaiseInterrupt(device.line);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(Stats(h).dpcCount, 2u);
    // Set before the line is raised, so that the ISR's acknowledging write finds it and drops the
    // line; otherwise the line would stay active.
    device.level = true;
    device.status = 2;
    hal::SetInterruptLine(device.line, true);
    ASSERT_TRUE(WaitForIdleForTesting());
    s = Stats(h);
    // One more than before, although the ISR was also offered the unclaimed interrupt: that one is
    // not counted. It also shows that the level-triggered line was served once.
    EXPECT_EQ(s.isrCount, 3u);
    EXPECT_EQ(s.lastStatus, 2u);

    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TEST_DISCONNECT_INTERRUPT, nullptr, 0, nullptr, 0, &n, nullptr));
    device.status = 3;
    hal::RaiseInterrupt(device.line);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(Stats(h).isrCount, 3u) << "disconnected";
    // The order matters: an open handle keeps the driver from unloading, and the window's handlers
    // refer to the local device.
    CloseHandle(h);
    hal::RemoveRange(window);
    EXPECT_EQ(UnloadDriverForTesting("tdrv"), STATUS_SUCCESS);
}

} // namespace
