// LoadLibrary and its companions over dlopen; resource-only modules mapped as data.
#include "win32/module.h"

#include "module_search.h"
#include "objects_thread.h"
#include "pathmap.h"
#include "systemlibrary.h"
#include "win32/errors.h"
#include "win32/librarystatic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using telvio::win32::detail::EqualNoCase;
using telvio::win32::detail::ExecutableHostPath;
using telvio::win32::detail::ExecutableWindowsPath;
using telvio::win32::detail::FindModuleFile;
using telvio::win32::detail::FoundFile;

namespace {

// The unloads running on this thread: the destructors a dlclose runs see it.
thread_local int g_unloading = 0;

struct Module {
    std::uintptr_t id = 0;
    void* dl = nullptr; // dlopen handle of a code module
    bool data = false;
    bool executable = false;
    bool pinned = false;   // never unloaded (linked, or pinned by GetModuleHandleEx)
    bool system = false;   // the built-in system library: exports from this layer
    bool attached = false; // its entry point was told of the attach (not under DONT_RESOLVE_DLL_REFERENCES)
    std::string hostPath;
    std::string windowsPath; // empty for the executable: asked afresh, it follows the prefix
    dev_t dev = 0;
    ino_t ino = 0;
    int refs = 0;
    void* map = nullptr; // data modules: the file's bytes, in pages of their own
    std::size_t mapSize = 0;
    std::size_t dataSize = 0;

    ~Module() {
        if (map)
            ::munmap(map, mapSize);
        if (dl && !executable) {
            ++g_unloading;
            ::dlclose(dl);
            --g_unloading;
        }
    }
};

// Module handles are internal values, a multiple of 64 KiB like module bases, never reused.
class ModuleTable {
public:
    std::recursive_mutex mutex; // dlopen may run constructors that load modules themselves

    Module* Find(HMODULE handle) {
        if (!handle)
            return Executable();
        auto it = modules_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == modules_.end() ? nullptr : it->second.get();
    }

    Module* FindFile(dev_t dev, ino_t ino, bool wantCode) {
        Module* dataMatch = nullptr;
        for (auto& [id, m] : modules_) {
            if (m->dev != dev || m->ino != ino)
                continue;
            if (!m->data)
                return m.get();
            dataMatch = m.get();
        }
        return wantCode ? nullptr : dataMatch;
    }

    Module* FindCode(void* dl) {
        for (auto& [id, m] : modules_)
            if (m->dl == dl && !m->data)
                return m.get();
        return nullptr;
    }

    Module* Add(std::unique_ptr<Module> m) {
        m->id = next_;
        next_ += 0x10000;
        Module* raw = m.get();
        modules_.emplace(raw->id, std::move(m));
        return raw;
    }

    // Takes the module out of the table; the caller destroys it (which unloads it) outside the map.
    std::unique_ptr<Module> Remove(Module* m) {
        auto it = modules_.find(m->id);
        std::unique_ptr<Module> out = std::move(it->second);
        modules_.erase(it);
        return out;
    }

    template <class F> Module* FindIf(F pred) {
        for (auto& [id, m] : modules_)
            if (pred(*m))
                return m.get();
        return nullptr;
    }

    Module* Executable() {
        if (!executable_) {
            auto m = std::make_unique<Module>();
            m->executable = true;
            m->pinned = true;
            m->attached = true;
            m->dl = ::dlopen(nullptr, RTLD_NOW);
            m->hostPath = ExecutableHostPath();
            struct stat st {};
            if (::stat(m->hostPath.c_str(), &st) == 0) {
                m->dev = st.st_dev;
                m->ino = st.st_ino;
            }
            executable_ = Add(std::move(m));
        }
        return executable_;
    }

private:
    std::map<std::uintptr_t, std::unique_ptr<Module>> modules_;
    std::uintptr_t next_ = 0x00400000;
    Module* executable_ = nullptr;
};

// Outside libraries that cannot leave a process stay once a module brought them in: the OpenMP runtime (under
// the media libraries' resampler) keeps worker threads and start-up allocations past its unload.
void KeepLibrariesThatCannotLeave() {
    for (const char* name : {"libgomp.so.1"})
        ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE); // the reference stays with the process
}

