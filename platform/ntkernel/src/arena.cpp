// The low arena: memory below 4 GiB for the pool, kernel objects, contiguous buffers and device memory.
//
// The arena is one sparse memory file mapped in chunks at low addresses, so that a second mapping of the same
// pages (a user-mode view of kernel memory) is possible and freed pages go back to the host. Blocks are kept
// in address-ordered free and used maps under one lock.
#include "internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <map>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace telvio::ntkernel::detail {
namespace {

// Smallest step by which Grow extends the arena, 32 MiB; a larger request gets a chunk of its own
// size, rounded up to whole pages.
constexpr SIZE_T kChunkSize = SIZE_T{32} << 20;
constexpr SIZE_T kPage = PAGE_SIZE;
constexpr std::uintptr_t kLowLimit = std::uintptr_t{1} << 32;

// `a` must be a power of two, since the mask relies on it: RoundUp(20, 16) is 35 & ~15 = 32, and
// an exact multiple stays as it is.
SIZE_T RoundUp(SIZE_T v, SIZE_T a) {
    return (v + a - 1) & ~(a - 1);
}

// Maps `size` bytes below 4 GiB: MAP_32BIT first, then hints through the upper half of the low 4 GiB.
void* MapLow(SIZE_T size, int prot, int flags, int fd, off_t offset) {
#ifdef MAP_32BIT
    void* p = mmap(nullptr, size, prot, flags | MAP_32BIT, fd, offset);
    // The end is checked as well as the start, because the whole range has to lie below 4 GiB; a
    // mapping that fails this is undone before the hints are tried.
    if (p != MAP_FAILED && reinterpret_cast<std::uintptr_t>(p) + size <= kLowLimit)
        return p;
    if (p != MAP_FAILED)
        munmap(p, size);
#endif
    // The step is the size rounded up to 16 MiB: a 32 MiB request tries 0x80000000, then
    // 0x82000000, and so on, 64 places at most.
    for (std::uintptr_t hint = 0x80000000u; hint + size <= kLowLimit; hint += RoundUp(size, SIZE_T{16} << 20)) {
        void* q = mmap(reinterpret_cast<void*>(hint), size, prot, flags | MAP_FIXED_NOREPLACE, fd, offset);
        if (q == MAP_FAILED)
            continue;
        // Kernels that do not know MAP_FIXED_NOREPLACE take the address as a mere hint and may map
        // elsewhere, so a result at another address is given back.
        if (q == reinterpret_cast<void*>(hint))
            return q;
        munmap(q, size);
    }
    return nullptr;
}

// Addresses and file offsets run in step within a chunk: the offset of an address is fileOffset +
// (address - base). Release and ArenaMapAlias depend on this.
struct Chunk {
    std::uintptr_t base;
    SIZE_T size;
    off_t fileOffset;
};

struct Alias {
    std::uintptr_t primary;
    SIZE_T size;
};

// The methods take no lock themselves; callers hold `lock` around them and around direct use of
// the maps.
class Arena {
public:
    std::mutex lock;
    int fd = -1;
    off_t fileSize = 0;
    std::map<std::uintptr_t, Chunk> chunks;   // by base
    std::map<std::uintptr_t, SIZE_T> free;    // by address
    std::map<std::uintptr_t, BlockInfo> used; // by address
    std::map<std::uintptr_t, Alias> aliases;  // by alias address
    ULONG failures = 0;

    bool Grow(SIZE_T atLeast) {
        if (fd < 0) {
            fd = memfd_create("telvio-kernel-arena", MFD_CLOEXEC);
            if (fd < 0)
                return false;
        }
        SIZE_T size = RoundUp(atLeast > kChunkSize ? atLeast : kChunkSize, kPage);
        // The file must cover the new range first, because touching a mapped page past the end of
        // a file raises SIGBUS. fileSize moves on only after the mapping succeeds, so a failed
        // attempt leaves its offset for the next one.
        if (ftruncate(fd, fileSize + static_cast<off_t>(size)) != 0)
            return false;
        void* p = MapLow(size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, fileSize);
        if (p == nullptr)
            return false;
        auto base = reinterpret_cast<std::uintptr_t>(p);
        // Recorded before AddFree, which looks up the chunk of the block it is given.
        chunks[base] = Chunk{base, size, fileSize};
        fileSize += static_cast<off_t>(size);
        AddFree(base, size);
        return true;
    }

    const Chunk* ChunkOf(std::uintptr_t address) const {
        auto it = chunks.upper_bound(address);
        if (it == chunks.begin())
            return nullptr;
        --it;
        if (address < it->second.base + it->second.size)
            return &it->second;
        return nullptr;
    }

