// Board records: recording a board, the area layout, the board handles and the shared service tables.
#include "internal.h"

#include "display/pellix.h"
#include "win32/token32.h"

using telvio::win32::Token32;

namespace {

// The minor number takes two digits, so "2.02" parses as major 2 and minor 2. WriteVersionBytes
// turns these two texts into the four version bytes.
constexpr char kVersionFirst[] = "Version 2.02";
constexpr char kVersionSecond[] = "Version 2.02";
constexpr USHORT kCardVendorId = 0x7E1A;
constexpr USHORT kCaptureBoardDeviceId = 0x0C20;
constexpr UCHAR kDisplayClass = 0x03;

// Rounds to the next multiple of four: 5 becomes 8, while 8 and 0 stay as they are. Areas laid end
// to end in a record stay ULONG-aligned because of it.
ULONG RoundUp4(ULONG n) {
    return (n + 3) & ~3u;
}

// Major and minor number of "Version M.mm" (one or two digits each).
void ParseVersion(const char* text, UCHAR* major, UCHAR* minor) {
    const char* p = text;
    // Stops at the first dot or at the terminator. The major number is then read backwards from
    // there and the minor number forwards.
    while (*p != 0 && *p != '.')
        ++p;
    UCHAR m = 0;
    if (p - text >= 1 && p[-1] >= '0' && p[-1] <= '9')
        m = static_cast<UCHAR>(p[-1] - '0');
    // The tens digit counts only if it is a digit: in "Version 2.02" the character before the 2 is
    // a space, so the major number stays 2, while "12.5" would give 2 + 10 * 1 = 12.
    if (p - text >= 2 && p[-2] >= '0' && p[-2] <= '9')
        m = static_cast<UCHAR>(m + 10 * (p[-2] - '0'));
    // Text without a dot leaves the minor number 0. One digit counts as units, so ".5" gives 5 and
    // not 50.
    UCHAR n = 0;
    if (*p == '.') {
        for (int i = 1; i <= 2 && p[i] >= '0' && p[i] <= '9'; ++i)
            n = static_cast<UCHAR>(n * 10 + (p[i] - '0'));
    }
    *major = m;
    *minor = n;
}

// Asks a partner driver synchronously how many bytes it wants in each board record. If no request
// can be built, *size is left untouched, so the caller must preset it.
NTSTATUS QueryAreaSize(PDEVICE_OBJECT device, ULONG code, ULONG* size) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    ULONG in = 0, out = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, &in, 4, &out, 4, FALSE, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCallDriver(device, irp);
    // The event, the status block and both data words live on this stack, so the function must not
    // return while the request is still pending.
    if (status == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    *size = out; // taken whatever the status
    return STATUS_SUCCESS;
}

// Hands the partner the 32-bit address of the record as a 4-byte input. The outcome is not
// reported, so a refused or unbuildable request does not make the recording fail.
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

// Finds a partner's device object by name. The file object that comes with it is released at once,
// so the returned device pointer carries no reference of its own.
NTSTATUS LookUp(const char16_t* name, PDEVICE_OBJECT* device) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(name));
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&n, FILE_ALL_ACCESS, &file, device);
    if (NT_SUCCESS(status))
        ObDereferenceObject(file);
    return status;
}

// Compares with the start of a mapped frame buffer only; an address inside the window does not
// count. MapResources must have filled the resource table first.
bool IsMemoryWindow(ULONG address) {
    return address != 0 && ResourcesOfMemoryWindow(g_extension, address) != nullptr;
}

// Whether the register window and the memory window belong to one card (a zero window names none).
bool OneCard(ULONG aperture, ULONG memory) {
    if (aperture == 0 || memory == 0)
        return true;
    const BOARD_RESOURCES* r = ResourcesOfMemoryWindow(g_extension, memory);
    if (r == nullptr)
        return false;
    // The window of any chip on the card will do, not just the first. Unused slots hold 0 and
    // cannot match, since a zero aperture has already returned above.
    for (ULONG a : r->Apertures)
        if (a == aperture)
            return true;
    return false;
}