ModuleTable& Table() {
    static auto* table = new ModuleTable(); // lives until exit: modules may be released from static destructors
    return *table;
}

HMODULE Handle(const Module* m) {
    return reinterpret_cast<HMODULE>(m->id);
}

std::string WindowsPathOf(const Module& m) {
    return m.executable ? ExecutableWindowsPath() : m.windowsPath;
}

bool IsSharedObject(const std::string& host, off_t& size) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char magic[4] = {};
    ssize_t n = ::read(fd, magic, sizeof magic);
    struct stat st {};
    ::fstat(fd, &st);
    size = st.st_size;
    ::close(fd);
    return n == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

DWORD ErrorOfDlopen() {
    const char* text = ::dlerror();
    std::string message = text ? text : "";
    if (message.find("undefined symbol") != std::string::npos)
        return ERROR_PROC_NOT_FOUND;
    if (message.find("ELF") != std::string::npos)
        return 193; // ERROR_BAD_EXE_FORMAT
    return ERROR_MOD_NOT_FOUND;
}

// What the search for a fully qualified name found, kept while the same file is there: a library loaded and
// freed for every picture need not have every folder of its path matched again, nor its first bytes read. A
// name is kept only when each of its components named its entry exactly, so a new entry that differs in case
// only would not have changed what the search finds; the drive's folder is checked too (another prefix).
struct SearchResult {
    FoundFile file;
    std::string driveRoot;
    bool code = false;
    off_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec modified{};
    timespec changed{};
};

class SearchCache {
public:
    // The result for the name when the file it found is unchanged; its stat in `st`.
    bool Find(const std::string& name, SearchResult& out, struct stat& st) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = entries_.find(name);
            if (it == entries_.end())
                return false;
            out = it->second;
        }
        if (telvio::win32::detail::DriveHostRoot(name[0]) != out.driveRoot || ::stat(out.file.host.c_str(), &st) != 0 ||
            !Same(out, st)) {
            std::lock_guard<std::mutex> guard(mutex_);
            entries_.erase(name);
            return false;
        }
        return true;
    }

    void Keep(const std::string& name, const FoundFile& file, const struct stat& st, bool code) {
        if (!Exact(name, file.windows))
            return;
        SearchResult r;
        r.file = file;
        r.driveRoot = telvio::win32::detail::DriveHostRoot(name[0]);
        r.code = code;
        r.size = st.st_size;
        r.dev = st.st_dev;
        r.ino = st.st_ino;
        r.modified = st.st_mtim;
        r.changed = st.st_ctim;
        std::lock_guard<std::mutex> guard(mutex_);
        if (entries_.size() >= kMostEntries)
            entries_.clear();
        entries_[name] = std::move(r);
    }

private:
    static constexpr std::size_t kMostEntries = 256;

    static bool Same(const SearchResult& r, const struct stat& st) {
        return r.dev == st.st_dev && r.ino == st.st_ino && r.size == st.st_size &&
               r.modified.tv_sec == st.st_mtim.tv_sec && r.modified.tv_nsec == st.st_mtim.tv_nsec &&
               r.changed.tv_sec == st.st_ctim.tv_sec && r.changed.tv_nsec == st.st_ctim.tv_nsec;
    }

    // A drive-absolute name whose every component, the default extension added, is spelt as the file found.
    static bool Exact(const std::string& name, const std::string& found) {
        if (name.size() < 3 || name[1] != ':' || (name[2] != '\\' && name[2] != '/'))
            return false;
        std::string full = telvio::win32::detail::FullWindowsPath(name.c_str());
        std::string last = telvio::win32::detail::WindowsFileName(full);
        if (last.empty())
            return false;
        if (last.back() == '.')
            full.pop_back();
        else if (last.find('.') == std::string::npos)
            full += ".dll";
        return full == found;
    }

    std::mutex mutex_;
    std::unordered_map<std::string, SearchResult> entries_;
};

SearchCache& Searches() {
    static auto* cache = new SearchCache(); // lives until exit, like the module table
    return *cache;
}

} // namespace

