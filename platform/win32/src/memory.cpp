// VirtualAlloc over anonymous mappings in the low 2 GiB of the address space.
#include "win32/memory.h"

#include "win32/errors.h"

#include <map>
#include <mutex>
#include <sys/mman.h>

namespace {

struct Blocks {
    std::mutex lock;
    // The length of each mapping by its start address: munmap needs it, but VirtualFree is called
    // with size 0.
    std::map<void*, std::size_t> sizes;
};
Blocks& TheBlocks() {
    // Never deleted, so blocks can still be freed from static destructors at exit.
    static Blocks* b = new Blocks;
    return *b;
}

} // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    if (lpAddress != nullptr || dwSize == 0 || (flAllocationType & MEM_COMMIT) == 0 || flProtect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = ::mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& b = TheBlocks();
    std::lock_guard<std::mutex> guard(b.lock);
    b.sizes[p] = dwSize;
    return p;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    Blocks& b = TheBlocks();
    std::lock_guard<std::mutex> guard(b.lock);
    // Only the exact address VirtualAlloc returned is found, not one inside a block.
    auto it = b.sizes.find(lpAddress);
    if (it == b.sizes.end() || dwSize != 0 || dwFreeType != MEM_RELEASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::munmap(it->first, it->second);
    // The lock is held from the unmapping to here, so a thread given the same address again
    // records it only after the old entry is gone.
    b.sizes.erase(it);
    return TRUE;
}
