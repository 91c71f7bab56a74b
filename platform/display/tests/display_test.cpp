// The display-side drivers as the capture drivers use them, from kernel mode: the I/O module's area and I2C
// table in a board record, and the interrupt interface whose callbacks the board's field interrupts reach
// through the kernel's interrupt and DPC path.
#include "display/pellix.h"
#include "display/videoint.h"

#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "win32/clock.h"
#include "win32/token32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using telvio::sim::Machine;
using telvio::win32::Token32;
using namespace telvio::ntkernel;

// Simulated time is counted in nanoseconds.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr ULONG kPoolTag = 0x206B6444; // "Ddk "

// The caller owns the file object reference and must drop it with ObDereferenceObject; the device
// pointer is good only while that reference is held. A failed open is recorded without ending the
// test, so callers assert on the returned pointer.
PDEVICE_OBJECT OpenDevice(const char16_t* name, PFILE_OBJECT* file) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(name));
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoGetDeviceObjectPointer(&n, FILE_ALL_ACCESS, file, &device), STATUS_SUCCESS);
    return device;
}

// Sends a control request and turns an asynchronous answer into a synchronous one. The event and
// the status block are on this stack, so the function must not return while the request is
// pending.
NTSTATUS Ioctl(PDEVICE_OBJECT device, ULONG code, void* in, ULONG inLength, void* out, ULONG outLength,
               ULONG_PTR* information = nullptr) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, in, inLength, out, outLength, FALSE, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    if (information != nullptr)
        *information = io.Information;
    return status;
}