// The size a memory base address register decodes (written all ones and read back, then restored).
ULONG BarSize(ULONG bus, ULONG slot, ULONG index) {
    // Base address registers start at 0x10 in PCI configuration space and are four bytes each, so
    // index 2 is at 0x18.
    const ULONG offset = 0x10 + 4 * index;
    ULONG original = 0, probe = 0xFFFFFFFF, answer = 0;
    HalGetBusDataByOffset(PCIConfiguration, bus, slot, &original, offset, 4);
    HalSetBusDataByOffset(PCIConfiguration, bus, slot, &probe, offset, 4);
    HalGetBusDataByOffset(PCIConfiguration, bus, slot, &answer, offset, 4);
    // Until the original value is back, the card does not decode its window at the assigned
    // address, so nothing may touch the window between the probe and this write.
    HalSetBusDataByOffset(PCIConfiguration, bus, slot, &original, offset, 4);
    // The low four bits of a memory register are type flags and not part of the address mask.
    answer &= ~0xFu;
    // The writable bits give the size: an answer of 0xFFFFF000 inverts to 0xFFF, and adding 1
    // gives 0x1000 bytes. An answer of 0 means that the register decodes nothing.
    return answer == 0 ? 0 : ~answer + 1;
}

// Fails both when the system cannot map the range and when it maps it anywhere but at its bus
// address; in the second case the mapping is undone first.
bool MapWindow(ULONG base, ULONG size) {
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = base;
    PVOID mapped = MmMapIoSpace(physical, size, MmNonCached);
    if (mapped == nullptr)
        return false;
    if (Address32(mapped) != base) { // the drivers address windows by their bus address
        MmUnmapIoSpace(mapped, size);
        return false;
    }
    return true;
}

// Undoes the mappings of one card. mappedApertures counts leading chip slots, including empty
// ones, which are skipped. The bus address can be passed as the mapped address because MapWindow
// accepts no other mapping.
void UnmapFound(const BOARD_RESOURCES& r, ULONG mappedApertures, bool frameBuffer) {
    for (ULONG i = 0; i < mappedApertures; ++i)
        if (r.Apertures[i] != 0)
            MmUnmapIoSpace(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(r.Apertures[i])), r.ApertureSize);
    if (frameBuffer)
        MmUnmapIoSpace(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(r.FrameBuffer)), r.FrameBufferSize);
}

// Finds the capture boards and the display cards on the bus and maps their windows, once: the k-th capture
// board with the k-th display card.
bool MapResources(DEVICE_EXTENSION* e, ULONG bus) {
    // Cards are stored from index 0 upwards, so the first entry tells whether the scan has
    // succeeded before. Once it has, later calls return here whatever bus they name; a failed scan
    // is tried again.
    if (e->Resources[0].Mapped)
        return true;
    BOARD_RESOURCES found[kMaxCards] = {};
    ULONG boards = 0, displays = 0;
    for (ULONG device = 0; device < PCI_MAX_DEVICES; ++device) {
        PCI_SLOT_NUMBER slot{};
        // The function number stays 0, so only the first function of each device is examined.
        slot.u.bits.DeviceNumber = device;
        PCI_COMMON_CONFIG config{};
        // A short read and the invalid vendor number both mean that there is nothing usable in
        // this slot.
        if (HalGetBusData(PCIConfiguration, bus, slot.u.AsULONG, &config, PCI_COMMON_HDR_LENGTH) <
                PCI_COMMON_HDR_LENGTH ||
            config.VendorID == PCI_INVALID_VENDORID)
            continue;
        if (config.VendorID == kCardVendorId && config.DeviceID == kCaptureBoardDeviceId) {
            if (boards == kMaxCards)
                continue;
            BOARD_RESOURCES& r = found[boards++];
            for (ULONG i = 0; i < kMaxChips; ++i) {
                const ULONG bar = config.u.type0.BaseAddresses[i];
                // Bit 0 set marks an I/O-space register, and a zero address an unassigned one. The
                // chip slot then stays 0, so the other chips keep their own index.
                if ((bar & 1) != 0 || (bar & ~0xFu) == 0)
                    continue;
                r.Apertures[i] = bar & ~0xFu;
                // One size serves all chips of the card: the last memory register found sets it.
                r.ApertureSize = BarSize(bus, slot.u.AsULONG, i);
            }
        } else if (config.BaseClass == kDisplayClass && displays < kMaxCards) {
            // Only the first base address register is considered as the display memory. A display
            // card without a memory window there is not counted and takes no place in the pairing.
            const ULONG bar = config.u.type0.BaseAddresses[0];
            if ((bar & 1) == 0 && (bar & ~0xFu) != 0) {
                BOARD_RESOURCES& r = found[displays++];
                r.FrameBuffer = bar & ~0xFu;
                r.FrameBufferSize = BarSize(bus, slot.u.AsULONG, 0);
            }
        }
    }
    // Cards without a counterpart are left out: two capture boards and one display card make one
    // pair.
    const ULONG pairs = boards < displays ? boards : displays;
    if (pairs == 0)
        return false;
    for (ULONG k = 0; k < pairs; ++k) {
        const BOARD_RESOURCES& r = found[k];
        // The first pair must be complete or the whole scan fails. A later incomplete pair just
        // ends the list, which keeps the used entries contiguous.
        if (r.Apertures[0] == 0 || r.ApertureSize == 0 || r.FrameBuffer == 0 || r.FrameBufferSize == 0) {
            if (k == 0)
                return false;
            break; // the cards that are whole are enough
        }
        ULONG mapped = 0;
        bool ok = MapWindow(r.FrameBuffer, r.FrameBufferSize);
        const bool frameBuffer = ok;
        for (ULONG i = 0; ok && i < kMaxChips; ++i, ++mapped)
            if (r.Apertures[i] != 0)
                ok = MapWindow(r.Apertures[i], r.ApertureSize);
        if (!ok) {
            // The loop increment also counts the slot that failed. If slot 1 fails, mapped is 2
            // and only slot 0 is undone; if the frame buffer itself failed, mapped is 0 and no
            // aperture is.
            UnmapFound(r, mapped > 0 ? mapped - 1 : 0, frameBuffer);
            if (k == 0)
                return false;
            break;
        }
        // The entry is stored only after every window of the card is mapped, so Mapped implies a
        // usable frame buffer and all non-zero apertures.
        e->Resources[k] = r;
        e->Resources[k].Mapped = true;
    }
    return true;
}

