// Sections of the paging file: a named section is a POSIX shared-memory object of the prefix, found by a hash
// of the prefix and of the name, with a small header saying whose it is.
#include "win32/filemapping.h"

#include "handletable.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/sharedsegment.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using telvio::win32::detail::LocalObject;

constexpr std::uint32_t kMagic = 0x43455354; // "TSEC"
constexpr std::size_t kHeaderSize = 4096;    // keeps the section's memory page-aligned
// 256u << 20 is 268435456 bytes; CreateFileMappingA accepts exactly that size and refuses one byte
// more.
constexpr std::size_t kMaxSection = 256u << 20;

// Lies at offset 0 of the shared object and is read by other processes, so it holds no pointers,
// and every process of the prefix must agree on its layout.
struct SectionHeader {
    std::uint32_t magic;
    // Zero in a fresh object, because ftruncate extends it with zero bytes, so a half-written
    // header is never taken for a finished one.
    std::atomic<std::uint32_t> ready; // set once the creator wrote the header
    // The bytes the creator asked for, without the header.
    std::uint64_t size;
    char prefix[1024];
};
static_assert(sizeof(SectionHeader) <= kHeaderSize, "header");

// Gives the same value in every process, which is what lets two processes find one section by
// name. The bytes are taken unsigned, so those above 127 are not sign-extended, and names that
// differ only in case hash differently.
std::uint64_t Hash64(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// One mapping per section per process; views are the same address.
struct Mapping {
    // Start of the header, not of the memory a view gets; a section of 100 bytes has a total of
    // 4196 and a size of 100.
    void* base = nullptr;
    std::size_t total = 0;
    std::size_t size = 0;
};

struct Views {
    std::mutex lock;
    // Entries are never erased, so a named section keeps its address in this process even after
    // its last handle closes.
    std::map<std::string, Mapping> byName;
    std::map<const void*, std::string> byAddress;
    // Keyed by the address MapViewOfFile returned, so views made through different handles of one
    // named section share a count.
    std::map<const void*, int> viewCount;
};
// Allocated once and never freed, so the maps are still there for code that runs during process
// exit.
Views& TheViews() {
    static Views* v = new Views;
    return *v;
}

// A private section owns its memory; a named one only borrows the mapping kept in Views.
class Section : public LocalObject {
public:
    const char* KindName() const override { return "section"; }
    std::string key; // shm name, or empty for a private section
    void* base = nullptr;
    std::size_t size = 0;
    ~Section() override {
        // Unmapping a named section here would pull the memory from under other handles that got
        // the same Mapping from byName.
        if (key.empty() && base)
            ::munmap(base, size);
    }
};

std::string ShmName(const std::string& name) {
    char buffer[64];
    // The prefix hash keeps equal names in two prefixes apart. Hashing the name also keeps slashes
    // and long names out of the object's name, which is 45 characters and fits the buffer.
    std::snprintf(buffer, sizeof buffer, "/telvio-sec-%016llx-%016llx",
                  static_cast<unsigned long long>(Hash64(telvio::win32::PrefixRoot())),
                  static_cast<unsigned long long>(Hash64(name)));
    return buffer;
}

// The prefix a section belongs to, once its creator wrote it.
std::string PrefixOfSection(const void* header) {
    const auto* h = static_cast<const SectionHeader*>(header);
    // An empty result means the owner is not known, which includes a section whose creator has not
    // finished.
    if (h->magic != kMagic || h->ready.load() != 1)
        return {};
    return std::string(h->prefix, strnlen(h->prefix, sizeof h->prefix));
}

// Sections of prefixes whose folder is gone (temporary test prefixes) are removed so /dev/shm does not fill.
void RemoveStaleSections() {
    constexpr telvio::win32::shm::SegmentLayout kSections{"sec", 0, kHeaderSize, nullptr, nullptr, &PrefixOfSection};
    telvio::win32::shm::RemoveStaleNowAndThen(kSections);
}

// Maps the named section; creates it with `size` when `create`. Sets *existed.
bool MapNamed(const std::string& key, bool create, std::size_t size, Mapping* out, bool* existed) {
    Views& v = TheViews();
    {
        // A section this process already mapped is answered from the table, whatever size was
        // asked for. The lock is dropped afterwards, so the slow steps below do not hold up other
        // threads.
        std::lock_guard<std::mutex> guard(v.lock);
        auto it = v.byName.find(key);
        if (it != v.byName.end()) {
            *out = it->second;
            *existed = true;
            return true;
        }
    }
    int fd = -1;
    *existed = true;
    if (create) {
        // O_EXCL lets one creator win; only the winner sets *existed to false, and so only it
        // sizes the object and writes the header.
        fd = ::shm_open(key.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            *existed = false;
            // On failure the name is removed too, or later callers would keep finding an object
            // too small for its header.
            if (::ftruncate(fd, static_cast<off_t>(kHeaderSize + size)) != 0) {
                ::close(fd);
                ::shm_unlink(key.c_str());
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return false;
            }
        }
    }
    // Reached when only opening, or when the exclusive create failed, usually because the section
    // is already there.
    if (fd < 0)
        fd = ::shm_open(key.c_str(), O_RDWR, 0600);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
        // A creator still sizing it: the caller sees it as missing and may try again.
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const std::size_t total = static_cast<std::size_t>(st.st_size);
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    auto* h = static_cast<SectionHeader*>(base);
    if (!*existed) {
        // The order matters: ready is stored after the other fields, so a process that reads 1
        // also sees the magic, size and prefix.
        h->magic = kMagic;
        h->size = size;
        std::snprintf(h->prefix, sizeof h->prefix, "%s", telvio::win32::PrefixRoot().c_str());
        h->ready.store(1);
        telvio::win32::shm::RecordSegment(key, h->prefix);
    } else {
        // Waits up to 1000 rounds of a millisecond, about a second, for the creator. If it never
        // finishes, the section is reported as missing.
        for (int i = 0; i < 1000 && h->ready.load() != 1; ++i)
            ::usleep(1000);
        if (h->magic != kMagic || h->ready.load() != 1) {
            ::munmap(base, total);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
    }
    // The size comes from the header, so asking for 8192 bytes of an existing 4096-byte section
    // yields 4096.
    Mapping m{base, total, static_cast<std::size_t>(h->size)};
    std::lock_guard<std::mutex> guard(v.lock);
    // Two threads can get here with the same key, since the lock was free meanwhile. The first
    // entry stays and the loser drops its own mapping, which keeps one address per section.
    auto [it, inserted] = v.byName.emplace(key, m);
    if (!inserted) { // another thread mapped it meanwhile
        ::munmap(base, total);
        m = it->second;
    }
    *out = m;
    return true;
}

HANDLE Insert(const std::string& key, const Mapping& m) {
    auto s = std::make_shared<Section>();
    s->key = key;
    // Views start behind the header, so callers cannot see it at the address they get.
    s->base = static_cast<char*>(m.base) + kHeaderSize;
    s->size = m.size;
    return telvio::win32::detail::InsertLocalObject(s);
}

} // namespace

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
    // Only sections without a file behind them are supported.
    if (hFile != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const std::size_t size = dwMaximumSizeLow;
    if (dwMaximumSizeHigh != 0 || size == 0 || size > kMaxSection ||
        (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!lpName || !*lpName) {
        // Without a name nobody else can open it, so anonymous memory is enough; key stays empty
        // and the Section unmaps it.
        void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        auto s = std::make_shared<Section>();
        s->base = base;
        s->size = size;
        SetLastError(ERROR_SUCCESS);
        return telvio::win32::detail::InsertLocalObject(s);
    }
    static std::once_flag swept;
    // Runs once per process, before its first named section is created.
    std::call_once(swept, RemoveStaleSections);
    Mapping m;
    bool existed = false;
    const std::string key = ShmName(lpName);
    if (!MapNamed(key, true, size, &m, &existed))
        return nullptr;
    HANDLE h = Insert(key, m);
    // Set after Insert so that nothing there can overwrite it. The handle is valid in both cases;
    // the error code alone tells the caller the section was already there.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Mapping m;
    bool existed = false;
    const std::string key = ShmName(lpName);
    // The size of 0 is not used when only opening.
    if (!MapNamed(key, false, 0, &m, &existed))
        return nullptr;
    return Insert(key, m);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
    auto s = telvio::win32::detail::LookupLocal<Section>(hFileMappingObject);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A view starts at offset 0. The length is only checked: for a 4096-byte section 0 and 4096
    // pass, 4097 fails.
    if (dwFileOffsetHigh != 0 || dwFileOffsetLow != 0 || dwNumberOfBytesToMap > s->size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Views& v = TheViews();
    std::lock_guard<std::mutex> guard(v.lock);
    ++v.viewCount[s->base];
    return s->base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    Views& v = TheViews();
    std::lock_guard<std::mutex> guard(v.lock);
    auto it = v.viewCount.find(lpBaseAddress);
    // Only the exact address MapViewOfFile returned is accepted. A count that fell to 0 stays in
    // the map, so one unmap too many fails here.
    if (it == v.viewCount.end() || it->second == 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    --it->second; // the mapping itself stays for the life of the process
    return TRUE;
}
