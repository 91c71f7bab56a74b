// The memory manager: pool, MDLs and page locking, mappings, access checks, contiguous memory and common
// buffers.
//
// Access checks ask the system to read a byte of each page of a range (process_vm_readv) or, for a write, read the
// process's mappings (/proc/self/maps) for the permissions of every page of it, except for a range inside one of
// the process's own low-arena blocks (VirtualAlloc: always read-write) or, for kernel mode, inside a kernel block
// in use, which the arena's records decide; UserMode also refuses kernel memory (the arena's pool and objects).
// Copies to and from user memory go through process_vm_readv/writev, which fail instead of faulting.
#include "internal.h"

#include "win32/virtualmem.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace telvio::ntkernel::detail {
namespace {

// Tags double as a type check when memory is freed: IoFreeMdl takes only blocks with the MDL tag,
// and FreeContiguous stops a common buffer from being freed as plain contiguous memory, or the
// reverse.
constexpr ULONG kMdlTag = PoolTag("Mdl ");
constexpr ULONG kContiguousTag = PoolTag("Cont");
constexpr ULONG kCommonBufferTag = PoolTag("Comm");

// Half-open and page-aligned, in primary addresses: a lock taken through an alias is recorded at
// the memory the alias shows.
struct LockedRange {
    std::uintptr_t start;
    std::uintptr_t end;
};

// One user-mode view of an MDL. The owner is kept so that MmUnmapLockedPages can refuse a view of
// another MDL and IoFreeMdl can find a view left behind.
struct UserMapping {
    PMDL mdl;
    SIZE_T length; // bytes mapped from the alias start
    bool alias;    // a second mapping (else the user address is the memory itself)
};

// The lock guards both maps. processVmWorks is read without it, and in this code it only goes from
// true to false, so threads that race on it cost at most another refused call.
struct MemoryState {
    std::mutex lock;
    std::map<PMDL, LockedRange> locked;                 // pages locked by an MDL
    std::map<std::uintptr_t, UserMapping> userMappings; // by user base address
    std::atomic<bool> processVmWorks{true};
};

// Allocated once and never deleted, so it stays usable for threads or destructors that still run
// while the process exits.
MemoryState& Memory() {
    static MemoryState* state = new MemoryState;
    return *state;
}

// Leaves p at the first character that is not a lowercase hex digit, so the caller can go on to
// the separator. With no digit at all the result is 0 and p does not move.
std::uintptr_t ParseHex(const char*& p, const char* end) {
    std::uintptr_t v = 0;
    for (; p < end; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            break;
    }
    return v;
}

// Whether the process's mappings cover [start, end) with read (and write) permission. The mappings are listed
// in address order, so reading stops at the first one past the range (low buffers are decided early).
bool MappingsAllow(std::uintptr_t start, std::uintptr_t end, bool write) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The cursor is the first address not yet shown to be covered. For [0x11000, 0x13000) and
    // mappings 10000-12000 and 12000-14000, it moves to 0x12000, then to 0x14000, which is past
    // the end, so access is allowed. A gap between the two mappings would have stopped it.
    std::uintptr_t cursor = start;
    bool allowed = false, decided = false;
    char buffer[8192];
    // Bytes of an unfinished line carried over from the last read. A read may end in the middle of
    // a line, and parsing half an address would give a wrong range.
    std::size_t kept = 0;
    while (!decided) {
        ssize_t n = read(fd, buffer + kept, sizeof buffer - kept);
        if (n < 0 && errno == EINTR)
            continue;
        // End of the list or a read error before the range was covered: allowed is still false, so
        // the answer is a refusal.
        if (n <= 0)
            break;
        std::size_t filled = kept + static_cast<std::size_t>(n);
        const char* p = buffer;
        const char* limit = buffer + filled;
        for (;;) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
            if (eol == nullptr)
                break;
            const char* q = p;
            std::uintptr_t from = ParseHex(q, eol);
            if (q < eol && *q == '-')
                ++q;
            std::uintptr_t to = ParseHex(q, eol);
            if (q < eol && *q == ' ')
                ++q;
            // The permission field starts right after the space, as in "rw-p": the first character
            // is read, the second write.
            bool readable = eol - q >= 2 && q[0] == 'r';
            bool writable = eol - q >= 2 && q[1] == 'w';
            p = eol + 1;
            // This mapping ends at or below the cursor, so it says nothing about the part still
            // open.
            if (to <= cursor)
                continue;
            if (from > cursor || !readable || (write && !writable)) {
                decided = true; // a hole, or a page without the access
                break;
            }
            cursor = to;
            if (cursor >= end) {
                allowed = decided = true;
                break;
            }
        }
        // Moves the unfinished tail to the front, where the next read appends to it. When p has
        // reached limit nothing is kept.
        kept = static_cast<std::size_t>(limit - p);
        std::memmove(buffer, p, kept);
        if (kept == sizeof buffer)
            break; // a line longer than the buffer: give up
    }
    close(fd);
    return allowed;
}