// Frees a record nobody uses any more: what it holds of callers and of the display driver goes first.
void FreeRecord(DEVICE_EXTENSION* e, BOARD_RECORD* record) {
    // These three calls still get the complete record and its entry, so they must come before
    // anything below that takes either away. BoardsLock must not be held on entry, because it is
    // acquired further down.
    FieldEventsOff(e, record);
    HookOff(e, record);
    ReleaseCallerWords(e, record);
    INTERRUPT_AREA* a = AreaA(record);
    KIRQL irql;
    KeAcquireSpinLock(&a->Lock, &irql);
    // The list is detached in one step under the area's lock and freed afterwards, so code that
    // walks it under that lock finds either the whole list or none of it.
    ULONG node = a->Subscribers;
    a->Subscribers = 0;
    KeReleaseSpinLock(&a->Lock, irql);
    while (node != 0) {
        auto* n = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(node));
        // The first word of a node links to the next one and must be read before the node is
        // freed.
        node = n[0];
        ExFreePoolWithTag(n, kVt2ctrlPoolTag);
    }
    Token32::Release(a->IoModuleDevice);
    if (e->IoModuleDevice != nullptr) {
        // The partner's pointer is cleared only if it still names this record, since a later
        // recording may have put its own there.
        auto* pellix = static_cast<PELLIX_EXTENSION*>(e->IoModuleDevice->DeviceExtension);
        if (pellix->CurrentRecord == Address32(record))
            pellix->CurrentRecord = 0;
    }
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    // Clearing the entry makes the slot available to RecordNewBoard. It has to happen before the
    // memory is freed, or EntryOf could match a new allocation at the same address to the old
    // entry.
    for (BOARD_ENTRY& b : e->Boards)
        if (b.Record == record)
            b = BOARD_ENTRY{};
    KeReleaseSpinLock(&e->BoardsLock, old);
    ExFreePoolWithTag(record, kVt2ctrlPoolTag);
}

// Takes a record out of the list and out of reach of new requests (under BoardsLock); true when nobody
// uses it, so that the caller frees it now. A record already retired is someone else's to free.
bool RetireLocked(DEVICE_EXTENSION* e, BOARD_ENTRY& entry) {
    BOARD_RECORD* record = entry.Record;
    if (entry.Retired)
        return false;
    {
        // From here on ResolveBoard, UseCurrentBoard and ServiceReference refuse the record, so
        // its use count can no longer grow through them.
        entry.Retired = true;
        entry.Owner = nullptr; // the handle may go, and its file object be made again for another
        BOARD_RECORD** head = &e->ListHead;
        if (*head == record) {
            *head = reinterpret_cast<BOARD_RECORD*>(static_cast<ULONG_PTR>(record->Next));
            if (e->BoardCount > 0)
                e->BoardCount -= 1;
        } else {
            // A record that a later recording pushed off the list is not found here, and the list
            // and the count stay as they are.
            for (BOARD_RECORD* at = *head; at != nullptr;
                 at = reinterpret_cast<BOARD_RECORD*>(static_cast<ULONG_PTR>(at->Next)))
                if (at->Next == Address32(record)) {
                    at->Next = record->Next;
                    if (e->BoardCount > 0)
                        e->BoardCount -= 1;
                    break;
                }
        }
        record->Next = 0;
        if (e->CurrentBoard == record)
            e->CurrentBoard = nullptr;
        if (e->InterruptBoard == record)
            e->InterruptBoard = nullptr;
    }
    // The caller must drop BoardsLock before it frees the record, because FreeRecord takes the
    // same spin lock. With uses left, the last ReleaseBoard does the freeing.
    return entry.Uses == 0;
}

