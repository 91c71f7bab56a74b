// Global memory blocks over the C heap, with one table of every block of the process.
#include "win32/globalmem.h"

#include "win32/errors.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Hands out memory from the C heap behind handles and records each block in one process-wide
// table. A fixed block's handle is its data address, while a movable block gets a number that
// stays the same when its data moves. One map leads from handle to block and another from data
// address back to handle; allocating, resizing and freeing must change both together under the
// table's mutex. Calls that take a handle share a helper that locks, looks up and answers unknown
// handles.
constexpr SIZE_T kLargestBlock = SIZE_T(1) << 30;

struct Block {
    void* data = nullptr;
    // The size asked for, which is 0 for an empty block even though one byte is allocated behind
    // it.
    SIZE_T size = 0;
    UINT flags = 0;
    // Counts locks of movable blocks; locking a fixed block leaves it at 0.
    UINT locks = 0;
};

// Handles of movable blocks are small odd numbers that no address can be, so the two kinds never meet.
struct Table {
    std::mutex mutex;
    std::map<HGLOBAL, Block> blocks;
    // Keyed by the start of the data, so a pointer into the middle of a block is not found.
    std::map<const void*, HGLOBAL> byAddress;
    UINT_PTR nextMovable = 0x10001;
};

Table& GetTable() {
    static Table* table = new Table; // lives to the end of the process: blocks may be freed from exit handlers
    return *table;
}

// At least one byte is requested, because malloc and calloc may answer null for zero bytes and
// that would look like a failure.
void* AllocateBytes(SIZE_T bytes, bool zero) {
    void* data = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    return data;
}

// Runs `use` on the block of a handle under the table's lock; an unknown handle answers `invalid` with
// ERROR_INVALID_HANDLE.
template <class R, class F> R WithBlock(HGLOBAL hMem, R invalid, F use) {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.blocks.find(hMem);
    if (it == table.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return invalid;
    }
    // The mutex is still held here and is not recursive, so `use` must not call anything that
    // locks the table again.
    return use(table, it);
}

using BlockIt = std::map<HGLOBAL, Block>::iterator;

} // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if (dwBytes > kLargestBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = AllocateBytes(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    // The step of 2 keeps the number odd and is added before use, so the first movable handle is
    // 0x10003.
    HGLOBAL handle = (uFlags & GMEM_MOVEABLE) ? reinterpret_cast<HGLOBAL>(table.nextMovable += 2) : data;
    table.blocks[handle] = Block{data, dwBytes, uFlags & (GMEM_MOVEABLE | GMEM_ZEROINIT), 0};
    table.byAddress[data] = handle;
    return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
    return WithBlock(hMem, HGLOBAL{}, [&](Table& table, BlockIt it) -> HGLOBAL {
        if (uFlags & GMEM_MODIFY)
            return hMem;
        if (dwBytes > kLargestBlock) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        Block& block = it->second;
        const bool movable = (block.flags & GMEM_MOVEABLE) != 0;
        // A fixed block, or a locked movable one, may only move when the caller allows it.
        if ((!movable || block.locks) && !(uFlags & GMEM_MOVEABLE) && dwBytes > block.size) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // The old data is freed only after the new allocation succeeds, so running out of memory
        // leaves the block and its handle as they were.
        void* data = AllocateBytes(dwBytes, false);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::memcpy(data, block.data, dwBytes < block.size ? dwBytes : block.size);
        // Only the added part is cleared: growing from 100 to 150 bytes zeroes bytes 100 to 149.
        if (dwBytes > block.size && (uFlags & GMEM_ZEROINIT))
            std::memset(static_cast<char*>(data) + block.size, 0, dwBytes - block.size);
        table.byAddress.erase(block.data);
        std::free(block.data);
        // Copied out before the erase below, which destroys the entry that `block` refers to.
        // Flags and lock count carry over.
        Block moved = block;
        moved.data = data;
        moved.size = dwBytes;
        table.blocks.erase(it);
        HGLOBAL handle = movable ? hMem : data;
        table.blocks[handle] = moved;
        table.byAddress[data] = handle;
        return handle;
    });
}

LPVOID GlobalLock(HGLOBAL hMem) {
    return WithBlock(hMem, LPVOID{}, [&](Table&, BlockIt it) -> LPVOID {
        if (it->second.flags & GMEM_MOVEABLE)
            ++it->second.locks;
        return it->second.data;
    });
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    return WithBlock(hMem, BOOL{FALSE}, [&](Table&, BlockIt it) -> BOOL {
        if (it->second.locks == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        // Dropping the last lock also returns FALSE, told apart from a failure by NO_ERROR: after
        // two locks, the first unlock gives TRUE and the second FALSE.
        if (--it->second.locks == 0) {
            SetLastError(NO_ERROR);
            return FALSE;
        }
        return TRUE;
    });
}

// Null means success, and the handle itself comes back on failure. The lock count is not
// consulted.
HGLOBAL GlobalFree(HGLOBAL hMem) {
    return WithBlock(hMem, hMem, [&](Table& table, BlockIt it) -> HGLOBAL {
        table.byAddress.erase(it->second.data);
        std::free(it->second.data);
        table.blocks.erase(it);
        return nullptr;
    });
}

HGLOBAL GlobalHandle(LPCVOID pMem) {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.byAddress.find(pMem);
    if (it == table.byAddress.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// A result of 0 can mean an empty block or an unknown handle; only the latter sets
// ERROR_INVALID_HANDLE.
SIZE_T GlobalSize(HGLOBAL hMem) {
    return WithBlock(hMem, SIZE_T{0}, [&](Table&, BlockIt it) -> SIZE_T { return it->second.size; });
}

UINT GlobalFlags(HGLOBAL hMem) {
    return WithBlock(hMem, UINT{GMEM_INVALID_HANDLE}, [&](Table&, BlockIt it) -> UINT {
        return (it->second.locks & 0xFF) | (it->second.flags & GMEM_MOVEABLE);
    });
}