// Whether every page of [start, end) can be read, asked of the system a byte per page (a fault fails the call
// instead of the reader); nullopt where the system refuses to copy within the process.
std::optional<bool> PagesReadable(std::uintptr_t start, std::uintptr_t end) {
    MemoryState& m = Memory();
    if (!m.processVmWorks)
        return std::nullopt;
    // Up to 64 pages are asked for in one call, so a long range does not cost a system call per
    // page.
    constexpr std::size_t kPagesPerCall = 64;
    unsigned char sink[kPagesPerCall];
    iovec remote[kPagesPerCall];
    std::uintptr_t at = start;
    while (at < end) {
        std::size_t count = 0;
        for (; count < kPagesPerCall && at < end; ++count) {
            remote[count] = iovec{reinterpret_cast<void*>(at), 1};
            // The first probe is at the start itself, later ones at the beginning of each
            // following page. With 4 KB pages, a start of 0x10FF0 is followed by 0x11000, then
            // 0x12000.
            at = (at & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1)) + PAGE_SIZE;
        }
        iovec local{sink, count};
        const ssize_t n = process_vm_readv(getpid(), &local, 1, remote, count, 0);
        // The system refuses the call as such, which says nothing about the pages. The refusal is
        // remembered for the whole process, so later checks and copies go straight to their
        // fallback.
        if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
            m.processVmWorks = false;
            return std::nullopt;
        }
        // Each probe is one byte, so fewer bytes than probes means that a page could not be read.
        // Other errors, such as a fault on the first page, end here too.
        if (n != static_cast<ssize_t>(count))
            return false;
    }
    return true;
}

// Frame numbers are made from the primary address, so an alias and the memory behind it give the
// same frame. MmGetPhysicalAddress uses the same rule, and the two must stay in step.
PFN_NUMBER FrameOf(std::uintptr_t page) {
    return static_cast<PFN_NUMBER>(ArenaPrimaryAddress(page) >> PAGE_SHIFT);
}

// Writes one frame per page touched, not per page's worth of bytes: with 4 KB pages, 0x20 bytes at
// offset 0xFF0 take two. The array has room because IoAllocateMdl sized it from the same address
// and length.
void FillFrames(PMDL mdl) {
    auto start = reinterpret_cast<std::uintptr_t>(mdl->StartVa);
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    PPFN_NUMBER frames = MmGetMdlPfnArray(mdl);
    for (ULONG i = 0; i < pages; ++i)
        frames[i] = FrameOf(start + static_cast<std::uintptr_t>(i) * PAGE_SIZE);
}

// The end of the last page touched: 0x20 bytes at 0x10FF0 end at 0x11010, which rounds up to
// 0x12000 with 4 KB pages.
std::uintptr_t PagesEnd(PMDL mdl) {
    auto va = reinterpret_cast<std::uintptr_t>(MmGetMdlVirtualAddress(mdl));
    return (va + mdl->ByteCount + PAGE_SIZE - 1) & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
}

// The range must lie in one block in use and end inside it. Object blocks are refused even though
// they are kernel memory.
bool IsNonPagedKernelMemory(std::uintptr_t address, SIZE_T length) {
    BlockInfo b;
    if (!ArenaBlockContaining(address, &b))
        return false;
    return b.kind != BlockKind::Object && address + length <= b.base + b.size;
}

} // namespace

// Runs the cheap checks first and asks the system last. An empty range passes even at a null
// address. The answer describes the moment of the call and reserves nothing.
bool AddressRangeAccessible(const void* address, SIZE_T length, bool write, KPROCESSOR_MODE mode) {
    if (length == 0)
        return true;
    auto start = reinterpret_cast<std::uintptr_t>(address);
    std::uintptr_t end = start + length;
    // An end below the start means the addition wrapped around the top of the address space; the
    // later checks assume an ordered range.
    if (start == 0 || end < start)
        return false;
    // Must come before the page probes: kernel blocks live in this same process, so the system
    // would report them as readable and writable to a user-mode caller as well.
    if (mode == UserMode && ArenaOverlapsKernel(start, length))
        return false;
    if (telvio::win32::IsLowArenaRange(address, length))
        return true;
    // Kernel memory in use (pool, contiguous and device blocks, objects) is always mapped read-write; the arena's
    // record decides it without a read of the mappings, which costs far more than the checks of a bus transfer.
    BlockInfo b;
    // A range that runs past its block is not refused here; it goes on to the slower checks, which
    // look at the real mappings.
    if (mode == KernelMode && ArenaBlockContaining(start, &b) && end <= b.base + b.size)
        return true;
    // A read is probed page by page; only a write needs the permissions the mappings list.
    if (!write)
        if (const std::optional<bool> readable = PagesReadable(start, end))
            return *readable;
    // Reached for writes, and for reads only when PagesReadable had no answer. The condition above
    // tests whether there is an answer, not what it is, so a definite "not readable" has already
    // been returned.
    return MappingsAllow(start, end, write);
}

