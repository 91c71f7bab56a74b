// Board records: recording a board, the area layout, the board handles and the shared service tables.
#include "internal.h"

#include "display/pellix.h"
#include "ntkernel/hal.h"
#include "win32/token32.h"

using telvio::win32::Token32;
namespace hal = telvio::ntkernel::hal;

namespace {

constexpr char kVersionFirst[] = "Version 2.02";
constexpr char kVersionSecond[] = "Version 2.02";
constexpr ULONG kApertureSize = 0x4000;

ULONG RoundUp4(ULONG n) {
    return (n + 3) & ~3u;
}

// Major and minor number of "Version M.mm" (one or two digits each).
void ParseVersion(const char* text, UCHAR* major, UCHAR* minor) {
    const char* p = text;
    while (*p != 0 && *p != '.')
        ++p;
    UCHAR m = 0;
    if (p - text >= 1 && p[-1] >= '0' && p[-1] <= '9')
        m = static_cast<UCHAR>(p[-1] - '0');
    if (p - text >= 2 && p[-2] >= '0' && p[-2] <= '9')
        m = static_cast<UCHAR>(m + 10 * (p[-2] - '0'));
    UCHAR n = 0;
    if (*p == '.') {
        for (int i = 1; i <= 2 && p[i] >= '0' && p[i] <= '9'; ++i)
            n = static_cast<UCHAR>(n * 10 + (p[i] - '0'));
    }
    *major = m;
    *minor = n;
}

NTSTATUS QueryAreaSize(PDEVICE_OBJECT device, ULONG code, ULONG* size) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    ULONG in = 0, out = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, &in, 4, &out, 4, FALSE, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    *size = out; // taken whatever the status
    return STATUS_SUCCESS;
}

void SendAttach(PDEVICE_OBJECT device, BOARD_RECORD* record) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    ULONG in = Address32(record);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_PELLIX_ATTACH_BOARD, device, &in, 4, nullptr, 0, FALSE, &done, &io);
    if (irp == nullptr)
        return;
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS LookUp(const char16_t* name, PDEVICE_OBJECT* device) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(name));
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&n, FILE_ALL_ACCESS, &file, device);
    if (NT_SUCCESS(status))
        ObDereferenceObject(file);
    return status;
}

bool IsMemoryWindow(ULONG address) {
    hal::RangeInfo info;
    return hal::FindRange(address, 1, &info) && info.kind == hal::RangeKind::Memory && info.base == address;
}

void FreeRecord(DEVICE_EXTENSION* e, BOARD_RECORD* record) {
    FieldEventsOff(e, record);
    HookOff(e, record);
    ReleaseCallerWords(e, record);
    INTERRUPT_AREA* a = AreaA(record);
    KIRQL irql;
    KeAcquireSpinLock(&a->Lock, &irql);
    ULONG node = a->Subscribers;
    a->Subscribers = 0;
    KeReleaseSpinLock(&a->Lock, irql);
    while (node != 0) {
        auto* n = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(node));
        node = n[0];
        ExFreePoolWithTag(n, kVt2ctrlPoolTag);
    }
    Token32::Release(a->IoModuleDevice);
    if (e->IoModuleDevice != nullptr) {
        auto* pellix = static_cast<PELLIX_EXTENSION*>(e->IoModuleDevice->DeviceExtension);
        if (pellix->CurrentRecord == Address32(record))
            pellix->CurrentRecord = 0;
    }
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    for (BOARD_ENTRY& b : e->Boards)
        if (b.Record == record)
            b = BOARD_ENTRY{};
    if (e->CurrentBoard == record)
        e->CurrentBoard = nullptr;
    if (e->InterruptBoard == record)
        e->InterruptBoard = nullptr;
    KeReleaseSpinLock(&e->BoardsLock, old);
    ExFreePoolWithTag(record, kVt2ctrlPoolTag);
}

// --- board service table -----------------------------------------------------------------------------------

void ServiceVersion(PUCHAR bytes) {
    WriteVersionBytes(bytes);
}

PVOID ServiceAllocate(ULONG size) {
    if (size == 0)
        return nullptr;
    ULONG rounded = RoundUp4(size);
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, rounded, kVt2ctrlPoolTag);
    if (p != nullptr)
        RtlZeroMemory(p, rounded);
    return p;
}

