// The kernel's registry calls over the process's registry (platform/win32): key handles are kernel handles,
// string data is UTF-16 here and code page 1252 in the hives.
#include "internal.h"

#include "win32/errors.h"
#include "win32/registry.h"

#include <vector>

namespace telvio::ntkernel::detail {
namespace {

// Translates a Win32 error code into the NTSTATUS that the calls below return. A code without a
// case of its own becomes STATUS_UNSUCCESSFUL, so a caller that must tell another error apart
// needs a new case here.
NTSTATUS StatusFromRegistryError(LONG error) {
    switch (error) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
        return STATUS_INVALID_HANDLE;
    case ERROR_INVALID_PARAMETER:
        return STATUS_INVALID_PARAMETER;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return STATUS_NO_MEMORY;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// The types whose data changes encoding between kernel and hive. Data of other types passes
// through byte for byte, in ReadValue as well as in ZwSetValueKey.
bool IsStringType(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Changes ASCII letters only and keeps the length, so an offset found in the result is also valid
// in the original string. SplitKeyPath depends on that.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A kernel key path ("\Registry\Machine\..." or relative to a key handle) as a root key and a subkey.
bool SplitKeyPath(HANDLE rootDirectory, const std::u16string& name, HKEY* root, std::string* subkey) {
    // The conversion puts out one byte per UTF-16 unit, and a character outside code page 1252
    // becomes '?'.
    std::string path = Cp1252FromUtf16(name);
    // With a root directory the name is relative to that key, and a single leading backslash is
    // dropped before use.
    if (rootDirectory != nullptr) {
        void* value = nullptr;
        if (!LookupKernelHandle(rootDirectory, KernelHandleKind::Key, &value))
            return false;
        *root = static_cast<HKEY>(value);
        *subkey = !path.empty() && path[0] == '\\' ? path.substr(1) : path;
        return true;
    }
    // Prefixes are kept in upper case because they are compared with the upper-cased path, which
    // makes the match ignore ASCII case.
    static const std::pair<const char*, HKEY> kRoots[] = {{"\\REGISTRY\\MACHINE", HKEY_LOCAL_MACHINE},
                                                          {"\\REGISTRY\\USER", HKEY_CURRENT_USER}};
    std::string upper = Upper(path);
    for (const auto& [prefix, key] : kRoots) {
        std::string p = prefix;
        if (upper.compare(0, p.size(), p) != 0)
            continue;
        // The prefix must end at a path separator, so \Registry\Users does not match
        // \REGISTRY\USER.
        if (upper.size() > p.size() && upper[p.size()] != '\\')
            continue;
        *root = key;
        *subkey = path.size() > p.size() ? path.substr(p.size() + 1) : std::string();
        // The subkey is cut from the original path, so its case survives. For
        // \Registry\Machine\System the prefix is 17 characters long, and the cut at 18 leaves
        // System. A path that is just the prefix gives an empty subkey, meaning the root itself.
        return true;
    }
    return false;
}

// Opens or creates a key and returns it in out, which is meaningful only when the status is a
// success. The caller then owns the HKEY and must close it or put it in the handle table.
NTSTATUS OpenKey(HANDLE rootDirectory, const std::u16string& name, ACCESS_MASK access, bool create, ULONG options,
                 PULONG disposition, HKEY* out) {
    HKEY root;
    std::string subkey;
    // A root handle that is not a key and a path outside the two known roots both end here with
    // the same status.
    if (!SplitKeyPath(rootDirectory, name, &root, &subkey))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    LONG error;
    if (create) {
        // Starts at zero so that disposition receives a defined value even when the creation
        // fails. Of the options, the volatile bit alone is passed on.
        DWORD d = 0;
        error =
            RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, options & REG_OPTION_VOLATILE, access, nullptr, out, &d);
        if (disposition != nullptr)
            *disposition = d;
    } else {
        error = RegOpenKeyExA(root, subkey.c_str(), 0, access, out);
    }
    return StatusFromRegistryError(error);
}

// Borrows the HKEY behind a kernel handle, or gives null when the handle does not name a key. The
// handle table keeps the key, so callers must not close the result.
HKEY KeyOf(HANDLE handle) {
    void* value = nullptr;
    return LookupKernelHandle(handle, KernelHandleKind::Key, &value) ? static_cast<HKEY>(value) : nullptr;
}

// A value's data as the kernel sees it (strings in UTF-16, terminators included).
LONG ReadValue(HKEY key, const std::string& name, ULONG* type, std::vector<BYTE>* data) {
    DWORD t = 0, size = 0;
    // The first query has no buffer and fetches just the size; the second one reads the data. Type
    // and data are stored for the caller after both have succeeded, so a failure leaves them as
    // they were.
    LONG error = RegQueryValueExA(key, name.c_str(), nullptr, &t, nullptr, &size);
    if (error != ERROR_SUCCESS)
        return error;
    std::vector<BYTE> raw(size);
    error = RegQueryValueExA(key, name.c_str(), nullptr, &t, raw.data(), &size);
    if (error != ERROR_SUCCESS)
        return error;
    // The second query may report fewer bytes than the first, so the buffer is cut to what was
    // really read.
    raw.resize(size);
    *type = t;
    // The whole byte range is converted, not just the part up to the first null, so terminators
    // and the inner nulls of a list survive. The size doubles: abc with its terminator is 4 bytes
    // in the hive and 8 here.
    if (IsStringType(t)) {
        std::u16string text = Utf16FromCp1252(std::string(raw.begin(), raw.end()));
        data->resize(text.size() * sizeof(WCHAR));
        std::memcpy(data->data(), text.data(), data->size());
    } else {
        *data = std::move(raw);
    }
    return ERROR_SUCCESS;
}

// A null name yields the empty name, which Win32 takes as the key's default value.
std::u16string ValueName(PUNICODE_STRING name) {
    return name != nullptr ? FromUnicodeString(name) : std::u16string();
}

// Gives the prefix to which a caller's path is appended directly, hence the trailing backslashes.
// An absolute path gets an empty prefix. An unknown number gives "?", which callers must test for
// before they build a path.
std::u16string RelativeRoot(ULONG relativeTo) {
    switch (relativeTo & 0xFFFF) {
    case RTL_REGISTRY_ABSOLUTE:
        return u"";
    case RTL_REGISTRY_SERVICES:
        return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    case RTL_REGISTRY_CONTROL:
        return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
    case RTL_REGISTRY_WINDOWS_NT:
        return u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    case RTL_REGISTRY_DEVICEMAP:
        return u"\\Registry\\Machine\\Hardware\\DeviceMap\\";
    case RTL_REGISTRY_USER:
        return u"\\Registry\\User\\";
    default:
        return u"?";
    }
}

// Copies up to the terminator, which is not included. Null gives an empty string, so an absent
// path leaves just the prefix from RelativeRoot.
std::u16string WideString(PCWSTR s) {
    std::u16string out;
    if (s != nullptr)
        while (*s != 0)
            out += *s++;
    return out;
}

// Hands one value to a table entry. Without the DIRECT flag the entry's routine is called; with it
// the data is written to EntryContext, whose expected layout depends on the value's type.
NTSTATUS DeliverValue(PRTL_QUERY_REGISTRY_TABLE entry, PWSTR name, ULONG type, BYTE* data, ULONG length,
                      PVOID context) {
    if ((entry->Flags & RTL_QUERY_REGISTRY_DIRECT) == 0) {
        if (type == REG_MULTI_SZ && (entry->Flags & RTL_QUERY_REGISTRY_NOEXPAND) == 0) {
            // One call per string of the list.
            auto* s = reinterpret_cast<PWSTR>(data);
            // Counts are in UTF-16 units while length is in bytes. A list of A and BC is 6 units
            // with its terminators: the first call gets 4 bytes, the second 6, and the null at
            // index 5 ends the loop. An empty list makes no call and succeeds.
            ULONG count = length / sizeof(WCHAR);
            ULONG i = 0;
            while (i < count && s[i] != 0) {
                ULONG start = i;
                while (i < count && s[i] != 0)
                    ++i;
                NTSTATUS status = entry->QueryRoutine(name, REG_SZ, s + start, (i - start + 1) * sizeof(WCHAR), context,
                                                      entry->EntryContext);
                // The first failing status from the routine ends the list and is returned, which
                // also ends the table walk in RtlQueryRegistryValues.
                if (!NT_SUCCESS(status))
                    return status;
                // Steps over the terminator to the start of the next string.
                ++i;
            }
            return STATUS_SUCCESS;
        }
        return entry->QueryRoutine(name, type, data, length, context, entry->EntryContext);
    }
    if (type == REG_DWORD) {
        if (length < sizeof(ULONG))
            return STATUS_INVALID_PARAMETER;
        // For this type EntryContext points at a plain ULONG, and exactly four bytes are written
        // even if the value holds more.
        std::memcpy(entry->EntryContext, data, sizeof(ULONG));
        return STATUS_SUCCESS;
    }
    if (IsStringType(type)) {
        auto* target = static_cast<PUNICODE_STRING>(entry->EntryContext);
        ULONG chars = length / sizeof(WCHAR);
        // A counted string's Length excludes the terminator, so trailing nulls are dropped. A list
        // keeps them because they are part of its format. For abc in 8 bytes, chars goes from 4 to
        // 3 and bytes becomes 6.
        while (type != REG_MULTI_SZ && chars > 0 && reinterpret_cast<PWSTR>(data)[chars - 1] == 0)
            --chars;
        ULONG bytes = chars * sizeof(WCHAR);
        // A null Buffer asks for an allocation, which then belongs to the caller. The pool tag is
        // the one that RtlFreeUnicodeString passes when it frees a string, so the two must stay
        // equal.
        if (target->Buffer == nullptr) {
            auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), PoolTag("Strg")));
            if (buffer == nullptr)
                return STATUS_NO_MEMORY;
            target->Buffer = buffer;
            target->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
        }
        // A buffer that is too small gets nothing; the string is never cut to fit.
        if (bytes > target->MaximumLength)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(target->Buffer, data, bytes);
        target->Length = static_cast<USHORT>(bytes);
        // The terminator is a courtesy, written when there is room. A buffer of exactly the
        // string's size still succeeds, so readers must go by Length.
        if (bytes + sizeof(WCHAR) <= target->MaximumLength)
            target->Buffer[chars] = 0;
        return STATUS_SUCCESS;
    }
    // Other data: the buffer's first LONG is minus its size.
    auto* target = static_cast<PLONG>(entry->EntryContext);
    // A buffer of 16 bytes must therefore start with -16. Zero or a positive number gives no size
    // and is refused.
    if (*target >= 0)
        return STATUS_INVALID_PARAMETER;
    if (length > static_cast<ULONG>(-*target))
        return STATUS_BUFFER_TOO_SMALL;
    // The copy begins at the size itself and overwrites it, so the caller has to set the negative
    // size again before reusing the buffer.
    std::memcpy(target, data, length);
    return STATUS_SUCCESS;
}

} // namespace
} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// Opens an existing key and wraps it in a kernel handle. KeyHandle is written only on success.
// ObjectAttributes is dereferenced at once and must not be null, while a null ObjectName counts as
// an empty path.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey above PASSIVE_LEVEL");
    HKEY key;
    NTSTATUS status = OpenKey(ObjectAttributes->RootDirectory, FromUnicodeString(ObjectAttributes->ObjectName),
                              DesiredAccess, false, 0, nullptr, &key);
    if (NT_SUCCESS(status))
        *KeyHandle = InsertKernelHandle(KernelHandleKind::Key, key);
    return status;
}

