// The capture engine, the register window by byte offset, and the memory services lent to the caller.
#include "internal.h"

#include "drvsupport/CallerBuffer.h"

#include <initializer_list>

namespace {

// Register offsets from the caller are added to this base, so offset 16 names the same register
// that Capture writes as 0x3E10.
constexpr ULONG kEngineBase = 0x3E00;
constexpr ULONG kMaxEngineOffset = 80;
constexpr LONGLONG kCaptureWait100ns = 833300; // 83.33 ms
// 0x0001 is the one entry with bit 0 set and means stop. The other six have bit 1 set and start a
// capture.
constexpr ULONG kFormats[7] = {0x0001, 0x0012, 0x0022, 0x1112, 0x1122, 0x2112, 0x2122};

// Indexed directly by byte offset, so offset 80 needs the extra entry. A zero entry makes the
// register calls skip all four bytes.
ULONG g_masks[kMaxEngineOffset + 1];

// Polls the flag against the system time until it holds or the time is up.
void WaitFor(volatile ULONG* word, ULONG atLeast) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The limit is worked out once, before the loop. Running out of time is not reported: Capture
    // goes on the same way whether the word got there or not, so a board that delivers no fields
    // delays the caller but does not hang it.
    const LONGLONG deadline = now.QuadPart + kCaptureWait100ns;
    while (*word < atLeast && now.QuadPart < deadline) {
        StallMicroseconds(1000);
        KeQuerySystemTime(&now);
    }
}

// The stored count is capped at 4, which bounds every loop over the chips in Capture.
ULONG Chips(BOARD_RECORD* board) {
    return board->ChipCount < 4 ? board->ChipCount : 4;
}

// Returns 0 when the request was carried out and 1 when it was refused. The format picks the path:
// stop and return, or load the registers and then arm the shared interrupt area.
ULONG Capture(BOARD_RECORD* board, const VT2CTRL_CAPTURE* r) {
    INTERRUPT_AREA* a = AreaA(board);
    // The format is compared in the low 16 bits alone, so bit 16 stays free for the caller and
    // ends up in Options[3].
    const ULONG format = r->Flags & 0xFFFF, n = r->Planes;
    bool known = false;
    for (ULONG f : kFormats)
        known = known || f == format;
    if (!known || (n != 1 && n != 2 && n != 4))
        return 1;
    a->PlaneCount = n;
    for (int i = 0; i < 4; ++i) {
        a->FirstSet[i] = r->FirstSet[i];
        a->SecondSet[i] = r->SecondSet[i];
    }
    const bool multi = board->MultiChip != 0;
    if ((r->Flags & 1) != 0) {
        if (a->Running != 0) {
            // Running drops before the wait begins, and StopFields is cleared before it is
            // watched. A count left from an earlier stop would otherwise end the wait at once, and
            // the registers below would be cleared too early.
            a->Running = 0;
            if (a->CaptureReady != 0) {
                a->StopFields = 0;
                WaitFor(&a->StopFields, 2);
            }
        }
        if (multi) {
            for (ULONG c = 0; c < Chips(board); ++c)
                for (ULONG reg : {0x3E00u, 0x3E04u, 0x3E10u, 0x3E14u, 0x3E08u, 0x3E0Cu})
                    WriteChip(board, c, reg, 0);
            return 0;
        }
        if (n == 4) {
            // 0x3E38 is read before 0x3E1C goes to 0 and then 1, and written back afterwards, so
            // it holds the same value whatever that sequence does to it.
            const ULONG kept = ReadChip(board, 0, 0x3E38);
            WriteChip(board, 0, 0x3E1C, 0);
            WriteChip(board, 0, 0x3E1C, 1);
            WriteChip(board, 0, 0x3E38, kept);
        } else {
            WriteChip(board, 0, 0x3E00, 0);
        }
        for (ULONG reg : {0x3E04u, 0x3E08u, 0x3E0Cu, 0x3E10u, 0x3E14u})
            WriteChip(board, 0, reg, 0);
        return 0;
    }
    // A start needs CaptureReady set and no capture running; a second start without a stop in
    // between returns 1.
    if ((r->Flags & 2) != 0 && (a->CaptureReady == 0 || a->Running != 0))
        return 1;
    if (!multi) {
        // With two planes on a single chip, 0x3E1C is the one register loaded before the start
        // words. The set words are then found just in the interrupt area, where they were copied
        // above.
        if (n == 2)
            WriteChip(board, 0, 0x3E1C, r->PlaneWords[0]);
        if (n == 4) {
            const ULONG regs[5] = {0x3E1C, 0x3E28, 0x3E2C, 0x3E3C, 0x3E18};
            for (int i = 0; i < 5; ++i)
                WriteChip(board, 0, regs[i], r->PlaneWords[i]);
        }
        if (n == 1 || n == 4) {
            WriteChip(board, 0, 0x3E08, r->SecondSet[0]);
            WriteChip(board, 0, 0x3E0C, r->SecondSet[1]);
            WriteChip(board, 0, 0x3E10, r->FirstSet[0]);
            WriteChip(board, 0, 0x3E14, r->FirstSet[1]);
        }
        if (n == 4) {
            WriteChip(board, 0, 0x3E20, r->FirstSet[2]);
            WriteChip(board, 0, 0x3E24, r->FirstSet[3]);
        }
        // The start words go last, after the other registers of the chip hold their values. The
        // multi-chip branch keeps the same order for each chip before it moves to the next.
        WriteChip(board, 0, 0x3E00, r->StartWords[0]);
        WriteChip(board, 0, 0x3E04, r->StartWords[1]);
    } else {
        for (ULONG c = 0; c < Chips(board); ++c) {
            WriteChip(board, c, 0x3E10, r->FirstSet[0]);
            WriteChip(board, c, 0x3E14, r->FirstSet[1]);
            WriteChip(board, c, 0x3E08, r->SecondSet[0]);
            WriteChip(board, c, 0x3E0C, r->SecondSet[1]);
            if (n == 2)
                WriteChip(board, c, 0x3E1C, r->PlaneWords[0]);
            WriteChip(board, c, 0x3E00, r->StartWords[0]);
            WriteChip(board, c, 0x3E04, r->StartWords[1]);
        }
    }
    // Each option is the lowest bit of one hex digit of the flags. Format 0x1112 gives 1 for
    // Options[1], Options[0] and Options[2]; format 0x2122 gives 0, 1 and 0.
    a->Options[1] = (r->Flags >> 4) & 1;
    a->Options[0] = (r->Flags >> 8) & 1;
    a->Options[2] = (r->Flags >> 12) & 1;
    a->Options[3] = (r->Flags >> 16) & 1;
    a->Zero132 = 0;
    // FirstField must be cleared before Running is set. In the other order a field arriving in
    // between could be wiped out, and the wait below would run to its limit.
    a->FirstField = 0;
    a->Running = 1;
    // This is the default order for the chosen standard. Function 0xB7B can replace it later, and
    // the next start sets it again.
    a->FieldOrder = AreaB(board)->Standard == 0 ? 1 : 0;
    WaitFor(&a->FirstField, 1);
    return 0;
}