PVOID ServiceIdentity(PVOID address, ULONG) {
    return address;
}

void ServiceFree(PVOID address, ULONG) {
    if (address != nullptr)
        ExFreePoolWithTag(address, kVt2ctrlPoolTag);
}

void ServiceNothing(ULONG) {}

ULONG ServiceReference(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    BOARD_ENTRY* entry = EntryOf(board);
    if (e == nullptr || entry == nullptr || board->Retired != 0)
        return 1;
    InterlockedIncrement(&board->PartnerUses);
    return 0;
}

ULONG ServiceRelease(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || EntryOf(board) == nullptr || board->PartnerUses <= 0)
        return 1;
    if (InterlockedDecrement(&board->PartnerUses) == 0 && board->Retired != 0)
        FreeRecord(e, board);
    return 0;
}

UCHAR ServiceDecoderShadow(BOARD_RECORD* board, ULONG reg) {
    return DecoderShadow(board, reg);
}

UCHAR ServiceDecoderRead(BOARD_RECORD* board, ULONG reg) {
    return DecoderRead(board, reg);
}

ULONG ServiceDecoderWrite(BOARD_RECORD* board, ULONG reg, ULONG value) {
    return DecoderWrite(board, reg, value);
}

void ReleaseTable(PUCHAR table, ULONG slots) {
    if (table == nullptr)
        return;
    auto* words = reinterpret_cast<PULONG>(table);
    for (ULONG i = 0; i < slots; ++i)
        Token32::Release(words[i]);
    ExFreePoolWithTag(table, kVt2ctrlPoolTag);
}

} // namespace

void WriteVersionBytes(PUCHAR bytes) {
    if (bytes == nullptr)
        return;
    ParseVersion(kVersionSecond, &bytes[1], &bytes[0]);
    ParseVersion(kVersionFirst, &bytes[3], &bytes[2]);
}

void StallMicroseconds(ULONG microseconds) {
    // Measured on the system time; stalled in short steps so that a stepped clock moves too.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const LONGLONG deadline = now.QuadPart + static_cast<LONGLONG>(microseconds) * 10;
    while (now.QuadPart < deadline) {
        LONGLONG left = (deadline - now.QuadPart + 9) / 10;
        KeStallExecutionProcessor(static_cast<ULONG>(left < 1000 ? left : 1000));
        KeQuerySystemTime(&now);
    }
}

bool IsRegisterWindow(ULONG address) {
    hal::RangeInfo info;
    return address != 0 && hal::FindRange(address, kApertureSize, &info) && info.kind == hal::RangeKind::Registers &&
           info.base == address;
}

bool CreateServiceTables(DEVICE_EXTENSION* e) {
    e->BoardServices =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kBoardServiceSlots * sizeof(ULONG), kVt2ctrlPoolTag));
    e->DecoderServices =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kDecoderSlots * sizeof(ULONG), kVt2ctrlPoolTag));
    if (e->BoardServices == nullptr || e->DecoderServices == nullptr)
        return false;
    auto* b = reinterpret_cast<PULONG>(e->BoardServices);
    b[kServiceVersion] = Token32::Register(reinterpret_cast<void*>(&ServiceVersion));
    b[kServiceSubscribe] = Token32::Register(reinterpret_cast<void*>(&Subscribe));
    b[kServiceUnsubscribe] = Token32::Register(reinterpret_cast<void*>(&Unsubscribe));
    b[kServiceAllocate] = Token32::Register(reinterpret_cast<void*>(&ServiceAllocate));
    b[kServiceIdentity4] = Token32::Register(reinterpret_cast<void*>(&ServiceIdentity));
    b[kServiceFree] = Token32::Register(reinterpret_cast<void*>(&ServiceFree));
    b[kServiceIdentity6] = Token32::Register(reinterpret_cast<void*>(&ServiceIdentity));
    b[kServiceNothing] = Token32::Register(reinterpret_cast<void*>(&ServiceNothing));
    b[kServiceStall] = Token32::Register(reinterpret_cast<void*>(&StallMicroseconds));
    b[kServiceReference] = Token32::Register(reinterpret_cast<void*>(&ServiceReference));
    b[kServiceRelease] = Token32::Register(reinterpret_cast<void*>(&ServiceRelease));
    auto* d = reinterpret_cast<PULONG>(e->DecoderServices);
    d[kDecoderVersion] = Token32::Register(reinterpret_cast<void*>(&ServiceVersion));
    d[kDecoderWrite] = Token32::Register(reinterpret_cast<void*>(&ServiceDecoderWrite));
    d[kDecoderShadow] = Token32::Register(reinterpret_cast<void*>(&ServiceDecoderShadow));
    d[kDecoderRead] = Token32::Register(reinterpret_cast<void*>(&ServiceDecoderRead));
    return true;
}