// Opens the key or creates it if it is missing, and Disposition, which may be null, tells which
// happened. The title index and class parameters are ignored.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG CreateOptions, PULONG Disposition) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey above PASSIVE_LEVEL");
    HKEY key;
    NTSTATUS status = OpenKey(ObjectAttributes->RootDirectory, FromUnicodeString(ObjectAttributes->ObjectName),
                              DesiredAccess, true, CreateOptions, Disposition, &key);
    if (NT_SUCCESS(status))
        *KeyHandle = InsertKernelHandle(KernelHandleKind::Key, key);
    return status;
}

// Reads the value completely first, then lays it out in the structure asked for. The outcome
// depends on Length: below the fixed header nothing is written to the buffer, between header and
// full size the header alone is filled in, and from the full size on everything is.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueNameString,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey above PASSIVE_LEVEL");
    HKEY key = KeyOf(KeyHandle);
    if (key == nullptr)
        return STATUS_INVALID_HANDLE;
    std::u16string name = ValueName(ValueNameString);
    ULONG type = 0;
    std::vector<BYTE> data;
    LONG error = ReadValue(key, Cp1252FromUtf16(name), &type, &data);
    if (error != ERROR_SUCCESS)
        return StatusFromRegistryError(error);
    // The name reported back is the caller's own spelling, not the one stored in the hive.
    ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    ULONG dataBytes = static_cast<ULONG>(data.size());
    auto* out = static_cast<BYTE*>(KeyValueInformation);
    ULONG fixed, needed;
    switch (KeyValueInformationClass) {
    case KeyValuePartialInformation:
        fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        needed = fixed + dataBytes;
        break;
    case KeyValueBasicInformation:
        fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
        needed = fixed + nameBytes;
        break;
    case KeyValueFullInformation:
        fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
        // In the full layout the data follows the name at the next multiple of four. With a header
        // of 20 bytes and a name of 10, 30 rounds up to 32, and four bytes of data make 36 needed.
        // DataOffset below must use the same rounding.
        needed = ((fixed + nameBytes + 3) & ~3u) + dataBytes;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // Set before the length checks, so a caller can ask with a short buffer, learn the size and
    // try again.
    if (ResultLength != nullptr)
        *ResultLength = needed;
    if (Length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    // The variable part is copied whole or not at all. On an incomplete result the lengths in the
    // header are valid but the name and data are not filled in.
    bool complete = Length >= needed;
    switch (KeyValueInformationClass) {
    case KeyValuePartialInformation: {
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(out);
        info->TitleIndex = 0;
        info->Type = type;
        info->DataLength = dataBytes;
        if (complete)
            std::memcpy(info->Data, data.data(), dataBytes);
        break;
    }
    case KeyValueBasicInformation: {
        auto* info = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(out);
        info->TitleIndex = 0;
        info->Type = type;
        info->NameLength = nameBytes;
        if (complete)
            std::memcpy(info->Name, name.data(), nameBytes);
        break;
    }
    // Just the full layout can arrive here, since the first switch has already returned for
    // unknown classes.
    default: {
        auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(out);
        info->TitleIndex = 0;
        info->Type = type;
        info->NameLength = nameBytes;
        info->DataLength = dataBytes;
        info->DataOffset = (fixed + nameBytes + 3) & ~3u;
        if (complete) {
            std::memcpy(info->Name, name.data(), nameBytes);
            std::memcpy(out + info->DataOffset, data.data(), dataBytes);
        }
        break;
    }
    }
    // STATUS_BUFFER_OVERFLOW fails NT_SUCCESS although the header has been filled in, so callers
    // that want the lengths must test for it by name.
    return complete ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// Writes a value, turning string data from UTF-16 into code page 1252 on the way. The title index
// is ignored.
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueNameString, ULONG, ULONG Type, PVOID Data,
                       ULONG DataSize) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey above PASSIVE_LEVEL");
    HKEY key = KeyOf(KeyHandle);
    if (key == nullptr)
        return STATUS_INVALID_HANDLE;
    std::string name = Cp1252FromUtf16(ValueName(ValueNameString));
    // DataSize is in bytes, and an odd last byte is dropped by the division. Terminators are
    // stored just as the caller counts them, none is added: ab with its null arrives as 6 bytes
    // and is stored as 3.
    if (IsStringType(Type)) {
        std::string text = Cp1252FromUtf16(std::u16string(static_cast<const WCHAR*>(Data), DataSize / sizeof(WCHAR)));
        return StatusFromRegistryError(RegSetValueExA(
            key, name.c_str(), 0, Type, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size())));
    }
    return StatusFromRegistryError(
        RegSetValueExA(key, name.c_str(), 0, Type, static_cast<const BYTE*>(Data), DataSize));
}

