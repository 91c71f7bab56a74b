// The installable-compressor manager: a table of installed drivers (function or module), open handles, and
// the IC calls that turn into driver messages.
#include "drivers.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using telvio::vfw::MjpegDriverProc;
using telvio::vfw::Yuy2DriverProc;

// One row of the driver table. The braced initialisers in Manager's constructor and in ICInstall
// fill it by position, so the order of the fields matters.
struct Installed {
    DWORD fccType;
    DWORD fccHandler;
    DRIVERPROC proc;
    // Null for the built-in drivers and for those installed as a function; set when ICInstall
    // loaded the driver from a module.
    HMODULE module;
    std::string description;
};

// What stands behind an open HIC. It keeps the entry point itself rather than a link to the table,
// so replacing or removing an Installed entry does not redirect a compressor that is already open.
struct OpenCompressor {
    DRIVERPROC proc;
    // The value the driver returned for DRV_OPEN, passed back to it as the first argument of each
    // later message.
    DWORD_PTR id;
    DWORD fccType;
    DWORD fccHandler;
};

// FourCC handlers match without regard to case.
DWORD Lower(DWORD fcc) {
    // The mask in the loop keeps each byte within 0 to 255, the range std::tolower accepts, so the
    // four characters are folded one by one and put back in their places.
    DWORD out = 0;
    for (int i = 0; i < 4; ++i)
        out |= static_cast<DWORD>(std::tolower(static_cast<int>((fcc >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

// Holds the table and the set of open handles behind one mutex. The mutex is not recursive and no
// method calls a driver while holding it, so a driver may itself call IC functions while it
// handles a message.
class Manager {
public:
    static Manager& Get() {
        static Manager m;
        return m;
    }

    // Returns a copy, so callers can walk the table without the lock while opening compressors,
    // which takes the lock again and may add entries.
    std::vector<Installed> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return installed_;
    }
    // Copies the entry out under the lock; on a miss *out is left as it was.
    bool Find(DWORD type, DWORD handler, Installed* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : installed_)
            if (Lower(e.fccType) == Lower(type) && Lower(e.fccHandler) == Lower(handler)) {
                *out = e;
                return true;
            }
        return false;
    }
    // Type and handler together, compared without case, are the key. An existing entry is replaced
    // in place, so the table holds no duplicates and the entry keeps its number in ICInfo's
    // enumeration.
    bool Install(Installed entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& e : installed_)
            if (Lower(e.fccType) == Lower(entry.fccType) && Lower(e.fccHandler) == Lower(entry.fccHandler)) {
                e = std::move(entry);
                return true;
            }
        installed_.push_back(std::move(entry));
        return true;
    }
    bool Remove(DWORD type, DWORD handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = installed_.begin(); it != installed_.end(); ++it)
            if (Lower(it->fccType) == Lower(type) && Lower(it->fccHandler) == Lower(handler)) {
                installed_.erase(it);
                return true;
            }
        return false;
    }

    // The handle is the object's address, and the set owns the object from here until Take. The
    // handle is read before release(), which empties the pointer.
    HIC Add(std::unique_ptr<OpenCompressor> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        HIC h = reinterpret_cast<HIC>(c.get());
        open_.insert(c.release());
        return h;
    }
    // The open compressor behind a handle, or null for a handle that is not open.
    OpenCompressor* Lookup(HIC hic) {
        // The handle is only compared with the set's pointers, not dereferenced, so a stale or
        // made-up value gives null.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(reinterpret_cast<OpenCompressor*>(hic));
        return it == open_.end() ? nullptr : *it;
    }
    // Hands ownership back to the caller and forgets the handle in one locked step, so of two
    // closes of the same handle only one gets the object.
    std::unique_ptr<OpenCompressor> Take(HIC hic) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(reinterpret_cast<OpenCompressor*>(hic));
        if (it == open_.end())
            return nullptr;
        std::unique_ptr<OpenCompressor> c(*it);
        open_.erase(it);
        return c;
    }

private:
    Manager() {
        installed_.push_back({ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), MjpegDriverProc, nullptr, "Motion JPEG"});
        installed_.push_back(
            {ICTYPE_VIDEO, mmioFOURCC('d', 'm', 'b', '1'), MjpegDriverProc, nullptr, "Motion JPEG (two fields)"});
        installed_.push_back({ICTYPE_VIDEO, mmioFOURCC('Y', 'U', 'Y', '2'), Yuy2DriverProc, nullptr, "YUY2 to RGB"});
    }

    std::mutex mutex_;
    std::vector<Installed> installed_;
    std::set<OpenCompressor*> open_;
};

