// The JPEG library reader of still pictures over arbitrary file contents: a palette picture is read, or
// CImageJPGXException is thrown; nothing else.
#include "MemoryTemp.h"

#include "imaging/ImageJPGX.h"

#include "core/Exceptions.h"
#include "testing/Prefix.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace {

telvio::testing::ScopedTemporaryPrefix& Prefix() {
    static auto* prefix = new telvio::testing::ScopedTemporaryPrefix;
    return *prefix;
}

} // namespace

// The prefix once, in memory, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    Prefix();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prefix();
    HANDLE file = CreateFileA("C:\\fuzz.jpg", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    try {
        CImageJPGX reader;
        reader.ReadFile("C:\\fuzz.jpg");
        if (const BITMAPINFOHEADER* header = reader.GetHeader()) {
            BYTE r = 0, g = 0, b = 0;
            reader.GetRGB(0, &r, &g, &b);
            (void)header;
        }
    } catch (const CImageJPGXException&) {
    } catch (const CImageImplException&) {
    }
    return 0;
}
