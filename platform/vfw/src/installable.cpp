// Installable drivers opened by name: the module is loaded once and told DRV_LOAD and DRV_ENABLE at its first
// open, every open gets DRV_OPEN and a handle of its own, and the last close disables and frees the module.
// DriverCallback tells a driver's client of its events the way the client asked.
#include "vfw/msvideo.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Keeps one table of loaded modules and of the handles opened on them, all behind one lock.
// Opening turns a name into a module, starts the module if the table does not hold it yet, and
// stores the driver's DRV_OPEN answer as the id that goes with the handle's later messages.
// Closing walks the same steps backwards once the driver agrees. SendDriverMessage holds the lock
// only for its lookup, while opening and closing call the driver with it held. DefDriverProc and
// DriverCallback stand apart and use no shared state.
struct LoadedDriver {
    HMODULE module = nullptr;
    DRIVERPROC proc = nullptr;
    // Counts handles whose DRV_OPEN succeeded; the module is let go when this returns to zero.
    int opens = 0;
};

struct OpenedDriver {
    std::shared_ptr<LoadedDriver> loaded;
    DWORD_PTR id = 0; // the driver's answer to DRV_OPEN, passed back with every message
};

class DriverTable {
public:
    std::recursive_mutex mutex; // a driver's messages may open other drivers
    // One entry for each module in use, and each entry owns one LoadLibrary reference.
    std::map<HMODULE, std::shared_ptr<LoadedDriver>> loaded;
    std::map<std::uintptr_t, OpenedDriver> opened;
    // Grows with every attempt that got as far as a module, even a failed one, so a closed
    // handle's number does not come back to name another driver.
    std::uintptr_t next = 0x7000;
};

DriverTable& Table() {
    static DriverTable table;
    return table;
}

std::string Narrow(LPCWSTR text) {
    std::string out;
    if (!text)
        return out;
    // Code units below 0x100 keep their value as one byte, so U+00E9 becomes 0xE9, and others
    // become '?'; a null text gives an empty string.
    for (; *text; ++text)
        out.push_back(*text < 0x100 ? static_cast<char>(*text) : '?');
    return out;
}

// A name without a folder is a value of the Drivers32 key naming the module; anything else is the module.
std::string ModuleOf(const std::string& name) {
    if (name.find('\\') != std::string::npos || name.find('.') != std::string::npos)
        return name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVERS32_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char value[MAX_PATH] = {};
    // One byte is held back so that the terminator written below has room, since a registry string
    // may be stored without one.
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    value[size < sizeof value ? size : sizeof value - 1] = 0;
    return value;
}

// The caller must hold the table's lock, and the pointer is good only until that handle is erased.
OpenedDriver* Find(HDRVR driver) {
    auto& table = Table();
    auto it = table.opened.find(reinterpret_cast<std::uintptr_t>(driver));
    return it == table.opened.end() ? nullptr : &it->second;
}

} // namespace

