// How a value of type T is kept in the registry: the registry type, the exact length, and the conversion of
// the bytes. Every type is REG_BINARY of its own size unless a specialisation below says otherwise; a type
// whose memory is not its stored form (padding, owned data) specialises this.
#pragma once

#include <windows.h>

#include "mfc/COleDateTime.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

template <class T> struct RegistryStoredForm {
    // Padding bytes would be stored as garbage and counted in the length: such a type needs its own form.
    static_assert(std::is_trivially_copyable_v<T> &&
                      (std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>),
                  "specialise RegistryStoredForm for this type");
    static constexpr DWORD kType = REG_BINARY;
    static constexpr DWORD kSize = sizeof(T);
    static constexpr const char* kLoadUnbound = "CRegistryPersistence <T>::Load -> Trying to load a non-intialized "
                                                "object\n";
    static constexpr const char* kSaveUnbound = "CRegistryPersistence <T>::Save -> Trying to save a non-intialized "
                                                "object\n";
    static constexpr const char* kSaveError = "CRegistryPersistence::Save -> Error writing to registry\n";

    static bool Encode(const T& value, BYTE* out) {
        std::memcpy(out, &value, kSize);
        return true;
    }
    static bool Decode(const BYTE* in, T& value) {
        std::memcpy(&value, in, kSize);
        return true;
    }
};

// One byte: 0 false, 1 true (any other byte reads as true).
template <> struct RegistryStoredForm<bool> : RegistryStoredForm<BYTE> {
    static constexpr DWORD kSize = 1;
    static bool Encode(const bool& value, BYTE* out) {
        out[0] = value ? 1 : 0;
        return true;
    }
    static bool Decode(const BYTE* in, bool& value) {
        value = in[0] != 0;
        return true;
    }
};

// The system's long is 32 bits wide; a value outside that range cannot be stored and fails the save.
template <> struct RegistryStoredForm<long> : RegistryStoredForm<std::int32_t> {
    static bool Encode(const long& value, BYTE* out) {
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return false;
        const std::int32_t stored = static_cast<std::int32_t>(value);
        std::memcpy(out, &stored, kSize);
        return true;
    }
    static bool Decode(const BYTE* in, long& value) {
        std::int32_t stored;
        std::memcpy(&stored, in, kSize);
        value = stored;
        return true;
    }
};

// unsigned long is the one type kept as REG_DWORD. (DWORD itself is 32-bit unsigned int here, stored as
// REG_BINARY like unsigned int: owners that want REG_DWORD declare unsigned long.)
template <> struct RegistryStoredForm<unsigned long> {
    static constexpr DWORD kType = REG_DWORD;
    static constexpr DWORD kSize = 4;
    static constexpr const char* kLoadUnbound = "CRegistryPersistence <DWORD>::Load -> Trying to load a "
                                                "non-intialized object\n";
    static constexpr const char* kSaveUnbound = "CRegistryPersistence <DWORD>::Save -> Trying to save a "
                                                "non-intialized object\n";
    static constexpr const char* kSaveError = "CRegistryPersistence <DWORD>::Save -> Error writing to registry\n";

    static bool Encode(const unsigned long& value, BYTE* out) {
        if (value > std::numeric_limits<std::uint32_t>::max())
            return false;
        const std::uint32_t stored = static_cast<std::uint32_t>(value);
        std::memcpy(out, &stored, kSize);
        return true;
    }
    static bool Decode(const BYTE* in, unsigned long& value) {
        std::uint32_t stored;
        std::memcpy(&stored, in, kSize);
        value = stored;
        return true;
    }
};

// A date: the 8-byte automation date, then the 32-bit status. A status outside valid, invalid and null is not a
// stored date and fails the load.
template <> struct RegistryStoredForm<COleDateTime> : RegistryStoredForm<BYTE> {
    static constexpr DWORD kSize = 12;
    static bool Encode(const COleDateTime& value, BYTE* out) {
        const double date = value.m_dt;
        const std::int32_t status = static_cast<std::int32_t>(value.m_status);
        std::memcpy(out, &date, 8);
        std::memcpy(out + 8, &status, 4);
        return true;
    }
    static bool Decode(const BYTE* in, COleDateTime& value) {
        double date;
        std::int32_t status;
        std::memcpy(&date, in, 8);
        std::memcpy(&status, in + 8, 4);
        if (status < COleDateTime::valid || status > COleDateTime::null)
            return false;
        value.m_dt = date;
        value.m_status = static_cast<COleDateTime::DateTimeStatus>(status);
        return true;
    }
};