// Looks at the address alone: not null, no wrap-around, no overlap with kernel memory. It does not
// tell whether the pages are mapped, so the copy itself must still be able to fail.
bool MayBeUserBuffer(const void* address, SIZE_T length) {
    if (length == 0)
        return true;
    auto start = reinterpret_cast<std::uintptr_t>(address);
    return start != 0 && start + length > start && !ArenaOverlapsKernel(start, length);
}

// Tries three ways in turn: the low arena, a copy by the system, then a checked memcpy. After a
// false result the contents of the destination must not be relied on.
bool SafeCopyFromUser(void* destination, const void* userSource, SIZE_T length) {
    if (length == 0)
        return true;
    if (userSource == nullptr || ArenaOverlapsKernel(reinterpret_cast<std::uintptr_t>(userSource), length))
        return false;
    // The caller's own VirtualAlloc blocks (request headers and buffers) are copied in place: asking the system
    // to copy costs a call each time.
    if (telvio::win32::ReadLowArenaRange(userSource, destination, length))
        return true;
    MemoryState& m = Memory();
    if (m.processVmWorks) {
        iovec local{destination, length};
        iovec remote{const_cast<void*>(userSource), length};
        ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (n == static_cast<ssize_t>(length))
            return true;
        // A short copy or a fault is a real answer about the user's memory and must not be
        // retried. Only a refusal of the call itself leads to the fallback below.
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return false;
        m.processVmWorks = false;
    }
    // A plain memcpy would fault on a bad page, so the whole range is checked first. As
    // processVmWorks is now false, this check reads the process's mappings.
    if (!AddressRangeAccessible(userSource, length, false, UserMode))
        return false;
    std::memcpy(destination, userSource, length);
    return true;
}

// The mirror of SafeCopyFromUser, sharing its processVmWorks flag: a refusal met in either
// direction switches both, and the page probes, to the fallback.
bool SafeCopyToUser(void* userDestination, const void* source, SIZE_T length) {
    if (length == 0)
        return true;
    if (userDestination == nullptr || ArenaOverlapsKernel(reinterpret_cast<std::uintptr_t>(userDestination), length))
        return false;
    if (telvio::win32::WriteLowArenaRange(userDestination, source, length))
        return true;
    MemoryState& m = Memory();
    if (m.processVmWorks) {
        iovec local{const_cast<void*>(source), length};
        iovec remote{userDestination, length};
        ssize_t n = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
        if (n == static_cast<ssize_t>(length))
            return true;
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return false;
        m.processVmWorks = false;
    }
    // Asks for write access, so read-only pages are refused here instead of faulting in the
    // memcpy.
    if (!AddressRangeAccessible(userDestination, length, true, UserMode))
        return false;
    std::memcpy(userDestination, source, length);
    return true;
}

// One lock must cover the whole range; two neighbouring locks are not joined. The records hold
// primary addresses, so the address passed in must be a primary one too.
bool LockedRangeCovers(std::uintptr_t address, SIZE_T length) {
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    std::uintptr_t end = address + length;
    for (const auto& [mdl, r] : m.locked)
        if (address >= r.start && end <= r.end)
            return true;
    return false;
}

// The flag is tested first because MmUnlockPages bug checks on an MDL that is not locked. Partial
// MDLs and those built for nonpaged pool do not carry the flag and pass through untouched.
void UnlockMdlIfLocked(PMDL mdl) {
    if ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0)
        MmUnlockPages(mdl);
}

} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// --- pool -------------------------------------------------------------------------------------------------------

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    // The pool type decides only the highest IRQL allowed. Both sorts of pool come from the same
    // arena and are recorded as the same kind of block.
    bool paged = PoolType == PagedPool || PoolType == PagedPoolCacheAligned;
    RequireIrqlAtMost(paged ? APC_LEVEL : DISPATCH_LEVEL, "pool allocation at too high an IRQL");
    // A zero size and a failure reported by TakePoolFailure both look like exhausted pool to the
    // caller, who must handle null.
    if (NumberOfBytes == 0 || TakePoolFailure())
        return nullptr;
    // Requests of a page or more start on a page boundary; smaller ones, say 100 bytes, are
    // aligned to 16.
    SIZE_T alignment = NumberOfBytes >= PAGE_SIZE ? PAGE_SIZE : 16;
    return ArenaAllocate(NumberOfBytes, BlockKind::Pool, Tag, alignment, false);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, PoolTag("None"));
}

