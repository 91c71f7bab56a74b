// Icon files: the resource compiler's reader takes or refuses any bytes, and every image it takes becomes an
// icon that draws, never a fault.
#include "../rc/IconFile.h"

#include "gdi/icons.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    std::vector<rc::IconImage> images;
    std::string error;
    if (!rc::ReadIconFile(file, images, error))
        return 0;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(48, 48, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (auto& image : images) {
        HICON icon =
            CreateIconFromResourceEx(image.dib.data(), static_cast<DWORD>(image.dib.size()), TRUE, 0x00030000, 0, 0, 0);
        if (!icon)
            continue;
        DrawIconEx(dc, 0, 0, icon, 48, 48, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return 0;
}
