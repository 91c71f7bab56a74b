// The I/O-module driver of the display card: the I2C master of the capture board's bus, reached by the capture
// drivers through the table it puts into each board record.
#include "display/pellix.h"

#include "sim/display/Machine.h"
#include "win32/token32.h"

#include <cstring>
#include <mutex>

namespace {

using telvio::sim::Machine;
using telvio::win32::Token32;

UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(PELLIX_DEVICE_NAME);

// Filled once by RegisterTokens, then only read. The same three values are written into each table
// by AttachBoard and compared again by ValidTable, so they must not change while a table is in
// use.
struct Tokens {
    ULONG write = 0;
    ULONG writeRead = 0;
    ULONG readByte = 0;
};
Tokens g_tokens;

// Whether all `size` bytes from `p` may be touched.
bool ValidRange(PVOID p, ULONG size) {
    // Only the first and last byte are probed. That is enough for ranges no longer than a page,
    // which touch at most two pages; the longest one here is 216 bytes. A size of 0 would probe
    // the byte before p, so callers pass at least 1.
    return p != nullptr && MmIsAddressValid(p) && MmIsAddressValid(static_cast<PUCHAR>(p) + size - 1);
}

// A table this module filled, for the record it serves.
bool ValidTable(PVOID table, PVOID board) {
    if (!ValidRange(table, sizeof(ULONG) * 4))
        return false;
    const auto* t = static_cast<const ULONG*>(table);
    // The record address is compared as 32 bits because the table stores it in a ULONG word. A
    // table attached for one record is therefore refused when passed with another.
    return t[1] == g_tokens.write && t[2] == g_tokens.writeRead && t[3] == g_tokens.readByte &&
           t[0] == static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(board));
}

// The bus of the card whose capture board the record names (its chip 0 registers at record offset 4); a
// record naming none of the machine's boards is on the first card's bus.
telvio::sim::DisplayCard& BusOf(Machine& m, PVOID board) {
    // Stays 0 when the record cannot be read, so the lookup still runs with a defined value.
    ULONG aperture0 = 0;
    if (ValidRange(board, 8))
        std::memcpy(&aperture0, static_cast<const UCHAR*>(board) + 4, sizeof aperture0);
    telvio::sim::DisplayCard* card = m.CardOfAperture(aperture0);
    return card != nullptr ? *card : m.Display();
}

// Runs behind the token at table offset +4. The table is checked before the bus is touched, and
// the card's own result is passed back unchanged. The address is cut to its low 8 bits: 0x1A0
// would go out as 0xA0.
ULONG I2cWrite(PVOID table, PVOID board, ULONG address, const UCHAR* first, ULONG firstLength, const UCHAR* second,
               ULONG secondLength) {
    Machine* m = Machine::Get();
    if (m == nullptr || !ValidTable(table, board))
        return 1;
    return BusOf(*m, board).I2cWrite(static_cast<std::uint8_t>(address), first, firstLength, second, secondLength);
}

ULONG I2cWriteRead(PVOID table, PVOID board, ULONG address, const UCHAR* write, ULONG writeLength, PUCHAR read,
                   ULONG readLength) {
    Machine* m = Machine::Get();
    if (m == nullptr || !ValidTable(table, board))
        return 1;
    return BusOf(*m, board).I2cWriteRead(static_cast<std::uint8_t>(address), write, writeLength, read, readLength);
}

// The failure value 0xFF is also a possible data byte, so a caller cannot tell the two apart from
// the result alone.
UCHAR I2cReadByte(PVOID table, PVOID board, ULONG address) {
    Machine* m = Machine::Get();
    if (m == nullptr || !ValidTable(table, board))
        return 0xFF;
    return BusOf(*m, board).I2cReadByte(static_cast<std::uint8_t>(address));
}

