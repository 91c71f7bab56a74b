// The registry functions over the two hives of the prefix (see registry_store.h and hive.h).
#include "win32/registry.h"

#include "fileobject.h"
#include "registry_store.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/testhooks_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

using telvio::win32::detail::FoldName;
using telvio::win32::detail::Hive;
using telvio::win32::detail::HiveId;
using telvio::win32::detail::kMaxKeyDepth;
using telvio::win32::detail::kMaxKeyNameLength;
using telvio::win32::detail::kMaxValueNameLength;
using telvio::win32::detail::RegistryStore;
using telvio::win32::detail::RegKey;
using telvio::win32::detail::RegValue;

namespace {

// The generic rights, as any access mask may carry them.
constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericExecute = 0x20000000u,
                 kGenericAll = 0x10000000u;
// Used in two ways: OpenOrCreate refuses a request for any of these on a read-only hive, and
// Granted takes them away from handles that are already open.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Holds for this process only; IsReadOnly also looks for the hook file that covers the whole
// prefix.
std::atomic<bool> g_machineReadOnly{false};
// Checked by RegSetValueExA alone, so creating keys and deleting keys or values still work while
// it is set.
std::atomic<bool> g_valueWritesRefused{false};

// What a handle stands for: a path in a hive, not a node of the tree. The node is looked up when
// needed, so a handle outlives the deletion of its key and finds the key again if one is created
// at the same path.
struct OpenKey {
    HiveId hive = HiveId::Machine;
    std::vector<std::string> path; // below the hive root
    REGSAM access = 0;
    // True for the roots set up by KeyTable. Their key may be absent from the hive, they can't be
    // closed, and a write through them may create their path.
    bool predefined = false;
    // Valid only while `cachedGeneration` equals the hive's generation. Null is a cached answer
    // too: the path had no key then.
    RegKey* cached = nullptr;
    std::uint64_t cachedGeneration = 0;
};

// Handles and predefined keys; guarded by the store's mutex.
class KeyTable {
public:
    // Classes root and current config are paths inside the machine hive, not trees of their own. A
    // key ".txt" below HKEY_CLASSES_ROOT is therefore the same key as "Software\Classes\.txt"
    // below HKEY_LOCAL_MACHINE.
    KeyTable() {
        Predefine(HKEY_LOCAL_MACHINE, HiveId::Machine, {});
        Predefine(HKEY_CLASSES_ROOT, HiveId::Machine, {"Software", "Classes"});
        Predefine(HKEY_CURRENT_CONFIG, HiveId::Machine,
                  {"System", "CurrentControlSet", "Hardware Profiles", "Current"});
        Predefine(HKEY_CURRENT_USER, HiveId::User, {});
    }

    // The pointer stays good when other handles are inserted, as an unordered_map doesn't move its
    // elements, but not after Erase of this one. Use it only while holding the store's mutex.
    OpenKey* Find(HKEY key) {
        auto it = keys_.find(reinterpret_cast<std::uintptr_t>(key));
        return it == keys_.end() ? nullptr : &it->second;
    }

    // Values go 0x100, 0x104, 0x108 and a closed one is not handed out again, so a stale handle is
    // reported as invalid and doesn't reach some other key.
    HKEY Insert(OpenKey key) {
        std::uintptr_t value = next_;
        next_ += 4;
        keys_.emplace(value, std::move(key));
        return reinterpret_cast<HKEY>(value);
    }

    bool Erase(HKEY key) {
        auto it = keys_.find(reinterpret_cast<std::uintptr_t>(key));
        if (it == keys_.end())
            return false;
        // Closing a predefined key succeeds but leaves it in the table, so it can be used again
        // afterwards.
        if (!it->second.predefined)
            keys_.erase(it);
        return true;
    }

private:
    void Predefine(HKEY key, HiveId hive, std::vector<std::string> path) {
        OpenKey k;
        k.hive = hive;
        k.path = std::move(path);
        k.access = KEY_ALL_ACCESS;
        k.predefined = true;
        keys_.emplace(reinterpret_cast<std::uintptr_t>(key), std::move(k));
    }