// Handle 0 marks a free slot, so it is refused first; otherwise a search for 0 would return an
// unused block.
BLOCK* FindBlock(OPEN_CONTEXT* open, ULONG handle) {
    if (handle == 0)
        return nullptr;
    for (BLOCK& b : open->Blocks)
        if (b.Handle == handle)
            return &b;
    return nullptr;
}

void Unmap(MAPPING* m) {
    // The user mapping goes before the MDL that describes it. This must run in the process that
    // owns the mapping. The pages come from nonpaged pool and were not locked here, so there is
    // nothing to unlock.
    MmUnmapLockedPages(m->UserAddress, m->Mdl);
    IoFreeMdl(m->Mdl);
    *m = MAPPING{};
}

} // namespace

void SetEngineMasks() {
    RtlZeroMemory(g_masks, sizeof g_masks);
    // Pairs of byte offset and mask. Each mask byte that is not zero lets that byte of the
    // register through: offset 64 with 0xFF00FFFF transfers bytes 0, 1 and 3 and skips byte 2.
    const ULONG table[][2] = {{0, 0xFFFF},    {4, 0xFFFF},    {8, 0xFFFFFF}, {12, 0xFFFFFF},
                              {16, 0xFFFFFF}, {20, 0xFFFFFF}, {24, 0xFF},    {28, 0xFF},
                              {48, 0xFFFF},   {52, 0xFF},     {56, 0xFF},    {64, 0xFF00FFFF},
                              {68, 0xFFFFFF}, {72, 0xFFFF},   {76, 0xFFFF},  {80, 0xFFFF}};
    for (const auto& t : table)
        g_masks[t[0]] = t[1];
}