// Returns the status from its parameter, not from the IRP, because the IRP may already be freed
// once IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Takes area C of the record and hangs the I2C service table into it.
NTSTATUS AttachBoard(PDEVICE_OBJECT device, ULONG recordAddress) {
    auto* record = reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(recordAddress));
    if (!ValidRange(record, kBoardRecordHeadSize))
        return STATUS_INVALID_PARAMETER;
    // The caller must have stored the area C pointer in the record before attaching. Both ranges
    // are checked before the first write, so a refused attach leaves record and area unchanged.
    ULONG areaAddress = 0;
    std::memcpy(&areaAddress, record + kBoardRecordAreaC, sizeof areaAddress);
    auto* area = reinterpret_cast<PELLIX_AREA*>(static_cast<ULONG_PTR>(areaAddress));
    if (!ValidRange(area, kPellixAreaSize))
        return STATUS_INVALID_PARAMETER;
    // IndexRegister and DataRegister are deliberately not touched here, since they belong to the
    // board-control driver.
    area->Mark = kPellixMark;
    area->Reserved = 0;
    area->Board = recordAddress;
    area->Write = g_tokens.write;
    area->WriteRead = g_tokens.writeRead;
    area->ReadByte = g_tokens.readByte;
    // The table is the tail of area C, not a separate allocation: an area at 0x1000 gives a table
    // at 0x1010, where the Board word lies. It stays valid only as long as the area does.
    const ULONG table = areaAddress + kPellixTableOffset;
    std::memcpy(record + kBoardRecordI2cTable, &table, sizeof table);
    auto* ext = static_cast<PELLIX_EXTENSION*>(device->DeviceExtension);
    // With several boards, this holds the one attached last.
    ext->CurrentRecord = recordAddress;
    ext->Attaches++;
    return STATUS_SUCCESS;
}

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
    // The record and the table are kernel memory: only the capture drivers may ask.
    if (irp->RequestorMode != KernelMode)
        return Complete(irp, STATUS_ACCESS_DENIED, 0);
    switch (code) {
    case IOCTL_PELLIX_AREA_SIZE:
        if (out < sizeof(ULONG) || buffer == nullptr)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        buffer[0] = kPellixAreaSize;
        // The byte count tells the I/O manager how much of the system buffer to copy back to the
        // requester.
        return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    case IOCTL_PELLIX_ATTACH_BOARD:
        if (in < sizeof(ULONG) || buffer == nullptr)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        // The count is 0 even on success, because the result is written into the record and not
        // into the buffer.
        return Complete(irp, AttachBoard(device, buffer[0]), 0);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void Unload(PDRIVER_OBJECT driver) {
    // IoDeleteDevice unlinks the device from the driver's list, so the head moves on until it is
    // null.
    while (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
}

void RegisterTokens() {
    static std::once_flag once;
    // Running DriverEntry again in the same process keeps the first tokens, so tables filled
    // earlier still match.
    std::call_once(once, [] {
        g_tokens.write = Token32::Register(reinterpret_cast<void*>(&I2cWrite));
        g_tokens.writeRead = Token32::Register(reinterpret_cast<void*>(&I2cWriteRead));
        g_tokens.readByte = Token32::Register(reinterpret_cast<void*>(&I2cReadByte));
    });
}

// The table's routines have the published forms.
static_assert(std::is_same_v<decltype(I2cWrite), PELLIX_I2C_WRITE> &&
              std::is_same_v<decltype(I2cWriteRead), PELLIX_I2C_WRITE_READ> &&
              std::is_same_v<decltype(I2cReadByte), PELLIX_I2C_READ_BYTE>);

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    Machine::PowerOn();
    // Must precede device creation: an attach request would otherwise copy zero tokens into a
    // board's table.
    RegisterTokens();
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(DriverObject, sizeof(PELLIX_EXTENSION), &g_deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    static_cast<PELLIX_EXTENSION*>(device->DeviceExtension)->Mark = kPellixMark;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    // Internal requests share the handler, so they pass the same kernel-mode check and buffer
    // length checks.
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DeviceControl;
    DriverObject->DriverUnload = Unload;
    // The I/O manager refuses opens while this flag is set, so it is cleared last, once the
    // dispatch table is complete.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