// P must be the exact start of a pool block; contiguous memory and objects have other kinds and
// are refused. Tag 0 skips the tag comparison, which is how ExFreePool frees a block of whatever
// tag.
void ExFreePoolWithTag(PVOID P, ULONG Tag) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool above DISPATCH_LEVEL");
    BlockInfo b;
    if (P == nullptr || !ArenaBlockAt(reinterpret_cast<std::uintptr_t>(P), &b) || b.kind != BlockKind::Pool)
        BugCheck(kBadPoolCaller, "ExFreePool of memory the pool did not hand out", 0x7, reinterpret_cast<ULONG_PTR>(P));
    if (Tag != 0 && b.tag != Tag)
        BugCheck(kBadPoolCaller, "ExFreePoolWithTag with another tag", 0xA, b.tag, Tag);
    ArenaFree(P, nullptr);
}

void ExFreePool(PVOID P) {
    ExFreePoolWithTag(P, 0);
}

// --- MDLs -------------------------------------------------------------------------------------------------------

SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length) {
    // The header is followed by one frame number per page touched. The address matters as well as
    // the length: two bytes at the last byte of a page need two entries.
    return sizeof(MDL) + sizeof(PFN_NUMBER) * ADDRESS_AND_SIZE_TO_SPAN_PAGES(Base, Length);
}

// Only describes the range; the buffer is not touched and the frame array is not filled.
// MmProbeAndLockPages, MmBuildMdlForNonPagedPool or IoBuildPartialMdl must do that before the
// frames are used.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
    if (Length == 0 || Length > 0x7FFFF000u)
        return nullptr;
    auto* mdl =
        static_cast<PMDL>(ArenaAllocate(MmSizeOfMdl(VirtualAddress, Length), BlockKind::Pool, kMdlTag, 16, true));
    if (mdl == nullptr)
        return nullptr;
    mdl->Next = nullptr;
    mdl->Size = static_cast<CSHORT>(MmSizeOfMdl(VirtualAddress, Length));
    mdl->MdlFlags = MDL_ALLOCATED_FIXED_SIZE;
    mdl->Process = nullptr;
    mdl->MappedSystemVa = nullptr;
    mdl->StartVa = PAGE_ALIGN(VirtualAddress);
    mdl->ByteCount = Length;
    mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    if (Irp != nullptr) {
        if (SecondaryBuffer) {
            // Walks the links themselves rather than the MDLs, so an empty chain needs no special
            // case: link then still points at the IRP's own field and the new MDL becomes the
            // first.
            PMDL* link = &Irp->MdlAddress;
            while (*link != nullptr)
                link = &(*link)->Next;
            *link = mdl;
        } else {
            Irp->MdlAddress = mdl;
        }
    }
    return mdl;
}

// Undoes what the driver left behind before freeing: first a user view, then the page lock. It
// frees this MDL only and does not follow Next, so a chain has to be walked by the caller, who
// must read Next beforehand.
void IoFreeMdl(PMDL Mdl) {
    {
        MemoryState& m = Memory();
        std::unique_lock<std::mutex> guard(m.lock);
        for (auto it = m.userMappings.begin(); it != m.userMappings.end(); ++it) {
            if (it->second.mdl != Mdl)
                continue;
            DbgPrint("IoFreeMdl: MDL %p still mapped to user mode at %p; unmapping\n", static_cast<void*>(Mdl),
                     reinterpret_cast<void*>(it->first));
            if (it->second.alias)
                ArenaUnmapAlias(reinterpret_cast<void*>(it->first), it->second.length);
            m.userMappings.erase(it);
            // The erase has invalidated the iterator, so the loop must not step on.
            break;
        }
    }
    // Stands outside the block above on purpose: MmUnlockPages takes the same mutex, which is not
    // recursive, and would deadlock if it were still held.
    if ((Mdl->MdlFlags & MDL_PAGES_LOCKED) != 0) {
        DbgPrint("IoFreeMdl: MDL %p freed with its pages locked; unlocking\n", static_cast<void*>(Mdl));
        MmUnlockPages(Mdl);
    }
    BlockInfo b;
    if (!ArenaBlockAt(reinterpret_cast<std::uintptr_t>(Mdl), &b) || b.tag != kMdlTag)
        BugCheck(kBadPoolCaller, "IoFreeMdl of what IoAllocateMdl did not hand out", reinterpret_cast<ULONG_PTR>(Mdl));
    ArenaFree(Mdl, nullptr);
}