void DeleteServiceTables(DEVICE_EXTENSION* e) {
    ReleaseTable(e->BoardServices, kBoardServiceSlots);
    ReleaseTable(e->DecoderServices, kDecoderSlots);
    e->BoardServices = nullptr;
    e->DecoderServices = nullptr;
}

BOARD_RECORD* ResolveBoard(ULONG handle) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || handle == 0)
        return nullptr;
    const ULONG slot = (handle & 0xFF) - 1;
    if (slot >= kMaxBoards)
        return nullptr;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_RECORD* record = nullptr;
    if (e->Boards[slot].Handle == handle && e->Boards[slot].Record != nullptr && e->Boards[slot].Record->Retired == 0)
        record = e->Boards[slot].Record;
    KeReleaseSpinLock(&e->BoardsLock, old);
    return record;
}

BOARD_ENTRY* EntryOf(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || board == nullptr)
        return nullptr;
    for (BOARD_ENTRY& b : e->Boards)
        if (b.Record == board)
            return &b;
    return nullptr;
}

NTSTATUS RecordNewBoard(DEVICE_EXTENSION* e, PIRP irp, VT2CTRL_NEW_BOARD* r, ULONG* handle) {
    UNREFERENCED_PARAMETER(irp);
    *handle = 0;
    // The windows must be the board's own: a register window of a capture chip, the display card's memory.
    if ((r->Aperture0 != 0 && !IsRegisterWindow(r->Aperture0)) ||
        (r->MemoryWindow != 0 && !IsMemoryWindow(r->MemoryWindow)))
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT pellix = nullptr, vbi = nullptr, mjpeg = nullptr;
    NTSTATUS status = LookUp(PELLIX_DEVICE_NAME, &pellix);
    if (NT_SUCCESS(status))
        status = LookUp(VT2VBI_DEVICE_NAME, &vbi);
    if (NT_SUCCESS(status))
        status = LookUp(VT2MJPEG_DEVICE_NAME, &mjpeg);
    if (!NT_SUCCESS(status))
        return status;
    e->IoModuleDevice = pellix;
    e->VbiDevice = vbi;
    e->MjpegDevice = mjpeg;

    // Each recording starts the list afresh; earlier records stay valid for their holders.
    e->ListHead = nullptr;
    e->BoardCount = 0;

    ULONG sizeC = 0, sizeD = 0, sizeE = 0;
    QueryAreaSize(pellix, IOCTL_PELLIX_AREA_SIZE, &sizeC);
    QueryAreaSize(mjpeg, VT2CTRL_CODE(0x9303, 0x930), &sizeD);
    QueryAreaSize(vbi, VT2CTRL_CODE(0x9304, 0x930), &sizeE);
    const ULONG sizes[5] = {kInterruptAreaSize, kBoardStateAreaSize, RoundUp4(sizeC), RoundUp4(sizeD), RoundUp4(sizeE)};
    ULONG total = sizeof(BOARD_RECORD);
    for (ULONG s : sizes) {
        if (s > 0x100000)
            return STATUS_INVALID_PARAMETER; // a partner that answers nonsense
        total += s;
    }

    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    ULONG slot = kMaxBoards;
    for (ULONG i = 0; i < kMaxBoards; ++i)
        if (e->Boards[i].Record == nullptr) {
            slot = i;
            break;
        }
    KeReleaseSpinLock(&e->BoardsLock, old);
    if (slot == kMaxBoards)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* record = static_cast<BOARD_RECORD*>(ExAllocatePoolWithTag(NonPagedPool, total, kVt2ctrlPoolTag));
    if (record == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(record, total);

    e->CurrentBoard = record;
    static_cast<PELLIX_EXTENSION*>(pellix->DeviceExtension)->CurrentRecord = Address32(record);

    ULONG* areas = &record->AreaA;
    ULONG at = Address32(record) + sizeof(BOARD_RECORD);
    for (int i = 0; i < 5; ++i) {
        areas[i] = sizes[i] != 0 ? at : 0;
        at += sizes[i];
    }
    record->Aperture0 = r->Aperture0;
    record->MemoryWindow = r->MemoryWindow;
    INTERRUPT_AREA* a = AreaA(record);
    KeInitializeSpinLock(&a->Lock);
    a->EnableShadow = 0x40;
    a->CaptureReady = 1;
    a->PlaneCount = 1;

    KeInitializeSpinLock(&e->Lock);
    IoInitializeDpcRequest(e->DeviceObject, SubscriberRoutine);
    e->InterruptLevel = r->InterruptLine;
    e->InterruptVector = r->InterruptLine;
    KIRQL irql = 0;
    KAFFINITY affinity = 0;
    e->MappedVector = HalGetInterruptVector(PCIBus, r->BusNumber, r->InterruptLine, r->InterruptLine, &irql, &affinity);
    e->InterruptRequestLevel = irql;
    e->Affinity = static_cast<ULONG>(affinity);

    for (int i = 0; i < 13; ++i)
        a->BoardWords[i] = r->BoardWords[i];
    record->Next = 0;
    e->ListHead = record;
    record->BoardServices = Address32(e->BoardServices);

    KeAcquireSpinLock(&e->BoardsLock, &old);
    const ULONG generation = (e->NextBoardHandle++ & 0xFFFF) + 0x100;
    e->Boards[slot].Record = record;
    e->Boards[slot].Handle = (generation << 8) | (slot + 1);
    e->Boards[slot].EventsOwner = nullptr;
    e->Boards[slot].WordsOwner = nullptr;
    KeReleaseSpinLock(&e->BoardsLock, old);

    SendAttach(pellix, record);
    a->IoModuleDevice = Token32::Register(pellix);
    e->BoardCount += 1;
    *handle = e->Boards[slot].Handle;
    return STATUS_SUCCESS;
}

void FreeBoards(DEVICE_EXTENSION* e) {
    BOARD_RECORD* record = e->ListHead;
    e->ListHead = nullptr;
    e->BoardCount = 0;
    while (record != nullptr) {
        BOARD_RECORD* next = reinterpret_cast<BOARD_RECORD*>(static_cast<ULONG_PTR>(record->Next));
        // A record a partner driver still holds goes with its last release.
        record->Retired = 1;
        if (record->PartnerUses == 0)
            FreeRecord(e, record);
        record = next;
    }
}

void FreeAllBoardsAtUnload(DEVICE_EXTENSION* e) {
    e->ListHead = nullptr;
    e->BoardCount = 0;
    for (BOARD_ENTRY& b : e->Boards)
        if (b.Record != nullptr)
            FreeRecord(e, b.Record);
}

NTSTATUS SetApertures(DEVICE_EXTENSION* e, const VT2CTRL_APERTURES* r) {
    BOARD_RECORD* board = e->CurrentBoard;
    if (board == nullptr)
        return STATUS_SUCCESS;
    for (ULONG i = 0; i < 3; ++i)
        if (r->Aperture[i] != 0 && !IsRegisterWindow(r->Aperture[i]))
            return STATUS_INVALID_PARAMETER;
    if (r->ChipCount > 4)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < 3; ++i)
        board->Aperture[i] = r->Aperture[i];
    board->ChipCount = r->ChipCount;
    board->MultiChip = r->MultiChip;
    board->Spare = r->Spare;
    return STATUS_SUCCESS;
}

NTSTATUS SetAperture0(DEVICE_EXTENSION* e, ULONG aperture) {
    BOARD_RECORD* board = e->CurrentBoard;
    if (board == nullptr)
        return STATUS_SUCCESS;
    if (aperture != 0 && !IsRegisterWindow(aperture))
        return STATUS_INVALID_PARAMETER;
    board->Aperture0 = aperture;
    if (board->AreaC != 0) {
        auto* c = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->AreaC));
        c[1] = aperture + 0x3C00;
        c[2] = aperture + 0x3C0A;
    }
    return STATUS_SUCCESS;
}