// --- board service table -----------------------------------------------------------------------------------

void ServiceVersion(PUCHAR bytes) {
    WriteVersionBytes(bytes);
}

// Gives partners zeroed nonpaged memory, rounded up to whole words: 5 bytes become 8. A size of 0
// and an exhausted pool both give null.
PVOID ServiceAllocate(ULONG size) {
    if (size == 0)
        return nullptr;
    ULONG rounded = RoundUp4(size);
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, rounded, kVt2ctrlPoolTag);
    if (p != nullptr)
        RtlZeroMemory(p, rounded);
    return p;
}

// Serves two slots of the board table. The length is ignored and the address comes back unchanged.
PVOID ServiceIdentity(PVOID address, ULONG) {
    return address;
}

// Takes memory from ServiceAllocate, which uses the same pool tag. The length plays no part, and
// null is accepted.
void ServiceFree(PVOID address, ULONG) {
    if (address != nullptr)
        ExFreePoolWithTag(address, kVt2ctrlPoolTag);
}

void ServiceNothing(ULONG) {}

// Adds a use so that the record outlives a request to free it; each success needs one
// ServiceRelease. The pointer is only compared with the entries and never followed, so an address
// that is no longer listed simply gives 1.
ULONG ServiceReference(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || board == nullptr)
        return 1;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_ENTRY* entry = EntryOf(board);
    const bool live = entry != nullptr && !entry->Retired;
    if (live)
        entry->Uses += 1;
    KeReleaseSpinLock(&e->BoardsLock, old);
    return live ? 0 : 1;
}

// Gives back one use. Unlike ServiceReference it accepts a retired record, because the last
// release is what frees it; the caller must not touch the record afterwards.
ULONG ServiceRelease(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || board == nullptr)
        return 1;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_ENTRY* entry = EntryOf(board);
    const bool held = entry != nullptr && entry->Uses > 0;
    KeReleaseSpinLock(&e->BoardsLock, old);
    if (!held)
        return 1;
    // The lock was dropped after the check, so ReleaseBoard tests the count again under the lock
    // before it decrements.
    ReleaseBoard(board);
    return 0;
}

// This wrapper and the next two give the decoder routines fixed signatures for the service table,
// whose slots are called through the typedefs in vt2ctrl.h.
UCHAR ServiceDecoderShadow(BOARD_RECORD* board, ULONG reg) {
    return DecoderShadow(board, reg);
}

UCHAR ServiceDecoderRead(BOARD_RECORD* board, ULONG reg) {
    return DecoderRead(board, reg);
}

ULONG ServiceDecoderWrite(BOARD_RECORD* board, ULONG reg, ULONG value) {
    return DecoderWrite(board, reg, value);
}

// The tokens are released before the memory, since the table is where their numbers are kept.
void ReleaseTable(PUCHAR table, ULONG slots) {
    if (table == nullptr)
        return;
    auto* words = reinterpret_cast<PULONG>(table);
    for (ULONG i = 0; i < slots; ++i)
        Token32::Release(words[i]);
    ExFreePoolWithTag(table, kVt2ctrlPoolTag);
}

} // namespace

// Fills four bytes, the minor number below the major one: the second text goes into bytes 0 and 1,
// the first into bytes 2 and 3. Both texts read 2.02, so all four bytes are 2.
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
    // System time counts units of 100 ns, ten to the microsecond, so a stall of 2500 sets the
    // deadline 25000 units ahead.
    const LONGLONG deadline = now.QuadPart + static_cast<LONGLONG>(microseconds) * 10;
    while (now.QuadPart < deadline) {
        // Rounds up to whole microseconds, so a remainder of 1 to 9 units still stalls for 1 and
        // not 0. A 2500 microsecond wait runs in steps of at most 1000.
        LONGLONG left = (deadline - now.QuadPart + 9) / 10;
        KeStallExecutionProcessor(static_cast<ULONG>(left < 1000 ? left : 1000));
        KeQuerySystemTime(&now);
    }
}