namespace {

// The bytes of a data module in read-only pages of their own (page-aligned, as the bundle reader wants);
// null when the file cannot be read. `size` becomes the size of the file opened; `read` is what it held (less
// than `size` when it shrank meanwhile).
void* ReadDataModule(const std::string& hostPath, std::size_t& size, std::size_t& read) {
    read = 0;
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The size of the file opened: another may have been put in place since the name was looked at.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        size = static_cast<std::size_t>(st.st_size);
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* bytes = static_cast<char*>(pages);
    while (read < size) {
        ssize_t n = ::read(fd, bytes + read, size - read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            ::munmap(pages, size);
            return nullptr;
        }
        if (n == 0)
            break;
        read += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ::mprotect(pages, size, PROT_READ);
    return pages;
}

} // namespace

namespace {

using EntryRoutine = BOOL (*)(HMODULE, DWORD, LPVOID);

// A symbol of the module itself: a handle's lookup also searches the libraries the module depends on, and a
// module's exports (its entry point above all) must not be found in another module.
void* OwnSymbol(Module* m, const char* name) {
    void* sym = ::dlsym(m->dl, name);
    if (!sym || m->executable)
        return sym;
    struct link_map* map = nullptr;
    Dl_info info{};
    if (::dlinfo(m->dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !::dladdr(sym, &info) || !info.dli_fname || !map->l_name)
        return sym;
    return std::strcmp(info.dli_fname, map->l_name) == 0 ? sym : nullptr;
}

EntryRoutine EntryPoint(Module* m) {
    if (!m || m->data || !m->dl || m->executable)
        return nullptr;
    return reinterpret_cast<EntryRoutine>(OwnSymbol(m, "DllMain"));
}

// Modules with an entry point still loaded at exit are told of the process detach, last loaded first.
struct LoadedEntries {
    std::mutex lock;
    std::vector<HMODULE> modules;
    bool exitHooked = false;
};
LoadedEntries& Entries() {
    static LoadedEntries* e = new LoadedEntries;
    return *e;
}

void RemoveLoadedEntry(HMODULE module);

void DetachAtExit() {
    for (;;) {
        HMODULE module = nullptr;
        {
            LoadedEntries& e = Entries();
            std::lock_guard<std::mutex> guard(e.lock);
            if (e.modules.empty())
                return;
            module = e.modules.back();
        }
        RemoveLoadedEntry(module);
        // The detach runs; the object stays mapped, as threads still running at exit may use it.
        auto& table = Table();
        std::lock_guard<std::recursive_mutex> guard(table.mutex);
        if (auto entry = EntryPoint(table.Find(module)))
            entry(module, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
    }
}

// The detach at exit must run while the exiting thread's own state (its slots in the kernel-object segment)
// still lives: a thread-local object made after that state is destroyed before it. So the hook sits on the
// main thread, which is the one that runs exit; a module loaded by another thread is not told of the exit and
// ends like a process that was killed.
struct ExitSentinel {
    ~ExitSentinel() { DetachAtExit(); }
};

void AddLoadedEntry(HMODULE module) {
    bool hook = false;
    {
        LoadedEntries& e = Entries();
        std::lock_guard<std::mutex> guard(e.lock);
        e.modules.push_back(module);
        if (!e.exitHooked && ::gettid() == ::getpid()) {
            e.exitHooked = true;
            hook = true;
        }
    }
    if (hook) {
        // Made after the thread's state, so that state outlives the sentinel's detach calls.
        (void)telvio::win32::detail::CurrentThreadState();
        static thread_local ExitSentinel sentinel;
        (void)&sentinel;
    }
}

void RemoveLoadedEntry(HMODULE module) {
    LoadedEntries& e = Entries();
    std::lock_guard<std::mutex> guard(e.lock);
    for (auto it = e.modules.begin(); it != e.modules.end(); ++it)
        if (*it == module) {
            e.modules.erase(it);
            return;
        }
}

// A module with an entry point is told of the process attach once, at its first load that does not leave the
// entry out; a false answer fails that load.
bool Attach(Module* m) {
    if (m->attached)
        return true;
    m->attached = true; // already while its entry runs: a load of the module from there only counts a reference
    if (auto entry = EntryPoint(m)) {
        if (!entry(Handle(m), DLL_PROCESS_ATTACH, nullptr)) {
            m->attached = false;
            SetLastError(ERROR_DLL_INIT_FAILED);
            return false;
        }
        AddLoadedEntry(Handle(m));
    }
    return true;
}

} // namespace

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (telvio::win32::detail::IsSystemLibraryName(lpLibFileName)) {
        auto& table = Table();
        std::lock_guard<std::recursive_mutex> guard(table.mutex);
        Module* m = table.FindIf([](const Module& x) { return x.system; });
        if (!m) {
            auto made = std::make_unique<Module>();
            made->system = true;
            made->pinned = true;
            made->windowsPath = "C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL";
            m = table.Add(std::move(made));
        }
        ++m->refs;
        return Handle(m);
    }
    const std::string name = lpLibFileName ? lpLibFileName : "";
    FoundFile file;
    struct stat st {};
    off_t size = 0;
    bool code = false;
    SearchResult known;
    if (!name.empty() && Searches().Find(name, known, st)) {
        file = known.file;
        code = known.code;
        size = known.size;
    } else {
        file = FindModuleFile(lpLibFileName);
        if (!file.ok) {
            SetLastError(file.error);
            return nullptr;
        }
        if (::stat(file.host.c_str(), &st) != 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        code = IsSharedObject(file.host, size);
        if (code || size != 0)
            Searches().Keep(name, file, st, code);
    }
    bool asData =
        (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) !=
        0;
    if (!code && size == 0) {
        SetLastError(193); // ERROR_BAD_EXE_FORMAT: an empty file is neither code nor resources
        return nullptr;
    }
    asData = asData || !code;

    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    table.Executable(); // loading the program's own file gives the program's module
    const bool attach = !asData && !(dwFlags & DONT_RESOLVE_DLL_REFERENCES);
    if (Module* m = table.FindFile(st.st_dev, st.st_ino, !asData)) {
        if (attach && !m->data && !Attach(m))
            return nullptr;
        ++m->refs;
        return Handle(m);
    }
    auto m = std::make_unique<Module>();
    m->data = asData;
    m->hostPath = file.host;
    m->windowsPath = file.windows;
    m->dev = st.st_dev;
    m->ino = st.st_ino;
    m->refs = 1;
    if (asData) {
        // Read into memory, not mapped from the file: a copy over the file while it is loaded must neither
        // change what its user reads nor fault it (a mapped page past the new end of a file is a SIGBUS).
        std::size_t read = 0;
        std::size_t mapped = static_cast<std::size_t>(size);
        void* map = ReadDataModule(file.host, mapped, read);
        if (!map) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        m->map = map;
        m->mapSize = mapped;
        m->dataSize = read;
        return Handle(table.Add(std::move(m)));
    }
    ::dlerror();
    void* dl = ::dlopen(file.host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(ErrorOfDlopen());
        return nullptr;
    }
    // The same object reached by another name (or linked into the program) is the same module.
    if (Module* same = table.FindCode(dl)) {
        ::dlclose(dl);
        if (attach && !Attach(same))
            return nullptr;
        ++same->refs;
        return Handle(same);
    }
    KeepLibrariesThatCannotLeave();
    m->dl = dl;
    Module* added = table.Add(std::move(m));
    if (attach && !Attach(added)) {
        std::unique_ptr<Module> doomed = table.Remove(added);
        return nullptr;
    }
    return Handle(added);
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    return LoadLibraryExA(lpLibFileName, nullptr, 0);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    std::unique_ptr<Module> doomed; // destroyed first on return, still under the (recursive) lock
    Module* m = hLibModule ? table.Find(hLibModule) : nullptr;
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (m->pinned)
        return TRUE;
    if (--m->refs == 0) {
        if (auto entry = m->attached ? EntryPoint(m) : nullptr) {
            RemoveLoadedEntry(Handle(m));
            entry(Handle(m), DLL_PROCESS_DETACH, nullptr);
        }
        doomed = table.Remove(m); // its dlclose may run destructors that free other modules
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    Module* m = table.Find(hModule);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (m->system && lpProcName && reinterpret_cast<std::uintptr_t>(lpProcName) > 0xFFFF) {
        if (FARPROC proc = telvio::win32::detail::SystemLibraryExport(lpProcName))
            return proc;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!lpProcName || reinterpret_cast<std::uintptr_t>(lpProcName) <= 0xFFFF || m->data || !m->dl) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = OwnSymbol(m, lpProcName);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module);
    return module;
}

BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    Module* m = nullptr;
    if (!lpModuleName) {
        m = table.Executable();
    } else if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        if (::dladdr(lpModuleName, &info) && info.dli_fname) {
            std::string host = info.dli_fname;
            table.Executable();
            // A loaded module is known by its handle too: its file may have been removed or replaced since.
            if (!host.empty()) {
                if (void* dl = ::dlopen(host.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                    m = table.FindCode(dl);
                    ::dlclose(dl);
                }
            }
            struct stat st {};
            if (!m) {
                if (host.empty() || ::stat(host.c_str(), &st) != 0) {
                    host = ExecutableHostPath(); // the main program has no file name of its own here
                    ::stat(host.c_str(), &st);
                }
                m = table.FindFile(st.st_dev, st.st_ino, true);
            }
            if (!m) {
                // A shared object that was linked, not loaded: known from now on, never unloaded.
                void* dl = ::dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
                if (dl) {
                    auto linked = std::make_unique<Module>();
                    linked->dl = dl;
                    linked->pinned = true;
                    linked->attached = true; // the host started it with the program
                    linked->hostPath = host;
                    linked->windowsPath = telvio::win32::detail::WindowsNameOfHostPath(host);
                    linked->dev = st.st_dev;
                    linked->ino = st.st_ino;
                    m = table.Add(std::move(linked));
                }
            }
        }
    } else {
        std::string name = lpModuleName;
        bool hasFolder = name.find_first_of("\\/:") != std::string::npos;
        if (hasFolder) {
            FoundFile file = FindModuleFile(lpModuleName);
            struct stat st {};
            if (file.ok && ::stat(file.host.c_str(), &st) == 0) {
                table.Executable();
                m = table.FindFile(st.st_dev, st.st_ino, false);
            }
        } else {
            std::string last = telvio::win32::detail::WindowsFileName(name);
            if (!last.empty() && last.back() == '.')
                name.pop_back();
            else if (last.find('.') == std::string::npos)
                name += ".dll";
            table.Executable();
            m = table.FindIf([&](const Module& mod) {
                return EqualNoCase(telvio::win32::detail::WindowsFileName(WindowsPathOf(mod)), name);
            });
        }
    }
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN)
        m->pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !m->pinned)
        ++m->refs;
    *phModule = Handle(m);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    {
        auto& table = Table();
        std::lock_guard<std::recursive_mutex> guard(table.mutex);
        Module* m = table.Find(hModule);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = WindowsPathOf(*m);
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < nSize) {
        std::memcpy(lpFilename, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
    // Modules get no per-thread notifications here; the call only checks its handle.
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    if (!hLibModule || !table.Find(hLibModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace telvio::win32 {

bool UnloadingModule() {
    return g_unloading > 0;
}

ModuleImage GetModuleImage(HMODULE module) {
    ModuleImage image;
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    Module* m = table.Find(module);
    if (!m)
        return image;
    image.valid = true;
    image.isData = m->data;
    image.hostPath = m->hostPath;
    image.data = static_cast<const BYTE*>(m->map);
    image.size = m->dataSize;
    return image;
}

LinkResult InstallModuleLink(const std::string& windowsPath, const std::string& hostTarget) {
    auto r = detail::ResolveWindowsPath(windowsPath.c_str());
    if (!r.ok || r.isRoot) {
        SetLastError(r.ok ? ERROR_ACCESS_DENIED : r.error);
        return LinkResult::Failed;
    }
    if (!r.parentExists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return LinkResult::Failed;
    }
    struct stat st {};
    bool exists = ::lstat(r.host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return LinkResult::Failed;
    }
    if (exists && S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t n = ::readlink(r.host.c_str(), buf, sizeof buf);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == hostTarget)
            return LinkResult::Unchanged;
    }
    // A new link under a temporary name, renamed over the old file: never a moment without one.
    std::string temp = r.hostParent + "/.link-" + std::to_string(::getpid()) + ".tmp";
    ::unlink(temp.c_str());
    if (::symlink(hostTarget.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), r.host.c_str()) != 0) {
        DWORD error = detail::Win32ErrorFromErrno(errno);
        ::unlink(temp.c_str());
        SetLastError(error);
        return LinkResult::Failed;
    }
    return exists ? LinkResult::Replaced : LinkResult::Created;
}

} // namespace telvio::win32