// Stops the I/O manager from completing the IRP any further, so QueryInterface still owns it, can
// read its status and frees it itself.
NTSTATUS QueryDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The board-control driver's way to the interface: a PnP query-interface IRP it builds itself.
NTSTATUS QueryInterface(PDEVICE_OBJECT device, const GUID& type, VIDEO_INTERRUPT_INTERFACE* out) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // PnP requests start out as not supported, so a driver that passes over the request leaves a
    // truthful answer.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The next stack location is the one the called driver will see as its current one.
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &type;
    s->Parameters.QueryInterface.Size = sizeof(VIDEO_INTERRUPT_INTERFACE);
    s->Parameters.QueryInterface.Version = 1;
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(out);
    s->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The three TRUE values ask for the routine on success, error and cancellation, so the event
    // is set however the request ends.
    IoSetCompletionRoutine(irp, QueryDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // Read from the IRP because the value from IoCallDriver may be only STATUS_PENDING. It must
    // come before IoFreeIrp.
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// Loads both drivers for every test. The load order matters, because the holder text and the
// driver list checked below name PELLIX before VTVIDEO.
class DisplayDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        // Switched on before the drivers load, so the tests move time themselves instead of
        // waiting for the real clock.
        telvio::win32::clock::EnableVirtualTimeForTesting();
        ASSERT_EQ(LoadDriverForTesting("pellix", PELLIX_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vtvideo", VIDEO_DRIVER_PATH), STATUS_SUCCESS);
        // Fetched after loading because the video driver's entry routine powers the machine on.
        machine_ = Machine::Get();
        ASSERT_NE(machine_, nullptr);
    }
    Machine* machine_ = nullptr;
};

// Plays the board-control driver: asks for the area's size, builds a record around it, attaches it
// and calls through the table found there. Then it tries calls and records that must be refused.
TEST_F(DisplayDrivers, IoModuleHangsItsI2cTableIntoTheBoardRecord) {
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT pellix = OpenDevice(PELLIX_DEVICE_NAME, &file);
    ASSERT_NE(pellix, nullptr);
    ULONG size = 0, in = 0;
    ULONG_PTR info = 0;
    ASSERT_EQ(Ioctl(pellix, IOCTL_PELLIX_AREA_SIZE, &in, 4, &size, 4, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 4u);
    EXPECT_EQ(size, kPellixAreaSize);

    // A record laid out as the board-control driver does: head, then areas; area C after A and B.
    const ULONG total = kBoardRecordHeadSize + 212 + 1060 + size;
    // The drivers exchange addresses as 32-bit values, so the record has to lie where its address
    // survives the cast below.
    auto* record = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, total, kPoolTag));
    ASSERT_NE(record, nullptr);
    std::memset(record, 0, total);
    const ULONG recordAddress = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(record));
    // Areas A and B take 212 + 1060 = 1272 bytes, so area C starts 1272 bytes after the head.
    const ULONG areaC = recordAddress + kBoardRecordHeadSize + 212 + 1060;
    // Must be stored before the attach request, which relies on this pointer; the same request
    // with a zero here is refused at the end of the test.
    std::memcpy(record + kBoardRecordAreaC, &areaC, 4);
    ULONG attach = recordAddress;
    ASSERT_EQ(Ioctl(pellix, IOCTL_PELLIX_ATTACH_BOARD, &attach, 4, nullptr, 0), STATUS_SUCCESS);
    ULONG tableAddress = 0;
    std::memcpy(&tableAddress, record + kBoardRecordI2cTable, 4);
    // The table is not allocated separately. It lies inside area C, and the record merely gets its
    // 32-bit address.
    EXPECT_EQ(tableAddress, areaC + kPellixTableOffset);
    EXPECT_EQ(static_cast<PELLIX_EXTENSION*>(pellix->DeviceExtension)->CurrentRecord, recordAddress);

    // The three operations through the table, as the board-control driver calls them.
    auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(tableAddress));
    // Entries 1 to 3 are tokens, not addresses, and have to be resolved before a call.
    auto* write = reinterpret_cast<PELLIX_I2C_WRITE*>(Token32::Resolve(table[1]));
    auto* writeRead = reinterpret_cast<PELLIX_I2C_WRITE_READ*>(Token32::Resolve(table[2]));
    auto* readByte = reinterpret_cast<PELLIX_I2C_READ_BYTE*>(Token32::Resolve(table[3]));
    ASSERT_NE(write, nullptr);
    ASSERT_NE(writeRead, nullptr);
    ASSERT_NE(readByte, nullptr);
    const UCHAR divider[2] = {0x06, 0xB0}, control[2] = {0x8E, 0xA0};
    EXPECT_EQ(write(table, record, 0xC2, divider, 2, control, 2), 0u);
    // The divider bytes are sent high byte first: 0x06B0 is 1712, and 1712 * 62500 - 45750000
    // gives 61250000 Hz.
    EXPECT_EQ(machine_->GetBoard()->TunedFrequencyForTesting(), 0x06B0 * 62500LL - 45750000LL);
    // On I2C the low address bit selects reading, so 0xC3 reads the device that was written at
    // 0xC2.
    EXPECT_EQ(readByte(table, record, 0xC3) & 0x40, 0x40);
    const UCHAR reg0 = 0;
    UCHAR status = 0;
    // Writes the one-byte register number, then reads one byte back within the same call.
    EXPECT_EQ(writeRead(table, record, 0xD9, &reg0, 1, &status, 1), 0u);
    EXPECT_EQ(status & 0x80, 0x80);
    EXPECT_EQ(write(table, record, 0xDA, &reg0, 1, nullptr, 0), 1u);    // nothing at 0xDA
    EXPECT_EQ(write(table, nullptr, 0xC2, divider, 2, nullptr, 0), 1u); // not the table's record
    // A copy outside area C. Its first word names the right record and its write token is genuine,
    // yet the call must still fail.
    ULONG forged[4] = {recordAddress, table[1], 0, table[3]};
    EXPECT_EQ(write(forged, record, 0xC2, divider, 2, nullptr, 0), 1u);

    // A record without an area C is refused.
    std::memset(record + kBoardRecordAreaC, 0, 4);
    EXPECT_EQ(Ioctl(pellix, IOCTL_PELLIX_ATTACH_BOARD, &attach, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
    // The output length is 0, too short for the 4-byte size.
    EXPECT_EQ(Ioctl(pellix, IOCTL_PELLIX_AREA_SIZE, &in, 4, nullptr, 0), STATUS_INVALID_BUFFER_SIZE);
    ExFreePoolWithTag(record, kPoolTag);
    // Without this the open handle would keep the driver loaded, as the next test shows.
    ObDereferenceObject(file);
}

// The drivers hold the machine: another is refused, naming them, until they are unloaded; an open handle keeps
// its driver (and those loaded before it). Then the new machine comes on, and the drivers load on it.
TEST_F(DisplayDrivers, HoldTheMachineUntilTheyAreUnloaded) {
    std::string holder;
    // On refusal the text goes to holder and the machine stays as it was, so the pointer
    // comparison below must still hold.
    EXPECT_FALSE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::Pal(), &holder));
    EXPECT_NE(holder.find("driver PELLIX is loaded; driver VTVIDEO is loaded"), std::string::npos) << holder;
    EXPECT_EQ(Machine::Get(), machine_);

    PFILE_OBJECT file = nullptr;
    ASSERT_NE(OpenDevice(VIDEO_DEVICE_NAME, &file), nullptr);
    // The result is the reason that unloading stopped; an empty string means that every driver
    // went.
    EXPECT_EQ(UnloadDriversForTesting(), "driver VTVIDEO: a handle to its device is open");
    // PELLIX has no open handle but stays loaded, because the later VTVIDEO could not go.
    EXPECT_EQ(LoadedDriversForTesting(), (std::vector<LoadedService>{{"PELLIX", false}, {"VTVIDEO", true}}));
    EXPECT_NE(machine_->HoldersForTesting().find("driver VTVIDEO is loaded (a handle to its device is open)"),
              std::string::npos);
    // The handle was the only obstacle, so the same unload call now succeeds.
    ObDereferenceObject(file);
    EXPECT_EQ(UnloadDriversForTesting(), "");
    EXPECT_TRUE(LoadedDriversForTesting().empty());
    EXPECT_EQ(machine_->HoldersForTesting(), "");

    ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::Pal(), &holder)) << holder;
    ASSERT_EQ(LoadDriverForTesting("pellix", PELLIX_DRIVER_PATH), STATUS_SUCCESS);
    ASSERT_EQ(LoadDriverForTesting("vtvideo", VIDEO_DRIVER_PATH), STATUS_SUCCESS);
    // Asks for the machine again, since machine_ still points to the one from SetUp that has been
    // replaced.
    ASSERT_NE(Machine::Get(), nullptr);
    EXPECT_EQ(Machine::Get()->Config(), telvio::sim::MachineConfig::Pal());
    ASSERT_NE(OpenDevice(VIDEO_DEVICE_NAME, &file), nullptr);
    ObDereferenceObject(file);
}

