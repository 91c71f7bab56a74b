#include "win32/token32.h"

#include <mutex>
#include <vector>

namespace telvio::win32 {
namespace {

// A token is a slot index (low 20 bits, from 1) and the slot's generation (high 12 bits), so a released token
// does not name the slot's next pointer.
constexpr std::uint32_t kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;

struct Slot {
    void* pointer = nullptr;
    std::uint32_t generation = 1;
    bool live = false;
    std::uint32_t nextFree = 0;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> slots{1}; // slot 0 is never used
    std::uint32_t freeHead = 0;
};

Table& Tokens() {
    static Table* table = new Table; // immortal: tokens are resolved until the very end of the process
    return *table;
}

} // namespace

std::uint32_t Token32::Register(void* pointer) {
    if (!pointer)
        return 0;
    auto& t = Tokens();
    std::lock_guard<std::mutex> guard(t.lock);
    std::uint32_t index = t.freeHead;
    if (index != 0) {
        t.freeHead = t.slots[index].nextFree;
    } else {
        if (t.slots.size() > kIndexMask)
            return 0; // a million live tokens: the table is full
        index = static_cast<std::uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& s = t.slots[index];
    s.pointer = pointer;
    s.live = true;
    return (s.generation << kIndexBits) | index;
}

void* Token32::Resolve(std::uint32_t token) {
    std::uint32_t index = token & kIndexMask;
    std::uint32_t generation = token >> kIndexBits;
    auto& t = Tokens();
    std::lock_guard<std::mutex> guard(t.lock);
    if (index == 0 || index >= t.slots.size())
        return nullptr;
    const Slot& s = t.slots[index];
    return s.live && s.generation == generation ? s.pointer : nullptr;
}

bool Token32::Release(std::uint32_t token) {
    std::uint32_t index = token & kIndexMask;
    std::uint32_t generation = token >> kIndexBits;
    auto& t = Tokens();
    std::lock_guard<std::mutex> guard(t.lock);
    if (index == 0 || index >= t.slots.size())
        return false;
    Slot& s = t.slots[index];
    if (!s.live || s.generation != generation)
        return false;
    s.live = false;
    s.pointer = nullptr;
    s.generation = (s.generation % kGenerationMask) + 1; // 1..4095: the token is never 0
    s.nextFree = t.freeHead;
    t.freeHead = index;
    return true;
}

} // namespace telvio::win32