    std::unordered_map<std::uintptr_t, OpenKey> keys_;
    std::uintptr_t next_ = 0x100; // small values, far from the predefined keys
};

KeyTable& Keys() {
    static auto* table = new KeyTable(); // lives until exit, like the store
    return *table;
}

RegistryStore& Store() {
    return RegistryStore::Instance();
}

// The prefix-wide switch is a file of the prefix's hook folder, so every process of the prefix sees it.
std::string MachineReadOnlyHookPath() {
    return telvio::win32::PrefixRoot() + "/testhooks/machine-readonly";
}

// Evaluated anew on each call, so a switch takes effect at once. The user hive is never read-only,
// and the file is looked up only when the flag of this process is off.
bool IsReadOnly(HiveId hive) {
    if (hive != HiveId::Machine)
        return false;
    if (g_machineReadOnly.load())
        return true;
    struct stat st;
    return ::stat(MachineReadOnlyHookPath().c_str(), &st) == 0;
}

// Computed at each use and not stored in the handle: a handle opened for writing loses its write
// rights while the hive is read-only and has them back afterwards.
REGSAM Granted(const OpenKey& key) {
    return IsReadOnly(key.hive) ? key.access & ~kWriteRights : key.access;
}

// The rights a request asks for, with the generic and maximum forms spelled out.
REGSAM Requested(REGSAM sam, HiveId hive) {
    // The two WOW64 flags are dropped and not looked at again, so both views lead to the same
    // keys.
    REGSAM r = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | kGenericRead | kGenericWrite | kGenericExecute |
                       kGenericAll | MAXIMUM_ALLOWED);
    if (sam & kGenericRead)
        r |= KEY_READ;
    if (sam & kGenericWrite)
        r |= KEY_WRITE;
    if (sam & kGenericExecute)
        r |= KEY_EXECUTE;
    if (sam & kGenericAll)
        r |= KEY_ALL_ACCESS;
    // On a read-only hive the maximum is reading. With KEY_ALL_ACCESS here, OpenOrCreate would
    // refuse the request, and RegOpenKeyA could not open any machine key.
    if (sam & MAXIMUM_ALLOWED)
        r |= IsReadOnly(hive) ? KEY_READ : KEY_ALL_ACCESS;
    return r;
}

