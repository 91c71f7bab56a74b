// A library's object that lasts as long as the library's code.
#pragma once

#include <utility>

namespace telvio::win32 {

// True on a thread while a module's last FreeLibrary takes it, and the libraries only it held, out of the
// process.
bool UnloadingModule();

// Kept through the process's exit, where other threads may still use it; freed when the library leaves the
// process with a module's last FreeLibrary, so no load leaves a copy behind. Held as a function's static.
template <class T> class LibraryStatic {
public:
    template <class... Args> explicit LibraryStatic(Args&&... args) : object_(new T(std::forward<Args>(args)...)) {}
    ~LibraryStatic() {
        if (UnloadingModule())
            delete object_;
    }
    LibraryStatic(const LibraryStatic&) = delete;
    LibraryStatic& operator=(const LibraryStatic&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

private:
    T* object_;
};

} // namespace telvio::win32
