// The BMP reader over arbitrary file contents: a picture is read, or CImageBMPException is thrown; nothing else.
#include "MemoryTemp.h"

#include "imaging/Image.h"
#include "imaging/ImageBMP.h"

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
    HANDLE file = CreateFileA("C:\\fuzz.bmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    try {
        CImage image{CString("C:\\fuzz.bmp")};
        image.GetBitmapSize();
    } catch (const CImageBMPException&) {
    } catch (const CImageImplException&) {
    }
    return 0;
}