// Makes the target describe part of the source by copying its frame numbers. The target takes no
// lock of its own and does not get MDL_PAGES_LOCKED, so the pages stay locked only as long as the
// source keeps them so.
void IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length) {
    auto srcVa = reinterpret_cast<std::uintptr_t>(MmGetMdlVirtualAddress(SourceMdl));
    auto va = reinterpret_cast<std::uintptr_t>(VirtualAddress);
    // Zero means everything up to the end of the source. For a source at 0x10100 of 0x3000 bytes
    // and an address of 0x11000, the length becomes 0x2100.
    if (Length == 0)
        Length = static_cast<ULONG>(srcVa + SourceMdl->ByteCount - va);
    if (va < srcVa || va + Length > srcVa + SourceMdl->ByteCount)
        BugCheck(0x6F, "IoBuildPartialMdl outside the source MDL", reinterpret_cast<ULONG_PTR>(SourceMdl));
    // Equal length is not enough: with 4 KB pages, an MDL allocated for 0x1000 bytes at a page
    // start has one frame entry, while the same length at offset 0x800 needs two.
    if (MmSizeOfMdl(VirtualAddress, Length) > static_cast<SIZE_T>(TargetMdl->Size))
        BugCheck(0x6F, "IoBuildPartialMdl into a too small MDL", reinterpret_cast<ULONG_PTR>(TargetMdl));
    TargetMdl->StartVa = PAGE_ALIGN(VirtualAddress);
    TargetMdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    TargetMdl->ByteCount = Length;
    TargetMdl->Process = SourceMdl->Process;
    // Only the allocation flag of the target survives, so lock or mapping flags from an earlier
    // use are dropped. MDL_PARTIAL makes MmProbeAndLockPages refuse the result.
    TargetMdl->MdlFlags =
        static_cast<CSHORT>((TargetMdl->MdlFlags & MDL_ALLOCATED_FIXED_SIZE) | MDL_PARTIAL |
                            (SourceMdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_IO_SPACE | MDL_WRITE_OPERATION)));
    // Index of the first shared page in the source's array: with 4 KB pages, a source starting at
    // page 0x10000 and an address of 0x12345 give 2.
    ULONG first = static_cast<ULONG>((reinterpret_cast<std::uintptr_t>(PAGE_ALIGN(VirtualAddress)) -
                                      reinterpret_cast<std::uintptr_t>(SourceMdl->StartVa)) >>
                                     PAGE_SHIFT);
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
    for (ULONG i = 0; i < pages; ++i)
        MmGetMdlPfnArray(TargetMdl)[i] = MmGetMdlPfnArray(SourceMdl)[first + i];
    // When the source already has a system address, the part has one too, at the same distance
    // from its start, and no new mapping is needed.
    if ((SourceMdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA)) != 0) {
        TargetMdl->MappedSystemVa = static_cast<char*>(SourceMdl->MappedSystemVa) + (va - srcVa);
        if ((SourceMdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) != 0)
            TargetMdl->MdlFlags |= MDL_PARTIAL_HAS_BEEN_MAPPED;
    }
}

// Locking here is bookkeeping: the range is checked, its frames are filled in, and the range is
// recorded for LockedRangeCovers. An MDL already locked, built for pool or partial is a bug check,
// not an error status.
void MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages above DISPATCH_LEVEL");
    PMDL mdl = MemoryDescriptorList;
    if ((mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PARTIAL)) != 0)
        BugCheck(kPfnListCorrupt, "MmProbeAndLockPages of an MDL that is locked or describes pool",
                 reinterpret_cast<ULONG_PTR>(mdl), static_cast<ULONG_PTR>(mdl->MdlFlags));
    // Every operation other than a plain read needs pages that can be written.
    bool write = Operation != IoReadAccess;
    // Raised before the MDL is changed, so after a failed probe it is still unlocked and must not
    // be passed to MmUnlockPages.
    if (!AddressRangeAccessible(MmGetMdlVirtualAddress(mdl), mdl->ByteCount, write, AccessMode))
        ExRaiseStatus(STATUS_ACCESS_VIOLATION);
    FillFrames(mdl);
    mdl->Process = PsGetCurrentProcess();
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    if (write)
        mdl->MdlFlags |= MDL_WRITE_OPERATION;
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    // The length is measured between the MDL's own addresses and then added to the primary start.
    // For an alias page 0x50000 of memory at 0x20000 that spans two 4 KB pages, the record is
    // [0x20000, 0x22000).
    m.locked[mdl] = LockedRange{ArenaPrimaryAddress(reinterpret_cast<std::uintptr_t>(mdl->StartVa)),
                                ArenaPrimaryAddress(reinterpret_cast<std::uintptr_t>(mdl->StartVa)) +
                                    (PagesEnd(mdl) - reinterpret_cast<std::uintptr_t>(mdl->StartVa))};
}

