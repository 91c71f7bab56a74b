// The low arena over mmap: MAP_32BIT keeps each block below 2 GiB.
#include "win32/virtualmem.h"

#include "win32/errors.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<void*, SIZE_T>& Blocks() {
    static std::map<void*, SIZE_T> blocks;
    return blocks;
}

} // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    if (lpAddress || dwSize == 0 || !(flAllocationType & MEM_COMMIT) ||
        (flAllocationType & ~(MEM_COMMIT | MEM_RESERVE)) || flProtect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = ::mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    Blocks()[p] = dwSize;
    return p;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    if (dwFreeType != MEM_RELEASE || dwSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T size;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Blocks().find(lpAddress);
        if (it == Blocks().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        size = it->second;
        Blocks().erase(it);
    }
    ::munmap(lpAddress, size);
    return TRUE;
}

namespace telvio::win32 {

namespace {

// Whether the range lies inside one live block; the caller holds g_mutex.
bool InsideBlockLocked(const void* address, SIZE_T length) {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    if (start == 0 || start + length < start)
        return false;
    auto it = Blocks().upper_bound(const_cast<void*>(address));
    if (it == Blocks().begin())
        return false;
    --it;
    const auto base = reinterpret_cast<std::uintptr_t>(it->first);
    return start >= base && start + length <= base + it->second;
}

} // namespace

bool IsLowArenaRange(const void* address, SIZE_T length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return InsideBlockLocked(address, length);
}

// VirtualFree unmaps a block only after taking it out of the record under g_mutex, so a block found there
// stays mapped while the lock is held.
bool ReadLowArenaRange(const void* address, void* out, SIZE_T length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!InsideBlockLocked(address, length))
        return false;
    std::memcpy(out, address, length);
    return true;
}

bool WriteLowArenaRange(void* address, const void* data, SIZE_T length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!InsideBlockLocked(address, length))
        return false;
    std::memcpy(address, data, length);
    return true;
}

} // namespace telvio::win32