    // Free blocks never merge across chunks, so a block lies in one chunk.
    void AddFree(std::uintptr_t base, SIZE_T size) {
        // Chunks can touch in memory while their file offsets are unrelated, so address adjacency
        // alone does not allow a merge. With 0x1000 and 0x1200 free, 0x100 bytes each, adding
        // 0x1100 first absorbs the next block (size 0x200), then extends the previous one to
        // 0x300.
        const Chunk* chunk = ChunkOf(base);
        auto next = free.lower_bound(base);
        if (next != free.end() && next->first == base + size && ChunkOf(next->first) == chunk) {
            size += next->second;
            next = free.erase(next);
        }
        if (next != free.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == base && ChunkOf(prev->first) == chunk) {
                prev->second += size;
                return;
            }
        }
        free[base] = size;
    }

    // First fit by address. From a free block at 0x1010, a request for 0x40 bytes aligned to 0x100
    // gets 0x1100; the 0xF0 bytes before it and whatever follows 0x1140 stay free.
    void* Take(SIZE_T size, SIZE_T alignment) {
        for (auto it = free.begin(); it != free.end(); ++it) {
            std::uintptr_t start = it->first;
            std::uintptr_t aligned = RoundUp(start, alignment);
            if (aligned + size > start + it->second)
                continue;
            SIZE_T blockSize = it->second;
            free.erase(it);
            if (aligned > start)
                free[start] = aligned - start;
            std::uintptr_t end = aligned + size;
            if (end < start + blockSize)
                AddFree(end, start + blockSize - end);
            return reinterpret_cast<void*>(aligned);
        }
        return nullptr;
    }

    // Gives whole pages inside a freed block back to the host (they read as zero afterwards).
    void Release(std::uintptr_t base, SIZE_T size) {
        // Rounds inwards, so a page shared with a neighbouring block keeps its contents. For base
        // 0x1010 and size 0x20000 the range is 0x2000 to 0x21000, or 124 KiB; anything under 64
        // KiB is left alone.
        std::uintptr_t first = RoundUp(base, kPage);
        std::uintptr_t last = (base + size) & ~(kPage - 1);
        if (last <= first || last - first < SIZE_T{64} * 1024)
            return;
        const Chunk* chunk = ChunkOf(first);
        if (chunk == nullptr)
            return;
        off_t offset = chunk->fileOffset + static_cast<off_t>(first - chunk->base);
        // KEEP_SIZE leaves the file length and thus the chunk offsets unchanged. The result is
        // ignored because failure only keeps the pages in memory: ArenaAllocate clears blocks
        // itself when asked to.
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(last - first));
    }
};

Arena& TheArena() {
    // Never deleted, so calls made during static destruction still find the arena and its lock.
    static Arena* arena = new Arena;
    return *arena;
}

} // namespace

void* ArenaAllocate(SIZE_T size, BlockKind kind, ULONG tag, SIZE_T alignment, bool zero, bool userAccessible) {
    // A zero-byte request still gets a distinct block, which the rounding below makes 16 bytes
    // long.
    if (size == 0)
        size = 1;
    if (alignment < 16)
        alignment = 16;
    size = RoundUp(size, 16);
    Arena& a = TheArena();
    void* p = nullptr;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        p = a.Take(size, alignment);
        // A new chunk is only sure to be page-aligned, so the alignment is added as slack: 32 MiB
        // aligned to 2 MiB asks for 34 MiB, which holds an aligned block wherever the chunk lands.
        if (p == nullptr && a.Grow(size + alignment))
            p = a.Take(size, alignment);
        if (p == nullptr)
            return nullptr;
        a.used[reinterpret_cast<std::uintptr_t>(p)] =
            BlockInfo{reinterpret_cast<std::uintptr_t>(p), size, kind, tag, userAccessible};
    }
    // Cleared outside the lock to keep it short; the block is already in `used`, so no other
    // caller can be given it.
    if (zero)
        std::memset(p, 0, size);
    return p;
}

// Accepts only the exact start of a used block; an inner pointer or a second free returns false
// and changes nothing.
bool ArenaFree(void* p, BlockInfo* info) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    auto it = a.used.find(reinterpret_cast<std::uintptr_t>(p));
    if (it == a.used.end())
        return false;
    if (info != nullptr)
        *info = it->second;
    std::uintptr_t base = it->first;
    SIZE_T size = it->second.size;
    a.used.erase(it);
    // The hole is punched before the block becomes free, under the same lock; later, it could wipe
    // the data of a new owner.
    a.Release(base, size);
    a.AddFree(base, size);
    return true;
}

bool ArenaBlockAt(std::uintptr_t start, BlockInfo* info) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    auto it = a.used.find(start);
    if (it == a.used.end())
        return false;
    if (info != nullptr)
        *info = it->second;
    return true;
}

