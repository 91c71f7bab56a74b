// The resource bundle loader: any file loaded as a resource module gives its resources through every reader
// (strings, dialogs, menus, bitmaps, version records, raw data) without a fault.
#include "MemoryTemp.h"

#include "resources/bundle.h"
#include "resources/winres.h"
#include "win32/module.h"
#include "win32/prefix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace telvio::resources;

namespace {

// Set once in LLVMFuzzerInitialize, before the first input; each input builds its host path from
// it, and RemovePrefix deletes the tree under it at exit.
std::string g_prefix;

void RemovePrefix() {
    // The error_code overload reports a failed removal without throwing; an exception leaving an
    // atexit handler would end the process through std::terminate.
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

// A type or name field as FindResource takes it: an ordinal, or the name it points at (null when outside).
const char* Key(const std::uint8_t* data, std::size_t size, std::uint32_t field, std::string& storage) {
    // Without the flag only the low 16 bits count: a field of 5 becomes the ordinal 5, the same
    // key as RT_DIALOG.
    if (!(field & kNameFlag))
        return MAKEINTRESOURCEA(field & 0xFFFF);
    std::size_t offset = field & ~kNameFlag;
    if (offset >= size)
        return nullptr;
    // The terminator has to lie inside the input, or the assign below, which stops only at a NUL,
    // would read past its end.
    const void* end = std::memchr(data + offset, 0, size - offset);
    if (!end)
        return nullptr;
    // The returned pointer belongs to the caller's string, so it holds only while that string
    // lives unchanged.
    storage.assign(reinterpret_cast<const char*>(data + offset));
    return storage.c_str();
}

void ReadEntry(HMODULE module, std::uint32_t type, const char* typeKey, const char* nameKey, std::uint32_t name) {
    if (HRSRC info = FindResourceA(module, nameKey, typeKey)) {
        DWORD size = SizeofResource(module, info);
        // The volatile reads keep the compiler from dropping a loop whose sum goes unused, so
        // every byte the loader reports is really touched.
        const auto* bytes = static_cast<const volatile std::uint8_t*>(LockResource(LoadResource(module, info)));
        std::uint32_t sum = 0;
        for (DWORD i = 0; bytes && i < size; ++i)
            sum += bytes[i];
        (void)sum;
        if (type == 16 && bytes) {
            const void* value = nullptr;
            UINT length = 0;
            const void* block = const_cast<const std::uint8_t*>(bytes);
            // The root block, a binary value, strings under both spellings of the language key,
            // and a node that is only a parent.
            for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\ProductVersion",
                                     "\\StringFileInfo\\040904B0\\CompanyName", "\\StringFileInfo"})
                QueryVersionValue(block, size, path, &value, &length);
        }
    }
    if (type & kNameFlag)
        return;
    // Reached even when FindResourceA found nothing, so the typed readers also meet keys that fail
    // to resolve.
    switch (type) {
    case 2: // bitmap
        if (HBITMAP bitmap = LoadBitmapA(module, nameKey))
            DeleteObject(bitmap);
        break;
    case 4: { // menu
        DWORD size = 0;
        std::vector<MenuItem> items;
        if (const void* raw = FindMenuTemplate(module, nameKey, &size))
            ParseMenuTemplate(raw, size, items);
        break;
    }
    case 5: { // dialog
        DWORD size = 0;
        DialogTemplate dialog;
        if (const void* raw = FindDialogTemplate(module, nameKey, &size))
            ParseDialogTemplate(raw, size, dialog);
        break;
    }
    case 6: // string block: the sixteen strings of block `name`
        // Blocks count from 1, so name 7 covers ids 96 to 111; name 0 would wrap the unsigned
        // subtraction.
        if (!(name & kNameFlag) && (name & 0xFFFF) != 0) {
            const UINT first = ((name & 0xFFFF) - 1) * 16;
            for (UINT id = first; id < first + 16; ++id) {
                char text[64];
                WCHAR wide[64];
                std::string whole;
                LoadStringA(module, id, text, sizeof text);
                // Room for one character and the terminator, which forces the truncating path.
                LoadStringA(module, id, text, 2);
                LoadStringW(module, id, wide, 64);
                LoadResourceString(module, id, whole);
            }
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so templ holds the real directory name afterwards.
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_prefix = templ;
    telvio::win32::SetPrefixRootForTesting(g_prefix);
    std::atexit(&RemovePrefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string host = g_prefix + "/drive_c/fuzz.res";
    if (std::FILE* f = std::fopen(host.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    HMODULE module = LoadLibraryExA("C:\\fuzz.res", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return 0;
    // The entries the file claims to have, read through the loader by their type and name.
    if (size >= sizeof(BundleHeader)) {
        BundleHeader header;
        std::memcpy(&header, data, sizeof header);
        // The header's count is only a claim: if it says 1000 and three whole entries fit after
        // the header, three are read. The size check above keeps the subtraction from wrapping.
        const std::size_t count = std::min<std::size_t>(header.count, (size - sizeof header) / sizeof(BundleEntry));
        for (std::size_t i = 0; i < count && i < 64; ++i) {
            BundleEntry e;
            // Copied out because the input's bytes need not be aligned for a BundleEntry.
            std::memcpy(&e, data + sizeof header + i * sizeof e, sizeof e);
            // One string per key: with a shared one, resolving the name would overwrite the type's
            // text.
            std::string typeName, nameName;
            const char* typeKey = Key(data, size, e.type, typeName);
            const char* nameKey = Key(data, size, e.name, nameName);
            if (typeKey && nameKey)
                ReadEntry(module, e.type, typeKey, nameKey, e.name);
        }
    }
    char text[16];
    // Tried for every module that loads, even one whose entries gave no usable keys.
    LoadStringA(module, 1, text, sizeof text);
    FreeLibrary(module);
    return 0;
}
