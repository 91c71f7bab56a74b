// A checked view of a resource bundle, and the bundle of a module.
#pragma once

#include "resources/bundle.h"
#include "win32/types.h"

#include <cstddef>
#include <string>

namespace telvio::resources::detail {

class BundleView {
public:
    // Checks the header, every entry, its name fields and its data range.
    static bool Open(const BYTE* data, std::size_t size, BundleView& out);

    std::uint32_t Count() const { return count_; }
    const BundleEntry& Entry(std::uint32_t i) const { return entries_[i]; }
    const BYTE* Data(const BundleEntry& e) const { return data_ + e.offset; }
    // The entry that an HRSRC names, or null when it is not one of this bundle's.
    const BundleEntry* EntryOf(const void* handle) const;
    // Compares a type or name field with a MAKEINTRESOURCE id or a name ("#12" is 12).
    bool Matches(std::uint32_t field, LPCSTR key) const;

private:
    const BYTE* data_ = nullptr;
    std::size_t size_ = 0;
    const BundleEntry* entries_ = nullptr;
    std::uint32_t count_ = 0;
};

// The bundle of a module handle (see winres.h for the rule); false with the Win32 error set.
bool ModuleBundle(HMODULE module, BundleView& out);

} // namespace telvio::resources::detail