// Also drops the system mapping, so a system address obtained earlier no longer belongs to the
// MDL. User views are kept; MmUnmapLockedPages or IoFreeMdl removes them.
void MmUnlockPages(PMDL MemoryDescriptorList) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages above DISPATCH_LEVEL");
    PMDL mdl = MemoryDescriptorList;
    if ((mdl->MdlFlags & MDL_PAGES_LOCKED) == 0)
        BugCheck(kPfnListCorrupt, "MmUnlockPages of an MDL that is not locked", reinterpret_cast<ULONG_PTR>(mdl));
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.locked.erase(mdl);
    mdl->MdlFlags &= static_cast<CSHORT>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA | MDL_WRITE_OPERATION));
    mdl->MappedSystemVa = nullptr;
}

// Takes no lock: MDL_PAGES_LOCKED stays clear and nothing is recorded for LockedRangeCovers.
// MmUnlockPages must therefore not be called on such an MDL.
void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    auto va = reinterpret_cast<std::uintptr_t>(MmGetMdlVirtualAddress(mdl));
    if (!IsNonPagedKernelMemory(va, mdl->ByteCount))
        BugCheck(kDriverCorruptedMmPool, "MmBuildMdlForNonPagedPool of memory that is not nonpaged kernel memory", va,
                 mdl->ByteCount);
    FillFrames(mdl);
    // Kernel memory is its own system mapping, so a later kernel-mode map request just returns
    // this address.
    mdl->MappedSystemVa = reinterpret_cast<PVOID>(va);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

// For kernel mode no mapping is created, and repeated calls return the same address. For user
// mode, arena memory gets an alias while other memory keeps its own address; both are recorded so
// that MmUnmapLockedPages can find them. The caching type and the last parameter are ignored.
PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE,
                                   PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG) {
    PMDL mdl = MemoryDescriptorList;
    if ((mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) == 0)
        BugCheck(kPfnListCorrupt, "mapping an MDL whose pages are not locked", reinterpret_cast<ULONG_PTR>(mdl));
    auto va = reinterpret_cast<std::uintptr_t>(MmGetMdlVirtualAddress(mdl));
    if (AccessMode == KernelMode) {
        RequireIrqlAtMost(DISPATCH_LEVEL, "system mapping above DISPATCH_LEVEL");
        if ((mdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA)) != 0)
            return mdl->MappedSystemVa;
        // The system address of user pages is their own address; of a user view of kernel memory, the memory.
        mdl->MappedSystemVa = reinterpret_cast<PVOID>(ArenaPrimaryAddress(va));
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return mdl->MappedSystemVa;
    }
    RequireIrqlAtMost(APC_LEVEL, "user mapping above APC_LEVEL");
    if (RequestedAddress != nullptr) {
        // BugCheckOnFailure chooses how a failure shows: a bug check, or an exception the driver
        // has to catch. Null is not returned for a failed user mapping.
        if (BugCheckOnFailure)
            BugCheck(0x1A, "a requested user mapping address is not supported");
        ExRaiseStatus(STATUS_INVALID_PARAMETER);
    }
    std::uintptr_t primary = ArenaPrimaryAddress(va);
    // Mappings work in whole pages. With 4 KB pages, 0x200 bytes at 0x20F00 start at page 0x20000,
    // and 0xF00 + 0x200 rounds up to a length of 0x2000; the caller gets the alias plus 0xF00.
    std::uintptr_t pageStart = primary & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
    SIZE_T length = ROUND_TO_PAGES(BYTE_OFFSET(primary) + mdl->ByteCount);
    MemoryState& m = Memory();
    if (ArenaContains(primary)) {
        void* alias = ArenaMapAlias(pageStart, length);
        if (alias == nullptr) {
            if (BugCheckOnFailure)
                BugCheck(0x1A, "user mapping failed");
            ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
        }
        std::lock_guard<std::mutex> guard(m.lock);
        // Keyed by the page start of the alias, not by the address returned, since
        // MmUnmapLockedPages masks off the byte offset before it looks.
        m.userMappings[reinterpret_cast<std::uintptr_t>(alias)] = UserMapping{mdl, length, true};
        return static_cast<char*>(alias) + BYTE_OFFSET(primary);
    }
    // Memory of the process itself is already the user's.
    std::lock_guard<std::mutex> guard(m.lock);
    // Marked as no alias, so that unmapping only forgets the record and leaves the process's own
    // memory in place.
    m.userMappings[pageStart] = UserMapping{mdl, length, false};
    return reinterpret_cast<PVOID>(va);
}