// Filled by the callback at interrupt level and read by the test. The lock guards the vector,
// while wrongThread is atomic so that it can be read without the lock.
struct FieldLog {
    std::mutex lock;
    std::vector<ULONG> flags;
    std::atomic<bool> wrongThread{false};
};
// Shared by all runs in the process, so the test clears it before registering.
FieldLog g_log;

void FieldCallback(ULONG flags, ULONG status, ULONG, ULONG) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    // The shift binds before the OR, so flags 0x101 with status 1 are stored as 0x10101.
    g_log.flags.push_back(flags | status << 16);
    if (KeGetCurrentIrql() <= DISPATCH_LEVEL)
        g_log.wrongThread = true; // callbacks run at interrupt level
}

// Follows one callback through registering, enabling, lost interrupts, disabling and
// unregistering, and checks after each stage how many fields arrived.
TEST_F(DisplayDrivers, FieldInterruptsReachTheRegisteredCallbacksAtTheFieldRate) {
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        g_log.flags.clear();
        g_log.wrongThread = false;
    }
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT video = OpenDevice(VIDEO_DEVICE_NAME, &file);
    ASSERT_NE(video, nullptr);
    VIDEO_INTERRUPT_INTERFACE iface{};
    // A GUID that is not the interface's, to reach the refusal in the driver's GUID comparison.
    const GUID other = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    EXPECT_EQ(QueryInterface(video, other, &iface), STATUS_NOT_SUPPORTED);
    ASSERT_EQ(QueryInterface(video, GUID_VIDEO_INTERRUPT_INTERFACE, &iface), STATUS_SUCCESS);
    // The context and three tokens take 4 * 4 = 16 bytes, and the size and version fields share
    // the other 4.
    EXPECT_EQ(iface.Size, 20);
    EXPECT_EQ(iface.Version, 1);
    auto* service = reinterpret_cast<VIDEO_INTERRUPT_SERVICE*>(Token32::Resolve(iface.ServiceRoutine));
    ASSERT_NE(service, nullptr);
    PVOID context = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(iface.Context));

    // The request carries the callback as a token too. The token must stay registered until the
    // callback has been unregistered.
    const ULONG callback = Token32::Register(reinterpret_cast<void*>(&FieldCallback));
    VIDEO_INTERRUPT_REQUEST r{VIDEO_INTERRUPT_SOURCE_FIELD, callback, 0, 0};
    // The null context matches no extension, so the driver refuses before it looks at the
    // operation.
    EXPECT_EQ(service(nullptr, VIDEO_INTERRUPT_REGISTER, &r), static_cast<ULONG>(STATUS_INVALID_PARAMETER));
    ASSERT_EQ(service(context, VIDEO_INTERRUPT_REGISTER, &r), 0u);
    // A tenth of a second spans about six fields, enough to show a callback that runs without
    // being enabled.
    telvio::sim::AdvanceSimulatedTimeForTesting(kSecond / 10);
    EXPECT_TRUE(g_log.flags.empty()); // registered but not enabled
    ASSERT_EQ(service(context, VIDEO_INTERRUPT_ENABLE, &r), 0u);

    telvio::sim::AdvanceSimulatedTimeForTesting(kSecond);
    // Advancing time only raises the interrupts; the log is complete once the interrupt and
    // deferred routines have finished.
    ASSERT_TRUE(WaitForIdleForTesting());
    std::vector<ULONG> seen;
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        seen = g_log.flags;
    }
    // 59.94 fields a second: every one delivered once, even and odd in turn.
    ASSERT_GE(seen.size(), 59u);
    // One second holds 59 or 60 fields, depending on where in a field it begins.
    ASSERT_LE(seen.size(), 60u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i] & 0xFF, 0x01u) << i;
        EXPECT_EQ(seen[i] >> 16, 0x1u);
        if (i > 0) {
            // Bit 0x100 tells the two field kinds apart. A lost or doubled field would put two
            // equal ones side by side.
            EXPECT_NE(seen[i] & 0x100, seen[i - 1] & 0x100) << i;
        }
    }
    EXPECT_FALSE(g_log.wrongThread);

    // Lost interrupts: the board's and the kernel's; the fields they carried are gone, nothing hangs.
    machine_->GetBoard()->LoseInterruptsForTesting(3);
    // The counter is cumulative, so only the difference from this reading belongs to the test.
    const ULONG droppedBefore = DroppedInterruptsForTesting(machine_->InterruptLine());
    DropInterruptsForTesting(machine_->InterruptLine(), 2);
    std::size_t before = seen.size();
    telvio::sim::AdvanceSimulatedTimeForTesting(kSecond);
    ASSERT_TRUE(WaitForIdleForTesting());
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        // Of 59 or 60 fields, 3 + 2 = 5 are lost, which leaves 54 or 55; the bounds allow one more
        // either way.
        EXPECT_GE(g_log.flags.size() - before, 53u);
        EXPECT_LE(g_log.flags.size() - before, 56u);
        before = g_log.flags.size();
    }
    // Only the two dropped by the kernel count here; the three lost by the board never reached it.
    EXPECT_EQ(DroppedInterruptsForTesting(machine_->InterruptLine()) - droppedBefore, 2u);

    // Disabled by the callback whatever the mask: no call after that.
    VIDEO_INTERRUPT_REQUEST off{15, callback, 0, 0};
    ASSERT_EQ(service(context, VIDEO_INTERRUPT_DISABLE, &off), 0u);
    // About 30 fields pass in this half second, and none may reach the log.
    telvio::sim::AdvanceSimulatedTimeForTesting(kSecond / 2);
    ASSERT_TRUE(WaitForIdleForTesting());
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        EXPECT_EQ(g_log.flags.size(), before);
    }
    EXPECT_EQ(service(context, VIDEO_INTERRUPT_UNREGISTER, &off), 0u);
    // The first call removed the registration, so the second finds nothing to remove.
    EXPECT_EQ(service(context, VIDEO_INTERRUPT_UNREGISTER, &off), static_cast<ULONG>(STATUS_NOT_FOUND));
    // Released only after unregistering, so no registration is left holding a dead token.
    Token32::Release(callback);
    ObDereferenceObject(file);
}

} // namespace