HDRVR OpenDriverA(LPCSTR szDriverName, LPCSTR, LPARAM lParam2) {
    if (!szDriverName || !*szDriverName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string file = ModuleOf(szDriverName);
    if (file.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    HMODULE module = LoadLibraryA(file.c_str());
    if (!module)
        return nullptr;
    std::shared_ptr<LoadedDriver> loaded;
    // Looked up by module, not by name, so two names that lead to one module share its entry.
    auto it = table.loaded.find(module);
    // Taken before the driver is first called, so DRV_LOAD, DRV_ENABLE and DRV_OPEN see the same
    // handle.
    const std::uintptr_t handle = table.next++;
    if (it != table.loaded.end()) {
        loaded = it->second;
        FreeLibrary(module); // the table holds the module once
    } else {
        auto proc = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DriverProc")));
        if (!proc) {
            FreeLibrary(module);
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        loaded = std::make_shared<LoadedDriver>();
        loaded->module = module;
        loaded->proc = proc;
        if (proc(0, reinterpret_cast<HDRVR>(handle), DRV_LOAD, 0, 0) == 0) {
            proc(0, reinterpret_cast<HDRVR>(handle), DRV_FREE, 0, 0);
            FreeLibrary(module);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        proc(0, reinterpret_cast<HDRVR>(handle), DRV_ENABLE, 0, 0);
        table.loaded[module] = loaded;
    }
    const DWORD_PTR id = static_cast<DWORD_PTR>(loaded->proc(0, reinterpret_cast<HDRVR>(handle), DRV_OPEN, 0, lParam2));
    if (id == 0) {
        // A refused open undoes the load only if no other handle uses the module.
        if (loaded->opens == 0) {
            loaded->proc(0, reinterpret_cast<HDRVR>(handle), DRV_DISABLE, 0, 0);
            loaded->proc(0, reinterpret_cast<HDRVR>(handle), DRV_FREE, 0, 0);
            table.loaded.erase(module);
            FreeLibrary(module);
        }
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    ++loaded->opens;
    table.opened[handle] = OpenedDriver{loaded, id};
    return reinterpret_cast<HDRVR>(handle);
}

HDRVR OpenDriver(LPCWSTR szDriverName, LPCWSTR szSectionName, LPARAM lParam2) {
    const std::string name = Narrow(szDriverName);
    const std::string section = Narrow(szSectionName);
    // A null name arrives as an empty string, which OpenDriverA refuses with
    // ERROR_INVALID_PARAMETER.
    return OpenDriverA(name.c_str(), section.c_str(), lParam2);
}

LRESULT CloseDriver(HDRVR hDriver, LPARAM lParam1, LPARAM lParam2) {
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    OpenedDriver* opened = Find(hDriver);
    if (!opened)
        return 0;
    // Holds the record past both erases below, since loaded->module is still needed for
    // FreeLibrary.
    std::shared_ptr<LoadedDriver> loaded = opened->loaded;
    const LRESULT closed = loaded->proc(opened->id, hDriver, DRV_CLOSE, lParam1, lParam2);
    if (closed == 0)
        return 0; // the driver keeps the channel open (still streaming, for one)
    table.opened.erase(reinterpret_cast<std::uintptr_t>(hDriver));
    if (--loaded->opens == 0) {
        loaded->proc(0, hDriver, DRV_DISABLE, 0, 0);
        loaded->proc(0, hDriver, DRV_FREE, 0, 0);
        table.loaded.erase(loaded->module);
        FreeLibrary(loaded->module);
    }
    return closed;
}

LRESULT SendDriverMessage(HDRVR hDriver, UINT message, LPARAM lParam1, LPARAM lParam2) {
    DRIVERPROC proc = nullptr;
    DWORD_PTR id = 0;
    {
        auto& table = Table();
        std::lock_guard<std::recursive_mutex> guard(table.mutex);
        OpenedDriver* opened = Find(hDriver);
        if (!opened) {
            // Zero can also be a driver's own answer, so the last error tells an unknown handle
            // apart.
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        proc = opened->loaded->proc;
        id = opened->id;
    }
    // Outside the table's lock: a message may wait for the driver's own threads, which call back.
    return proc(id, hDriver, message, lParam1, lParam2);
}

HMODULE GetDriverModuleHandle(HDRVR hDriver) {
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    OpenedDriver* opened = Find(hDriver);
    return opened ? opened->loaded->module : nullptr;
}

LRESULT DefDriverProc(DWORD_PTR, HDRVR, UINT uMsg, LPARAM, LPARAM) {
    switch (uMsg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        return 1;
    case DRV_INSTALL:
    case DRV_REMOVE:
        return DRV_OK;
    // DRV_OPEN lands here and 0 means refusal to OpenDriverA, so a driver that defers to this
    // function must answer DRV_OPEN and DRV_CLOSE itself.
    default:
        return 0;
    }
}

BOOL DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice, DWORD dwMsg, DWORD_PTR dwUser,
                    DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
    if (!dwCallback)
        return FALSE;
    // Only the function form carries all the arguments: a window gets hDevice and dwParam1, a task
    // gets dwUser and dwParam1, and an event gets no data at all.
    switch (dwFlags & DCB_TYPEMASK) {
    case DCB_FUNCTION:
        reinterpret_cast<DRVCALLBACK>(dwCallback)(hDevice, dwMsg, dwUser, dwParam1, dwParam2);
        return TRUE;
    case DCB_WINDOW:
        return PostMessageA(reinterpret_cast<HWND>(dwCallback), dwMsg, reinterpret_cast<WPARAM>(hDevice),
                            static_cast<LPARAM>(dwParam1));
    case DCB_TASK:
        return PostThreadMessageA(static_cast<DWORD>(dwCallback), dwMsg, static_cast<WPARAM>(dwUser),
                                  static_cast<LPARAM>(dwParam1));
    case DCB_EVENT:
        return SetEvent(reinterpret_cast<HANDLE>(dwCallback));
    default:
        return FALSE;
    }
}