// Passes TRUE for BugCheckOnFailure, so a failed user mapping stops the system instead of raising
// a status.
PVOID MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode) {
    return MmMapLockedPagesSpecifyCache(MemoryDescriptorList, AccessMode, MmCached, nullptr, TRUE, NormalPagePriority);
}

void MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    // A system mapping holds nothing to release, so clearing the flag and the address is enough.
    // Any other address is looked up as a user view.
    if ((mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) != 0 && BaseAddress == mdl->MappedSystemVa) {
        mdl->MdlFlags &= static_cast<CSHORT>(~MDL_MAPPED_TO_SYSTEM_VA);
        mdl->MappedSystemVa = nullptr;
        return;
    }
    auto base = reinterpret_cast<std::uintptr_t>(BaseAddress) & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = m.userMappings.find(base);
    // The view must belong to this very MDL; otherwise one MDL could tear down a view that another
    // still uses.
    if (it == m.userMappings.end() || it->second.mdl != mdl)
        BugCheck(kDriverUnmappingInvalidView, "MmUnmapLockedPages of an address that is not mapped from this MDL",
                 reinterpret_cast<ULONG_PTR>(BaseAddress), reinterpret_cast<ULONG_PTR>(mdl));
    if (it->second.alias)
        ArenaUnmapAlias(reinterpret_cast<void*>(it->first), it->second.length);
    m.userMappings.erase(it);
}

// --- access checks ----------------------------------------------------------------------------------------------

void ProbeForRead(const volatile void* Address, SIZE_T Length, ULONG Alignment) {
    // An empty range passes before alignment and address are looked at, so even a null pointer is
    // accepted with length 0.
    if (Length == 0)
        return;
    auto a = reinterpret_cast<std::uintptr_t>(const_cast<const void*>(Address));
    // An alignment of 0 or 1 asks for nothing, and the test also keeps the modulo from dividing by
    // zero. With an alignment of 4, address 0x1002 raises a misalignment.
    if (Alignment > 1 && a % Alignment != 0)
        ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
    if (!AddressRangeAccessible(const_cast<const void*>(Address), Length, false, UserMode))
        ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

// Checks write permission without writing to the buffer, so its contents stay as they were.
// Failure is reported by raising a status, as in ProbeForRead.
void ProbeForWrite(volatile void* Address, SIZE_T Length, ULONG Alignment) {
    if (Length == 0)
        return;
    auto a = reinterpret_cast<std::uintptr_t>(const_cast<void*>(Address));
    if (Alignment > 1 && a % Alignment != 0)
        ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
    if (!AddressRangeAccessible(const_cast<void*>(Address), Length, true, UserMode))
        ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

// Answers for the single byte at this address, not for a structure that starts there. It asks as
// kernel mode, so kernel memory counts as valid.
BOOLEAN MmIsAddressValid(PVOID VirtualAddress) {
    return AddressRangeAccessible(VirtualAddress, 1, false, KernelMode) ? TRUE : FALSE;
}

// The physical address is the primary virtual address. A user alias thus gives the same value as
// the memory behind it. Nothing is checked: an unmapped address yields a number too.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress) {
    PHYSICAL_ADDRESS p;
    p.QuadPart = static_cast<LONGLONG>(ArenaPrimaryAddress(reinterpret_cast<std::uintptr_t>(BaseAddress)));
    return p;
}

// --- contiguous memory and common buffers -----------------------------------------------------------------------

namespace {

// Since physical addresses equal primary virtual ones, a single arena block is already contiguous.
// What remains is alignment and the address limits, which are checked after one attempt: a block
// outside them is freed and null returned, with no second try.
PVOID AllocateContiguous(SIZE_T size, ULONGLONG lowest, ULONGLONG highest, ULONGLONG boundary, ULONG tag) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "contiguous memory above DISPATCH_LEVEL");
    if (size == 0 || TakePoolFailure())
        return nullptr;
    // A block larger than the boundary would have to cross one wherever it was placed.
    if (boundary != 0 && size > boundary)
        return nullptr;
    SIZE_T alignment = PAGE_SIZE;
    // Aligning to the boundary keeps the block from crossing one.
    if (boundary != 0)
        alignment = static_cast<SIZE_T>(boundary);
    void* p = ArenaAllocate(ROUND_TO_PAGES(size), BlockKind::Contiguous, tag, alignment, false);
    if (p == nullptr)
        return nullptr;
    auto start = reinterpret_cast<ULONGLONG>(p);
    // The highest address is inclusive, hence the minus one: a 4 KB block at 0xFFFFF000 ends at
    // 0xFFFFFFFF and still fits under that limit.
    if (start < lowest || start + ROUND_TO_PAGES(size) - 1 > highest) {
        ArenaFree(p, nullptr);
        return nullptr;
    }
    return p;
}