// Shared by ICOpen and ICOpenFunction. DRV_LOAD goes before every DRV_OPEN and its answer is
// ignored; an id of 0 from DRV_OPEN means the driver refused, and no handle is made.
HIC OpenWith(DRIVERPROC proc, DWORD fccType, DWORD fccHandler, UINT mode) {
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = fccType;
    open.fccHandler = fccHandler;
    open.dwFlags = mode;
    proc(0, nullptr, DRV_LOAD, 0, 0);
    DWORD_PTR id = static_cast<DWORD_PTR>(proc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    if (id == 0)
        return nullptr;
    auto c = std::make_unique<OpenCompressor>();
    c->proc = proc;
    c->id = id;
    c->fccType = fccType;
    c->fccHandler = fccHandler;
    return Manager::Get().Add(std::move(c));
}

} // namespace

// Finds an entry by FourCC or by number. Numbers count only entries of the requested type, or all
// entries when fccType is 0: in the initial table, number 2 is the YUY2 entry. A number past the
// end returns FALSE, which ends an enumeration.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) {
    if (!lpicinfo)
        return FALSE;
    auto all = Manager::Get().Snapshot();
    // fccHandler below the table's size enumerates by number.
    const Installed* found = nullptr;
    DWORD n = 0;
    for (const auto& e : all) {
        if (fccType && Lower(e.fccType) != Lower(fccType))
            continue;
        if ((fccHandler < 256 && n == fccHandler) || Lower(e.fccHandler) == Lower(fccHandler)) {
            found = &e;
            break;
        }
        // Reached only for entries of the right type, so the numbers have no gaps when other types
        // are mixed in.
        ++n;
    }
    if (!found)
        return FALSE;
    std::memset(lpicinfo, 0, sizeof *lpicinfo);
    lpicinfo->dwSize = sizeof *lpicinfo;
    lpicinfo->fccType = found->fccType;
    lpicinfo->fccHandler = found->fccHandler;
    // Stops at 127 characters; the memset above leaves the terminating zero in the 128-character
    // field. The cast through unsigned char keeps bytes above 127 from being sign-extended.
    for (std::size_t i = 0; i < found->description.size() && i < 127; ++i)
        lpicinfo->szDescription[i] = static_cast<WCHAR>(static_cast<unsigned char>(found->description[i]));
    return TRUE;
}

// lParam is read according to wFlags: a function pointer or a module path, with the function flag
// tested first. With neither flag proc stays null and the call fails.
BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags) {
    Installed entry{fccType, fccHandler, nullptr, nullptr, szDesc ? szDesc : ""};
    if (wFlags & ICINSTALL_FUNCTION) {
        entry.proc = reinterpret_cast<DRIVERPROC>(lParam);
    } else if (wFlags & ICINSTALL_DRIVER) {
        // A driver module: its DriverProc export is the entry point.
        const char* path = reinterpret_cast<const char*>(lParam);
        if (!path)
            return FALSE;
        entry.module = LoadLibraryA(path);
        if (!entry.module)
            return FALSE;
        entry.proc = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(entry.module, "DriverProc")));
        if (!entry.proc) {
            FreeLibrary(entry.module);
            return FALSE;
        }
    }
    if (!entry.proc)
        return FALSE;
    return Manager::Get().Install(std::move(entry));
}

BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT) {
    return Manager::Get().Remove(fccType, fccHandler);
}

namespace {

// Compressors installed on the machine: "Drivers32" values named "<type>.<handler>" ("vidc.MJPG") give the
// driver module, whose DriverProc is loaded at the first open.
constexpr char kDrivers32[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

// Builds the value name from the FourCC bytes, lowest first, as in "vidc.MJPG": four characters, a
// dot, four characters and a zero fill all ten bytes.
bool InstallFromRegistry(DWORD fccType, DWORD fccHandler) {
    char name[10];
    for (int i = 0; i < 4; ++i) {
        name[i] = static_cast<char>((fccType >> (8 * i)) & 0xFF);
        name[5 + i] = static_cast<char>((fccHandler >> (8 * i)) & 0xFF);
    }
    name[4] = '.';
    name[9] = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDrivers32, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char module[MAX_PATH] = {};
    // One byte less than the buffer is offered because a registry string may be stored without its
    // terminator; the last byte stays zero. A longer value makes the query fail.
    DWORD type = 0, size = sizeof module - 1;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(module), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || !module[0])
        return false;
    return ICInstall(fccType, fccHandler, reinterpret_cast<LPARAM>(module), nullptr, ICINSTALL_DRIVER);
}

} // namespace

