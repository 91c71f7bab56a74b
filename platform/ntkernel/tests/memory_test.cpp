// Pool, MDLs and page locking, user views of kernel memory, and the DMA resolver.
#include "ntkernel/hal.h"
#include "ntkernel/kernel.h"
#include "win32/virtualmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

using namespace telvio::ntkernel;

namespace {

// Exercises the kernel memory calls from an ordinary process, where pool and user memory share one
// address space and a physical address equals the virtual one, or for a user view the address of
// the pool behind it. Lock turns the exception raised by MmProbeAndLockPages into a status, so the
// MDL and DMA tests can compare outcomes as plain values. Pool counts and DMA faults are kept
// outside the tests, so blocks are freed before a test ends and the DMA test clears the fault
// record before it starts counting.
constexpr ULONG kTag = 0x206B6444; // "Ddk "

// Null passes, since 0 + 1 is below 2^32, so the tests check for null first. Just the start
// address is looked at, not the end of the block.
bool Low(const void* p) {
    return reinterpret_cast<ULONG_PTR>(p) + 1 < (ULONG_PTR{1} << 32);
}

TEST(Pool, BlocksLieBelow4GiBAndAreCountedByTag) {
    void* small = ExAllocatePoolWithTag(NonPagedPool, 100, kTag);
    void* large = ExAllocatePoolWithTag(PagedPool, 3 * PAGE_SIZE, kTag);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(Low(small) && Low(large));
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(large) % PAGE_SIZE, 0u) << "a block of pages starts on a page";
    std::memset(large, 0xAB, 3 * PAGE_SIZE);
    EXPECT_EQ(PoolUsageForTesting(kTag).blocks, 2u);
    ExFreePoolWithTag(small, kTag);
    ExFreePool(large);
    EXPECT_EQ(PoolUsageForTesting(kTag).blocks, 0u);

    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 0, kTag), nullptr);
    // The argument 1 makes just the next allocation fail: the 16-byte request below gets null and
    // the identical one after it succeeds.
    FailPoolAllocationsForTesting(1);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 16, kTag), nullptr);
    void* again = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    EXPECT_NE(again, nullptr);
    ExFreePool(again);

    PHYSICAL_ADDRESS highest;
    // The highest physical address the caller accepts, here the last byte below 4 GiB.
    highest.QuadPart = 0xFFFFFFFF;
    void* contiguous = MmAllocateContiguousMemory(2 * PAGE_SIZE, highest);
    ASSERT_NE(contiguous, nullptr);
    EXPECT_EQ(MmGetPhysicalAddress(contiguous).QuadPart,
              static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(contiguous)));
    MmFreeContiguousMemory(contiguous);
}

