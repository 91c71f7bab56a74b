// 32-bit tokens for pointers that must travel in 32-bit fields (callbacks, objects, handles of a 64-bit
// process put into DWORD members). A process-wide table maps each token to its pointer; both sides translate.
#pragma once

#include <cstdint>

namespace telvio::win32 {

class Token32 {
public:
    // A new token for the pointer (never 0). A null pointer gets 0. Registering the same pointer twice gives
    // two tokens, each to be released.
    static std::uint32_t Register(void* pointer);

    // The pointer of a live token; null for 0, a released token or a value that never was a token.
    static void* Resolve(std::uint32_t token);
    template <class T> static T* ResolveAs(std::uint32_t token) { return static_cast<T*>(Resolve(token)); }

    // Forgets the token; false when it was not live. A released token does not resolve again, and its value
    // comes back only after the table has cycled through many others.
    static bool Release(std::uint32_t token);
};

} // namespace telvio::win32