bool ArenaBlockContaining(std::uintptr_t address, BlockInfo* info) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    // The block that could hold the address is the last one starting at or below it, hence the
    // step back from upper_bound.
    auto it = a.used.upper_bound(address);
    if (it == a.used.begin())
        return false;
    --it;
    if (address >= it->first + it->second.size)
        return false;
    if (info != nullptr)
        *info = it->second;
    return true;
}

bool ArenaContains(std::uintptr_t address) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.ChunkOf(address) != nullptr;
}

// Free space within a chunk counts as kernel memory too. The inner loop hops from one
// user-accessible block to the end of that block, and the first gap or kernel block it meets gives
// true.
bool ArenaOverlapsKernel(std::uintptr_t address, SIZE_T length) {
    if (length == 0)
        return false;
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    std::uintptr_t end = address + length;
    for (const auto& [base, chunk] : a.chunks) {
        std::uintptr_t cEnd = base + chunk.size;
        if (end <= base || address >= cEnd)
            continue;
        // Inside a chunk: only bytes of user-accessible blocks are not kernel memory.
        std::uintptr_t from = address > base ? address : base;
        std::uintptr_t to = end < cEnd ? end : cEnd;
        while (from < to) {
            auto it = a.used.upper_bound(from);
            if (it == a.used.begin())
                return true;
            --it;
            const BlockInfo& b = it->second;
            if (!b.userAccessible || from >= b.base + b.size)
                return true;
            from = b.base + b.size;
        }
    }
    return false;
}

void* ArenaMapAlias(std::uintptr_t pageStart, SIZE_T length) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    const Chunk* chunk = a.ChunkOf(pageStart);
    // The range must lie in one chunk, since only there is it contiguous in the file.
    if (chunk == nullptr || pageStart % kPage != 0 || pageStart + length > chunk->base + chunk->size)
        return nullptr;
    off_t offset = chunk->fileOffset + static_cast<off_t>(pageStart - chunk->base);
    void* p = MapLow(RoundUp(length, kPage), PROT_READ | PROT_WRITE, MAP_SHARED, a.fd, offset);
    if (p == nullptr)
        return nullptr;
    a.aliases[reinterpret_cast<std::uintptr_t>(p)] = Alias{pageStart, RoundUp(length, kPage)};
    return p;
}

bool ArenaUnmapAlias(void* alias, SIZE_T length) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    auto it = a.aliases.find(reinterpret_cast<std::uintptr_t>(alias));
    // Lengths are compared after rounding to pages: with 4 KiB pages, an alias made for 0x1800
    // bytes is stored as 0x2000 and also goes with length 0x2000.
    if (it == a.aliases.end() || RoundUp(length, kPage) != it->second.size)
        return false;
    munmap(alias, it->second.size);
    a.aliases.erase(it);
    return true;
}

// Translates an alias address back to the arena, keeping the distance from the start of the alias;
// an address outside every alias comes back unchanged.
std::uintptr_t ArenaPrimaryAddress(std::uintptr_t address) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    auto it = a.aliases.upper_bound(address);
    if (it == a.aliases.begin())
        return address;
    --it;
    if (address >= it->first + it->second.size)
        return address;
    return it->second.primary + (address - it->first);
}

// Claims addresses only: PROT_NONE makes the range inaccessible. Returns 0 when no low range is
// found, which ReleaseLowAddressSpace accepts.
std::uintptr_t ReserveLowAddressSpace(SIZE_T size) {
    void* p = MapLow(RoundUp(size, kPage), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return reinterpret_cast<std::uintptr_t>(p);
}

void ReleaseLowAddressSpace(std::uintptr_t base, SIZE_T size) {
    if (base != 0)
        munmap(reinterpret_cast<void*>(base), RoundUp(size, kPage));
}

PoolUsage ArenaUsage(ULONG tag, bool poolOnly) {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    PoolUsage usage;
    for (const auto& [base, b] : a.used) {
        if (poolOnly && b.kind != BlockKind::Pool && b.kind != BlockKind::Contiguous)
            continue;
        // Tag 0 acts as a wildcard and counts blocks of every tag.
        if (tag != 0 && b.tag != tag)
            continue;
        ++usage.blocks;
        usage.bytes += b.size;
    }
    return usage;
}

bool TakePoolFailure() {
    Arena& a = TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.failures == 0)
        return false;
    --a.failures;
    return true;
}

} // namespace telvio::ntkernel::detail

namespace telvio::ntkernel {

PoolUsage PoolUsageForTesting(ULONG tag) {
    return detail::ArenaUsage(tag, true);
}

void FailPoolAllocationsForTesting(ULONG count) {
    detail::Arena& a = detail::TheArena();
    std::lock_guard<std::mutex> guard(a.lock);
    // Replaces what is left of an earlier count, so 0 switches the forced failures off;
    // TakePoolFailure uses them up one by one.
    a.failures = count;
}

} // namespace telvio::ntkernel
