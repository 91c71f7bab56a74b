// Driver loading: the services of the registry, their modules, DriverEntry and DriverUnload.
#include "internal.h"

#include "win32/errors.h"
#include "win32/module.h"
#include "win32/paths.h"
#include "win32/prefix.h"
#include "win32/registry.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace telvio::ntkernel::detail {
namespace {

// Turns the service entries of the registry into running kernel drivers and takes them down again.
// LoadDriversFromRegistry gathers and orders the candidates; LoadLocked then maps each module,
// builds its driver object, calls DriverEntry and records the result, and UnloadLocked undoes this
// through DriverUnload. They share one process-wide Loader, and the functions ending in Locked
// expect the caller to hold its mutex. The set of attempted services lets LoadDriversFromRegistry
// be called repeatedly without trying the same service again.
constexpr NTSTATUS kStatusImageAlreadyLoaded = static_cast<NTSTATUS>(0xC000010EL);
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

struct LoadedDriver {
    PDRIVER_OBJECT driver = nullptr;
    std::u16string registryPath;
    // Points into registryPath, so that string must not change or go away while the driver may
    // still read its path.
    UNICODE_STRING registryPathString{};
    bool loaded = false;
    std::uint64_t order = 0; // when it loaded, for unloading the last first
};

// An entry in drivers outlives the unloading of its driver, with loaded set to false, so finding a
// name there does not mean the driver runs. A service whose load failed is in attempted without
// gaining an entry in drivers.
struct Loader {
    std::mutex lock;                                              // held while drivers load, so that each loads once
    std::map<std::string, std::unique_ptr<LoadedDriver>> drivers; // by upper-case service name
    std::set<std::string> attempted;
    std::uint64_t loads = 0;
};

// Allocated once and never deleted, so no destructor runs at process exit while driver code might
// still use it.
Loader& TheLoader() {
    static Loader* loader = new Loader;
    return *loader;
}

// Changes ASCII letters alone, whatever the locale. Names that differ in the case of an accented
// letter therefore stay different keys.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

// Driver objects keep a pointer to this one string, so it has to have static lifetime.
UNICODE_STRING g_hardwareDatabase = RTL_CONSTANT_STRING(u"\\REGISTRY\\MACHINE\\HARDWARE\\DESCRIPTION\\SYSTEM");

// The caller holds loader.lock, also while DriverEntry runs; the mutex is not recursive, so a
// driver must not come back into the loader from there. A failure at any step returns before the
// record is stored.
NTSTATUS LoadLocked(Loader& loader, const std::string& service, const std::string& windowsPath) {
    std::string key = Upper(service);
    // Marked before anything can fail, so a later LoadDriversFromRegistry also skips a service
    // that did not load.
    loader.attempted.insert(key);
    auto existing = loader.drivers.find(key);
    if (existing != loader.drivers.end() && existing->second->loaded)
        return kStatusImageAlreadyLoaded;
    HMODULE module = LoadLibraryA(windowsPath.c_str());
    if (module == nullptr) {
        DbgPrint("driver %s: cannot load %s (error %u)\n", service.c_str(), windowsPath.c_str(),
                 static_cast<unsigned>(GetLastError()));
        return STATUS_DLL_NOT_FOUND;
    }
    FARPROC proc = GetProcAddress(module, "DriverEntry");
    if (proc == nullptr) {
        DbgPrint("driver %s: %s has no DriverEntry\n", service.c_str(), windowsPath.c_str());
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(reinterpret_cast<void (*)()>(proc));
    PDRIVER_OBJECT driver = CreateDriverObject(service);
    if (driver == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto record = std::make_unique<LoadedDriver>();
    record->driver = driver;
    // With service "abc" the path has 52 + 3 = 55 characters, giving a Length of 110 bytes and a
    // MaximumLength of 112, which counts the terminating null.
    record->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + Utf16FromCp1252(service);
    record->registryPathString.Buffer = record->registryPath.data();
    record->registryPathString.Length = static_cast<USHORT>(record->registryPath.size() * sizeof(WCHAR));
    record->registryPathString.MaximumLength = static_cast<USHORT>(record->registryPathString.Length + sizeof(WCHAR));
    // The fields are filled in before the entry point is called, since DriverEntry may read them
    // from its driver object.
    driver->DriverInit = entry;
    driver->DriverStart = reinterpret_cast<PVOID>(module);
    driver->HardwareDatabase = &g_hardwareDatabase;
    EnsureKernelStarted();
    NTSTATUS status;
    try {
        status = entry(driver, &record->registryPathString);
    } catch (const KernelException& e) {
        BugCheck(kKmodeExceptionNotHandled, "exception in DriverEntry", static_cast<ULONG>(e.Code()));
    }
    // Checked before the status, so a driver that raised the IRQL must lower it again even when it
    // reports failure.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck(kIrqlGtZeroAtSystemService, "DriverEntry returned above PASSIVE_LEVEL", KeGetCurrentIrql());
    // NT_SUCCESS tests for a value of zero or above, so a warning status such as 0x80000005 counts
    // as a failed load too.
    if (!NT_SUCCESS(status)) {
        DbgPrint("driver %s: DriverEntry failed with 0x%08X\n", service.c_str(), static_cast<unsigned>(status));
        DeleteDriverNames(driver);
        return status;
    }
    FinishDriverInitialization(driver);
    record->loaded = true;
    // The counter is never reset, so order values stay unique across reloads; a driver loaded
    // again moves to the end.
    record->order = ++loader.loads;
    // Replaces the entry left by an earlier unload, if there is one. Only the pointer moves: the
    // record keeps its address, and with it the path string the driver was given.
    loader.drivers[key] = std::move(record);
    return status;
}

// The defaults stand in for values the registry lacks: a start of 3 still passes the filter for
// loading, and the highest tag sorts after every smaller one.
struct Service {
    std::string name;
    std::string imagePath;
    DWORD start = 3;
    DWORD tag = 0xFFFFFFFF;
    std::size_t groupOrder = 0;
};

bool QueryDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, size = sizeof(DWORD);
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

// Asks for the size first, then reads the data. A missing value and one of a non-string type both
// give an empty string. Trailing nulls are cut except from REG_MULTI_SZ, where GroupOrder needs
// them as separators.
std::string QueryString(HKEY key, const char* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return {};
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    if (type != REG_MULTI_SZ)
        while (!data.empty() && data.back() == '\0')
            data.pop_back();
    return data;
}

// Splits the list at its nulls and skips empty pieces: "Base\0Video\0\0" gives BASE and VIDEO. The
// position in the result is the rank of the group when loading.
std::vector<std::string> GroupOrder() {
    std::vector<std::string> groups;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return groups;
    std::string list = QueryString(key, "List");
    RegCloseKey(key);
    std::string current;
    for (char c : list) {
        if (c != '\0') {
            current += c;
        } else if (!current.empty()) {
            groups.push_back(Upper(current));
            current.clear();
        }
    }
    // Takes in a last name that has no null after it.
    if (!current.empty())
        groups.push_back(Upper(current));
    return groups;
}

// "\SystemRoot\x", "%SystemRoot%\x", "\??\C:\x", "System32\x" (relative to the Windows folder) or "C:\x".
std::string WindowsImagePath(std::string path) {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    if (StartsWithNoCase(path, "\\??\\"))
        path = path.substr(4);
    if (StartsWithNoCase(path, "\\SystemRoot\\"))
        return std::string(windows) + "\\" + path.substr(12);
    if (StartsWithNoCase(path, "%SystemRoot%\\"))
        return std::string(windows) + "\\" + path.substr(13);
    bool absolute = (path.size() > 1 && path[1] == ':') || StartsWithNoCase(path, "\\\\");
    if (!absolute)
        return std::string(windows) + "\\" + (path.empty() || path[0] != '\\' ? path : path.substr(1));
    return path;
}

// The machine the kernel runs on: the simulated hardware's module lies beside this library and brings the
// display card and the capture board up once per process, before the first driver looks for them.
void PowerOnMachine() {
    // Each time: a test may have taken the machine off since.
    static void (*entry)() = [] {
        // Runs once per process and its result is kept, even a null one: if the module or its
        // function is not found the first time, later calls do nothing.
        Dl_info self;
        if (!::dladdr(reinterpret_cast<void*>(&PowerOnMachine), &self) || !self.dli_fname)
            return static_cast<void (*)()>(nullptr);
        std::string path = self.dli_fname;
        std::size_t cut = path.find_last_of('/');
        // The directory keeps its slash: "/a/b/this.so" gives "/a/b/libtelvio_sim_display.so".
        // Without a slash the bare name goes to dlopen, which then searches the library path.
        path = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + "libtelvio_sim_display.so";
        // The handle is never closed, because the function pointer kept in entry must stay valid.
        void* machine = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        void* found = machine != nullptr ? ::dlsym(machine, "TelvioSimPowerOn") : nullptr;
        return reinterpret_cast<void (*)()>(found);
    }();
    if (entry != nullptr)
        entry();
}

// Both refusals come before DriverUnload is called, so a refused driver keeps running unchanged.
// The caller holds loader.lock.
NTSTATUS UnloadLocked(Loader& loader, std::map<std::string, std::unique_ptr<LoadedDriver>>::iterator it) {
    PDRIVER_OBJECT driver = it->second->driver;
    if (driver->DriverUnload == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (DriverHasOpenFiles(driver))
        return STATUS_DEVICE_BUSY;
    driver->DriverUnload(driver);
    if (driver->DeviceObject != nullptr)
        DeleteDriverNames(driver);
    // The entry stays in the map, which keeps the iterator of the caller valid and the registry
    // path in memory until the next load replaces it.
    it->second->loaded = false;
    // A stopped service starts again from the registry, as on the first open.
    loader.attempted.erase(it->first);
    return STATUS_SUCCESS;
}

} // namespace
} // namespace telvio::ntkernel::detail

namespace telvio::ntkernel {

using namespace detail;

// Returns how many drivers this call loaded, not how many are running. Services passed over by the
// filters are not marked as attempted, so they are read afresh on the next call.
int LoadDriversFromRegistry() {
    PowerOnMachine();
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> guard(loader.lock);
    HKEY services;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &services) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> groups = GroupOrder();
    std::vector<Service> candidates;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Reset in each round, because RegEnumKeyExA overwrites it with the length of the name it
        // returned.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (loader.attempted.count(Upper(name)) != 0)
            continue;
        HKEY key;
        if (RegOpenKeyExA(services, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        Service s;
        s.name = name;
        DWORD type = 0;
        bool kernelDriver = QueryDword(key, "Type", &type) && type == 1;
        QueryDword(key, "Start", &s.start);
        QueryDword(key, "Tag", &s.tag);
        s.imagePath = QueryString(key, "ImagePath");
        std::string group = Upper(QueryString(key, "Group"));
        RegCloseKey(key);
        if (!kernelDriver || s.start >= 4 || s.imagePath.empty())
            continue;
        auto g = std::find(groups.begin(), groups.end(), group);
        // A service without a group, or with one missing from the list, ranks behind all listed
        // groups: with three groups the listed ones get 0 to 2 and the rest 3.
        s.groupOrder =
            group.empty() || g == groups.end() ? groups.size() : static_cast<std::size_t>(g - groups.begin());
        candidates.push_back(s);
    }
    RegCloseKey(services);
    // Start decides first, then group, tag and name. A driver with start 0 thus precedes one with
    // start 1 whatever their groups are.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Service& a, const Service& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.groupOrder != b.groupOrder)
            return a.groupOrder < b.groupOrder;
        if (a.tag != b.tag)
            return a.tag < b.tag;
        return Upper(a.name) < Upper(b.name);
    });
    // A driver whose DriverEntry failed (a partner device not there yet) is tried again after the others.
    int loaded = 0;
    // Repeats while a pass loads at least one driver. If A needs B and comes first, A fails and B
    // loads in the first pass, then A loads in the second. A pass without any success ends the
    // loop, so drivers that keep failing cannot hold it forever.
    for (bool progress = true; progress && !candidates.empty();) {
        progress = false;
        std::vector<Service> failed;
        for (const Service& s : candidates) {
            if (NT_SUCCESS(LoadLocked(loader, s.name, WindowsImagePath(s.imagePath)))) {
                ++loaded;
                progress = true;
            } else {
                failed.push_back(s);
            }
        }
        candidates = std::move(failed);
    }
    return loaded;
}

// Loads a module straight from a host path, without reading the service from the registry or
// powering on the machine. The service name still forms the key and the registry path passed to
// DriverEntry.
NTSTATUS LoadDriverForTesting(const std::string& serviceName, const std::string& hostPath) {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> guard(loader.lock);
    return LoadLocked(loader, serviceName, win32::WindowsPathFromHost(hostPath));
}

bool HoldDriverDpcsForTesting(const std::string& serviceName, bool hold) {
    Loader& loader = TheLoader();
    PDRIVER_OBJECT driver = nullptr;
    {
        std::lock_guard<std::mutex> guard(loader.lock);
        auto it = loader.drivers.find(Upper(serviceName));
        if (it == loader.drivers.end() || !it->second->loaded)
            return false;
        driver = it->second->driver;
    }
    // The module is identified by its base address, which dladdr derives from the address of
    // DriverEntry.
    Dl_info info;
    if (driver->DriverInit == nullptr || ::dladdr(reinterpret_cast<void*>(driver->DriverInit), &info) == 0)
        return false;
    detail::HoldModuleDpcsForTesting(info.dli_fbase, hold);
    return true;
}

NTSTATUS UnloadDriverForTesting(const std::string& serviceName) {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> guard(loader.lock);
    auto it = loader.drivers.find(Upper(serviceName));
    if (it == loader.drivers.end() || !it->second->loaded)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return UnloadLocked(loader, it);
}

// Returns an empty string when every driver is gone, otherwise the reason for the first one that
// stays. It stops there: with drivers loaded in the order 1, 2, 3 and a handle open on 2, driver 3
// is unloaded while 2 and 1 keep running.
std::string UnloadDriversForTesting() {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> guard(loader.lock);
    for (;;) {
        auto last = loader.drivers.end();
        // Searches again in each round for the loaded driver with the highest order, since the map
        // is sorted by name.
        for (auto it = loader.drivers.begin(); it != loader.drivers.end(); ++it)
            if (it->second->loaded && (last == loader.drivers.end() || it->second->order > last->second->order))
                last = it;
        if (last == loader.drivers.end())
            break;
        NTSTATUS status = UnloadLocked(loader, last);
        if (status == STATUS_DEVICE_BUSY)
            return "driver " + last->first + ": a handle to its device is open";
        if (!NT_SUCCESS(status))
            return "driver " + last->first + ": it has no unload routine";
    }
    // Also forgets services whose load failed, so the next LoadDriversFromRegistry tries them
    // again.
    loader.attempted.clear();
    return std::string();
}

// Lists the loaded drivers in load order, under their upper-case names, each with whether it has
// open files.
std::vector<LoadedService> LoadedDriversForTesting() {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> guard(loader.lock);
    std::vector<std::pair<std::uint64_t, LoadedService>> loaded;
    for (const auto& [name, record] : loader.drivers)
        if (record->loaded)
            loaded.push_back({record->order, LoadedService{name, DriverHasOpenFiles(record->driver)}});
    std::sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LoadedService> drivers;
    for (auto& [order, driver] : loaded)
        drivers.push_back(driver);
    return drivers;
}

} // namespace telvio::ntkernel

// For the test harness, which finds it in the process when the kernel is there: after each test, every driver
// goes, as at a shutdown; the reason one stays is written to `why`.
extern "C" int TelvioKernelUnloadDriversForTesting(char* why, std::size_t size) {
    // Work a test set going (a completion, a close handed to a worker) still holds its file objects until done.
    telvio::ntkernel::WaitForIdleForTesting();
    const std::string stays = telvio::ntkernel::UnloadDriversForTesting();
    // On success this writes an empty string. A longer reason is cut to size - 1 characters and
    // still ends with a null.
    if (why != nullptr && size > 0)
        std::snprintf(why, size, "%s", stays.c_str());
    return stays.empty() ? 1 : 0;
}