// The table is tried before the registry. A driver found in the registry is added to the table, so
// the second Find succeeds and later opens need no registry lookup.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
    Installed e;
    if (!Manager::Get().Find(fccType, fccHandler, &e) &&
        !(InstallFromRegistry(fccType, fccHandler) && Manager::Get().Find(fccType, fccHandler, &e))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return OpenWith(e.proc, fccType, fccHandler, wMode);
}

HIC ICOpenFunction(DWORD fccType, DWORD fccHandler, UINT wMode, FARPROC lpfnHandler) {
    if (!lpfnHandler)
        return nullptr;
    return OpenWith(reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(lpfnHandler)), fccType, fccHandler, wMode);
}

// The handle is taken out of the set before DRV_CLOSE is sent, so new lookups already fail while
// the driver cleans up. The record is freed on return.
LRESULT ICClose(HIC hic) {
    auto c = Manager::Get().Take(hic);
    if (!c)
        return ICERR_BADHANDLE;
    c->proc(c->id, reinterpret_cast<HDRVR>(hic), DRV_CLOSE, 0, 0);
    return ICERR_OK;
}

LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    OpenCompressor* c = Manager::Get().Lookup(hic);
    if (!c)
        return ICERR_BADHANDLE;
    return c->proc(c->id, reinterpret_cast<HDRVR>(hic), msg, static_cast<LPARAM>(dw1), static_cast<LPARAM>(dw2));
}

LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
    if (!picinfo || cb < sizeof(ICINFO))
        return 0;
    // Cleared before the handle is looked up, so a bad handle leaves zeros behind. The driver then
    // writes over the type and handler preset below if it answers ICM_GETINFO.
    std::memset(picinfo, 0, cb);
    OpenCompressor* c = Manager::Get().Lookup(hic);
    if (!c)
        return 0;
    picinfo->dwSize = sizeof(ICINFO);
    picinfo->fccType = c->fccType;
    picinfo->fccHandler = c->fccHandler;
    return ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(picinfo), cb);
}

// Tries the requested handler, then for decompression the input's own compression, then every
// entry of the type in table order. The first one that accepts the formats is returned open, and
// the caller must close it.
HIC ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER lpbiIn, LPBITMAPINFOHEADER lpbiOut, WORD wFlags) {
    UINT query = wFlags == ICMODE_COMPRESS || wFlags == ICMODE_FASTCOMPRESS ? ICM_COMPRESS_QUERY : ICM_DECOMPRESS_QUERY;
    // Opens one candidate and keeps it only if it answers the query with ICERR_OK; otherwise it is
    // closed again, so rejected candidates leave no open handles.
    auto tryOne = [&](DWORD handler) -> HIC {
        HIC h = ICOpen(fccType, handler, wFlags);
        if (!h)
            return nullptr;
        if (ICSendMessage(h, query, reinterpret_cast<DWORD_PTR>(lpbiIn), reinterpret_cast<DWORD_PTR>(lpbiOut)) ==
            ICERR_OK)
            return h;
        ICClose(h);
        return nullptr;
    };
    if (fccHandler)
        if (HIC h = tryOne(fccHandler))
            return h;
    // A decompressor is looked for under the input's compression first.
    if (query == ICM_DECOMPRESS_QUERY && lpbiIn && lpbiIn->biCompression > 3)
        if (HIC h = tryOne(lpbiIn->biCompression))
            return h;
    for (const auto& e : Manager::Get().Snapshot()) {
        if (Lower(e.fccType) != Lower(fccType))
            continue;
        if (HIC h = tryOne(e.fccHandler))
            return h;
    }
    return nullptr;
}

DWORD ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData, LPBITMAPINFOHEADER lpbiInput,
                 LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags, LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                 LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev) {
    // Filled by position in the order of ICCOMPRESS's members. The structure lives only for this
    // call, and its size goes along as the second parameter, which the Motion JPEG driver checks.
    ICCOMPRESS ic{dwFlags,   lpbiOutput, lpData,      lpbiInput, lpBits,   lpckid,
                  lpdwFlags, lFrameNum,  dwFrameSize, dwQuality, lpbiPrev, lpPrev};
    return static_cast<DWORD>(ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&ic), sizeof ic));
}

DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData, LPBITMAPINFOHEADER lpbi,
                   LPVOID lpBits) {
    ICDECOMPRESS id{dwFlags, lpbiFormat, lpData, lpbi, lpBits, 0};
    return static_cast<DWORD>(ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&id), sizeof id));
}