// "A\B\" -> {"A", "B"}; a leading backslash is not a valid key path.
LONG SplitSubKey(LPCSTR subKey, std::vector<std::string>& out) {
    // A null or empty sub key gives an empty list, which stands for the key of the handle itself.
    out.clear();
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    if (*subKey == '\\')
        return ERROR_BAD_PATHNAME;
    std::string part;
    // The ending zero is treated as one more separator, so the last part is stored by the same
    // branch as the others before the loop ends.
    for (const char* p = subKey;; ++p) {
        if (*p == '\\' || *p == '\0') {
            // Empty parts are skipped, so doubled and trailing backslashes don't matter.
            if (!part.empty()) {
                if (part.size() > kMaxKeyNameLength)
                    return ERROR_INVALID_PARAMETER;
                out.push_back(std::move(part));
                // A moved-from string has no specified content, so it is cleared before the next
                // part is collected.
                part.clear();
            }
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    return ERROR_SUCCESS;
}

// Looks a path up without changing anything. An empty path gives the root, and one missing part
// gives null for the whole path.
RegKey* Walk(Hive& hive, const std::vector<std::string>& path) {
    RegKey* key = &hive.Root();
    for (const auto& part : path) {
        key = key->FindSubkey(part);
        if (!key)
            return nullptr;
    }
    return key;
}

// The key a handle names in the current hive, or null when it does not exist (anymore); fails when the hive
// cannot be read.
LONG Current(OpenKey& key, RegKey*& out) {
    // Success with a null `out` means that the hive is readable but has no such key. Callers must
    // test both the result and the pointer, and they choose the error for a missing key
    // themselves.
    out = nullptr;
    LONG error = ERROR_SUCCESS;
    Hive* hive = Store().Read(key.hive, error);
    if (!hive)
        return error;
    std::uint64_t gen = Store().Generation(key.hive);
    // The path is walked again only when the hive's generation has moved since the last lookup. An
    // older pointer must not be followed, as its node may be gone.
    if (key.cachedGeneration != gen) {
        key.cached = Walk(*hive, key.path);
        key.cachedGeneration = gen;
    }
    out = key.cached;
    return ERROR_SUCCESS;
}

// Inside a Modify change: the key of a handle, created along the path when `create` (predefined roots only).
RegKey* InHive(Hive& hive, const std::vector<std::string>& path, bool create, bool* changed) {
    // Walks like Walk, but with `create` it adds each missing part on the way. `changed` is set
    // only when a key was really added and is never reset, so a caller's earlier true survives.
    RegKey* key = &hive.Root();
    for (const auto& part : path) {
        if (RegKey* sub = key->FindSubkey(part)) {
            key = sub;
            continue;
        }
        if (!create)
            return nullptr;
        key = &key->Subkey(part);
        *changed = true;
    }
    return key;
}

// An ordinary handle is made only for a key that was there, so its absence means it was deleted.
// The path of a predefined key may never have been created, which is a plain "not found".
LONG MissingKey(const OpenKey& key) {
    return key.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// A null name and an empty name both mean the key's default value.
std::string ValueName(LPCSTR name) {
    return name ? std::string(name) : std::string();
}

FILETIME HiveTime(HiveId hive) {
    // Keys carry no time of their own: every key reports the last write of its hive.
    FILETIME ft{};
    struct stat st {};
    std::string path = telvio::win32::PrefixRoot() + (hive == HiveId::Machine ? "/system.reg" : "/user.reg");
    if (::stat(path.c_str(), &st) == 0)
        ft = telvio::win32::detail::FileTimeFromHost(st.st_mtim);
    // Comes second so that a pending change wins over the older time of the file. With neither a
    // file nor a pending change the time stays zero.
    if (const timespec since = Store().UnwrittenSince(hive); since.tv_sec != 0)
        ft = telvio::win32::detail::FileTimeFromHost(since); // a change not yet in the file
    return ft;
}

// Copies `size` bytes to a caller's buffer with the usual rules: no buffer asks for the size, a small
// buffer gets ERROR_MORE_DATA and the size it needs.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD outSize) {
    // `outSize` holds the buffer's size on entry and the data's size on return.
    DWORD size = static_cast<DWORD>(data.size());
    if (!out) {
        if (outSize)
            *outSize = size;
        return ERROR_SUCCESS;
    }
    if (!outSize)
        return ERROR_INVALID_PARAMETER;
    // Nothing is copied in part: 4 bytes of data with a buffer of 2 leave the buffer alone and
    // report 4.
    if (*outSize < size) {
        *outSize = size;
        return ERROR_MORE_DATA;
    }
    if (size)
        std::memcpy(out, data.data(), size);
    *outSize = size;
    return ERROR_SUCCESS;
}

LONG CopyName(const std::string& name, LPSTR out, LPDWORD outChars) {
    if (!out || !outChars)
        return ERROR_INVALID_PARAMETER;
    // On entry the count includes the ending zero, on return it doesn't: "Run" needs 4 and reports
    // 3. When the buffer is too small the count stays as it was, so the caller doesn't learn the
    // size from here.
    if (*outChars < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *outChars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The one way to get a new handle. It checks the request, looks for the key, creates it through
// Modify if asked to, and only then enters a handle in the table, so a failure leaves no handle
// behind. It takes the store's mutex itself, so callers must not hold it.
LONG OpenOrCreate(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, bool create, PHKEY phkResult,
                  LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* parent = Keys().Find(hKey);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    std::vector<std::string> sub;
    if (LONG rc = SplitSubKey(lpSubKey, sub); rc != ERROR_SUCCESS)
        return rc;
    OpenKey opened;
    // The new handle gets its full path from the hive root and keeps no link to its parent; the
    // parent may be closed first.
    opened.hive = parent->hive;
    opened.path = parent->path;
    opened.path.insert(opened.path.end(), sub.begin(), sub.end());
    if (opened.path.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    opened.access = Requested(samDesired, opened.hive);
    // Tested before the key is looked up, so a request to write to a read-only hive is denied
    // whether or not the key exists.
    if (IsReadOnly(opened.hive) && (opened.access & kWriteRights))
        return ERROR_ACCESS_DENIED;

    RegKey* base = nullptr;
    if (LONG rc = Current(*parent, base); rc != ERROR_SUCCESS)
        return rc;
    // Below a deleted key nothing can be opened or created. A predefined key may be absent,
    // because creating something below it creates its path as well.
    if (!base && !parent->predefined)
        return ERROR_KEY_DELETED;
    LONG readError = ERROR_SUCCESS;
    Hive* hive = Store().Read(opened.hive, readError);
    if (!hive)
        return readError;
    bool exists = Walk(*hive, opened.path) != nullptr;
    if (!exists) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        // The parent's right matters only when a key has to be made; opening an existing key
        // doesn't need it.
        if (!(Granted(*parent) & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        // Changes capture what they need by value: a change not yet written may be made again later.
        LONG rc = Store().Modify(opened.hive,
                                 [parentPath = parent->path, predefined = parent->predefined,
                                  path = opened.path](Hive& hive, bool& changed) -> LONG {
                                     // Checked again inside the change, which works on the hive it
                                     // is handed and not on the lookup above. Only a predefined
                                     // parent is created here; any other must still exist.
                                     if (!InHive(hive, parentPath, predefined, &changed))
                                         return ERROR_KEY_DELETED;
                                     // Serves as a signal to the code below: the key has appeared
                                     // since the lookup, so the call counts as opening it.
                                     if (InHive(hive, path, false, &changed))
                                         return ERROR_ALREADY_EXISTS;
                                     // Creates every missing level, so "A\B" below an empty key
                                     // adds both A and B.
                                     InHive(hive, path, true, &changed);
                                     return ERROR_SUCCESS;
                                 });
        // The signal from the change is turned back into success, with REG_OPENED_EXISTING_KEY as
        // the disposition.
        exists = rc == ERROR_ALREADY_EXISTS;
        if (rc != ERROR_SUCCESS && !exists)
            return rc;
    }
    if (lpdwDisposition)
        *lpdwDisposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *phkResult = Keys().Insert(std::move(opened));
    return ERROR_SUCCESS;
}

// The key of a handle for reading, with the right checked.
LONG ForReading(HKEY hKey, REGSAM right, OpenKey*& open, RegKey*& key) {
    // Common start of the reading functions, which hold the store's mutex around it and go on
    // using `open` and `key` under it. `key` may be null on success. `right` has to be a single
    // right, since one common bit is enough to pass.
    open = Keys().Find(hKey);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(Granted(*open) & right))
        return ERROR_ACCESS_DENIED;
    return Current(*open, key);
}

} // namespace

namespace telvio::win32 {
void SetValueWritesRefusedForTesting(bool refused) {
    g_valueWritesRefused.store(refused);
}

void SetMachineKeyReadOnlyForTesting(bool readOnly) {
    g_machineReadOnly.store(readOnly);
}

void SetMachineKeyReadOnlyForPrefixForTesting(bool readOnly) {
    const std::string path = MachineReadOnlyHookPath();
    // The file's existence is the whole state, as IsReadOnly only asks whether it is there. Its
    // content doesn't matter, so an empty file is enough below.
    if (!readOnly) {
        ::unlink(path.c_str());
        return;
    }
    ::mkdir((telvio::win32::PrefixRoot() + "/testhooks").c_str(), 0777);
    if (FILE* f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
}
} // namespace telvio::win32

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    // Volatile keys are kept like the others: nothing here outlives a restart of the machine anyway.
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    // Asks for the maximum so that the open also works on a read-only hive, where the handle then
    // gets reading rights only.
    return OpenOrCreate(hKey, lpSubKey, MAXIMUM_ALLOWED, false, phkResult, nullptr);
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, MAXIMUM_ALLOWED, true, phkResult, nullptr);
}

// Compares the handle value itself and doesn't look it up in the table, so a handle from an open
// or create call gets FALSE whatever its hive.
BOOL RegIsHiveDamaged(HKEY hKey) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    if (hKey == HKEY_CURRENT_USER)
        return Store().IsDamaged(HiveId::User) ? TRUE : FALSE;
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT)
        return Store().IsDamaged(HiveId::Machine) ? TRUE : FALSE;
    return FALSE;
}

LONG RegCloseKey(HKEY hKey) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    return Keys().Erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // Data without a size is refused before the lock is taken, since the size of the buffer would
    // be unknown.
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open;
    RegKey* key;
    if (LONG rc = ForReading(hKey, KEY_QUERY_VALUE, open, key); rc != ERROR_SUCCESS)
        return rc;
    if (!key)
        return MissingKey(*open);
    const RegValue* value = key->FindValue(lpValueName ? std::string_view(lpValueName) : std::string_view());
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (lpType)
        *lpType = value->type;
    return CopyData(value->data, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Null data with a count of zero is allowed and stores an empty value.
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    std::string name = ValueName(lpValueName);
    if (name.size() > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open = Keys().Find(hKey);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(Granted(*open) & KEY_SET_VALUE) || g_valueWritesRefused.load())
        return ERROR_ACCESS_DENIED;
    // The bytes are copied because the change may run again after this call has returned, when the
    // caller's buffer may be gone.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return Store().Modify(open->hive,
                          [path = open->path, predefined = open->predefined, name = std::move(name), dwType,
                           data = std::move(data)](Hive& hive, bool& changed) -> LONG {
                              // Setting a value directly on a predefined key creates its path if
                              // needed, for example Software\Classes for HKEY_CLASSES_ROOT.
                              RegKey* key = InHive(hive, path, predefined, &changed);
                              if (!key)
                                  return ERROR_KEY_DELETED;
                              if (RegValue* v = key->FindValue(name)) {
                                  // Writing the same type and bytes again leaves `changed` alone,
                                  // so a repeated write doesn't count as a change of the hive.
                                  if (v->type != dwType || v->data != data) {
                                      key->AssignValue(*v, dwType, data);
                                      changed = true;
                                  }
                              } else {
                                  key->AddValue(RegValue{name, dwType, data});
                                  changed = true;
                              }
                              return ERROR_SUCCESS;
                          });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    std::string name = ValueName(lpValueName);
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open = Keys().Find(hKey);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(Granted(*open) & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // The error for a missing key is worked out now and captured, as the handle may be closed by
    // the time the change is made again.
    return Store().Modify(
        open->hive,
        [path = open->path, missing = MissingKey(*open), name = std::move(name)](Hive& hive, bool& changed) -> LONG {
            RegKey* key = InHive(hive, path, false, &changed);
            if (!key)
                return missing;
            RegValue* v = key->FindValue(name);
            if (!v)
                return ERROR_FILE_NOT_FOUND;
            key->RemoveValue(v);
            changed = true;
            return ERROR_SUCCESS;
        });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open = Keys().Find(hKey);
    if (!open)
        return ERROR_INVALID_HANDLE;
    std::vector<std::string> sub;
    if (LONG rc = SplitSubKey(lpSubKey, sub); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> path = open->path;
    path.insert(path.end(), sub.begin(), sub.end());
    // The first test also catches an ordinary handle for the root itself, such as one from
    // RegOpenKeyA with HKEY_CURRENT_USER and no sub key. It also makes sure that the path has a
    // last part to split off below.
    if (path.empty() || (open->predefined && sub.empty()))
        return ERROR_ACCESS_DENIED; // a root key cannot go
    if (IsReadOnly(open->hive))
        return ERROR_ACCESS_DENIED;
    return Store().Modify(open->hive, [path = std::move(path)](Hive& hive, bool& changed) -> LONG {
        // The key is removed from its parent's map, so the path is split: {"A", "B", "C"} looks up
        // A\B and then C in it.
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        RegKey* parent = InHive(hive, parentPath, false, &changed);
        RegKey* key = parent ? parent->FindSubkey(path.back()) : nullptr;
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        if (!key->subkeys.empty())
            return ERROR_ACCESS_DENIED; // as on NT: subkeys go first
        // The map is keyed by the folded name, so the name as the caller spelled it might not
        // match.
        parent->subkeys.erase(FoldName(path.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open;
    RegKey* key;
    if (LONG rc = ForReading(hKey, KEY_ENUMERATE_SUB_KEYS, open, key); rc != ERROR_SUCCESS)
        return rc;
    if (!key) {
        if (!open->predefined)
            return ERROR_KEY_DELETED;
        // A predefined key not yet in the hive is listed as one without subkeys, not as an error.
        return ERROR_NO_MORE_ITEMS;
    }
    if (dwIndex >= key->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    // The index is a position in the map as it is now. Adding or deleting subkeys between two
    // calls can change which key an index names.
    auto it = key->subkeys.begin();
    std::advance(it, dwIndex);
    if (LONG rc = CopyName(it->second->name, lpName, lpcchName); rc != ERROR_SUCCESS)
        return rc;
    // Keys have no class here, so the caller gets an empty text of length 0.
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = '\0';
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = HiveTime(open->hive);
    return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    // The count is this function's own copy, so the length of the name doesn't get back to the
    // caller.
    return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open;
    RegKey* key;
    if (LONG rc = ForReading(hKey, KEY_QUERY_VALUE, open, key); rc != ERROR_SUCCESS)
        return rc;
    if (!key) {
        if (!open->predefined)
            return ERROR_KEY_DELETED;
        return ERROR_NO_MORE_ITEMS;
    }
    if (dwIndex >= key->Values().size())
        return ERROR_NO_MORE_ITEMS;
    const RegValue& value = key->Values()[dwIndex];
    // The name goes first: if its buffer is too small, type and data stay untouched. If only the
    // data doesn't fit, name and type are filled in already. Both cases return ERROR_MORE_DATA.
    if (LONG rc = CopyName(value.name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS)
        return rc;
    if (lpType)
        *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open;
    RegKey* key;
    if (LONG rc = ForReading(hKey, KEY_QUERY_VALUE, open, key); rc != ERROR_SUCCESS)
        return rc;
    // Differs from the enumerations: an absent predefined key is an error here, not an empty key.
    if (!key)
        return MissingKey(*open);
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
    // The name lengths leave out the ending zero. Subkeys "Run" and "Classes" give 7, so a buffer
    // for RegEnumKeyExA needs 8. Data sizes are the full stored bytes.
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& [folded, sub] : key->subkeys)
        maxSub = std::max(maxSub, static_cast<DWORD>(sub->name.size()));
    for (const auto& v : key->Values()) {
        maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
    }
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(key->Values().size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = HiveTime(open->hive);
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open = Keys().Find(hKey);
    if (!open)
        return ERROR_INVALID_HANDLE;
    // Works on the whole hive, so any handle of a hive flushes the changes made through all the
    // others.
    return Store().Flush(open->hive);
}

void telvio::win32::WriteRegistryBeforeTheEnd() {
    // Waits for a registry call still running in another thread, as they all work under this
    // mutex. A thread that already holds it must not call this.
    std::lock_guard<std::mutex> guard(Store().Mutex());
    Store().FlushAllForExit();
}

long long telvio::win32::HiveWriteDueForTesting(HKEY root) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open = Keys().Find(root);
    // An unknown handle gives 0, not an error.
    return open ? Store().WriteDue(open->hive) : 0;
}

unsigned long long telvio::win32::HiveChangeCount(HKEY root) {
    std::lock_guard<std::mutex> guard(Store().Mutex());
    OpenKey* open = Keys().Find(root);
    // Counted for the hive, not for the key: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT give the
    // same number.
    return open ? Store().Changes(open->hive) : 0;
}

LONG RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    // No lock is taken here, because the functions called below each lock the mutex, and a
    // std::mutex can't be locked twice by one thread.
    HKEY sub = hKey;
    // Remembers whether `sub` is a handle of our own. Without a sub key it is the caller's handle,
    // which must stay open.
    bool opened = lpSubKey && *lpSubKey;
    if (opened) {
        if (LONG rc = RegOpenKeyExA(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &sub); rc != ERROR_SUCCESS)
            return rc;
    }
    // The caller's count is a LONG, so the query works on a DWORD copy that is written back at the
    // end.
    DWORD size = lpcbData ? static_cast<DWORD>(*lpcbData) : 0;
    DWORD type = 0;
    LONG rc =
        RegQueryValueExA(sub, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(lpData), lpcbData ? &size : nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) {
        // A key whose default value was never set answers an empty text.
        static const std::vector<BYTE> empty{0};
        // The failed query returned before it touched `size`, so that still holds the caller's
        // buffer size. The answer is a single zero byte, with size 1.
        rc = CopyData(empty, reinterpret_cast<LPBYTE>(lpData), lpcbData ? &size : nullptr);
    }
    // Written back for ERROR_MORE_DATA as well, since the caller needs the required size then.
    // Other errors leave the count alone.
    if (lpcbData && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA))
        *lpcbData = static_cast<LONG>(size);
    if (opened)
        RegCloseKey(sub);
    return rc;
}

LONG RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD) {
    if (dwType != REG_SZ || !lpData)
        return ERROR_INVALID_PARAMETER;
    HKEY sub = hKey;
    bool opened = lpSubKey && *lpSubKey;
    if (opened) {
        // Creates the sub key if it is missing, which needs the create right on `hKey`. The new
        // handle asks only for the right that the next call needs.
        if (LONG rc = RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, nullptr);
            rc != ERROR_SUCCESS)
            return rc;
    }
    // The size comes from the text and not from the caller's last argument, which is ignored. The
    // ending zero is stored too, so "abc" takes 4 bytes.
    LONG rc = RegSetValueExA(sub, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpData),
                             static_cast<DWORD>(std::strlen(lpData) + 1));
    if (opened)
        RegCloseKey(sub);
    return rc;
}