// Accepts the exact start of a chip window on any mapped card. Zero must be refused first, because
// unused chip slots hold 0 and would match.
bool IsRegisterWindow(ULONG address) {
    if (address == 0)
        return false;
    for (const BOARD_RESOURCES& r : g_extension->Resources)
        if (r.Mapped)
            for (ULONG a : r.Apertures)
                if (a == address)
                    return true;
    return false;
}

// The result points into the device extension and holds good until UnmapResources clears the
// entry. Entries that are not mapped are passed over.
const BOARD_RESOURCES* ResourcesOfMemoryWindow(DEVICE_EXTENSION* e, ULONG frameBuffer) {
    for (const BOARD_RESOURCES& r : e->Resources)
        if (r.Mapped && r.FrameBuffer == frameBuffer)
            return &r;
    return nullptr;
}

void UnmapResources(DEVICE_EXTENSION* e) {
    for (BOARD_RESOURCES& r : e->Resources) {
        // Mapped is set only for cards whose windows were all mapped, so every chip slot and the
        // frame buffer can be undone. Clearing the entry afterwards lets MapResources scan again.
        if (r.Mapped)
            UnmapFound(r, kMaxChips, true);
        r = BOARD_RESOURCES{};
    }
}

bool CreateServiceTables(DEVICE_EXTENSION* e) {
    e->BoardServices =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kBoardServiceSlots * sizeof(ULONG), kVt2ctrlPoolTag));
    e->DecoderServices =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kDecoderSlots * sizeof(ULONG), kVt2ctrlPoolTag));
    if (e->BoardServices == nullptr || e->DecoderServices == nullptr)
        return false;
    // Slots are 32-bit words, so each holds a token for a routine instead of its address. The
    // positions come from the enums that partners index by, so their order must not change.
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

// Nulling the pointers makes a second call harmless. Records store the address of the board table,
// so they must be gone before this runs.
void DeleteServiceTables(DEVICE_EXTENSION* e) {
    ReleaseTable(e->BoardServices, kBoardServiceSlots);
    ReleaseTable(e->DecoderServices, kDecoderSlots);
    e->BoardServices = nullptr;
    e->DecoderServices = nullptr;
}

// Turns a handle into its record and adds a use in the same locked step, so the record cannot be
// freed in between. Every non-null result must be given back with ReleaseBoard.
BOARD_RECORD* ResolveBoard(ULONG handle) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || handle == 0)
        return nullptr;
    // The low byte is the slot number plus one: 0x10001 means slot 0. A low byte of 0 wraps to
    // 0xFFFFFFFF and fails the range check.
    const ULONG slot = (handle & 0xFF) - 1;
    if (slot >= kMaxBoards)
        return nullptr;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_RECORD* record = nullptr;
    BOARD_ENTRY& entry = e->Boards[slot];
    // The whole handle is compared, not just the slot, so an old handle does not reach a newer
    // board that has taken over its slot.
    if (entry.Handle == handle && entry.Record != nullptr && !entry.Retired) {
        record = entry.Record;
        entry.Uses += 1;
    }
    KeReleaseSpinLock(&e->BoardsLock, old);
    return record;
}

// Does for requests without a board handle what ResolveBoard does for the others: it returns the
// most recently recorded board with a use added, or null if that board is gone or retired.
BOARD_RECORD* UseCurrentBoard(DEVICE_EXTENSION* e) {
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_RECORD* record = e->CurrentBoard;
    BOARD_ENTRY* entry = record != nullptr ? EntryOf(record) : nullptr;
    if (entry != nullptr && !entry->Retired)
        entry->Uses += 1;
    else
        record = nullptr;
    KeReleaseSpinLock(&e->BoardsLock, old);
    return record;
}

void ReleaseBoard(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || board == nullptr)
        return;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_ENTRY* entry = EntryOf(board);
    bool free = false;
    if (entry != nullptr && entry->Uses > 0) {
        entry->Uses -= 1;
        // Decided under the lock, so only the caller that takes a retired record from one use to
        // none frees it. A record that is not retired stays, even with no uses.
        free = entry->Uses == 0 && entry->Retired;
    }
    KeReleaseSpinLock(&e->BoardsLock, old);
    if (free)
        FreeRecord(e, board);
}