// Whether locking the range for the access in that mode raises, through the drivers' __try / __except.
NTSTATUS Lock(void* address, ULONG length, KPROCESSOR_MODE mode, LOCK_OPERATION operation, PMDL* locked) {
    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    __try {
        MmProbeAndLockPages(mdl, mode, operation);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    // A caller that passed locked takes over the locked MDL and must call MmUnlockPages and then
    // IoFreeMdl on it. Otherwise the lock is undone below.
    if (NT_SUCCESS(status) && locked != nullptr) {
        *locked = mdl;
        return status;
    }
    // Pages are unlocked only when the lock succeeded, while the MDL is freed either way.
    if (NT_SUCCESS(status))
        MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return status;
}

TEST(Mdl, ProbeAndLockRefusesWhatTheCallerMayNotAccess) {
    void* readOnly = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* gone = mmap(nullptr, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The case below starts 8 bytes before this boundary and asks for 16, so 8 bytes fall in each
    // page.
    mprotect(static_cast<char*>(gone) + PAGE_SIZE, PAGE_SIZE, PROT_NONE);
    // Reads are probed a page at a time in batches: a long run whose last page is inaccessible.
    constexpr ULONG kLong = 130;
    auto* longRun = static_cast<char*>(
        mmap(nullptr, kLong * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Page 129, the last of 130, is closed. With 4096-byte pages, a read from offset 8 of 129 *
    // 4096 - 8 bytes stops exactly where that page begins and succeeds. One of 130 * 4096 - 16
    // bytes stops 8 bytes short of the end of the run, inside the closed page, and must fail.
    mprotect(longRun + (kLong - 1) * PAGE_SIZE, PAGE_SIZE, PROT_NONE);
    void* pool = ExAllocatePoolWithTag(NonPagedPool, 256, kTag);
    // Low-arena blocks are decided from the arena's own record: whole, in part, and once freed.
    void* block = VirtualAlloc(nullptr, 3 * PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    void* freed = VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(freed, nullptr);
    // MEM_RELEASE requires a size of 0. The stale address is kept for a case below that must be
    // refused.
    ASSERT_TRUE(VirtualFree(freed, 0, MEM_RELEASE));
    char user[64];
    struct Case {
        const char* what;
        void* address;
        ULONG length;
        KPROCESSOR_MODE mode;
        LOCK_OPERATION operation;
        NTSTATUS expected;
    } cases[] = {
        {"user stack, write", user, sizeof user, UserMode, IoWriteAccess, STATUS_SUCCESS},
        {"read-only page, read", readOnly, 16, UserMode, IoReadAccess, STATUS_SUCCESS},
        {"read-only page, write", readOnly, 16, UserMode, IoWriteAccess, STATUS_ACCESS_VIOLATION},
        {"runs into an inaccessible page", static_cast<char*>(gone) + PAGE_SIZE - 8, 16, UserMode, IoReadAccess,
         STATUS_ACCESS_VIOLATION},
        {"pool from user mode", pool, 16, UserMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"pool from kernel mode", pool, 16, KernelMode, IoWriteAccess, STATUS_SUCCESS},
        {"null page", nullptr, 4, UserMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"low-arena block, write", block, 3 * PAGE_SIZE, UserMode, IoWriteAccess, STATUS_SUCCESS},
        {"inside a low-arena block", static_cast<char*>(block) + PAGE_SIZE + 8, 100, UserMode, IoWriteAccess,
         STATUS_SUCCESS},
        {"freed low-arena block", freed, 16, UserMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"long run, read", longRun + 8, (kLong - 1) * PAGE_SIZE - 8, UserMode, IoReadAccess, STATUS_SUCCESS},
        {"long run into an inaccessible page, read", longRun + 8, kLong * PAGE_SIZE - 16, UserMode, IoReadAccess,
         STATUS_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a null last argument Lock releases what it took, so no row leaves pages locked for
        // the next.
        EXPECT_EQ(Lock(c.address, c.length, c.mode, c.operation, nullptr), c.expected);
    }

    PMDL mdl = nullptr;
    ASSERT_EQ(Lock(user + 8, 32, UserMode, IoWriteAccess, &mdl), STATUS_SUCCESS);
    EXPECT_NE(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 32u);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), user + 8);
    // Locked user memory gets no second mapping here: the system address is the user address, and
    // the page frame number is that address shifted right by PAGE_SHIFT.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), user + 8);
    EXPECT_EQ(MmGetMdlPfnArray(mdl)[0], reinterpret_cast<ULONG_PTR>(user + 8) >> PAGE_SHIFT);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);

    bool raised = false;
    __try {
        // An alignment of 1 rules out a misalignment error, so the exception has to come from the
        // page being read-only.
        ProbeForWrite(readOnly, 4, 1);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        raised = GetExceptionCode() == STATUS_ACCESS_VIOLATION;
    }
    EXPECT_TRUE(raised);
    raised = false;
    __try {
        ProbeForRead(user + 1, 4, 4);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        raised = GetExceptionCode() == STATUS_DATATYPE_MISALIGNMENT;
    }
    EXPECT_TRUE(raised);
    ExFreePool(pool);
    VirtualFree(block, 0, MEM_RELEASE);
    munmap(readOnly, PAGE_SIZE);
    munmap(gone, 2 * PAGE_SIZE);
    munmap(longRun, kLong * PAGE_SIZE);
}

TEST(Mdl, UserViewOfKernelMemoryIsASecondMappingOfTheSamePages) {
    auto* pool = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, 2 * PAGE_SIZE, kTag));
    PMDL mdl = IoAllocateMdl(pool, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    // Nonpaged pool is already resident, so the MDL is filled in without probing or locking and
    // needs no MmUnlockPages later.
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), pool);
    auto* user =
        static_cast<char*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(user, nullptr);
    EXPECT_NE(user, pool);
    EXPECT_TRUE(Low(user));
    // Writing into the second page shows that the view covers both pages in order, not just the
    // first.
    std::strcpy(user + PAGE_SIZE, "through the view");
    EXPECT_STREQ(pool + PAGE_SIZE, "through the view");
    EXPECT_EQ(MmGetPhysicalAddress(user + 5).QuadPart, static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(pool + 5)));
    // The view is user memory; the pool is not.
    EXPECT_EQ(Lock(user, 64, UserMode, IoWriteAccess, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Lock(pool, 64, UserMode, IoWriteAccess, nullptr), STATUS_ACCESS_VIOLATION);
    // The view goes first, because it maps pages that the MDL describes and the pool owns.
    MmUnmapLockedPages(user, mdl);
    IoFreeMdl(mdl);
    ExFreePool(pool);
}

TEST(Dma, OnlyMemoryLockedForDmaResolves) {
    ClearDmaFaultsForTesting();
    auto* pool = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, 512, kTag));
    auto physical = [](const void* p) {
        return static_cast<ULONGLONG>(MmGetPhysicalAddress(const_cast<void*>(p)).QuadPart);
    };
    EXPECT_EQ(hal::ResolveDma(physical(pool), 512, true), pool);
    // 256 + 512 = 768 runs beyond the 512-byte block, although the start lies inside it.
    EXPECT_EQ(hal::ResolveDma(physical(pool + 256), 512, true), nullptr) << "runs past the block";

    static char buffer[3 * PAGE_SIZE];
    char* user = buffer + PAGE_SIZE;
    EXPECT_EQ(hal::ResolveDma(physical(user), 100, true), nullptr) << "not locked";
    PMDL mdl = nullptr;
    ASSERT_EQ(Lock(user, 100, UserMode, IoWriteAccess, &mdl), STATUS_SUCCESS);
    // Rebuilds the address from the page frame number and the offset in the page: frame 0x12345
    // and offset 0x678 give 0x12345678.
    EXPECT_EQ(hal::ResolveDma(MmGetMdlPfnArray(mdl)[0] << PAGE_SHIFT | BYTE_OFFSET(user), 100, true), user);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    EXPECT_EQ(hal::ResolveDma(physical(user), 100, true), nullptr) << "unlocked again";
    ExFreePool(pool);
    EXPECT_EQ(hal::ResolveDma(physical(pool), 16, false), nullptr) << "freed pool";
    auto faults = DmaFaultsForTesting();
    // The four refusals above, in order: past the block, not locked, unlocked again, freed pool.
    // Indexes 1 and 3 below rely on that order and on successful lookups recording nothing.
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(faults[1].physical, physical(user));
    EXPECT_TRUE(faults[1].deviceWrites);
    EXPECT_FALSE(faults[3].deviceWrites);
}

} // namespace