// 0x944 writes an engine register, 0x96C reads it from the chip, and 0x958 returns the last value
// written without touching the chip, so it also works while Aperture0 is 0.
NTSTATUS CaptureControl(DEVICE_EXTENSION* e, BOARD_RECORD* board, ULONG function, PVOID buffer, ULONG* returned) {
    UNREFERENCED_PARAMETER(e);
    UNREFERENCED_PARAMETER(returned);
    auto* w = static_cast<PULONG>(buffer);
    switch (function) {
    case 0x944:
    case 0x958:
    case 0x96C: {
        auto* r = static_cast<VT2CTRL_REGISTER*>(buffer);
        const ULONG o = r->Selector;
        if (o > kMaxEngineOffset)
            return STATUS_INVALID_PARAMETER;
        BOARD_STATE* b = AreaB(board);
        if (function == 0x958) {
            r->Value = b->EngineSlots[o][0];
            return STATUS_SUCCESS;
        }
        if (board->Aperture0 == 0)
            return Answer(1);
        const ULONG mask = g_masks[o];
        if (function == 0x944) {
            for (ULONG i = 0; i < 4; ++i)
                if (((mask >> (8 * i)) & 0xFF) != 0)
                    WriteChipByte(board, 0, kEngineBase + o + i, static_cast<UCHAR>(r->Value >> (8 * i)));
            // The whole value is kept, including bytes the mask held back, so 0x958 can return
            // bits that a 0x96C read leaves at zero.
            b->EngineSlots[o][0] = r->Value;
            return STATUS_SUCCESS;
        }
        ULONG value = 0;
        for (ULONG i = 0; i < 4; ++i)
            if (((mask >> (8 * i)) & 0xFF) != 0)
                value |= static_cast<ULONG>(ReadChipByte(board, 0, kEngineBase + o + i)) << (8 * i);
        r->Value = value;
        return STATUS_SUCCESS;
    }
    case 0xB7A: {
        ULONG result = Capture(board, static_cast<VT2CTRL_CAPTURE*>(buffer));
        w[0] = result;
        return Answer(result);
    }
    case 0xB7B:
        AreaA(board)->FieldOrder = w[1];
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS AllocateForCaller(OPEN_CONTEXT* open, VT2CTRL_MEMORY* r) {
    // The wanted size arrives in HandleAgain, so it must be picked up before the three result
    // fields are cleared. Every failure after that leaves them at zero.
    const ULONG size = r->HandleAgain;
    r->Handle = r->HandleAgain = r->Size = 0;
    if (size == 0 || size > kMaxBytesPerOpen)
        return STATUS_INVALID_PARAMETER;
    const ULONG pages = static_cast<ULONG>(ROUND_TO_PAGES(size));
    // The quota counts whole pages, not the bytes asked for. Quota and slot are both checked
    // before the pool is touched, so a refusal has nothing to undo.
    if (open->Bytes + pages > kMaxBytesPerOpen)
        return STATUS_INSUFFICIENT_RESOURCES;
    BLOCK* slot = nullptr;
    for (BLOCK& b : open->Blocks)
        if (b.Handle == 0) {
            slot = &b;
            break;
        }
    if (slot == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Whole pages, zeroed: the block may be mapped to user mode, and nothing of the kernel shows there.
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, pages < PAGE_SIZE ? PAGE_SIZE : pages, kVt2ctrlPoolTag);
    if (p == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(p, pages);
    open->Generation += 1;
    const ULONG index = static_cast<ULONG>(slot - open->Blocks);
    // A fixed top byte, 16 bits of generation and the slot number from 1: generation 3 in slot 0
    // gives 0x4D000301. The generation keeps an old handle from matching a reused slot until those
    // 16 bits come round.
    slot->Handle = 0x4D000000 | ((open->Generation & 0xFFFF) << 8) | (index + 1);
    slot->Address = p;
    slot->Size = (size + 3) & ~3u;
    open->Bytes += pages;
    r->Handle = r->HandleAgain = slot->Handle;
    r->Size = slot->Size;
    return STATUS_SUCCESS;
}

NTSTATUS FreeForCaller(OPEN_CONTEXT* open, const VT2CTRL_MEMORY_FREE* r) {
    if (r->Handle == 0)
        return STATUS_SUCCESS;
    BLOCK* b = FindBlock(open, r->Handle);
    if (b == nullptr)
        return STATUS_INVALID_PARAMETER;
    const ULONG index = static_cast<ULONG>(b - open->Blocks) + 1;
    // Mappings of the block go first. Freeing the pool while they exist would leave user mode
    // looking at memory that may already belong to someone else.
    for (MAPPING& m : open->Mappings)
        if (m.Token != 0 && m.Block == index)
            Unmap(&m);
    // Size was rounded up to 4 bytes, which cannot cross a page boundary, so this gives back
    // exactly the pages that were charged.
    open->Bytes -= static_cast<ULONG>(ROUND_TO_PAGES(b->Size));
    ExFreePoolWithTag(b->Address, kVt2ctrlPoolTag);
    *b = BLOCK{};
    return STATUS_SUCCESS;
}

NTSTATUS MapForCaller(OPEN_CONTEXT* open, VT2CTRL_MAPPING* r) {
    // Address carries the block handle on the way in and the user address on the way out, so the
    // lookup comes before the clearing.
    BLOCK* b = FindBlock(open, r->Address);
    r->Address = r->Token = 0;
    if (b == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Two bytes per pixel in whole pages, plus three. 720 by 480 is 691200 bytes, which gives 168
    // + 3 = 171 pages; a zero width or height still asks for 3.
    const ULONGLONG pages = ((static_cast<ULONGLONG>(r->Width) * r->Height * 2) >> 12) + 3;
    const ULONGLONG length = pages * PAGE_SIZE;
    if (length > ROUND_TO_PAGES(b->Size))
        return STATUS_INVALID_PARAMETER; // the block must hold the whole range
    MAPPING* slot = nullptr;
    for (MAPPING& m : open->Mappings)
        if (m.Token == 0) {
            slot = &m;
            break;
        }
    if (slot == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    PMDL mdl = IoAllocateMdl(b->Address, static_cast<ULONG>(length), FALSE, FALSE, nullptr);
    if (mdl == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    MmBuildMdlForNonPagedPool(mdl);
    PVOID user = nullptr;
    // For UserMode this call raises an exception on failure instead of returning null, so both
    // outcomes are brought to a null pointer.
    __try {
        user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        user = nullptr;
    }
    // The reply holds a 32-bit address. A mapping above 4 GB could not be reported, so it is
    // undone and refused.
    if (user == nullptr || reinterpret_cast<ULONG_PTR>(user) > 0xFFFFFFFFull) {
        if (user != nullptr)
            MmUnmapLockedPages(user, mdl);
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    open->Generation += 1;
    const ULONG index = static_cast<ULONG>(slot - open->Mappings);
    slot->Token = 0x6D000000 | ((open->Generation & 0xFFFF) << 8) | (index + 1);
    slot->Block = static_cast<ULONG>(b - open->Blocks) + 1;
    slot->UserAddress = user;
    slot->Mdl = mdl;
    r->Address = Address32(user);
    r->Token = slot->Token;
    return STATUS_SUCCESS;
}

NTSTATUS UnmapForCaller(OPEN_CONTEXT* open, const VT2CTRL_MAPPING* r) {
    for (MAPPING& m : open->Mappings)
        if (m.Token != 0 && m.Token == r->Token && Address32(m.UserAddress) == r->Address) {
            Unmap(&m);
            return STATUS_SUCCESS;
        }
    return STATUS_INVALID_PARAMETER;
}

// Mappings are removed before the blocks they show. Generation is left running, so handles from
// before the release do not match new blocks straight away.
void ReleaseOpen(OPEN_CONTEXT* open) {
    for (MAPPING& m : open->Mappings)
        if (m.Token != 0)
            Unmap(&m);
    for (BLOCK& b : open->Blocks)
        if (b.Handle != 0) {
            ExFreePoolWithTag(b.Address, kVt2ctrlPoolTag);
            b = BLOCK{};
        }
    open->Bytes = 0;
}

namespace {

NTSTATUS CopyOut(DEVICE_EXTENSION* e, BOARD_RECORD* board, const VT2CTRL_COPY* r, KPROCESSOR_MODE mode) {
    if (r->Buffer == 0 || board->MemoryWindow == 0)
        return STATUS_INVALID_PARAMETER;
    if (r->Length == 0)
        return STATUS_SUCCESS;
    // The range must lie inside the board's memory window, as this driver mapped it.
    const BOARD_RESOURCES* window = ResourcesOfMemoryWindow(e, board->MemoryWindow);
    // The sum is formed in 64 bits. Offset 0xFFFFFFF0 with length 0x20 gives 0x100000010 and is
    // refused, where 32 bits would wrap to 0x10 and pass.
    const ULONGLONG end = static_cast<ULONGLONG>(r->Offset) + r->Length;
    if (window == nullptr || end > window->FrameBufferSize)
        return STATUS_INVALID_PARAMETER;
    const ULONG_PTR start = static_cast<ULONG_PTR>(board->MemoryWindow) + r->Offset;
    LOCKED_BUFFER locked;
    // The buffer is locked for write access because the driver stores into it.
    const NTSTATUS status = LockCallerBuffer(r->Buffer, r->Length, mode, IoWriteAccess, &locked);
    if (!NT_SUCCESS(status))
        return status;
    RtlCopyMemory(locked.System, reinterpret_cast<const void*>(start), r->Length);
    UnlockCallerBuffer(locked.Mdl);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CopyFromMemoryWindow(DEVICE_EXTENSION* e, const VT2CTRL_COPY* r, KPROCESSOR_MODE mode) {
    BOARD_RECORD* board = UseCurrentBoard(e);
    if (board == nullptr)
        return STATUS_INVALID_PARAMETER;
    // CopyOut has several early returns; keeping them in a separate function means the board is
    // released after each of them.
    NTSTATUS status = CopyOut(e, board, r, mode);
    ReleaseBoard(board);
    return status;
}