// Searches by address and also returns retired entries, so callers must test Retired themselves.
// They hold BoardsLock while they use the result. Null is refused because free slots hold a null
// record and would match.
BOARD_ENTRY* EntryOf(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr || board == nullptr)
        return nullptr;
    for (BOARD_ENTRY& b : e->Boards)
        if (b.Record == board)
            return &b;
    return nullptr;
}

namespace {

// The entry of a record stays while the record is in use, so its lock outlives every holder.
PFAST_MUTEX DevicesLockOf(BOARD_RECORD* board) {
    DEVICE_EXTENSION* e = g_extension;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    BOARD_ENTRY* entry = EntryOf(board);
    // The spin lock protects only the search. It must be released before the mutex is acquired,
    // since a fast mutex cannot be waited for at the raised interrupt level.
    KeReleaseSpinLock(&e->BoardsLock, old);
    return entry != nullptr ? &entry->DevicesLock : nullptr;
}

} // namespace

// Pair with UnlockDevices on the same thread, keep a use of the record across the pair, and do not
// nest, because a fast mutex is not recursive. A board without an entry is not locked at all.
void LockDevices(BOARD_RECORD* board) {
    if (PFAST_MUTEX lock = DevicesLockOf(board))
        ExAcquireFastMutex(lock);
}

void UnlockDevices(BOARD_RECORD* board) {
    if (PFAST_MUTEX lock = DevicesLockOf(board))
        ExReleaseFastMutex(lock);
}

// A null argument leaves that owner alone, while a pointer to a null file object clears it.
// ReleaseForFile uses these owners to find what a closing handle has left behind.
void SetOwners(BOARD_RECORD* board, PFILE_OBJECT* events, PFILE_OBJECT* words) {
    DEVICE_EXTENSION* e = g_extension;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    if (BOARD_ENTRY* entry = EntryOf(board)) {
        if (events != nullptr)
            entry->EventsOwner = *events;
        if (words != nullptr)
            entry->WordsOwner = *words;
    }
    KeReleaseSpinLock(&e->BoardsLock, old);
}