// A null name addresses the default value here too. A value that does not exist comes back as
// STATUS_OBJECT_NAME_NOT_FOUND through the error mapping.
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueNameString) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteValueKey above PASSIVE_LEVEL");
    HKEY key = KeyOf(KeyHandle);
    if (key == nullptr)
        return STATUS_INVALID_HANDLE;
    return StatusFromRegistryError(RegDeleteValueA(key, Cp1252FromUtf16(ValueName(ValueNameString)).c_str()));
}

// Walks the table entry by entry against a current key, which starts as the top key and moves with
// the SUBKEY and TOPKEY flags. The walk stops at the closing entry or at the first failure. The
// environment parameter is ignored.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues above PASSIVE_LEVEL");
    bool optional = (RelativeTo & RTL_REGISTRY_OPTIONAL) != 0;
    HKEY top = nullptr;
    bool ownTop = true;
    if ((RelativeTo & RTL_REGISTRY_HANDLE) != 0) {
        // With the HANDLE flag, Path is not text but a key handle. That key stays the caller's, so
        // ownTop keeps it from being closed at the end.
        top = KeyOf(reinterpret_cast<HANDLE>(const_cast<PWSTR>(Path)));
        ownTop = false;
        if (top == nullptr)
            return STATUS_INVALID_HANDLE;
    } else {
        std::u16string root = RelativeRoot(RelativeTo & ~(RTL_REGISTRY_OPTIONAL | RTL_REGISTRY_HANDLE));
        if (root == u"?")
            return STATUS_INVALID_PARAMETER;
        NTSTATUS status = OpenKey(nullptr, root + WideString(Path), KEY_READ, false, 0, nullptr, &top);
        // OPTIONAL turns a failure to open the top key into success, and no entry is processed. It
        // does not affect entries marked REQUIRED once the key is open.
        if (!NT_SUCCESS(status))
            return optional ? STATUS_SUCCESS : status;
    }
    // Is either top, a subkey opened by the loop, or null after a subkey failed to open. Only the
    // second kind is closed separately from top.
    HKEY current = top;
    NTSTATUS result = STATUS_SUCCESS;
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; NT_SUCCESS(result); ++entry) {
        bool keyEntry = (entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) != 0;
        // The table has no count, so it must end with an entry that has neither routine nor name
        // nor a key flag.
        if (entry->QueryRoutine == nullptr && entry->Name == nullptr && !keyEntry)
            break;
        // Both flags first return to the top key, closing any open subkey. Subkeys are thus
        // relative to the top key and do not nest.
        if ((entry->Flags & (RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_SUBKEY)) != 0) {
            if (current != top && current != nullptr)
                RegCloseKey(current);
            current = top;
        }
        if ((entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) != 0) {
            HKEY sub = nullptr;
            std::string name = Cp1252FromUtf16(WideString(entry->Name));
            if (RegOpenKeyExA(top, name.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
                if ((entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0)
                    result = STATUS_OBJECT_NAME_NOT_FOUND;
                // Without REQUIRED a missing subkey is no error. The value entries after it are
                // skipped until another entry selects a key.
                current = nullptr;
            } else {
                current = sub;
            }
            // Such an entry merely selects the key for the entries that follow.
            if (entry->QueryRoutine == nullptr)
                continue;
        }
        if (entry->QueryRoutine == nullptr && (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) == 0)
            continue;
        // Tested before the check for a null key, because this call needs no registry data.
        if ((entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) != 0) {
            result = entry->QueryRoutine(entry->Name, REG_NONE, nullptr, 0, Context, entry->EntryContext);
            continue;
        }
        if (current == nullptr)
            continue;
        // For a SUBKEY entry Name is the name of the subkey, not of a value, so its routine
        // receives all values just as with a null name. A key without values makes no call and
        // succeeds.
        if (entry->Name == nullptr || (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) != 0) {
            // Every value of the key.
            for (DWORD i = 0; NT_SUCCESS(result); ++i) {
                char name[256];
                // Reset on each pass, because the enumeration overwrites it with the length of the
                // name it returned.
                DWORD nameLength = sizeof name;
                if (RegEnumValueA(current, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                ULONG type = 0;
                std::vector<BYTE> data;
                // A value that cannot be read is passed over and the enumeration goes on.
                if (ReadValue(current, name, &type, &data) != ERROR_SUCCESS)
                    continue;
                // The routine gets pointers into this string and into data, both of which end with
                // this pass, so it must copy what it wants to keep.
                std::u16string wideName = Utf16FromCp1252(name);
                result =
                    DeliverValue(entry, wideName.data(), type, data.data(), static_cast<ULONG>(data.size()), Context);
            }
            continue;
        }
        std::string name = Cp1252FromUtf16(WideString(entry->Name));
        ULONG type = 0;
        std::vector<BYTE> data;
        if (ReadValue(current, name, &type, &data) == ERROR_SUCCESS) {
            result = DeliverValue(entry, entry->Name, type, data.data(), static_cast<ULONG>(data.size()), Context);
            if (NT_SUCCESS(result) && (entry->Flags & RTL_QUERY_REGISTRY_DELETE) != 0)
                RegDeleteValueA(current, name.c_str());
        } else if ((entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
            result = STATUS_OBJECT_NAME_NOT_FOUND;
        } else if (entry->DefaultType != REG_NONE && entry->DefaultData != nullptr) {
            // A zero length means that a string default is measured here: abc gives 4 units, or 8
            // bytes. Measuring stops at the first null, so a list of several strings needs
            // DefaultLength set.
            ULONG length = entry->DefaultLength;
            if (length == 0 && IsStringType(entry->DefaultType))
                length = static_cast<ULONG>((WideString(static_cast<PCWSTR>(entry->DefaultData)).size() + 1) *
                                            sizeof(WCHAR));
            // The routine works on a copy, so changes it makes to the data do not reach the
            // table's default.
            std::vector<BYTE> copy(static_cast<BYTE*>(entry->DefaultData),
                                   static_cast<BYTE*>(entry->DefaultData) + length);
            result = DeliverValue(entry, entry->Name, entry->DefaultType, copy.data(), length, Context);
        }
    }
    // The loop can end with a subkey still open, on success as well as on failure.
    if (current != top && current != nullptr)
        RegCloseKey(current);
    if (ownTop)
        RegCloseKey(top);
    return result;
}

// Writes one value by way of ZwSetValueKey, so the string conversion exists in one place. A key
// given by path is created if it is missing.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueNameText, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlWriteRegistryValue above PASSIVE_LEVEL");
    HKEY key = nullptr;
    bool own = true;
    if ((RelativeTo & RTL_REGISTRY_HANDLE) != 0) {
        key = KeyOf(reinterpret_cast<HANDLE>(const_cast<PWSTR>(Path)));
        own = false;
        if (key == nullptr)
            return STATUS_INVALID_HANDLE;
    } else {
        std::u16string root = RelativeRoot(RelativeTo & ~RTL_REGISTRY_OPTIONAL);
        if (root == u"?")
            return STATUS_INVALID_PARAMETER;
        NTSTATUS status = OpenKey(nullptr, root + WideString(Path), KEY_WRITE, true, 0, nullptr, &key);
        if (!NT_SUCCESS(status))
            return status;
    }
    // ZwSetValueKey accepts kernel handles only, so the key gets a temporary one for this single
    // call.
    HANDLE handle = InsertKernelHandle(KernelHandleKind::Key, key);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, ValueNameText);
    NTSTATUS status = ZwSetValueKey(handle, &name, 0, ValueType, ValueData, ValueLength);
    KernelHandleKind kind;
    void* value;
    // Takes the temporary handle out of the table before the key is closed, so that no entry
    // refers to a closed key. With the HANDLE flag the key itself stays open under the caller's
    // handle.
    RemoveKernelHandle(handle, &kind, &value);
    if (own)
        RegCloseKey(key);
    return status;
}