// Kind and tag must both match, and base must be the start of the block. The text passed in names
// the calling routine in the bug check.
void FreeContiguous(PVOID base, ULONG tag, const char* what) {
    BlockInfo b;
    if (base == nullptr || !ArenaBlockAt(reinterpret_cast<std::uintptr_t>(base), &b) ||
        b.kind != BlockKind::Contiguous || b.tag != tag)
        BugCheck(kBadPoolCaller, what, reinterpret_cast<ULONG_PTR>(base));
    ArenaFree(base, nullptr);
}

} // namespace

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress) {
    return AllocateContiguous(NumberOfBytes, 0, static_cast<ULONGLONG>(HighestAcceptableAddress.QuadPart), 0,
                              kContiguousTag);
}

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS LowestAcceptableAddress,
                                             PHYSICAL_ADDRESS HighestAcceptableAddress,
                                             PHYSICAL_ADDRESS BoundaryAddressMultiple, MEMORY_CACHING_TYPE) {
    ULONGLONG boundary = static_cast<ULONGLONG>(BoundaryAddressMultiple.QuadPart);
    // The boundary is used as an alignment, so it must be a power of two: 0x10000 & 0xFFFF is 0
    // and passes, while 0x18000 & 0x17FFF leaves 0x10000 and is refused.
    if (boundary != 0 && (boundary & (boundary - 1)) != 0)
        return nullptr;
    return AllocateContiguous(NumberOfBytes, static_cast<ULONGLONG>(LowestAcceptableAddress.QuadPart),
                              static_cast<ULONGLONG>(HighestAcceptableAddress.QuadPart), boundary, kContiguousTag);
}

void MmFreeContiguousMemory(PVOID BaseAddress) {
    FreeContiguous(BaseAddress, kContiguousTag, "MmFreeContiguousMemory of what was not allocated contiguous");
}

struct _ADAPTER_OBJECT {
    DEVICE_DESCRIPTION Description;
    ULONG MapRegisters;
};

// Serves bus-master devices with a nonzero maximum length; others get null. The description is
// copied, so the caller's structure need not outlive the call.
PADAPTER_OBJECT HalGetAdapter(PDEVICE_DESCRIPTION DeviceDescription, PULONG NumberOfMapRegisters) {
    if (DeviceDescription == nullptr || !DeviceDescription->Master || DeviceDescription->MaximumLength == 0)
        return nullptr;
    auto* adapter = static_cast<PADAPTER_OBJECT>(
        ArenaAllocate(sizeof(_ADAPTER_OBJECT), BlockKind::Object, PoolTag("Adap"), 16, true));
    if (adapter == nullptr)
        return nullptr;
    adapter->Description = *DeviceDescription;
    // One more than the length needs, because a transfer that starts inside a page touches an
    // extra one: with 4 KB pages, 0x2000 bytes give 2 + 1 = 3.
    adapter->MapRegisters = BYTES_TO_PAGES(DeviceDescription->MaximumLength) + 1;
    if (NumberOfMapRegisters != nullptr)
        *NumberOfMapRegisters = adapter->MapRegisters;
    return adapter;
}

// Returns one zeroed buffer under two addresses: the pointer for the driver and the logical
// address for the device. The block must lie wholly below 4 GB. On failure LogicalAddress is left
// unwritten.
PVOID HalAllocateCommonBuffer(PADAPTER_OBJECT AdapterObject, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN) {
    if (AdapterObject == nullptr || LogicalAddress == nullptr)
        return nullptr;
    PVOID p = AllocateContiguous(Length, 0, 0xFFFFFFFFull, 0, kCommonBufferTag);
    if (p == nullptr)
        return nullptr;
    std::memset(p, 0, Length);
    *LogicalAddress = MmGetPhysicalAddress(p);
    return p;
}

// Both addresses must come from the same HalAllocateCommonBuffer call. The length is ignored, as
// the arena's record of the block is enough to free it.
void HalFreeCommonBuffer(PADAPTER_OBJECT, ULONG, PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress, BOOLEAN) {
    if (MmGetPhysicalAddress(VirtualAddress).QuadPart != LogicalAddress.QuadPart)
        BugCheck(kBadPoolCaller, "HalFreeCommonBuffer with a logical address of another buffer",
                 reinterpret_cast<ULONG_PTR>(VirtualAddress));
    FreeContiguous(VirtualAddress, kCommonBufferTag, "HalFreeCommonBuffer of what is not a common buffer");
}