// Checks the windows, finds the partners, sizes and fills the record, publishes it under
// BoardsLock and then attaches it to the I/O module. Any failure returns before a handle is
// stored, so *handle stays 0.
NTSTATUS RecordNewBoard(DEVICE_EXTENSION* e, PIRP irp, VT2CTRL_NEW_BOARD* r, ULONG* handle) {
    *handle = 0;
    // The windows must be the board's own: a register window of a capture chip, the display card's memory,
    // as this driver found them on the bus.
    if (!MapResources(e, r->BusNumber))
        return STATUS_NO_SUCH_DEVICE;
    // Either window may be 0, meaning not given. When both are given they must also come from the
    // same card.
    if ((r->Aperture0 != 0 && !IsRegisterWindow(r->Aperture0)) ||
        (r->MemoryWindow != 0 && !IsMemoryWindow(r->MemoryWindow)) || !OneCard(r->Aperture0, r->MemoryWindow))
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

    // Preset to 0 because a query may leave them untouched; a partner that reports nothing then
    // gets no area.
    ULONG sizeC = 0, sizeD = 0, sizeE = 0;
    QueryAreaSize(pellix, IOCTL_PELLIX_AREA_SIZE, &sizeC);
    QueryAreaSize(mjpeg, VT2CTRL_CODE(0x9303, 0x930), &sizeD);
    QueryAreaSize(vbi, VT2CTRL_CODE(0x9304, 0x930), &sizeE);
    // The order must match the words AreaA to AreaE. The areas follow the 216-byte head directly:
    // A at 216, B at 428 and the first partner area at 1488.
    const ULONG sizes[5] = {kInterruptAreaSize, kBoardStateAreaSize, RoundUp4(sizeC), RoundUp4(sizeD), RoundUp4(sizeE)};
    ULONG total = sizeof(BOARD_RECORD);
    // With each area limited to 1 MB, the 32-bit total cannot overflow.
    for (ULONG s : sizes) {
        if (s > 0x100000)
            return STATUS_INVALID_PARAMETER; // a partner that answers nonsense
        total += s;
    }

    auto* record = static_cast<BOARD_RECORD*>(ExAllocatePoolWithTag(NonPagedPool, total, kVt2ctrlPoolTag));
    if (record == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(record, total);
    // AreaA to AreaE are consecutive words and are filled as an array. An area of size 0 gets
    // address 0, which is how SetAperture0 tells that area C is absent.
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
    for (int i = 0; i < 13; ++i)
        a->BoardWords[i] = r->BoardWords[i];
    record->BoardServices = Address32(e->BoardServices);

    // Each recording starts the list afresh; earlier records stay valid for their holders. The record is in
    // use until this request is done with it.
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    ULONG slot = kMaxBoards;
    // A retired record that is still in use keeps its slot, so it counts against the limit until
    // its last use ends.
    for (ULONG i = 0; i < kMaxBoards && slot == kMaxBoards; ++i)
        if (e->Boards[i].Record == nullptr)
            slot = i;
    if (slot < kMaxBoards) {
        // The generation runs from 0x100 to 0x100FF, so a handle is never 0 and fits in 32 bits:
        // generation 0x100 in slot 0 gives 0x10001. Generations repeat after 65536 recordings.
        const ULONG generation = (e->NextBoardHandle++ & 0xFFFF) + 0x100;
        BOARD_ENTRY& entry = e->Boards[slot];
        entry = BOARD_ENTRY{};
        entry.Record = record;
        entry.Handle = (generation << 8) | (slot + 1);
        entry.Owner = IoGetCurrentIrpStackLocation(irp)->FileObject;
        entry.Uses = 1;
        // Must follow the reset of the entry, which would otherwise wipe the initialised mutex.
        ExInitializeFastMutex(&entry.DevicesLock);
        // Earlier records are only unlinked, not retired, so their handles still resolve.
        // FreeBoards no longer reaches them; they go when their file handle closes or at unload.
        for (BOARD_RECORD* listed = e->ListHead; listed != nullptr;) {
            BOARD_RECORD* next = reinterpret_cast<BOARD_RECORD*>(static_cast<ULONG_PTR>(listed->Next));
            listed->Next = 0;
            listed = next;
        }
        record->Next = 0;
        e->ListHead = record;
        e->BoardCount = 1;
        e->CurrentBoard = record;
    }
    KeReleaseSpinLock(&e->BoardsLock, old);
    if (slot == kMaxBoards) {
        // The record was never entered in the table or shown to a partner, so the memory alone is
        // freed and FreeRecord is not needed.
        ExFreePoolWithTag(record, kVt2ctrlPoolTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    static_cast<PELLIX_EXTENSION*>(pellix->DeviceExtension)->CurrentRecord = Address32(record);

    KeInitializeSpinLock(&e->Lock);
    IoInitializeDpcRequest(e->DeviceObject, SubscriberRoutine);
    e->InterruptLevel = r->InterruptLine;
    e->InterruptVector = r->InterruptLine;
    KIRQL irql = 0;
    KAFFINITY affinity = 0;
    // Translates the bus interrupt line into the system vector, request level and affinity.
    // Nothing is connected here; the values are only stored.
    e->MappedVector = HalGetInterruptVector(PCIBus, r->BusNumber, r->InterruptLine, r->InterruptLine, &irql, &affinity);
    e->InterruptRequestLevel = irql;
    e->Affinity = static_cast<ULONG>(affinity);

    a->IoModuleDevice = Token32::Register(pellix);
    // Sent last, because the partner receives the address of the record and should find it filled
    // in.
    SendAttach(pellix, record);
    *handle = e->Boards[slot].Handle;
    // If the record was retired meanwhile, this frees it, so the handle is copied out first and
    // the record is not touched again.
    ReleaseBoard(record);
    return STATUS_SUCCESS;
}

void FreeBoards(DEVICE_EXTENSION* e) {
    // Records in use go with their last use; the others now.
    BOARD_RECORD* now[kMaxBoards] = {};
    ULONG n = 0;
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    // A listed record is never retired already, since retiring unlinks it, so each pass moves the
    // head forward and the loop ends.
    while (e->ListHead != nullptr) {
        BOARD_RECORD* head = e->ListHead;
        BOARD_ENTRY* entry = EntryOf(head);
        if (entry == nullptr) {
            e->ListHead = reinterpret_cast<BOARD_RECORD*>(static_cast<ULONG_PTR>(head->Next));
            continue;
        }
        if (RetireLocked(e, *entry) && n < kMaxBoards)
            now[n++] = head;
    }
    e->BoardCount = 0;
    KeReleaseSpinLock(&e->BoardsLock, old);
    // Freed only after the lock is dropped, because FreeRecord takes it again.
    for (ULONG i = 0; i < n; ++i)
        FreeRecord(e, now[i]);
}

// Cleans up after a closing file handle. Boards it recorded are retired, while on boards of other
// handles only the field events and caller words it had set are released.
void ReleaseForFile(DEVICE_EXTENSION* e, PFILE_OBJECT file) {
    // Walked under the lock: every board the handle touched is taken in use, then released outside it.
    BOARD_RECORD* touched[kMaxBoards] = {};
    bool recorded[kMaxBoards] = {};
    KIRQL old;
    KeAcquireSpinLock(&e->BoardsLock, &old);
    for (ULONG i = 0; i < kMaxBoards; ++i) {
        BOARD_ENTRY& b = e->Boards[i];
        if (b.Record == nullptr || (b.Owner != file && b.EventsOwner != file && b.WordsOwner != file))
            continue;
        if (b.Retired && b.Uses == 0)
            continue; // being freed

        // This use keeps the record and its slot in place after the lock is dropped. It also makes
        // RetireLocked below answer false, so its result can be ignored.
        b.Uses += 1;
        touched[i] = b.Record;
        if (b.Owner == file) {
            // Has to be remembered separately, because RetireLocked clears Owner.
            recorded[i] = true;
            RetireLocked(e, b);
        }
    }
    KeReleaseSpinLock(&e->BoardsLock, old);
    for (ULONG i = 0; i < kMaxBoards; ++i) {
        BOARD_RECORD* board = touched[i];
        if (board == nullptr)
            continue;
        BOARD_ENTRY* entry = &e->Boards[i];
        // On a board that is going away the events are switched off even if another handle set
        // them; otherwise only the owner's close does it. The caller words below follow the same
        // rule.
        if (entry->EventsOwner == file || recorded[i]) {
            FieldEventsOff(e, board);
            entry->EventsOwner = nullptr;
        }
        if (entry->WordsOwner == file || recorded[i]) {
            ReleaseCallerWords(e, board);
            entry->WordsOwner = nullptr;
        }
        ReleaseBoard(board); // a record of the closed handle that nobody else uses goes here
    }
}

// Frees every record regardless of its use count and without taking the lock around the walk, so
// it may run only when no request or partner holds a record any more.
void FreeAllBoardsAtUnload(DEVICE_EXTENSION* e) {
    e->ListHead = nullptr;
    e->BoardCount = 0;
    for (BOARD_ENTRY& b : e->Boards)
        if (b.Record != nullptr)
            FreeRecord(e, b.Record);
}

// Applies to the current board and changes all fields or none: everything is checked before the
// first write. Without a current board it succeeds and does nothing.
NTSTATUS SetApertures(DEVICE_EXTENSION* e, const VT2CTRL_APERTURES* r) {
    BOARD_RECORD* board = UseCurrentBoard(e);
    if (board == nullptr)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    // Zero is allowed and leaves that chip without a window.
    for (ULONG i = 0; i < 3; ++i)
        if (r->Aperture[i] != 0 && !IsRegisterWindow(r->Aperture[i]))
            status = STATUS_INVALID_PARAMETER;
    // Four is the most a record can describe: Aperture0 and the three further windows.
    if (r->ChipCount > 4)
        status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < 3; ++i)
            board->Aperture[i] = r->Aperture[i];
        board->ChipCount = r->ChipCount;
        board->MultiChip = r->MultiChip;
        board->Spare = r->Spare;
    }
    ReleaseBoard(board);
    return status;
}

NTSTATUS SetAperture0(DEVICE_EXTENSION* e, ULONG aperture) {
    BOARD_RECORD* board = UseCurrentBoard(e);
    if (board == nullptr)
        return STATUS_SUCCESS;
    if (aperture != 0 && !IsRegisterWindow(aperture)) {
        ReleaseBoard(board);
        return STATUS_INVALID_PARAMETER;
    }
    board->Aperture0 = aperture;
    // Area C holds two register addresses derived from the aperture, which must follow it:
    // 0xE0000000 gives 0xE0003C00 and 0xE0003C0A. The area is absent when the I/O module asked for
    // no space.
    if (board->AreaC != 0) {
        auto* c = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->AreaC));
        c[1] = aperture + 0x3C00;
        c[2] = aperture + 0x3C0A;
    }
    ReleaseBoard(board);
    return STATUS_SUCCESS;
}
