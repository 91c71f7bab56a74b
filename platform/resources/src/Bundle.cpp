// Finding and checking the bundle of a module.
#include "Bundle.h"

#include "resources/winres.h"
#include "win32/module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace telvio::resources::detail {

namespace {

// Turns a module into a checked view of its resource bundle and matches the bundle's entries
// against lookup keys. ModuleBundle picks the bytes: a data module's own image, or for a code
// module a ".res" file that ReadSideBundle loads and caches under a mutex. BundleView::Open then
// checks the header, the table and every entry before it fills the view. EntryOf and Matches
// depend on that check, since they read entries and names without testing bounds again.
constexpr std::size_t kMaxNameLength = 256;

// A number must fit 16 bits. A name must start inside the file, be non-empty and have its NUL
// within 257 bytes, so Matches can walk it without a length.
bool NameOk(const BYTE* data, std::size_t size, std::uint32_t field) {
    if (!(field & kNameFlag))
        return field <= 0xFFFF;
    std::size_t offset = field & ~kNameFlag;
    if (offset >= size)
        return false;
    std::size_t limit = std::min(size - offset, kMaxNameLength + 1);
    return std::memchr(data + offset, 0, limit) != nullptr && data[offset] != 0;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bundles of code modules, read once and kept for the life of the process: their data is handed out.
struct SideBundles {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<std::vector<BYTE>>> files;
    // The bundle found for a module's host path: the link it was loaded through may be gone since.
    std::map<std::string, const std::vector<BYTE>*> byHost;
};
SideBundles& Side() {
    // Allocated once and never deleted, so pointers into the buffers stay valid even while static
    // objects are destroyed at exit.
    static auto* side = new SideBundles();
    return *side;
}

// The lock is held through the file read, so two threads cannot load the same bundle twice. A
// failed search is not remembered, and the next call looks at the disk again.
const std::vector<BYTE>* ReadSideBundle(const std::string& hostPath) {
    auto& side = Side();
    std::lock_guard<std::mutex> guard(side.mutex);
    if (auto known = side.byHost.find(hostPath); known != side.byHost.end())
        return known->second;
    std::vector<std::string> candidates = {hostPath + ".res"};
    char resolved[4096];
    if (::realpath(hostPath.c_str(), resolved))
        candidates.push_back(std::string(resolved) + ".res");
    for (const auto& path : candidates) {
        // Two host paths can lead to one file; sharing its buffer keeps pointers already handed
        // out valid, as no buffer is replaced.
        auto it = side.files.find(path);
        if (it != side.files.end())
            return side.byHost[hostPath] = it->second.get();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::ifstream in(path, std::ios::binary);
        auto bytes =
            std::make_unique<std::vector<BYTE>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            continue;
        return side.byHost[hostPath] = side.files.emplace(path, std::move(bytes)).first->second.get();
    }
    return nullptr;
}

} // namespace

// Leaves out untouched unless the whole bundle passes.
bool BundleView::Open(const BYTE* data, std::size_t size, BundleView& out) {
    if (!data || size < sizeof(BundleHeader))
        return false;
    BundleHeader header;
    std::memcpy(&header, data, sizeof header);
    if (std::memcmp(header.magic, kBundleMagic, sizeof header.magic) != 0 || header.count > kMaxEntries)
        return false;
    // The count limit keeps this small: at most 16 + 65536 * 20 = 1310736 bytes.
    std::size_t table = sizeof(BundleHeader) + static_cast<std::size_t>(header.count) * sizeof(BundleEntry);
    if (table > size)
        return false;
    // Entries are read in place: the mapped file and the side bundles' buffers are suitably aligned.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(BundleEntry) != 0)
        return false;
    const auto* entries = reinterpret_cast<const BundleEntry*>(data + sizeof(BundleHeader));
    for (std::uint32_t i = 0; i < header.count; ++i) {
        const BundleEntry& e = entries[i];
        if (!NameOk(data, size, e.type) || !NameOk(data, size, e.name))
            return false;
        // Testing offset against size first keeps size - offset from wrapping. An empty resource
        // may sit exactly at the end of the file.
        if (e.offset % 4 != 0 || e.offset < table || e.offset > size || e.size > size - e.offset)
            return false;
    }
    out.data_ = data;
    out.size_ = size;
    out.entries_ = entries;
    out.count_ = header.count;
    return true;
}

// Accepts only the exact start of an entry in this table: first + 20 is the second entry, first +
// 10 gives null.
const BundleEntry* BundleView::EntryOf(const void* handle) const {
    auto p = reinterpret_cast<std::uintptr_t>(handle);
    auto first = reinterpret_cast<std::uintptr_t>(entries_);
    if (!entries_ || p < first || p >= first + count_ * sizeof(BundleEntry) || (p - first) % sizeof(BundleEntry))
        return nullptr;
    return reinterpret_cast<const BundleEntry*>(handle);
}

bool BundleView::Matches(std::uint32_t field, LPCSTR key) const {
    if (IS_INTRESOURCE(key))
        return !(field & kNameFlag) && field == reinterpret_cast<std::uintptr_t>(key);
    if (key[0] == '#') {
        std::uint32_t n = 0;
        const char* p = key + 1;
        if (!*p)
            return false;
        for (; *p; ++p) {
            // Testing n before it grows prevents overflow: "#123" goes 1, 12, 123, while "#70000"
            // ends at 70000, which no checked number field can equal.
            if (*p < '0' || *p > '9' || n > 0xFFFF)
                return false;
            n = n * 10 + static_cast<std::uint32_t>(*p - '0');
        }
        return !(field & kNameFlag) && field == n;
    }
    if (!(field & kNameFlag))
        return false;
    const char* name = reinterpret_cast<const char*>(data_ + (field & ~kNameFlag));
    for (std::size_t i = 0;; ++i) {
        // A shorter key stops here, its NUL differing from the name's next character, so neither
        // string is read past its end.
        if (Upper(name[i]) != Upper(key[i]))
            return false;
        if (!name[i])
            return true;
    }
}

bool ModuleBundle(HMODULE module, BundleView& out) {
    telvio::win32::ModuleImage image = telvio::win32::GetModuleImage(module);
    if (!image.valid) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    const BYTE* data = image.data;
    std::size_t size = image.size;
    if (!image.isData) {
        const std::vector<BYTE>* side = ReadSideBundle(image.hostPath);
        data = side ? side->data() : nullptr;
        size = side ? side->size() : 0;
    }
    // The bundle is checked again on each call; a malformed side bundle stays cached and fails
    // here every time.
    if (!data || !BundleView::Open(data, size, out)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace telvio::resources::detail
